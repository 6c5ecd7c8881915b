// Message-thread cost of the editor's displays: one response-curve
// computation (180 points of the VA curve and 180 of the EE curve) per
// circuit family, and one full paint of each display at scale 1 into an
// image, both with the feed at rest (what the screens keep from the paint
// before serves) and moving (a new cutoff or new scope samples every paint).
// Counter us_per_call: microseconds of one computation or paint.

#include "editor/level_meter.h"
#include "editor/model_theme.h"
#include "editor/nodal_jewel.h"
#include "editor/response_curves.h"
#include "editor/response_screen.h"
#include "editor/scope_screen.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>

namespace
{
template <typename Work>
void timeCalls (benchmark::State& state, Work&& work)
{
    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        totalSeconds += seconds;
    }
    state.counters["us_per_call"] = totalSeconds * 1e6 / static_cast<double> (state.iterations());
}

void curvesOfOneCircuit (benchmark::State& state)
{
    const int index = static_cast<int> (state.range (0));
    // Builds the component set outside the timing, as the first paint would.
    benchmark::DoNotOptimize (qel::eeResponseDb (index, 1000.0f, 1000.0f, 0.5f, 20.0f, 0, 0, 0));
    timeCalls (state, [index] {
        float sum = 0.0f;
        for (int i = 0; i < qel::responsePlotPoints; ++i)
        {
            const float f = qel::responsePlotFrequency (i);
            sum += qel::vaResponseDb (index, f, 1000.0f, 0.7f, 20.0f, 0, 0, 0);
            sum += qel::eeResponseDb (index, f, 1000.0f, 0.7f, 20.0f, 0, 0, 0);
        }
        benchmark::DoNotOptimize (sum);
    });
}

struct DisplayFeed
{
    juce::ScopedJuceInitialiser_GUI juce;
    QelVcfAudioProcessor processor;
    ModelTheme theme = getModelTheme (0);
    ScreenLayers responseLayers, scopeLayers;

    DisplayFeed()
    {
        for (int j = 0; j < QelVcfAudioProcessor::scopeSize; ++j)
        {
            processor.scopeBufferVa[(size_t) j] = (float) (0.8 * std::sin (j * 0.065));
            processor.scopeBufferEe[(size_t) j] = (float) (0.7 * std::sin (j * 0.065 + 0.3));
        }
        processor.eeActive = true;
        processor.peakLevel = 0.7f;
        processor.glowLevel = 0.6f;
        processor.displayResonance = 0.7f;
    }

    void setCompare (int mode)
    {
        auto* p = processor.valueTreeState.getParameter (qel::parameterId::compare4072);
        p->setValueNotifyingHost (p->convertTo0to1 ((float) mode));
    }
};

DisplayFeed& feed()
{
    static DisplayFeed f;
    return f;
}

// At scale 1 (canvasScale 0); as the editor's default window draws it, the
// canvas scaled by 1091 / 1240 (1); or on a high-density display at 1.8 (2);
// scaled, the screen's origin lies between pixels.
void paintDisplay (benchmark::State& state, int w, int h, int compare,
                   const std::function<void (juce::Graphics&, float, float, DisplayFeed&)>& paint,
                   int canvasScale = 0, const std::function<void (DisplayFeed&)>& moveFeed = {})
{
    auto& f = feed();
    f.setCompare (compare);
    const bool editorScale = canvasScale != 0;
    const float scale = canvasScale == 1 ? 1091.0f / 1240.0f : canvasScale == 2 ? 1.8f : 1.0f;
    juce::Image image (juce::Image::ARGB, (int) std::ceil (w * scale) + 1, (int) std::ceil (h * scale) + 1, true);
    timeCalls (state, [&] {
        if (moveFeed)
            moveFeed (f);
        juce::Graphics g (image);
        if (editorScale)
            g.addTransform (juce::AffineTransform::scale (scale).translated (0.16f, 0.44f));
        paint (g, (float) w, (float) h, f);
    });
}

void responseScreen (benchmark::State& state)
{
    const int compare = static_cast<int> (state.range (0));
    const int index = static_cast<int> (state.range (1));
    paintDisplay (state, 414, 272, compare, [index] (juce::Graphics& g, float w, float h, DisplayFeed& f) {
        paintResponseScreen (g, w, h, f.processor, true, f.theme, index, f.responseLayers);
    }, (int) state.range (2), [moving = state.range (3) != 0, step = 0] (DisplayFeed& f) mutable {
        // A slow sweep, as an LFO or a turning knob moves the display cutoff.
        f.processor.displayCutoffHz = moving ? 1000.0f + (float) (step++ % 64) : 1000.0f;
    });
}

void scopeScreen (benchmark::State& state)
{
    paintDisplay (state, 300, 178, static_cast<int> (state.range (0)), [] (juce::Graphics& g, float w, float h, DisplayFeed& f) {
        paintScopeScreen (g, w, h, f.processor, f.theme, f.scopeLayers);
    }, (int) state.range (2), [moving = state.range (1) != 0] (DisplayFeed& f) {
        // Sound playing: the rings move on between paints.
        if (moving)
            f.processor.scopeWriteIndex = (f.processor.scopeWriteIndex.load() + 37) % QelVcfAudioProcessor::scopeSize;
    });
}

void levelMeter (benchmark::State& state)
{
    paintDisplay (state, 102, 178, 0, [] (juce::Graphics& g, float w, float h, DisplayFeed& f) {
        paintLevelMeter (g, w, h, f.processor, f.theme);
    });
}

void nodalJewel (benchmark::State& state)
{
    paintDisplay (state, 174, 24, 0, [] (juce::Graphics& g, float w, float h, DisplayFeed& f) {
        paintNodalJewel (g, w, h, f.processor, f.theme);
    });
}

// One circuit per family: 4012-L, 4072-N, 4023-B, 4035-L, 4075-N, 2069, SVF, 2045, K35, 307.
void families (benchmark::internal::Benchmark* b)
{
    for (const int index : { 0, 1, 3, 4, 5, 6, 9, 12, 15, 18 })
        b->Arg (index);
}

BENCHMARK (curvesOfOneCircuit)->Name ("Response/curves_va_and_ee")->Apply (families)->UseManualTime()->Repetitions (3)->ReportAggregatesOnly (true);
// compare 0 (VA only) and 2 (both curves) on the 4072-N, the costliest EE family.
// Args: compare mode, circuit, canvas scale (0: 1, 1: the editor's default, 2: 1.8), feed moving.
BENCHMARK (responseScreen)->Name ("Display/response_screen")->Args ({ 0, 1, 0, 0 })->Args ({ 2, 1, 0, 0 })->Args ({ 2, 15, 0, 0 })->Args ({ 2, 15, 1, 0 })->Args ({ 0, 1, 0, 1 })->Args ({ 2, 1, 0, 1 })->Args ({ 2, 15, 0, 1 })->Args ({ 2, 15, 1, 1 })->Args ({ 2, 1, 2, 1 })->UseManualTime()->Repetitions (3)->ReportAggregatesOnly (true);
// Args: compare mode, feed moving, canvas scale as above.
BENCHMARK (scopeScreen)->Name ("Display/scope_screen")->Args ({ 0, 0, 0 })->Args ({ 3, 0, 0 })->Args ({ 0, 1, 0 })->Args ({ 3, 1, 0 })->Args ({ 3, 1, 2 })->UseManualTime()->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (levelMeter)->Name ("Display/level_meter")->UseManualTime()->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (nodalJewel)->Name ("Display/nodal_jewel")->UseManualTime()->Repetitions (3)->ReportAggregatesOnly (true);
} // namespace
