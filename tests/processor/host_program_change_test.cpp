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
    change.deferToMessageThread (7);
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
    change.deferToMessageThread (3);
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

TEST_F (HostProgramChangeRule, ProgramFromAnotherThreadIsAppliedByTheNextBlockAlone)
{
    change.deferToNextBlock (4);
    serveMessages();
    EXPECT_TRUE (applied.empty());
    change.startBlock (128, 48000.0);
    EXPECT_EQ (applied, std::vector<int> { 4 });
    change.startBlock (128, 48000.0);
    serveMessages();
    EXPECT_EQ (applied.size(), 1u);
    EXPECT_EQ (announced, 0);
}

TEST_F (HostProgramChangeRule, NewerChoiceOrRestoreReplacesAProgramNotYetApplied)
{
    change.deferToMessageThread (5);
    change.cancel();
    serveMessages();
    blocksUntilApplied (4800);
    serveMessages();
    EXPECT_TRUE (applied.empty());
    EXPECT_EQ (announced, 0);

    change.deferToMessageThread (5);
    change.deferToMessageThread (9);
    serveMessages();
    EXPECT_EQ (applied, std::vector<int> { 9 });

    change.deferToNextBlock (6);
    change.cancel();
    change.startBlock (128, 48000.0);
    EXPECT_EQ (applied, std::vector<int> { 9 });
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

TEST_F (Vst3Processor, ProgramSetOffTheMessageThreadIsAppliedByTheNextBlockUnlessARestoreCameFirst)
{
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    std::thread ([&] { processor->setCurrentProgram (54); }).join();
    EXPECT_NEAR (cutoff(), 1000.0f, 0.01f);
    EXPECT_EQ (announced, 0);
    block();
    EXPECT_EQ (processor->getCurrentProgram(), 54);
    EXPECT_NEAR (cutoff(), 95.0f, 0.01f);
    // Announced by the audio thread, which the wrapper reports with the block.
    EXPECT_EQ (announced, (int) processor->getParameters().size());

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
