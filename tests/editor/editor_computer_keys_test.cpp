// The editor playing from the computer keyboard: a fake keyboard stands in for
// the display's, the editor sits in a real window, and the 2 ms poll is run by
// hand except where its own thread is the point.

#include "editor_test_support.h"
#include "fake_key_state_source.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

namespace
{
using NoteEvent = std::tuple<bool, int, int, float>; // on, channel, note, velocity

NoteEvent on (int note) { return { true, 1, note, 0.8f }; }
NoteEvent off (int note) { return { false, 1, note, 0.8f }; }

// Called under the keyboard state's lock, from whichever thread sent the note.
struct NoteRecorder : juce::MidiKeyboardState::Listener
{
    void handleNoteOn (juce::MidiKeyboardState*, int ch, int note, float v) override { events.emplace_back (true, ch, note, v); }
    void handleNoteOff (juce::MidiKeyboardState*, int ch, int note, float v) override { events.emplace_back (false, ch, note, v); }
    std::vector<NoteEvent> events;
};

struct ComputerKeys : EditorFixture
{
    FakeKeys* keys = nullptr;
    NoteRecorder recorder;

    ComputerKeys() { processor.keyboardState.addListener (&recorder); }
    ~ComputerKeys() override
    {
        editor.reset();
        processor.keyboardState.removeListener (&recorder);
    }

    // An editor in a window of its own, in front: the tick has told the poll so.
    QelVcfAudioProcessorEditor& openInWindow (bool pollByHand = true)
    {
        auto source = std::make_unique<FakeKeys>();
        keys = source.get();
        editor = std::make_unique<QelVcfAudioProcessorEditor> (processor, std::move (source));
        if (pollByHand)
            editor->juce::HighResolutionTimer::stopTimer();
        editor->addToDesktop (0);
        editor->setVisible (true);
        keys->foregroundWindow = reinterpret_cast<std::uintptr_t> (editor->getPeer()->getNativeHandle());
        editor->timerCallback();
        return *editor;
    }

    void press (int code)
    {
        keys->set (code, true);
        editor->hiResTimerCallback();
    }
    void release (int code)
    {
        keys->set (code, false);
        editor->hiResTimerCallback();
    }
};
} // namespace

// Z is the lowest playing key and sounds the range start, 48; S sounds 49 and M sounds 59. The
// events come in press order, so holding M and S together gives on 59 then on 49, each ended by
// its own release.
TEST_F (ComputerKeys, LettersPlayAboveTheKeyboardsLowestNote)
{
    openInWindow();
    press ('Z');
    release ('Z');
    press ('M');
    press ('S');
    release ('M');
    release ('S');
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { on (48), off (48), on (59), on (49), off (59), off (49) }));
}

// Here key code 190 moves the range up an octave, from 48 to 60, as the range checks show. Z is
// held across that move, so its release still ends 48 and only the next press of Z sounds 60.
TEST_F (ComputerKeys, OctaveKeyWhileANoteIsHeldMovesTheNextNoteNotTheSoundingOne)
{
    auto& e = openInWindow();
    press ('Z');
    press (190);
    release (190);
    // The new range is read only after this tick, so the tick has to run before the range checks.
    e.timerCallback();
    EXPECT_EQ (e.keyboard.getRangeStart(), 60);
    EXPECT_EQ (e.keyboard.getRangeEnd(), 96);

    release ('Z');
    press ('Z');
    release ('Z');
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { on (48), off (48), on (60), off (60) }));
}

// The range spans 36 notes. Three taps of 188 from 48 reach 24, and the third tap stops there. Six
// taps of 190 from 36 stop at 84, with 120 as the range end. The key width stays the same at
// either end. M then sounds 84 + 11 = 95.
TEST_F (ComputerKeys, OctaveKeysStopAtBothEndsOfTheRange)
{
    auto& e = openInWindow();
    const auto tapOctave = [&] (int code, int times)
    {
        for (int i = 0; i < times; ++i)
        {
            press (code);
            // Fifty more polls at 2 ms each hold the key for 100 ms, and the tap still counts as
            // one octave step, not a repeat.
            for (int held = 0; held < 50; ++held) // held for 100 ms: still one octave
                e.hiResTimerCallback();
            release (code);
            e.timerCallback();
        }
    };

    tapOctave (188, 3);
    EXPECT_EQ (e.keyboard.getRangeStart(), 24);
    EXPECT_EQ (e.keyboard.getRangeEnd(), 60);
    tapOctave (190, 1);
    EXPECT_EQ (e.keyboard.getRangeStart(), 36);
    tapOctave (190, 6);
    EXPECT_EQ (e.keyboard.getRangeStart(), 84);
    EXPECT_EQ (e.keyboard.getRangeEnd(), 120);
    EXPECT_FLOAT_EQ (e.keyboard.getKeyWidth(), QelVcfAudioProcessorEditor::keyWidth);

    press ('M');
    EXPECT_EQ (recorder.events.back(), on (95));
}

