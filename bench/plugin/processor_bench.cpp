// The whole processor rendering 10 s of 48 kHz stereo with one held note, for
// each of the 21 circuits, at the default engine compare (EE heard) and with
// the VA alone, both at the default 4x oversampling.
//
// core_pct is the render's CPU time (of the rendering thread) over the audio
// time, in % of one core. Each case then renders again with every engine step
// replaced by a pass-through (the circuit dispatch is swapped at link time, see
// below): core_pct_no_engines is that run's figure, and non_engine_share the
// part of the full run that is not the engines (oversampling, smoothing,
// modulation, test voices, mixing, display feed).
//
// The .../channel_steps cases run with no pair steps (every record by its
// channel step), for comparison with the same circuit's pair steps.
//
// Each render starts on the quietest CPUs (bench/quiet_cpu.h); tanh_overlap
// (bench/tanh_overlap_probe.h), sampled before, between and after the two
// renders, tells the cases timed on a shared core all the same.

#include "processor/circuit_dispatch.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include "bench/quiet_cpu.h"
#include "bench/tanh_overlap_probe.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

// The processor takes its engine steps from qel::selectCircuitDispatch once
// per block. This program links with --wrap on that symbol, so the calls land
// here: the real steps, or pass-through ones while enginesBypassed is set.
qel::CircuitDispatch realSelectCircuitDispatch (int lineage, int variant) noexcept
    asm ("__real__ZN3qel21selectCircuitDispatchEii");
qel::CircuitDispatch wrappedSelectCircuitDispatch (int lineage, int variant) noexcept
    asm ("__wrap__ZN3qel21selectCircuitDispatchEii");

namespace
{
bool enginesBypassed = false;

double passChannel (qel::CircuitEngines&, int, double d, double, const qel::SampleControls&,
                    const qel::CircuitSettings&) noexcept
{
    return d;
}

void passStereo (qel::CircuitEngines&, double&, double&, double, const qel::SampleControls&,
                 const qel::CircuitSettings&) noexcept
{
}
} // namespace

qel::CircuitDispatch wrappedSelectCircuitDispatch (int lineage, int variant) noexcept
{
    auto dispatch = realSelectCircuitDispatch (lineage, variant);
    if (enginesBypassed)
    {
        if (dispatch.isStereo())
            dispatch.stereoVa = dispatch.stereoEe = passStereo;
        else
        {
            dispatch.va = dispatch.ee = passChannel;
            dispatch.vaPair = dispatch.eePair = nullptr;
        }
    }
    return dispatch;
}

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSeconds = 10.0;
constexpr int kNote = 48;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

void setChoice (QelVcfAudioProcessor& p, const char* id, int index)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (index)));
}

// CPU seconds of one render of kSeconds.
double renderSeconds (int lineage, int revision, int compareMode)
{
    std::unique_ptr<juce::AudioProcessor> base (createPluginFilter());
    auto& p = dynamic_cast<QelVcfAudioProcessor&> (*base);
    setChoice (p, qel::parameterId::instrument, lineage);
    setChoice (p, qel::parameterId::model, revision);
    setChoice (p, qel::parameterId::compare4072, compareMode);
    p.setPlayConfigDetails (2, 2, kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    const auto total = static_cast<int> (kSeconds * kRate);
    const double start = threadCpuSeconds();
    for (int done = 0; done < total; done += kBlock)
    {
        const int n = std::min (kBlock, total - done);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        midi.clear();
        if (done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, kNote, 1.0f), 0);
        p.processBlock (buffer, midi);
    }
    const double seconds = threadCpuSeconds() - start;
    benchmark::DoNotOptimize (buffer.getSample (0, 0));
    p.releaseResources();
    return seconds;
}

void processorRender (benchmark::State& state, int lineage, int revision, int compareMode, qel::PairSteps steps)
{
    juce::ScopedJuceInitialiser_GUI juce;
    qel::setPairSteps (steps);
    double full = 0.0, bare = 0.0;
    qel::bench::TanhOverlapProbe probe;
    for (auto _ : state)
    {
        qel::bench::moveToQuietCpus();
        probe.sample();
        enginesBypassed = false;
        full = renderSeconds (lineage, revision, compareMode);
        probe.sample();
        qel::bench::moveToQuietCpus();
        enginesBypassed = true;
        bare = renderSeconds (lineage, revision, compareMode);
        enginesBypassed = false;
        probe.sample();
        state.SetIterationTime (full);
    }
    qel::setPairSteps (qel::PairSteps::engines);
    state.counters["core_pct"] = 100.0 * full / kSeconds;
    state.counters["core_pct_no_engines"] = 100.0 * bare / kSeconds;
    state.counters["non_engine_share"] = full > 0.0 ? bare / full : 0.0;
    state.counters["tanh_overlap"] = probe.overlap();
}

// The two oversamplers alone, built as the processor builds them: up and down
// over the same 10 s of stereo, with nothing in between. It is the floor under
// any circuit's figure.
void oversamplerAlone (benchmark::State& state, int stages)
{
    juce::dsp::Oversampling<float> oversampler (2, (size_t) stages,
                                                juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler.initProcessing (kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    const auto total = static_cast<int> (kSeconds * kRate);
    double seconds = 0.0;
    for (auto _ : state)
    {
        oversampler.reset();
        const double start = threadCpuSeconds();
        for (int done = 0; done < total; done += kBlock)
        {
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            juce::dsp::AudioBlock<float> block (buffer);
            auto up = oversampler.processSamplesUp (block);
            benchmark::DoNotOptimize (up.getChannelPointer (0));
            oversampler.processSamplesDown (block);
        }
        seconds = threadCpuSeconds() - start;
        state.SetIterationTime (seconds);
    }
    benchmark::DoNotOptimize (buffer.getSample (0, 0));
    state.counters["core_pct"] = 100.0 * seconds / kSeconds;
}

// "Rev 1 (4012-L / 4023-B / ...)": the lineage's own name for its revision.
std::string circuitName (int lineage, int revision)
{
    const auto item = qel::choiceTexts (qel::parameterId::model)[revision];
    const auto names = juce::StringArray::fromTokens (item.fromFirstOccurrenceOf ("(", false, false)
                                                          .upToLastOccurrenceOf (")", false, false),
                                                      "/", {});
    return names[lineage].trim().replaceCharacter (' ', '_').toStdString();
}

const bool registered = [] {
    for (const auto steps : { qel::PairSteps::engines, qel::PairSteps::none })
        for (int compareMode : { 1, 0 })
            for (int lineage = 0; lineage < 7; ++lineage)
                for (int revision = 0; revision < 3; ++revision)
                {
                    const auto name = "Processor/" + circuitName (lineage, revision)
                                      + (compareMode == 1 ? "/ee_heard" : "/va_only")
                                      + (steps == qel::PairSteps::none ? "/channel_steps" : "");
                    benchmark::RegisterBenchmark (name.c_str(), processorRender, lineage, revision, compareMode, steps)
                        ->Iterations (1)
                        ->UseManualTime()
                        ->Unit (benchmark::kSecond);
                }
    for (int stages : { 2, 1 })
        benchmark::RegisterBenchmark (stages == 2 ? "Processor/oversampler_alone/4x" : "Processor/oversampler_alone/2x",
                                      oversamplerAlone, stages)
            ->Iterations (3)
            ->UseManualTime()
            ->Unit (benchmark::kSecond);
    return true;
}();
} // namespace
