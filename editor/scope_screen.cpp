/*
 * Paints the oscilloscope screen from the processor's scope rings. paintScopeScreen copies the VA
 * ring into a snapshot ordered oldest sample first, and copies the EE ring as well when the EE
 * engine is active. It reads the compare mode and level difference and records what the chosen
 * mode shows as paint inputs, so ScreenLayers can reuse the last picture while these hold. Inside
 * drawScreen, paintLive finds one trigger offset, turns 480 samples from it into trace paths and
 * strokes them with a title line chosen by the compare mode.
 */
#include "editor/scope_screen.h"

#include "editor/display_common.h"
#include "editor/legible_ink.h"
#include "editor/paint_utilities.h"
#include "editor/trace_path.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include <algorithm>
#include <cmath>

namespace
{
using Samples = std::array<float, scopeRingSize>;

// The processor's rings and Samples must have one length, or copyRing would index past one of
// them.
static_assert (QelVcfAudioProcessor::scopeSize == scopeRingSize);

const juce::Colour differenceColour { 0xffffd24cu };
constexpr int tracePoints = 480;

// Rotates the ring so out[0] is the slot at writeIndex and out[1023] the slot just before it;
// writeIndex 1000 gives out[0] = ring[1000] and out[24] = ring[0]. writeIndex must lie in 0..1023.
void copyRing (const std::array<std::atomic<float>, scopeRingSize>& ring, int writeIndex, Samples& out) noexcept
{
    for (int j = 0; j < scopeRingSize; ++j)
        out[(size_t) j] = ring[(size_t) ((writeIndex + j) % scopeRingSize)].load (std::memory_order_relaxed);
}
} // namespace

juce::Colour scopeDifferenceInk (const ModelTheme& theme) noexcept
{
    // The caption colour suits the panel; a light panel's is dark and sinks
    // into the screen. The title band lies under the glass's vignette, which
    // darkens a text there and the face behind it alike, by about half at the
    // band's ends: 9:1 against the bare LCD base leaves 3:1 as seen.
    return legibleInk (theme.colour (4).withAlpha (0.75f), theme.colour (11), 9.0f);
}

// Searching only below 512 keeps trigger + 479 at most 990, so a triggered trace never runs off
// the snapshot. A NaN sample fails both comparisons and is never taken as a crossing.
int scopeTriggerOffset (const Samples& samples) noexcept
{
    for (int j = 1; j < scopeRingSize / 2; ++j)
        if (samples[(size_t) j - 1] < 0.0f && samples[(size_t) j] >= 0.0f)
            return j;
    return 0;
}

