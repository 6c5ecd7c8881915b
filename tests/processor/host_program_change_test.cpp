// When a VST3 host's program change is applied, and when values are
// announced again after a restore; first the rule on its own, then in the
// processor as a VST3 module makes it.

#include "processor/host_program_change.h"
#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace juce
{
// Implemented in JUCE's Linux messaging.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void serveMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

class HostProgramChangeRule : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<int> applied;
    int announced = 0;
    qel::HostProgramChange change { [this] (int index) { applied.push_back (index); }, [this] { ++announced; } };

    // Blocks of 128 at 48 kHz until something is applied; the samples that took.
    int blocksUntilApplied (int limit = 48000)
    {
        int samples = 0;
        while (applied.empty() && samples < limit)
        {
            change.startBlock (128, 48000.0);
            samples += 128;
        }
        return samples;
    }
};
} // namespace

TEST_F (HostProgramChangeRule, DeferredProgramIsAppliedByTheMessageThreadOnceTheCallReturned)
{
    change.defer (7);
    change.startBlock (128, 48000.0);
    EXPECT_TRUE (applied.empty());

    serveMessages();
    EXPECT_EQ (applied, std::vector<int> { 7 });
    blocksUntilApplied (4800);
    serveMessages();
    EXPECT_EQ (applied.size(), 1u);
    // Applying it on the message thread announced it.
    EXPECT_EQ (announced, 0);
}

TEST_F (HostProgramChangeRule, UnservedMessageThreadLeavesItToTheAudioAfterFiftyMilliseconds)
{
    change.defer (3);
    const auto samples = blocksUntilApplied();
    EXPECT_EQ (applied, std::vector<int> { 3 });
    EXPECT_GE (samples, 2400);
    EXPECT_LE (samples, 2400 + 2 * 128); // by the first block that starts past them
    EXPECT_EQ (announced, 0);

    // Once the message thread runs again, the host hears of it there.
    serveMessages();
    EXPECT_EQ (applied.size(), 1u);
    EXPECT_EQ (announced, 1);
}

TEST_F (HostProgramChangeRule, AppliedOffTheMessageThreadIsAnnouncedThereAfterTheNextBlock)
{
    change.appliedOffMessageThread();
    serveMessages();
    EXPECT_EQ (announced, 0);
    change.startBlock (128, 48000.0);
    serveMessages();
    EXPECT_EQ (announced, 1);
    change.startBlock (128, 48000.0);
    serveMessages();
    EXPECT_EQ (announced, 1);

    // A restore before that block: the program is not announced at all.
    change.appliedOffMessageThread();
    change.cancel();
    change.startBlock (128, 48000.0);
    serveMessages();
    EXPECT_EQ (announced, 1);
}

TEST_F (HostProgramChangeRule, NewerChoiceOrRestoreReplacesAProgramNotYetApplied)
{
    change.defer (5);
    change.cancel();
    serveMessages();
    blocksUntilApplied (4800);
    serveMessages();
    EXPECT_TRUE (applied.empty());
    EXPECT_EQ (announced, 0);

    change.defer (5);
    change.defer (9);
    serveMessages();
    EXPECT_EQ (applied, std::vector<int> { 9 });
}

TEST_F (HostProgramChangeRule, ValuesAnnouncedAgainOnlyWhenARestoreFollowsValuesHeldForTheNextBlock)
{
    struct Case
    {
        const char* name;
        bool kept, blockBetween, restored, announcedAgain;
    };
    const Case cases[] = {
        { "held, then restored", true, false, true, true },
        { "restored with nothing held", false, false, true, false },
        { "held, reported with a block, then restored", true, true, true, false },
        { "held, not restored", true, false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qel::HostProgramChange rule ([] (int) {}, [] {});
        if (c.kept)
            rule.appliedOffMessageThread();
        if (c.blockBetween)
            rule.startBlock (128, 48000.0);
        if (c.restored)
            rule.stateRestoredOffMessageThread();
        EXPECT_EQ (rule.startBlock (128, 48000.0), c.announcedAgain);
        EXPECT_FALSE (rule.startBlock (128, 48000.0));
    }
}

namespace
{
// The processor as the VST3 module makes it, with a listener in the wrapper's place.
class Vst3Processor : public ::testing::Test, private juce::AudioProcessorListener
{
protected:
    Vst3Processor()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<QelVcfAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay (48000.0, 128);
        processor->addListener (this);
    }

    ~Vst3Processor() override { processor->removeListener (this); }

    float cutoff()
    {
        auto* coarse = processor->valueTreeState.getParameter ("coarse");
        return coarse->convertFrom0to1 (coarse->getValue());
    }

    void block()
    {
        juce::AudioBuffer<float> buffer (2, 128);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<QelVcfAudioProcessor> processor;
    int announced = 0;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++announced; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST_F (Vst3Processor, ProgramSetOnTheMessageThreadIsAppliedAndAnnouncedAfterTheCall)
{
    processor->setCurrentProgram (54);
    EXPECT_EQ (announced, 0);
    EXPECT_NEAR (cutoff(), 1000.0f, 0.01f);

    serveMessages();
    EXPECT_EQ (processor->getCurrentProgram(), 54);
    EXPECT_NEAR (cutoff(), 95.0f, 0.01f);
    EXPECT_EQ (announced, (int) processor->getParameters().size());
}

TEST_F (Vst3Processor, RestoreAfterAHostsProgramKeepsTheRestoredValues)
{
    juce::MemoryBlock saved;
    processor->valueTreeState.getParameter ("coarse")->setValueNotifyingHost (0.75f);
    processor->getStateInformation (saved);

    processor->setCurrentProgram (55);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    serveMessages();
    for (int i = 0; i < 40; ++i)
        block();

    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_NEAR (processor->valueTreeState.getParameter ("coarse")->getValue(), 0.75f, 1e-6f);
}

TEST_F (Vst3Processor, ProgramSetOffTheMessageThreadIsHeldForTheNextBlockAndRestoredValuesOverIt)
{
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    std::thread hostGui ([&] {
        processor->setCurrentProgram (54);
        EXPECT_NEAR (cutoff(), 95.0f, 0.01f);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
    });
    hostGui.join();
    EXPECT_NEAR (cutoff(), 1000.0f, 0.01f);
    announced = 0;

    // The next block announces the restored values again, over the program's;
    // the program itself is never announced.
    block();
    EXPECT_EQ (announced, (int) processor->getParameters().size());
    announced = 0;
    block();
    serveMessages();
    EXPECT_EQ (announced, 0);
}

TEST_F (Vst3Processor, ProgramSetOffTheMessageThreadIsAnnouncedOnItAfterTheNextBlock)
{
    std::thread hostGui ([&] { processor->setCurrentProgram (54); });
    hostGui.join();
    EXPECT_NEAR (cutoff(), 95.0f, 0.01f);
    announced = 0;

    serveMessages();
    EXPECT_EQ (announced, 0);
    block();
    serveMessages();
    EXPECT_EQ (announced, (int) processor->getParameters().size());
}
