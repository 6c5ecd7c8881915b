// The decisions the block set-up carries from block to block: which engines
// restart from rest, the latency report and the floating-point mode.

#include "processor_rig.h"

#include "processor/parameter_layout.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
using namespace qel::test;
namespace id = qel::parameterId;

Settings circuit (int lineage, int revision, int compare)
{
    return { { id::instrument, (float) lineage }, { id::model, (float) revision }, { id::compare4072, (float) compare } };
}

// Runs the circuits in turn, 2048 samples each, and returns the last run's
// output. The runs before it are at level 0, so the oversampler's memory of
// them is silence and two sequences differ only by the engines' state; the
// last run ramps the level up the same way in both.
std::vector<std::vector<float>> lastRunOf (std::initializer_list<Settings> runs)
{
    const double rate = 44100.0;
    auto p = std::make_unique<QelVcfAudioProcessor>();
    apply (*p, { { id::os, 0.0f }, { id::level, 0.0f }, { id::res, 0.6f }, { id::coarse, 800.0f }, { id::hpf, 40.0f } });
    apply (*p, *runs.begin());
    p->prepareToPlay (rate, 256);
    Renderer r { *p };
    std::vector<std::vector<float>> out;
    int k = 0;
    for (const auto& settings : runs)
    {
        apply (*p, settings);
        if (++k == (int) runs.size())
            setParameter (*p, id::level, 1.0f);
        out = r.run (2048, sawSignal (rate));
    }
    return out;
}

struct ResetRule
{
    const char* name;
    std::initializer_list<Settings> sequence;
    std::initializer_list<Settings> freshSequence; // same last run, its engines at rest
    bool startsFromRest;
};

using ResetRules = ProcessorTest;

TEST_F (ResetRules, EnginesRestartExactlyWhenTheRulesSay)
{
    const ResetRule rules[] = {
        { "EE switched on again starts from rest",
          { circuit (1, 0, 1), circuit (1, 0, 0), circuit (1, 0, 1) },
          { circuit (1, 0, 0), circuit (1, 0, 0), circuit (1, 0, 1) }, true },
        { "a revision change under EE restarts it",
          { circuit (1, 0, 1), circuit (1, 1, 1), circuit (1, 0, 1) },
          { circuit (1, 1, 1), circuit (1, 1, 1), circuit (1, 0, 1) }, true },
        { "moving among EE modes keeps the EE state",
          { circuit (1, 0, 2), circuit (1, 0, 3) },
          { circuit (1, 0, 0), circuit (1, 0, 3) }, false },
        { "a lineage change restarts the VA",
          { circuit (4, 0, 0), circuit (5, 0, 0), circuit (4, 0, 0) },
          { circuit (5, 0, 0), circuit (5, 0, 0), circuit (4, 0, 0) }, true },
        { "a revision change keeps the VA",
          { circuit (4, 0, 0), circuit (4, 1, 0) },
          { circuit (5, 0, 0), circuit (4, 1, 0) }, false },
        { "leaving EE-only restarts the right channel's VA",
          { circuit (0, 0, 0), circuit (0, 0, 1), circuit (0, 0, 0) },
          { circuit (0, 0, 1), circuit (0, 0, 1), circuit (0, 0, 0) }, true },
    };
    for (const auto& rule : rules)
    {
        SCOPED_TRACE (rule.name);
        const auto out = lastRunOf (rule.sequence);
        const auto fresh = lastRunOf (rule.freshSequence);
        ASSERT_GT (rms (fresh[0]), 1e-3);
        if (rule.startsFromRest)
            EXPECT_EQ (out, fresh);
        else
            EXPECT_NE (out, fresh);
    }
}

struct LatencyListener : juce::AudioProcessorListener
{
    int reports = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        reports += details.latencyChanged ? 1 : 0;
    }
};

using Latency = ProcessorTest;

TEST_F (Latency, OversamplersLatencyReportedOncePerChange)
{
    QelVcfAudioProcessor p;
    LatencyListener listener;
    p.addListener (&listener);
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    const auto block = [&] { buffer.clear(); p.processBlock (buffer, midi); };

    // Known from the start, so that a host's activation changes nothing.
    EXPECT_EQ (p.getLatencySamples(), 4);
    p.prepareToPlay (44100.0, 128);
    EXPECT_EQ (p.getLatencySamples(), 4);
    p.prepareToPlay (48000.0, 512);
    block();
    EXPECT_EQ (listener.reports, 0);

    setParameter (p, id::os, 0.0f);
    block();
    block();
    EXPECT_EQ (p.getLatencySamples(), 3);
    EXPECT_EQ (listener.reports, 1);

    setParameter (p, id::os, 1.0f);
    block();
    EXPECT_EQ (p.getLatencySamples(), 4);
    EXPECT_EQ (listener.reports, 2);

    // A restored 2x state changes it at the next prepare, once.
    setParameter (p, id::os, 0.0f);
    p.prepareToPlay (48000.0, 512);
    block();
    EXPECT_EQ (p.getLatencySamples(), 3);
    EXPECT_EQ (listener.reports, 3);

    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0);
    p.removeListener (&listener);
}

using FloatingPointMode = ProcessorTest;

TEST_F (FloatingPointMode, CallerModeRestoredAfterEveryCallback)
{
#if defined(__SSE__)
    QelVcfAudioProcessor p;
    p.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    const unsigned original = _mm_getcsr();
    constexpr unsigned flushToZero = 0x8000, denormalsAreZero = 0x0040;
    for (unsigned mode : { original & ~(flushToZero | denormalsAreZero), original | flushToZero | denormalsAreZero })
    {
        _mm_setcsr (mode);
        p.processBlock (buffer, midi);
        EXPECT_EQ (_mm_getcsr(), mode);
        p.processBlockBypassed (buffer, midi);
        EXPECT_EQ (_mm_getcsr(), mode);
    }
    _mm_setcsr (original);
#else
    GTEST_SKIP() << "reads the SSE control register";
#endif
}
} // namespace
