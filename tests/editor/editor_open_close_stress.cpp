// The host's audio thread keeps running while the editor is opened and closed
// again and again, with the editor's timers, its window and the keyboard
// state all busy. Built on its own so the sanitizer builds stay small.

#include "editor/qel_vcf_audio_processor_editor.h"
#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}
} // namespace

TEST (EditorLifecycle, OpenAndCloseAHundredTimesWhileAudioRuns)
{
    juce::ScopedJuceInitialiser_GUI gui;
    QelVcfAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i));
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 200);
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    auto* instrument = processor.valueTreeState.getParameter ("instrument");
    for (int round = 0; round < 100; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto& e = dynamic_cast<QelVcfAudioProcessorEditor&> (*editor);
        if (round % 25 == 0)
        {
            e.addToDesktop (0);
            e.setVisible (true);
        }

        // A circuit change and a few ticks of its cross-fade, with the
        // keyboard played from the message thread meanwhile.
        instrument->setValueNotifyingHost (instrument->convertTo0to1 ((float) (round % 7)));
        for (int tick = 0; tick < 3; ++tick)
        {
            e.timerCallback();
            processor.keyboardState.noteOn (1, 48 + round % 36, 0.8f);
            pumpMessages();
            processor.keyboardState.noteOff (1, 48 + round % 36, 0.8f);
        }
        if (round % 2 == 1)
            e.setRackMode (true);

        editor.reset();
        pumpMessages();
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}
