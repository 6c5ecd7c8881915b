/*
 * Paints the response screen. The grid goes to a kept layer, while paintLive traces the VA curve
 * (and the EE curve when compare is positive) through the plot points, fills beneath it, marks the
 * effective cutoff and draws the readouts. PlotGeometry maps hertz and decibels to pixels for
 * every part. CurveInputs holds one parameter snapshot, so curves and markers all come from the
 * same values. paintResponseScreen gathers that snapshot, records it with the compare choice as
 * the live picture's inputs, and gives drawScreen one callback for the grid and one for the live
 * layer.
 */
#include "editor/response_screen.h"

#include "editor/display_common.h"
#include "editor/paint_utilities.h"
#include "editor/response_curves.h"
#include "editor/response_screen_fill.h"
#include "editor/trace_path.h"
#include "processor/engine_selection.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Margins and decibel range shared by the grid, curves and readouts; y () and drawGrid's 0 dB line
// both rely on the 72 dB span from lowestDb to highestDb.
constexpr float plotLeft = 18.0f;
constexpr float plotTop = 44.0f;
constexpr float lowestDb = -48.0f;
constexpr float highestDb = 24.0f;

struct PlotGeometry
{
    float width, height, bottom;

    // 20 Hz maps to plotLeft and 20 kHz to plotLeft + width, since log (20000 / 20) is log 1000;
    // 200 Hz, one decade up, lands a third of the way across.
    float x (float hz) const noexcept { return plotLeft + std::log (hz / 20.0f) * width / std::log (1000.0f); }
    // Any curve value, the curve functions' floors included, lands on the plot.
    float y (float db) const noexcept
    {
        // -48 dB maps to bottom and +24 dB to bottom - height, so 0 dB sits 48/72 of the height
        // up.
        return bottom - (juce::jlimit (lowestDb, highestDb, db) - lowestDb) * height / (highestDb - lowestDb);
    }
};

// Added whole to the live layer's inputs in paintResponseScreen, so a change in any field redraws
// the picture.
struct CurveInputs
{
    int index;
    float cutoffHz, resonance, hpf;
    int svfMode, slopeTap, capBank;

    float va (float hz) const noexcept
    {
        return qel::vaResponseDb (index, hz, cutoffHz, resonance, hpf, svfMode, slopeTap, capBank);
    }
    float ee (float hz) const noexcept
    {
        return qel::eeResponseDb (index, hz, cutoffHz, resonance, hpf, svfMode, slopeTap, capBank);
    }
};

// Device pixels a curve may stray where points on a straight run are left out.
constexpr float curveTolerancePixels = 0.05f;

// The curve through every plot point, and the area beneath it down to the
// plot's bottom edge.
struct CurvePaths
{
    TracePath line;
    juce::Path curve, fill;

    template <typename Response>
    void trace (const PlotGeometry& plot, float tolerance, Response&& response)
    {
        // The fill copies the finished curve and closes it along the bottom edge, right corner
        // then left, so the area reaches the bottom wherever the curve sits.
        line.begin (tolerance);
        for (int i = 0; i < qel::responsePlotPoints; ++i)
        {
            const float hz = qel::responsePlotFrequency (i);
            line.add ({ plot.x (hz), plot.y (response (hz)) });
        }
        curve = line.finish();
        fill = curve;
        fill.lineTo (plotLeft + plot.width, plot.bottom);
        fill.lineTo (plotLeft, plot.bottom);
        fill.closeSubPath();
    }
};

// Depends only on plot size and theme, as it is drawn into the kept grid layer; lines are skipped
// on a zero-sized plot but labels are still placed, and 10000 Hz reads "10k".
void drawGrid (juce::Graphics& g, const PlotGeometry& plot, const ModelTheme& theme)
{
    g.setFont (monoFont (10.0f));
    g.setColour (theme.colour (12).brighter (0.6f));
    for (const float hz : { 100.0f, 1000.0f, 10000.0f })
    {
        const float x = plot.x (hz);
        if (plot.height > 0.0f)
            g.drawVerticalLine ((int) x, plotTop, plot.bottom);
        const auto label = hz < 1000.0f ? juce::String ((int) hz) : juce::String ((int) (hz / 1000.0f)) + "k";
        g.drawText (label, juce::Rectangle<float> (x - 20.0f, plot.bottom + 4.0f, 40.0f, 12.0f),
                    juce::Justification::centred, true);
    }

    const float y0 = plot.bottom - plot.height * 48.0f / 72.0f;
    if (plot.width > 0.0f)
        g.drawHorizontalLine ((int) y0, plotLeft, plotLeft + plot.width);
    g.drawText ("0 dB", juce::Rectangle<float> (20.0f, y0 - 13.0f, 40.0f, 12.0f), juce::Justification::centredLeft,
                true);
}