// However the editor loses the keyboard, a held note ends at the next poll
// and no key starts one until it is back.
TEST_F (ComputerKeys, HeldNotesEndWhenTheEditorLosesTheKeyboard)
{
    struct Loss
    {
        const char* name;
        std::function<void (ComputerKeys&, bool lost)> apply;
    };
    // Each loss is applied and then undone within the same run, so every case begins with the
    // editor in front and playable.
    const Loss losses[] = {
        { "another window in front",
          [] (ComputerKeys& t, bool lost)
          {
              // Any handle other than the editor's counts as another window in front.
              t.keys->foregroundWindow = lost ? 1 : reinterpret_cast<std::uintptr_t> (t.editor->getPeer()->getNativeHandle());
          } },
        { "editor hidden", [] (ComputerKeys& t, bool lost) { t.editor->setVisible (! lost); } },
        { "window closed", [] (ComputerKeys& t, bool lost)
          {
              if (lost)
                  t.editor->removeFromDesktop();
              else
              {
                  t.editor->addToDesktop (0);
                  t.keys->foregroundWindow = reinterpret_cast<std::uintptr_t> (t.editor->getPeer()->getNativeHandle());
              }
          } },
        { "shortcut with a modifier", [] (ComputerKeys& t, bool lost) { t.keys->modifier = lost; } },
    };

    auto& e = openInWindow();
    for (const auto& loss : losses)
    {
        SCOPED_TRACE (loss.name);
        recorder.events.clear();
        press ('X');
        loss.apply (*this, true);
        // The tick passes the loss on and the following poll ends X's note 50. The poll alone,
        // without the tick, is not what the test expects to end it.
        e.timerCallback();
        e.hiResTimerCallback();
        // C and the octave key are pressed while the keyboard is lost. The expected events and the
        // unchanged range start of 48 show that neither is acted on.
        press ('C');
        press (190);
        e.timerCallback();
        EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { on (50), off (50) }));
        EXPECT_EQ (e.keyboard.getRangeStart(), 48);

        loss.apply (*this, false);
        // C and the octave key are still held in the fake from the lost phase. Releasing them here
        // means that, after the return, only X's on and off get added, which makes four events.
        keys->releaseEveryKey();
        e.timerCallback();
        e.hiResTimerCallback();
        press ('X');
        release ('X');
        EXPECT_EQ (recorder.events.size(), 4u) << "plays again once back";
    }
}

TEST_F (ComputerKeys, TypingIntoAValueBoxPlaysNothing)
{
    auto& e = openInWindow();
    auto& slider = e.knobs[0].slider;
    // Showing the text box puts focus into a juce::TextEditor. The tick then hands that focus to
    // the poll before any key is pressed.
    slider.showTextBox();
    auto* valueBox = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE (valueBox, nullptr);
    e.timerCallback();

    press ('Z');
    release ('Z');
    EXPECT_TRUE (recorder.events.empty());

    // Once focus is given away and the next tick runs, the same Z plays 48 again.
    valueBox->giveAwayKeyboardFocus();
    e.timerCallback();
    press ('Z');
    EXPECT_EQ (recorder.events, (std::vector<NoteEvent> { on (48) }));
}

// The poll runs on its own timer thread. The loop waits at most 500 × 2 ms, about one second, for
// 48 (Z) and 58 (J) to sound.
TEST_F (ComputerKeys, ClosingWhileThePollRunsEndsEachHeldNoteOnce)
{
    openInWindow (false);
    keys->set ('Z', true);
    keys->set ('J', true);
    for (int wait = 0; wait < 500 && ! (processor.keyboardState.isNoteOn (1, 48) && processor.keyboardState.isNoteOn (1, 58)); ++wait)
        juce::Thread::sleep (2);

    // Destroying the editor must end each held note exactly once, which gives exactly four events.
    editor.reset();
    ASSERT_EQ (recorder.events.size(), 4u);
    // The thread decides which of the two notes comes first, so the ons and the offs are each
    // sorted before they are compared.
    std::vector<NoteEvent> ons (recorder.events.begin(), recorder.events.begin() + 2);
    std::vector<NoteEvent> offs (recorder.events.begin() + 2, recorder.events.end());
    std::sort (ons.begin(), ons.end());
    std::sort (offs.begin(), offs.end());
    EXPECT_EQ (ons, (std::vector<NoteEvent> { on (48), on (58) }));
    EXPECT_EQ (offs, (std::vector<NoteEvent> { off (48), off (58) }));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 48));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 58));
}

// This test uses the editor opened without a window and checks keyPressed directly. Shift on a
// playing key is still consumed, but ctrl or alt with a playing letter is passed on.
TEST_F (ComputerKeys, ThePlayingKeysAreSwallowedAndEveryOtherKeyPassesOn)
{
    auto& e = open (0);
    const struct { juce::KeyPress key; bool consumed; } cases[] = {
        { juce::KeyPress ('z'), true },
        { juce::KeyPress ('Z'), true },
        { juce::KeyPress ('j'), true },
        { juce::KeyPress (','), true },
        { juce::KeyPress ('.'), true },
        { juce::KeyPress ('z', juce::ModifierKeys::shiftModifier, 'Z'), true },
        { juce::KeyPress ('a'), false },
        { juce::KeyPress ('q'), false },
        { juce::KeyPress ('1'), false },
        { juce::KeyPress (juce::KeyPress::spaceKey), false },
        { juce::KeyPress (juce::KeyPress::F1Key), false },
        { juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress ('m', juce::ModifierKeys::altModifier, 0), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (e.keyPressed (c.key), c.consumed) << c.key.getTextDescription();
}
