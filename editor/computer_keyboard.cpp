#include "editor/computer_keyboard.h"

namespace qel
{
void ComputerKeyboardPlayer::poll (KeyStateSource& keys)
{
    keys.poll();

    // A hidden editor, another window in front, a value box being typed into
    // or a shortcut with a modifier: every key reads as up, so held notes end
    // now and nothing new starts.
    const bool listening = showing.load (std::memory_order_relaxed)
                           && ! textEditing.load (std::memory_order_relaxed)
                           && ! keys.isModifierDown()
                           && keys.isInForeground (nativeWindow.load (std::memory_order_relaxed));

    for (std::size_t i = 0; i < noteKeyCodes.size(); ++i)
    {
        const bool down = listening && keys.isKeyDown (noteKeyCodes[i]);
        if (down == computerKeyDown[i])
            continue;

        if (down)
        {
            computerKeyNote[i] = juce::jlimit (0, 127, baseNote.load (std::memory_order_relaxed) + static_cast<int> (i));
            keyboardState.noteOn (channel, computerKeyNote[i], velocity);
        }
        else
        {
            // The note that started, whatever the octave is now.
            keyboardState.noteOff (channel, computerKeyNote[i], velocity);
        }
        computerKeyDown[i] = down;
    }

    for (std::size_t j = 0; j < octaveKeyCodes.size(); ++j)
    {
        const bool down = listening && keys.isKeyDown (octaveKeyCodes[j]);
        if (down && ! octaveKeyDown[j])
            pendingOctaveShift.fetch_add (j == 0 ? -12 : 12);
        octaveKeyDown[j] = down;
    }
}

void ComputerKeyboardPlayer::releaseAll()
{
    for (std::size_t i = 0; i < computerKeyDown.size(); ++i)
    {
        if (computerKeyDown[i])
            keyboardState.noteOff (channel, computerKeyNote[i], velocity);
        computerKeyDown[i] = false;
    }
    octaveKeyDown = {};
}
} // namespace qel