// The direct image fill is tried first; with no composing image, or when fillBelowCurve returns
// false, the closed path is filled instead. Both use the same gradient, from alpha at plotTop to
// transparent at the bottom.
void fillUnderCurve (juce::Graphics& g, ScreenLayers& layers, const CurvePaths& paths, juce::Colour colour, float alpha,
                     const PlotGeometry& plot)
{
    const juce::ColourGradient gradient (colour.withAlpha (alpha), 0.0f, plotTop, colour.withAlpha (0.0f), 0.0f,
                                         plot.bottom, false);
    if (auto* image = layers.composingImage())
        if (fillBelowCurve (*image, layers.composingScale(), paths.curve, plot.bottom, gradient))
            return;
    g.setGradientFill (gradient);
    g.fillPath (paths.fill);
}

void drawGlowDisc (juce::Graphics& g, float x, float y, float radius, juce::Colour colour)
{
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, x, y, colour.withAlpha (0.0f), x + radius, y, true));
    g.fillEllipse (x - radius, y - radius, 2.0f * radius, 2.0f * radius);
}

void drawCutoffMarker (juce::Graphics& g, const PlotGeometry& plot, float hz, float db, juce::Colour colour)
{
    // Clamping keeps an out-of-range cutoff on the plot's edge; a position that comes out
    // non-finite draws nothing.
    const float x = plot.x (juce::jlimit (20.0f, 20000.0f, hz));
    const float y = plot.y (db);
    if (! std::isfinite (x) || ! std::isfinite (y))
        return;
    g.setColour (colour.withAlpha (0.35f));
    for (float dash = plotTop; dash < plot.bottom; dash += 6.0f)
        g.fillRect ((float) (int) x, dash, 1.0f, 3.0f);
    drawGlowDisc (g, x, y, 15.0f, colour);
}

PlotGeometry plotFor (float w, float h) noexcept
{
    // 18 units of margin each side; height loses the 44-unit readout band above and 28 units for
    // frequency labels below, never going negative. Example: 300 x 200 gives a 264 x 128 plot
    // whose bottom is at 172.
    const float plotW = std::max (w - 36.0f, 0.0f);
    const float plotH = std::max (std::max (h - 44.0f, 0.0f) - 28.0f, 0.0f);
    return { plotW, plotH, plotTop + plotH };
}

// One readout in its own kept slot of the layers: it is drawn again only when
// its text or look changes.
void drawReadout (juce::Graphics& g, ScreenLayers& layers, size_t slot, const juce::String& text, float fontHeight,
                  juce::Rectangle<float> area, juce::Justification justification, juce::Colour colour)
{
    PaintInputs inputs;
    inputs.add (text.toRawUTF8(), text.getNumBytesAsUTF8());
    inputs.add (fontHeight);
    inputs.add (area);
    inputs.add (justification.getFlags());
    inputs.add (colour.getARGB());
    // The shadow reaches two units beside the text and one below it.
    layers.drawKept (g, slot, area.expanded (4.0f), inputs, [&] (juce::Graphics& kg) {
        kg.setFont (monoFont (fontHeight));
        drawShadowedText (kg, text, area, justification, colour);
    });
}

