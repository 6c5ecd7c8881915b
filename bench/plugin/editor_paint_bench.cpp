// The editor's paint cost at three window scales: one tick of a skin
// cross-fade (the new blend, then the whole window painted again), on
// average and split into a fade's first tick (which renders both ends) and
// the ticks after it, and a whole fade of 22 ticks; a full paint at a new
// size (every cache of the panel rebuilt), and for reference the plate's
// blurred shadow that the panel renders only once per size.

#include "editor/qel_vcf_audio_processor_editor.h"
#include "processor/qel_vcf_audio_processor.h"

#include <benchmark/benchmark.h>

namespace
{
struct EditorBench
{
    juce::ScopedJuceInitialiser_GUI gui;
    QelVcfAudioProcessor processor;
    std::unique_ptr<QelVcfAudioProcessorEditor> editor;

    EditorBench()
    {
        editor.reset (dynamic_cast<QelVcfAudioProcessorEditor*> (processor.createEditor()));
        // Only the benchmark loop paints; the editor's own timers stay quiet.
        editor->juce::Timer::stopTimer();
        editor->juce::HighResolutionTimer::stopTimer();
    }

    static EditorBench& get()
    {
        static EditorBench bench;
        return bench;
    }
};

float scaleOf (const benchmark::State& state) { return (float) state.range (0) / 10.0f; }

void setModel (QelVcfAudioProcessor& p, int model)
{
    for (auto [id, index] : { std::pair { "instrument", model / 3 }, std::pair { "model", model % 3 } })
    {
        auto* param = p.valueTreeState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
    }
}

void paintWindow (QelVcfAudioProcessorEditor& e, juce::Image& window)
{
    juce::Graphics g (window);
    e.paintEntireComponent (g, true);
}

void fadeTick (benchmark::State& state)
{
    auto& bench = EditorBench::get();
    auto& e = *bench.editor;
    const auto s = scaleOf (state);
    e.setSize (juce::roundToInt (1240.0f * s), juce::roundToInt (880.0f * s));
    juce::Image window (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
    paintWindow (e, window);

    // Two skins of different lineages with every texture layer in play.
    int model = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (e.themeFadeProgress >= 1.0f)
        {
            model = model == 5 ? 16 : 5;
            setModel (bench.processor, model);
        }
        state.ResumeTiming();
        e.timerCallback();
        paintWindow (e, window);
    }
}

// Two skins of different lineages with every texture layer in play.
void startNextFade (EditorBench& bench)
{
    auto& e = *bench.editor;
    while (e.themeFadeProgress < 1.0f)
        e.timerCallback();
    setModel (bench.processor, e.currentModelIndex == 5 ? 16 : 5);
}

juce::Image windowAt (QelVcfAudioProcessorEditor& e, const benchmark::State& state)
{
    const auto s = scaleOf (state);
    e.setSize (juce::roundToInt (1240.0f * s), juce::roundToInt (880.0f * s));
    juce::Image window (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
    paintWindow (e, window);
    return window;
}

void fadeFirstTick (benchmark::State& state)
{
    auto& bench = EditorBench::get();
    auto& e = *bench.editor;
    auto window = windowAt (e, state);
    for (auto _ : state)
    {
        state.PauseTiming();
        startNextFade (bench);
        state.ResumeTiming();
        e.timerCallback();
        paintWindow (e, window);
    }
}

// Ticks 2 to 21 of a fade: neither the first nor the last.
void fadeSteadyTick (benchmark::State& state)
{
    auto& bench = EditorBench::get();
    auto& e = *bench.editor;
    auto window = windowAt (e, state);
    for (auto _ : state)
    {
        state.PauseTiming();
        if (e.themeFadeProgress >= 20.5f / 22.0f)
        {
            startNextFade (bench);
            e.timerCallback();
            paintWindow (e, window);
        }
        state.ResumeTiming();
        e.timerCallback();
        paintWindow (e, window);
    }
}

void wholeFade (benchmark::State& state)
{
    auto& bench = EditorBench::get();
    auto& e = *bench.editor;
    auto window = windowAt (e, state);
    for (auto _ : state)
    {
        state.PauseTiming();
        startNextFade (bench);
        state.ResumeTiming();
        for (int tick = 0; tick < 22; ++tick)
        {
            e.timerCallback();
            paintWindow (e, window);
        }
    }
}

void fullPaintAtNewSize (benchmark::State& state)
{
    auto& e = *EditorBench::get().editor;
    // Outside a fade, which the fade benchmark may have left running.
    while (e.themeFadeProgress < 1.0f)
        e.timerCallback();
    const auto s = scaleOf (state);
    const auto w = juce::roundToInt (1240.0f * s), h = juce::roundToInt (880.0f * s);
    juce::Image window (juce::Image::RGB, w + 2, h + 2, true);
    // Kept across runs: every paint, also a repeated run's first, is at a new size.
    static bool wider = false;
    for (auto _ : state)
    {
        wider = ! wider;
        e.setSize (w + (wider ? 2 : 0), h + (wider ? 2 : 0));
        paintWindow (e, window);
    }
}

// The panel alone, as each fade tick paints it into the window: the same
// skins as fade_tick, the tick itself untimed.
void backgroundTick (benchmark::State& state)
{
    auto& bench = EditorBench::get();
    auto& e = *bench.editor;
    const auto s = scaleOf (state);
    e.setSize (juce::roundToInt (1240.0f * s), juce::roundToInt (880.0f * s));
    juce::Image window (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
    // As the window's paint reaches it: through its cached image if it has one.
    const auto paintPanel = [&]
    {
        juce::Graphics g (window);
        g.addTransform (juce::AffineTransform::scale (s));
        if (auto* cached = e.background->getCachedComponentImage())
            cached->paint (g);
        else
            e.background->paintEntireComponent (g, true);
    };
    paintPanel();
    int model = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (e.themeFadeProgress >= 1.0f)
        {
            model = model == 5 ? 16 : 5;
            setModel (bench.processor, model);
        }
        e.timerCallback();
        state.ResumeTiming();
        paintPanel();
    }
}

void plateShadow (benchmark::State& state)
{
    EditorBench::get();
    const auto s = scaleOf (state);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (1240.0f * s), juce::roundToInt (880.0f * s), true);
    juce::Path plate;
    plate.addRoundedRectangle (20.0f, 16.0f, 1200.0f, 848.0f, 6.0f);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (s));
        juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 209), 18, { 0, 6 }).drawForPath (g, plate);
    }
}
} // namespace

