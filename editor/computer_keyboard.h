#pragma once

// Playing the test source from the computer keyboard: twelve letter keys form
// a one-octave piano, comma and full stop move the octave. The keys are polled
// from a timer thread, so everything the message thread knows (is the editor
// showing, which window is it in, is a text box being edited) reaches the poll
// through atomics, and octave presses go back through a counter.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qel
{
// Key codes as the panel's key tables name them: letters are their upper-case
// ASCII codes, 188 is the comma key and 190 the full stop.
inline constexpr std::array<int, 12> noteKeyCodes { 'Z', 'S', 'X', 'D', 'C', 'V', 'G', 'B', 'H', 'N', 'J', 'M' };
inline constexpr std::array<int, 2> octaveKeyCodes { 188, 190 };

// One view of the keyboard and the window in front, refreshed once per poll.
class KeyStateSource
{
public:
    virtual ~KeyStateSource() = default;

    // Takes the snapshot that the queries below read.
    virtual void poll() = 0;
    virtual bool isKeyDown (int keyCode) const = 0;
    // Control, Alt or Super: such chords are the host's shortcuts.
    virtual bool isModifierDown() const = 0;
    // True when the top-level window that holds nativeWindow has the focus.
    virtual bool isInForeground (std::uintptr_t nativeWindow) = 0;
};

// The display's keyboard, read through its own X connection; with no display
// every key reads as up.
std::unique_ptr<KeyStateSource> createSystemKeyStateSource();

class ComputerKeyboardPlayer
{
public:
    static constexpr int channel = 1;
    static constexpr float velocity = 0.8f;

    explicit ComputerKeyboardPlayer (juce::MidiKeyboardState& target) : keyboardState (target) {}

    // Message thread.
    void setShowing (bool isShowing) noexcept { showing.store (isShowing, std::memory_order_relaxed); }
    void setNativeWindow (std::uintptr_t handle) noexcept { nativeWindow.store (handle, std::memory_order_relaxed); }
    void setTextEditing (bool isEditing) noexcept { textEditing.store (isEditing, std::memory_order_relaxed); }
    void setBaseNote (int note) noexcept { baseNote.store (note, std::memory_order_relaxed); }
    int getBaseNote() const noexcept { return baseNote.load (std::memory_order_relaxed); }
    // The octave presses since the last call, in semitones.
    int takeOctaveShift() noexcept { return pendingOctaveShift.exchange (0); }

    // Poll thread, every 2 ms.
    void poll (KeyStateSource& keys);

    // Ends every note still held; call once the poll has stopped.
    void releaseAll();

private:
    juce::MidiKeyboardState& keyboardState;

    std::atomic<bool> showing { false };
    std::atomic<std::uintptr_t> nativeWindow { 0 };
    std::atomic<bool> textEditing { false };
    std::atomic<int> baseNote { 48 };
    std::atomic<int> pendingOctaveShift { 0 };

    // Owned by the poll thread.
    std::array<bool, 12> computerKeyDown {};
    std::array<int, 12> computerKeyNote {};
    std::array<bool, 2> octaveKeyDown {};
};
} // namespace qel