// Everything drawn from the feed, between the frame and the glass.
void paintLive (juce::Graphics& g, const PlotGeometry& plot, float w, const ModelTheme& theme, const CurveInputs& in,
                int compare, ScreenLayers& layers)
{
    const int index = in.index;
    const juce::Colour accent = theme.colour (6);

    // Converts 0.05 device pixels into drawing units for this context's scale.
    const float tolerance = TracePath::toleranceFor (g, curveTolerancePixels);
    CurvePaths va, ee;
    va.trace (plot, tolerance, [&in] (float hz) { return in.va (hz); });
    if (compare > 0)
        ee.trace (plot, tolerance, [&in] (float hz) { return in.ee (hz); });

    // The first six circuits mark the VA circuit type's ceiling; the rest use the shared estimate.
    // When compare is not positive, fcEe is fcVa, since no EE curve exists.
    const float fcVa = index < 6 ? (float) qel::vaCutoffCeiling (qel::vaCircuitTypeForModel (index), in.cutoffHz)
                                 : qel::estimateCutoffHz (index, in.cutoffHz, in.capBank);
    const float fcEe = compare > 0 ? qel::estimateCutoffHz (index, in.cutoffHz, in.capBank) : fcVa;

    // Each marker's height is its curve's own value at the marker frequency, so the disc sits on
    // that curve.
    if (compare == qel::vaCore || compare < 0)
    {
        fillUnderCurve (g, layers, va, accent, 0.35f, plot);
        strokeWithGlow (g, va.curve, accent, 2.2f);
        drawCutoffMarker (g, plot, fcVa, in.va (fcVa), accent);
    }
    else if (compare == qel::eePhysical)
    {
        fillUnderCurve (g, layers, ee, eeDisplayColour, 0.3f, plot);
        g.setColour (accent.withAlpha (0.45f));
        g.strokePath (va.curve, juce::PathStrokeType (1.4f));
        strokeWithGlow (g, ee.curve, eeDisplayColour, 2.2f);
        drawCutoffMarker (g, plot, fcEe, in.ee (fcEe), eeDisplayColour);
    }
    else
    {
        fillUnderCurve (g, layers, va, accent, 0.22f, plot);
        strokeWithGlow (g, va.curve, accent, 2.0f);
        strokeWithGlow (g, ee.curve, eeDisplayColour, 2.0f);
        drawCutoffMarker (g, plot, fcVa, in.va (fcVa), accent);
        drawGlowDisc (g, plot.x (juce::jlimit (20.0f, 20000.0f, fcEe)), plot.y (in.ee (fcEe)), 13.0f, eeDisplayColour);
    }

    const float textW = std::max (w - 40.0f, 0.0f);
    // Resonance 0.5 reads "Q 50%".
    const juce::String resonanceText = "Q " + juce::String (juce::roundToInt (in.resonance * 100.0f)) + "%";
    const auto readoutLine = juce::Rectangle<float> (20.0f, 14.0f, textW, 26.0f);
    const auto left = juce::Justification::centredLeft, right = juce::Justification::centredRight;
    // Slot 0 holds the cutoff and slot 2 the resonance in both layouts; slot 1 carries the EE
    // cutoff only when compare is positive, at the smaller size so two readouts fit.
    if (compare <= 0)
    {
        drawReadout (g, layers, 0, "FC " + formatReadoutFrequency (fcVa), 19.0f, readoutLine, left, accent);
        drawReadout (g, layers, 2, resonanceText, 19.0f, readoutLine, right, accent);
    }
    else
    {
        drawReadout (g, layers, 0, "VA " + formatReadoutFrequency (fcVa), 14.5f, { 20.0f, 14.0f, 156.0f, 26.0f }, left,
                     accent);
        drawReadout (g, layers, 1, "EE " + formatReadoutFrequency (fcEe), 14.5f, { 162.0f, 14.0f, 156.0f, 26.0f }, left,
                     eeDisplayColour);
        drawReadout (g, layers, 2, resonanceText, 14.5f, readoutLine, right, accent);
    }
}
} // namespace

juce::String formatReadoutFrequency (float hz)
{
    // 1234.5 Hz gives "1.23 kHz"; 999.7 Hz takes the other branch and rounds to "1000 Hz".
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";
    return juce::String (juce::roundToInt (hz)) + " Hz";
}

void paintResponseScreen (juce::Graphics& g, float w, float h, const QelVcfAudioProcessor& processor,
                          bool feedIsLive, const ModelTheme& theme, int index, ScreenLayers& layers)
{
    namespace id = qel::parameterId;
    // Key tracking needs notes, and only running blocks take notes in.
    const float cutoffHz = feedIsLive ? processor.displayCutoffHz.load (std::memory_order_relaxed)
                                      : qel::cutoffTargetHz (processor.readRawParameter (id::coarse),
                                                             processor.readRawParameter (id::fine), 1.0);
    const float resonance = feedIsLive ? processor.displayResonance.load (std::memory_order_relaxed)
                                       : processor.readRawParameter (id::res);
    const CurveInputs in { index,
                           cutoffHz,
                           resonance,
                           rawParameterValue (processor, id::hpf, 16.0f),
                           rawChoiceIndex (processor, id::svfmode),
                           rawChoiceIndex (processor, id::korgslope),
                           rawChoiceIndex (processor, id::korgcap) };
    // Not part of CurveInputs, yet recorded with it below because it decides which curves and
    // readouts appear.
    const int compare = rawChoiceIndex (processor, id::compare4072);

    auto& inputs = layers.nextInputs();
    inputs.add (in);
    inputs.add (compare);
    const auto plot = plotFor (w, h);
    layers.drawScreen (g, w, h, theme, 6, 6, inputs, [&] (juce::Graphics& fg) { drawGrid (fg, plot, theme); },
                       [&] (juce::Graphics& pg) { paintLive (pg, plot, w, theme, in, compare, layers); });
}
