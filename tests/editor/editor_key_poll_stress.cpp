// The editor opened and closed over and over while its 2 ms key poll plays
// notes and an audio thread drains them, as when a user closes and reopens a
// plug-in window during playback: run under ThreadSanitizer.

#include "editor/qel_vcf_audio_processor_editor.h"
#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Keys that go down and up by themselves as the poll runs, octave keys too.
class TypingKeys final : public qel::KeyStateSource
{
public:
    explicit TypingKeys (int seed) : seed (seed) {}

    void poll() override { ++polls; }
    bool isKeyDown (int code) const override
    {
        const auto t = polls / 3 + seed;
        if (code == qel::octaveKeyCodes[0] || code == qel::octaveKeyCodes[1])
            return (t / 5 + code) % 6 == 0;
        return (t + code * 5) % 9 < 4;
    }
    bool isModifierDown() const override { return false; }
    bool isInForeground (std::uintptr_t w) override { return w != 0 && w == window.load(); }

    std::atomic<std::uintptr_t> window { 0 };

private:
    const int seed;
    int polls = 0; // the poll thread's own
};

// Listeners run under the keyboard state's lock, whichever thread sends.
struct NoteCounter : juce::MidiKeyboardState::Listener
{
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { ++ons[(size_t) note]; }
    void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { ++offs[(size_t) note]; }
    std::array<int, 128> ons {}, offs {};
};

void pumpMessagesFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (1);
    }
}
} // namespace

TEST (EditorThreads, OpenAndCloseWhileKeysPlayAndAudioRuns)
{
    juce::ScopedJuceInitialiser_GUI gui;
    QelVcfAudioProcessor processor;
    NoteCounter counter;
    processor.keyboardState.addListener (&counter);
    processor.setChordTypeIndex (1);

    constexpr int blockSize = 128;
    processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        while (running.load())
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // The host's window, small so that painting does not swamp the run.
    juce::Component hostWindow;
    hostWindow.setBounds (0, 0, 40, 40);
    hostWindow.addToDesktop (0);
    hostWindow.setVisible (true);

    for (int round = 0; round < 6; ++round)
    {
        auto keys = std::make_unique<TypingKeys> (round * 7);
        auto& typing = *keys;
        auto editor = std::make_unique<QelVcfAudioProcessorEditor> (processor, std::move (keys));
        // The panel renders whole at any clip; painting is not what this run is about.
        editor->background->setVisible (false);
        hostWindow.addAndMakeVisible (*editor);
        typing.window = reinterpret_cast<std::uintptr_t> (hostWindow.getPeer()->getNativeHandle());

        pumpMessagesFor (40);
        // The message thread's own writes, beside the poll and the audio.
        editor->engineButtons[(size_t) (round % 4)].triggerClick();
        editor->stepProgram (round % 2 == 0 ? 1 : -1);
        if (round % 3 == 0)
            editor->setVisible (false);
        pumpMessagesFor (20);
        editor.reset();
    }

    running.store (false);
    audio.join();
    processor.keyboardState.removeListener (&counter);

    int played = 0;
    for (int note = 0; note < 128; ++note)
    {
        played += counter.ons[(size_t) note];
        EXPECT_EQ (counter.ons[(size_t) note], counter.offs[(size_t) note]) << "note " << note;
        EXPECT_FALSE (processor.keyboardState.isNoteOn (1, note)) << "note " << note;
    }
    EXPECT_GT (played, 0);
    EXPECT_GT (blocks.load(), 0);
}
