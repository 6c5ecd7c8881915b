/*
 * Tests the player that turns computer-keyboard keys into notes on a MidiKeyboardState. The
 * fixture marks the player as showing, gives it native window 7 and base note 48, and registers a
 * Recorder on the state. Each press or release changes the fake key source and then polls the
 * player once, so every key change gives at most one note event. The tests cover which note each
 * letter plays, octave shifts collected with takeOctaveShift, every way of losing the keyboard,
 * and releaseAll.
 */
#include "editor/computer_keyboard.h"
#include "fake_key_state_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
// The defaulted equality lets whole vectors of recorded events be compared in one EXPECT_EQ.
struct NoteEvent
{
    bool on;
    int note;
    bool operator== (const NoteEvent&) const = default;
};

// Keeps events in arrival order and checks that each comes on channel 1, with note-ons at velocity
// 0.8.
class Recorder final : public juce::MidiKeyboardState::Listener
{
public:
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        EXPECT_EQ (channel, 1);
        EXPECT_FLOAT_EQ (velocity, 0.8f);
        events.push_back ({ true, note });
    }
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float) override
    {
        EXPECT_EQ (channel, 1);
        events.push_back ({ false, note });
    }
    std::vector<NoteEvent> events;
};

struct ComputerKeyboard : ::testing::Test
{
    // The losses test restores the foreground window to 7, matching the native window given here;
    // base note 48 is what every expected note is counted from.
    ComputerKeyboard()
    {
        state.addListener (&recorder);
        player.setShowing (true);
        player.setNativeWindow (7);
        player.setBaseNote (48);
    }
    ~ComputerKeyboard() override { state.removeListener (&recorder); }

    // One poll per change, so events follow key changes one for one.
    void press (int code) { keys.set (code, true); player.poll (keys); }
    void release (int code) { keys.set (code, false); player.poll (keys); }

    juce::MidiKeyboardState state;
    Recorder recorder;
    FakeKeys keys;
    qel::ComputerKeyboardPlayer player { state };
};
} // namespace

TEST_F (ComputerKeyboard, EachLetterPlaysItsNoteAboveTheBase)
{
    // The i-th letter plays 48 + i, so the events alternate on and off: 48, 48, 49, 49 and so on,
    // 24 in all.
    const char letters[] = "ZSXDCVGBHNJM";
    for (int i = 0; i < 12; ++i)
    {
        press (letters[i]);
        release (letters[i]);
    }
    ASSERT_EQ (recorder.events.size(), 24u);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (recorder.events[2 * static_cast<std::size_t> (i)], (NoteEvent { true, 48 + i }));
        EXPECT_EQ (recorder.events[2 * static_cast<std::size_t> (i) + 1], (NoteEvent { false, 48 + i }));
    }
}

TEST_F (ComputerKeyboard, HeldKeyKeepsItsNoteAcrossAnOctaveShift)
{
    press ('Z');
    // Code 190 asks for a shift up: takeOctaveShift reports 12.
    press (190);
    EXPECT_EQ (player.takeOctaveShift(), 12);
    player.setBaseNote (60); // what the message thread does with the shift
    // The note-off keeps note 48, the note that key started, though the base is now 60.
    release ('Z');
    press ('Z');
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { { true, 48 }, { false, 48 }, { true, 60 } }));
}

TEST_F (ComputerKeyboard, HoldingAnOctaveKeyShiftsOnce)
{
    // Code 188 asks for a shift down: 500 polls with the key held still report one shift of -12,
    // and taking it clears it to 0.
    press (188);
    for (int i = 0; i < 500; ++i)
        player.poll (keys);
    EXPECT_EQ (player.takeOctaveShift(), -12);
    EXPECT_EQ (player.takeOctaveShift(), 0);
    release (188);
    press (188);
    EXPECT_EQ (player.takeOctaveShift(), -12);
}

// Every way of losing the keyboard ends the held note at the next poll and
// starts nothing new while it lasts.
TEST_F (ComputerKeyboard, HeldNotesEndWhenTheKeyboardIsLost)
{
    // Each entry loses the keyboard when called with true and restores it with false.
    const std::vector<std::pair<const char*, std::function<void (ComputerKeyboard&, bool)>>> losses {
        { "hidden", [] (ComputerKeyboard& t, bool lost) { t.player.setShowing (! lost); } },
        { "other window in front", [] (ComputerKeyboard& t, bool lost) { t.keys.foregroundWindow = lost ? 99 : 7; } },
        { "value box editing", [] (ComputerKeyboard& t, bool lost) { t.player.setTextEditing (lost); } },
        { "modifier held", [] (ComputerKeyboard& t, bool lost) { t.keys.modifier = lost; } },
        { "no window", [] (ComputerKeyboard& t, bool lost) { t.player.setNativeWindow (lost ? 0 : 7); } },
    };

    for (const auto& [name, lose] : losses)
    {
        SCOPED_TRACE (name);
        recorder.events.clear();
        // X is the third letter: 48 + 2 = 50.
        press ('X');
        lose (*this, true);
        player.poll (keys);
        // Keys pressed while the keyboard is lost start no note and ask for no shift.
        press ('C');
        press (190);
        EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { { true, 50 }, { false, 50 } }));
        EXPECT_EQ (player.takeOctaveShift(), 0);

        lose (*this, false);
        // Every key is let go and polled so the next case starts with nothing held.
        keys.releaseEveryKey();
        player.poll (keys);
    }
}

TEST_F (ComputerKeyboard, ReleaseAllEndsEachHeldNoteExactlyOnce)
{
    press ('Z');
    press ('M');
    player.releaseAll();
    player.releaseAll();
    // M is the twelfth letter, 48 + 11 = 59; the second releaseAll adds no events.
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { { true, 48 }, { true, 59 }, { false, 48 }, { false, 59 } }));
}

TEST (SystemKeyStateSource, WithoutFocusEveryKeyIsUp)
{
    auto keys = qel::createSystemKeyStateSource();
    keys->poll();
    EXPECT_FALSE (keys->isInForeground (0));
    // Neither window 0 nor an out-of-range key code may read as active.
    EXPECT_FALSE (keys->isKeyDown ('Q' + 100)); // no such key
}
