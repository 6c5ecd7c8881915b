// When a VST3 host's program change takes effect: first the rule on its own,
// then in the processor as a VST3 module makes it.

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
// Dispatches pending JUCE system messages until none is left, standing in for the message thread's
// loop.
void serveMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

// The HostProgramChange under test records each index it applies, in order, so the tests can see
// both when and how often a program is applied.
class HostProgramChangeRule : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<int> applied;
    qel::HostProgramChange change { [this] (int index) { applied.push_back (index); } };

    // Each startBlock call stands in for the start of one audio block.
    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            change.startBlock();
    }
};
} // namespace

// A program deferred to the message thread ignores audio blocks. It is applied only when messages
// are served, and only once.
TEST_F (HostProgramChangeRule, ProgramOnTheMessageThreadIsAppliedThereOnceTheCallReturned)
{
    change.deferToMessageThread (7);
    blocks (40);
    EXPECT_TRUE (applied.empty());

    serveMessages();
    EXPECT_EQ (applied, std::vector<int> { 7 });
    blocks (40);
    serveMessages();
    EXPECT_EQ (applied.size(), 1u);
}

// The mirror case: serving messages does nothing, and the first block applies the program exactly
// once.
TEST_F (HostProgramChangeRule, ProgramFromAnotherThreadIsAppliedByTheNextBlockAlone)
{
    change.deferToNextBlock (4);
    serveMessages();
    EXPECT_TRUE (applied.empty());
    change.startBlock();
    EXPECT_EQ (applied, std::vector<int> { 4 });
    blocks (40);
    serveMessages();
    EXPECT_EQ (applied.size(), 1u);
}

// cancel drops whatever is pending. A second deferral of the same kind replaces the first, so only
// 9 is applied.
TEST_F (HostProgramChangeRule, NewerChoiceOrRestoreReplacesAProgramNotYetApplied)
{
    change.deferToMessageThread (5);
    change.cancel();
    serveMessages();
    blocks (40);
    EXPECT_TRUE (applied.empty());

    change.deferToMessageThread (5);
    change.deferToMessageThread (9);
    serveMessages();
    EXPECT_EQ (applied, std::vector<int> { 9 });

    change.deferToNextBlock (6);
    change.cancel();
    change.startBlock();
    EXPECT_EQ (applied, std::vector<int> { 9 });

    // A choice from the other thread takes over one waiting for the message thread.
    change.deferToMessageThread (2);
    // A next-block deferral replaces a pending message-thread one, so serving messages applies
    // nothing and the block applies 3.
    change.deferToNextBlock (3);
    serveMessages();
    change.startBlock();
    EXPECT_EQ (applied, (std::vector<int> { 9, 3 }));
}

namespace
{
// The processor as the VST3 module makes it, with a listener in the wrapper's place.
class Vst3Processor : public ::testing::Test, private juce::AudioProcessorListener
{
protected:
    // The VST3 wrapper type is set only for this construction and is reset straight away, so
    // processors created elsewhere see Undefined.
    Vst3Processor()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<QelVcfAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay (48000.0, 128);
        processor->addListener (this);
    }

    ~Vst3Processor() override { processor->removeListener (this); }

    // Reads coarse in real units. The default reads 1000 here, and program 54 sets 95.
    float cutoff()
    {
        auto* coarse = processor->valueTreeState.getParameter ("coarse");
        return coarse->convertFrom0to1 (coarse->getValue());
    }

    // Runs one silent stereo 128-sample block, the size prepareToPlay was given.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 128);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<QelVcfAudioProcessor> processor;
    // Counts parameter-change callbacks, standing in for what the wrapper would pass on to the
    // host.
    int announced = 0;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++announced; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

// On the message thread the program change is not applied during the call. Cutoff stays at 1000
// and nothing is announced until messages are served, then program 54 and one announcement per
// parameter arrive.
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

// A restore that arrives before the queued program runs must win. The state saved with coarse at
// 0.75 survives serving messages and 40 blocks, and the current program reads 0.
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

TEST_F (Vst3Processor, ProgramSetOffTheMessageThreadIsAppliedByTheNextBlockUnlessARestoreCameFirst)
{
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    // The program is set from another thread and that thread is joined before checking, so the
    // message thread has not applied anything yet.
    std::thread ([&] { processor->setCurrentProgram (54); }).join();
    EXPECT_NEAR (cutoff(), 1000.0f, 0.01f);
    EXPECT_EQ (announced, 0);
    block();
    EXPECT_EQ (processor->getCurrentProgram(), 54);
    EXPECT_NEAR (cutoff(), 95.0f, 0.01f);
    // Announced by the audio thread, which the wrapper reports with the block.
    EXPECT_EQ (announced, (int) processor->getParameters().size());

    // A program followed by a restore on another thread: the restore cancels the pending program,
    // so the next block applies nothing and nothing is announced.
    std::thread ([&] {
        processor->setCurrentProgram (18);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
    }).join();
    announced = 0;
    block();
    serveMessages();
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_NEAR (cutoff(), 1000.0f, 0.01f);
    EXPECT_EQ (announced, 0);
}
