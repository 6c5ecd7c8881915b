// The processor under the threads a host and the editor bring: the audio
// thread renders while a host automates every parameter, the editor moves
// latch, chord type, chord learning and keyboard notes and reads the display
// feed, and the message thread saves state and picks programs. Built under
// ThreadSanitizer in CI, where any data race fails the run; in a normal build
// it still checks that the audio stays finite throughout.

#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Rate and block size go to both setPlayConfigDetails and prepareToPlay, so the audio thread's
// fixed 256-sample buffers never exceed what the processor was prepared for.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
// Wall-clock time the four threads run together before stop is set; how many blocks render in it
// depends on the machine, hence the loose check of more than 10 at the end.
constexpr auto kDuration = std::chrono::milliseconds (2000);

// Yields between actions so no thread starves the audio thread on a small machine.
void yieldBriefly() { std::this_thread::sleep_for (std::chrono::microseconds (200)); }
} // namespace

TEST (ProcessorThreads, AudioStaysSoundWhileHostAndEditorActConcurrently)
{
    // Keeps JUCE initialised for the whole test, from creating the processor to releasing it.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> base (createPluginFilter());
    // A dynamic_cast on a reference throws std::bad_cast on a wrong type, so the test fails here
    // rather than reaching setLatch or keyboardState on another object.
    auto& processor = dynamic_cast<QelVcfAudioProcessor&> (*base);
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    // The host thread picks parameters by index, so an empty list would leave it nothing to pick
    // from.
    ASSERT_FALSE (processor.getParameters().isEmpty());

    // One flag ends all four loops; each thread checks it once per pass, so after store(true) each
    // finishes at most its current pass before join returns.
    std::atomic<bool> stop { false };
    // Written only by the audio thread and read by the main thread once the threads are joined.
    std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        // Each thread has its own fixed seed (1 to 4), so its own sequence of actions repeats from
        // run to run, though the interleaving between threads does not.
        juce::Random random (1);
        // The last note sent, or -1 before any, so each new note-on is preceded by a note-off for
        // the previous one.
        int note = -1;
        while (! stop.load())
        {
            // Refilled every block with noise in [-0.125, 0.125), since processBlock overwrites
            // the buffer in place.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample (ch, i, 0.25f * (random.nextFloat() - 0.5f));
            midi.clear();
            // About one block in eight changes note: with 60 held, the block gets a note-off for
            // 60 and a note-on for a new note, each at a random sample position.
            if (random.nextInt (8) == 0)
            {
                if (note >= 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), random.nextInt (kBlock));
                // 36 + nextInt (48) gives notes 36 to 83.
                note = 36 + random.nextInt (48);
                midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), note, 0.8f), random.nextInt (kBlock));
            }
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                    {
                        nonFiniteBlocks.fetch_add (1);
                        // Moving ch past the last channel and breaking ends both loops, so a block
                        // counts once however many of its samples are not finite.
                        ch = 2;
                        break;
                    }
            blocks.fetch_add (1);
        }
    });

    // Each change is wrapped in its own gesture, with a random normalised value in [0, 1) for a
    // parameter picked from the whole list.
    std::thread hostAutomation ([&] {
        juce::Random random (2);
        const auto params = processor.getParameters();
        while (! stop.load())
        {
            auto* p = params[random.nextInt (params.size())];
            p->beginChangeGesture();
            p->setValueNotifyingHost (random.nextFloat());
            p->endChangeGesture();
            yieldBriefly();
        }
    });

    // Five kinds of control change and one read of the display feed, picked with equal odds on
    // each pass.
    std::thread editor ([&] {
        juce::Random random (3);
        volatile float sink = 0.0f; // keeps the reads
        while (! stop.load())
        {
            switch (random.nextInt (6))
            {
                case 0: processor.setLatch (random.nextBool()); break;
                case 1: processor.setChordTypeIndex (random.nextInt (11)); break;
                case 2: processor.requestChordLearn(); break;
                case 3: processor.keyboardState.noteOn (1, 36 + random.nextInt (48), 1.0f); break;
                case 4: processor.keyboardState.noteOff (1, 36 + random.nextInt (48), 0.0f); break;
                default:
                    // Reads chord membership of all 128 notes, every meter value and one random
                    // scope sample; relaxed loads suffice, as only freedom from races is checked.
                    for (int n = 0; n < 128; ++n)
                        sink = sink + (processor.isNoteInChord (n) ? 1.0f : 0.0f);
                    sink = sink + processor.peakLevel.load (std::memory_order_relaxed)
                            + processor.glowLevel.load (std::memory_order_relaxed)
                            + processor.displayCutoffHz.load (std::memory_order_relaxed)
                            + processor.deltaLevelDb.load (std::memory_order_relaxed)
                            + processor.scopeBufferVa[static_cast<std::size_t> (random.nextInt (QelVcfAudioProcessor::scopeSize))]
                                  .load (std::memory_order_relaxed);
                    break;
            }
            yieldBriefly();
        }
    });

    // Saves state every 20 ms and, in about one pass in four, switches program, only if there is a
    // program to switch to.
    std::thread messageThread ([&] {
        juce::Random random (4);
        while (! stop.load())
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            if (random.nextInt (4) == 0 && processor.getNumPrograms() > 0)
                processor.setCurrentProgram (random.nextInt (processor.getNumPrograms()));
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });

    std::this_thread::sleep_for (kDuration);
    stop.store (true);
    // Joined only after stop is stored, so every thread has left its loop before the processor is
    // checked and released.
    for (auto* t : { &audio, &hostAutomation, &editor, &messageThread })
        t->join();

    // Puts the block count in the test report, telling a slow run from a stalled one.
    RecordProperty ("blocks", blocks.load());
    EXPECT_GT (blocks.load(), 10) << "the audio thread barely ran";
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    processor.releaseResources();
}