namespace
{
// Device pixels a trace may stray where points on a straight run are left out.
constexpr float traceTolerancePixels = 0.05f;

// Everything drawn from the feed, between the frame and the glass.
void paintLive (juce::Graphics& g, float w, float h, const ModelTheme& theme, const Samples& va, const Samples& ee,
                int compare, float deltaLevelDb)
{
    const juce::Colour accent = theme.colour (6);
    const juce::Rectangle<float> plot (16.0f, 22.0f, std::max (w - 32.0f, 0.0f), std::max (h - 44.0f, 0.0f));
    // Every trace uses this one offset, so they stay aligned in time; EE-physical mode triggers on
    // the EE trace it features, every other mode on VA.
    const int trigger = scopeTriggerOffset (compare == qel::eePhysical ? ee : va);

    TracePath trace;
    // The 0.05 device-pixel tolerance turned into units through g's current transform.
    const float tolerance = TracePath::toleranceFor (g, traceTolerancePixels);
    // Each call restarts the same TracePath, so every returned path is stroked before the next
    // call.
    const auto makeTracePath = [&] (const Samples& samples) -> const juce::Path& {
        trace.begin (tolerance);
        for (int i = 0; i < tracePoints; ++i)
        {
            float v = samples[(size_t) std::min (i + trigger, scopeRingSize - 1)];
            // Non-finite samples draw on the centre line; ±1.2 times 0.42 is 0.504 plot heights
            // from the centre, just past the plot's half height of 0.5.
            v = std::isfinite (v) ? juce::jlimit (-1.2f, 1.2f, v) : 0.0f;
            // Spreads the 480 points evenly: i = 0 on the plot's left edge, i = 479 on its right.
            const float x = plot.getX() + (float) i * plot.getWidth() / (float) (tracePoints - 1);
            const float y = plot.getY() + plot.getHeight() / 2.0f - plot.getHeight() * v * 0.42f;
            trace.add ({ x, y });
        }
        return trace.finish();
    };

    const juce::String difference = qel::formatDecimals (deltaLevelDb, 1) + " dB";
    const juce::Rectangle<float> titleArea (16.0f, 10.0f, plot.getWidth(), 12.0f);
    switch (compare)
    {
        case qel::eePhysical:
        case qel::splitLeftRight:
        {
            const bool split = compare == qel::splitLeftRight;
            // Split draws both traces at equal weight; EE-physical dims VA to a thin 40% reference
            // beneath the thicker EE trace.
            if (split)
            {
                strokeWithGlow (g, makeTracePath (va), accent, 1.6f);
                strokeWithGlow (g, makeTracePath (ee), eeDisplayColour, 1.6f);
            }
            else
            {
                g.setColour (accent.withAlpha (0.4f));
                g.strokePath (makeTracePath (va), juce::PathStrokeType (1.2f));
                strokeWithGlow (g, makeTracePath (ee), eeDisplayColour, 1.8f);
            }
            g.setFont (monoFont (10.0f));
            g.setColour (eeDisplayColour.withAlpha (0.88f));
            g.drawText (split ? "SPLIT L:VA | R:EE" : "EE MNA (VA REF)", titleArea, juce::Justification::centredLeft,
                        true);
            g.setColour (scopeDifferenceInk (theme));
            g.drawText ("DIFF " + difference, titleArea, juce::Justification::centredRight, true);
            break;
        }
        case qel::deltaEeMinusVa:
        {
            g.setColour (accent.withAlpha (0.32f));
            g.strokePath (makeTracePath (va), juce::PathStrokeType (1.1f));
            g.setColour (eeDisplayColour.withAlpha (0.32f));
            g.strokePath (makeTracePath (ee), juce::PathStrokeType (1.1f));
            // Sample-by-sample difference of the two rotated snapshots, so it lines up in time
            // with both traces.
            Samples d;
            for (size_t j = 0; j < d.size(); ++j)
                d[j] = ee[j] - va[j];
            strokeWithGlow (g, makeTracePath (d), differenceColour, 1.9f);
            g.setFont (monoFont (10.0f));
            g.setColour (differenceColour.withAlpha (0.9f));
            g.drawText ("DELTA (EE-VA)  " + difference, titleArea, juce::Justification::centredLeft, true);
            break;
        }
        // Compare value 0, which is forced whenever EE is inactive, and any unhandled value show
        // VA alone.
        default:
            strokeWithGlow (g, makeTracePath (va), accent, 1.8f);
            g.setFont (monoFont (10.5f));
            g.setColour (accent.withAlpha (0.7f));
            g.drawText ("SCOPE  /  TRIG +", juce::Rectangle<float> (18.0f, 10.0f, std::max (w - 36.0f, 0.0f), 12.0f),
                        juce::Justification::centredLeft, true);
            break;
    }
}
} // namespace

void paintScopeScreen (juce::Graphics& g, float w, float h, const QelVcfAudioProcessor& processor,
                       const ModelTheme& theme, ScreenLayers& layers)
{
    // Oldest sample first; the audio thread may be writing meanwhile, so the
    // picture can join two blocks near the write position.
    Samples va {}, ee {};
    // The double modulo maps any stored index into 0..1023: -3 becomes (-3 % 1024 + 1024) % 1024 =
    // 1021.
    const int writeIndex = ((int) processor.scopeWriteIndex.load (std::memory_order_relaxed) % scopeRingSize
                            + scopeRingSize)
                           % scopeRingSize;
    const bool eeActive = processor.eeActive.load (std::memory_order_relaxed);
    copyRing (processor.scopeBufferVa, writeIndex, va);
    if (eeActive)
        copyRing (processor.scopeBufferEe, writeIndex, ee);

    // Without EE the compare parameter is ignored, so the default VA-only branch is taken.
    const int compare = eeActive ? rawChoiceIndex (processor, qel::parameterId::compare4072) : 0;
    const float deltaLevelDb = processor.deltaLevelDb.load (std::memory_order_relaxed);

    // Silence, a held level or a stopped host leaves the rings as they were.
    const bool showsEe = compare == qel::eePhysical || compare == qel::splitLeftRight
                         || compare == qel::deltaEeMinusVa;
    // The dB level and EE samples are inputs only in modes that draw them, so changes to them
    // while unseen do not force a recompose.
    auto& inputs = layers.nextInputs();
    inputs.add (compare);
    inputs.add (va);
    if (showsEe)
    {
        inputs.add (deltaLevelDb);
        inputs.add (ee);
    }
    // The empty markings lambda keeps the frame bare; 8 and 4 go to drawScreenFrame as its columns
    // and rows.
    layers.drawScreen (g, w, h, theme, 8, 4, inputs, [] (juce::Graphics&) {}, [&] (juce::Graphics& pg) {
        paintLive (pg, w, h, theme, va, ee, compare, deltaLevelDb);
    });
}
