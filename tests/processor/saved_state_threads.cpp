// State saved and restored on a host thread while the audio thread runs and
// moves parameters, as a host does with automation: run under ThreadSanitizer.

#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"
#include "processor_state_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

using namespace qel::test;

// The two states are taken before the audio and editor threads start, so neither thread sees those
// program changes.
TEST (SavedStateThreads, SnapshotsAndRestoresWhileAudioRuns)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QelVcfAudioProcessor processor;
    // The same parameter object is written by the audio thread's automation and read back through
    // restores and snapshots on this thread.
    auto& resonance = *processor.valueTreeState.getParameter (qel::parameterId::res);

    // Two states a host might restore; the audio thread's automation moves "res".
    processor.setCurrentProgram (3);
    // stateA is saved with program 3 and stateB with program 40, so every later restore leaves
    // presetIndex at one of these two.
    const auto stateA = savedState (processor);
    processor.setCurrentProgram (40);
    const auto stateB = savedState (processor);

    const float automation[] = { 0.125f, 0.875f };
    std::set<float> legalResonance { automation[0], automation[1] };
    // Each state is restored into a fresh processor to learn its plain resonance value, which
    // joins the two automation values as the only values a snapshot may show.
    for (const auto* state : { &stateA, &stateB })
    {
        QelVcfAudioProcessor reader;
        restore (reader, *state);
        legalResonance.insert (resonance.convertFrom0to1 (reader.valueTreeState.getParameter (qel::parameterId::res)->getValue()));
    }

    constexpr double rate = 44100.0;
    constexpr int blockSize = 128;
    // The processor is configured and prepared before the audio thread makes its first
    // processBlock call.
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.8f), 0);
        for (int n = 0; running.load(); ++n)
        {
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (0, i, 0.3f * std::sin (0.05f * (float) i)), buffer.setSample (1, i, 0.0f);
            // Automation alternates per block: n = 0 writes 0.125, n = 1 writes 0.875, n = 2
            // writes 0.125 again.
            resonance.setValueNotifyingHost (resonance.convertTo0to1 (automation[n % 2]));
            processor.processBlock (buffer, midi);
            // The note-on goes only into the first block; clearing afterwards leaves every later
            // block with no MIDI.
            midi.clear();
            blocks.fetch_add (1);
        }
    });

    // The editor polls the program and note settings on its own thread.
    std::thread editor ([&] {
        while (running.load())
        {
            const auto program = processor.getCurrentProgram();
            EXPECT_TRUE (program == 0 || program == 3 || program == 40) << program;
            EXPECT_LE (processor.chordTypeIndex.load(), 10);
            std::this_thread::yield();
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    int snapshots = 0;
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n)
    {
        // A restore runs on every third iteration, alternating between the states: n = 2 restores
        // stateA, n = 5 stateB, n = 8 stateA.
        if (n % 3 == 2)
            restore (processor, n % 2 == 0 ? stateA : stateB);

        const auto xml = savedXml (processor);
        ASSERT_NE (xml, nullptr);
        ++snapshots;
        // Every snapshot needs 24 children, each with a finite "value"; a missing attribute falls
        // back to NaN and fails the check.
        EXPECT_EQ (xml->getNumChildElements(), 24);
        for (auto* child : xml->getChildIterator())
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value", std::nan (""))))
                << child->getStringAttribute ("id");

        // Every value is one somebody wrote, never a torn or half-restored one.
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == "res")
            {
                // The float cast must match one member of the set exactly, so a blend of two
                // writes fails.
                EXPECT_EQ (legalResonance.count ((float) child->getDoubleAttribute ("value")), 1u)
                    << child->getDoubleAttribute ("value");
            }
        const auto program = xml->getIntAttribute ("presetIndex");
        EXPECT_TRUE (program == 3 || program == 40) << program;
    }

    // The flag is cleared before either join, because both threads loop until they see it false.
    running.store (false);
    audio.join();
    editor.join();

    // Both counts must pass 10, so the test fails if the race never ran.
    EXPECT_GT (snapshots, 10);
    EXPECT_GT (blocks.load(), 10);
}