BENCHMARK (fadeTick)->Name ("EditorPaint/fade_tick")->Arg (6)->Arg (10)->Arg (18)->Unit (benchmark::kMillisecond);
BENCHMARK (fadeFirstTick)->Name ("EditorPaint/fade_first_tick")->Arg (6)->Arg (10)->Arg (18)->Unit (benchmark::kMillisecond);
BENCHMARK (fadeSteadyTick)->Name ("EditorPaint/fade_steady_tick")->Arg (6)->Arg (10)->Arg (18)->Unit (benchmark::kMillisecond);
BENCHMARK (wholeFade)->Name ("EditorPaint/fade_whole_22_ticks")->Arg (6)->Arg (10)->Arg (18)->Unit (benchmark::kMillisecond);
BENCHMARK (fullPaintAtNewSize)->Name ("EditorPaint/full_paint")->Arg (6)->Arg (10)->Arg (18)->Unit (benchmark::kMillisecond);
BENCHMARK (backgroundTick)->Name ("EditorPaint/background_tick")->Arg (6)->Arg (10)->Arg (18)->Unit (benchmark::kMillisecond);
BENCHMARK (plateShadow)->Name ("EditorPaint/plate_shadow_uncached")->Arg (6)->Arg (10)->Arg (18)->Unit (benchmark::kMillisecond);
