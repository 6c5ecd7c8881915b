// The per-sample path seen from outside: a dry path that is exactly the
// oversampler, the compare mix on one channel, repeatability after prepare,
// and stability under random automation of every parameter.

#include "processor_rig.h"

#include "processor/parameter_layout.h"

#include <random>

namespace
{
using namespace qel::test;
namespace id = qel::parameterId;

using SignalPath = ProcessorTest;

TEST_F (SignalPath, DryStateVariableOutputIsTheOversamplerAlone)
{
    // Mix 0 on the state-variable lineage passes the driven input: with no
    // test notes that is the host signal times input and drive, then level.
    const float level = 0.7f;
    for (int factorLog2 : { 1, 2 })
        for (double rate : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << (1 << factorLog2) << "x, " << rate << " Hz");
            auto p = makeProcessor ({ { id::instrument, 3.0f }, { id::compare4072, 0.0f }, { id::mix, 0.0f },
                                      { id::level, level }, { id::os, (float) (factorLog2 - 1) } },
                                    rate, 256);
            const auto out = Renderer { *p }.run (2048, sawSignal (rate));
            // The raw values as the host's round trip left them (drive 1 may not be exactly 1).
            const auto raw = [&p] (const char* parameter) { return (double) p->valueTreeState.getRawParameterValue (parameter)->load(); };
            const double gain = raw (id::level), input = raw (id::input), drive = raw (id::drive);

            juce::dsp::Oversampling<float> reference (2, (size_t) factorLog2,
                                                      juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true,
                                                      false);
            reference.initProcessing (256);
            const juce::ScopedNoDenormals sameModeAsTheCallback;
            const auto saw = sawSignal (rate);
            juce::AudioBuffer<float> buffer (2, 256);
            std::vector<std::vector<float>> expected (2);
            for (long start = 0; start < 2048; start += 256)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, saw (c, start + i));
                juce::dsp::AudioBlock<float> block (buffer);
                auto up = reference.processSamplesUp (block);
                for (size_t c = 0; c < 2; ++c)
                    for (size_t i = 0; i < up.getNumSamples(); ++i)
                        up.setSample ((int) c, (int) i, (float) (gain * (input * (double) up.getSample ((int) c, (int) i) * drive)));
                reference.processSamplesDown (block);
                for (int c = 0; c < 2; ++c)
                    expected[(size_t) c].insert (expected[(size_t) c].end(), buffer.getReadPointer (c),
                                                 buffer.getReadPointer (c) + 256);
            }
            EXPECT_EQ (out, expected);
        }
}

TEST_F (SignalPath, SplitModeOnOneChannel)
{
    // A mono buffer carries the mean of VA and EE; on the state-variable
    // lineage it carries the VA.
    struct Case
    {
        int lineage;
        bool mean;
    };
    for (const auto& c : { Case { 0, true }, Case { 1, true }, Case { 3, false } })
    {
        SCOPED_TRACE (c.lineage);
        std::vector<float> byMode[3];
        for (int mode = 0; mode < 3; ++mode)
        {
            auto p = std::make_unique<QelVcfAudioProcessor>();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (p->setBusesLayout (layout));
            apply (*p, { { id::instrument, (float) c.lineage }, { id::compare4072, (float) mode }, { id::res, 0.6f } });
            p->prepareToPlay (44100.0, 256);
            byMode[mode] = Renderer { *p, 1 }.run (2048, sawSignal (44100.0))[0];
        }
        for (size_t i = 0; i < byMode[2].size(); ++i)
        {
            const float expected = c.mean ? 0.5f * (byMode[0][i] + byMode[1][i]) : byMode[0][i];
            ASSERT_NEAR (byMode[2][i], expected, c.mean ? 1e-5f : 0.0f) << "sample " << i;
        }
        EXPECT_GT (rms (byMode[2]), 1e-3);
    }
}

TEST_F (SignalPath, DisplayFeedFollowsChannelZero)
{
    for (float os : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "os " << os);
        auto p = makeProcessor ({ { id::compare4072, 0.0f }, { id::os, os } }, 44100.0, 100);
        Renderer r { *p, 2, 100 };
        r.run (300, sawSignal (44100.0));
        // One scope value per host sample; without EE both traces are the VA's.
        EXPECT_EQ (p->scopeWriteIndex.load(), 300);
        for (size_t i = 0; i < 300; ++i)
            ASSERT_EQ (p->scopeBufferEe[i].load(), p->scopeBufferVa[i].load()) << i;
        EXPECT_GT (p->peakLevel.load(), 0.05f);
        EXPECT_FALSE (p->eeActive.load());
        EXPECT_EQ (p->deltaLevelDb.load(), -120.0f);

        setParameter (*p, id::compare4072, 1.0f);
        r.run (100, sawSignal (44100.0));
        EXPECT_TRUE (p->eeActive.load());
        EXPECT_GT (p->deltaLevelDb.load(), -100.0f);
        EXPECT_NE (p->scopeBufferEe[350].load(), p->scopeBufferVa[350].load());

        // The readout holds while EE is off again.
        const float held = p->deltaLevelDb.load();
        setParameter (*p, id::compare4072, 0.0f);
        r.run (100, sawSignal (44100.0));
        EXPECT_EQ (p->deltaLevelDb.load(), held);
    }
}

TEST_F (SignalPath, RePrepareGivesTheSameOutputAsTheFirstPrepare)
{
    for (float os : { 0.0f, 1.0f })
        for (float compare : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "os " << os << ", compare " << compare);
            const Settings settings = { { id::os, os }, { id::compare4072, compare }, { id::res, 0.8f } };
            auto first = makeProcessor (settings, 48000.0, 256);
            const auto expected = Renderer { *first }.run (4096, sawSignal (48000.0));

            // Played hard at another rate and block size, then prepared again.
            auto again = makeProcessor (settings, 96000.0, 100);
            apply (*again, { { id::drive, 4.0f }, { id::res, 1.0f } });
            juce::MidiBuffer offs;
            offs.addEvent (juce::MidiMessage::noteOff (1, 45), 0);
            Renderer warm { *again, 2, 100 };
            warm.run (9600, sawSignal (96000.0, 55.0), noteOns ({ 45 }));
            warm.run (100, silence(), offs);
            apply (*again, settings);
            apply (*again, { { id::drive, 1.0f } });
            again->prepareToPlay (48000.0, 256);
            EXPECT_EQ (Renderer { *again }.run (4096, sawSignal (48000.0)), expected);
        }
}

TEST_F (SignalPath, StableUnderRandomAutomationOfEveryParameter)
{
    // Every parameter jumps to a random place every few blocks, with notes
    // held and the host signal loud; the output stays finite and bounded.
    std::mt19937 rng (20261214);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto p = makeProcessor ({}, 44100.0, 256);
    Renderer r { *p };
    const auto signal = sawSignal (44100.0, 97.0);
    auto& parameters = p->getParameters();
    float worst = 0.0f;
    for (int setting = 0; setting < 240; ++setting)
    {
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost (unit (rng));
        const auto out = r.run (768, signal, setting % 16 == 0 ? noteOns ({ 40, 52, 59, 71 }) : juce::MidiBuffer {});
        for (const auto& channel : out)
        {
            ASSERT_TRUE (allFinite (channel)) << "setting " << setting;
            worst = std::max (worst, peak (channel));
        }
        // The difference of two engines driven to the +-12 clamp, at level 2.
        ASSERT_LT (worst, 64.0f) << "setting " << setting;
    }
}
} // namespace
