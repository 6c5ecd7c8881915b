// What each control writes to the processor, and how the 16 ms tick makes the
// controls show the processor's state.

#include "editor_test_support.h"

#include "processor/factory_programs.h"
#include "processor/parameter_layout.h"

#include <limits>
#include <tuple>
#include <vector>

namespace
{
using EditorControls = EditorFixture;

// What a host hears from the processor: gestures and values, in order.
struct HostRecorder : juce::AudioProcessorListener
{
    // An event is a tuple of kind, parameter index and value. Gesture begin and end store 0 as the
    // value, so whole events can be compared with the tuple's operator==.
    enum Kind { begin, value, end };
    using Event = std::tuple<Kind, int, float>;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { events.emplace_back (value, index, v); }
    // Program and other non-parameter changes are ignored, so events only ever holds gestures and
    // parameter values.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.emplace_back (begin, index, 0.0f); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.emplace_back (end, index, 0.0f); }

    // Tests clear this before each action, so it then holds only what that action caused, in call
    // order.
    std::vector<Event> events;
};

// triggerClick posts the click as a message, so the queue is pumped before returning; without it
// the handler would not have run yet.
void click (juce::Button& b)
{
    b.triggerClick();
    pumpMessages (0);
}

// Links a parameter ID to its row of buttons. Button i stands for choice index i, as the raw-value
// check in the click test confirms.
struct SegmentGroup
{
    const char* parameterId;
    // Points into one of the editor's button arrays, so it is valid only while that editor stays
    // open.
    juce::TextButton* buttons;
    int count;
};

std::vector<SegmentGroup> segmentGroups (QelVcfAudioProcessorEditor& e)
{
    return {
        { "instrument", e.lineageButtons.data(), 7 }, { "model", e.revisionButtons.data(), 3 },
        { "wave", e.testWaveButtons.data(), 3 },      { "lfoshape", e.modulationButtons.data(), 4 },
        { "os", e.oversamplingButtons.data(), 2 },    { "compare4072", e.engineButtons.data(), 4 },
        { "svfmode", e.svfModeButtons.data(), 4 },    { "korgslope", e.slopeButtons.data(), 2 },
        { "korgcap", e.capButtons.data(), 2 },
    };
}

// Returns the index of the one lit button, -1 when none is lit, and -2 as soon as a second lit
// button turns up. With buttons 0 and 2 lit, it returns -2 at i = 2. Either way, a test expecting
// index i fails.
int litButton (const SegmentGroup& group)
{
    int lit = -1;
    for (int i = 0; i < group.count; ++i)
        if (group.buttons[i].getToggleState())
        {
            if (lit >= 0)
                return -2; // more than one
            lit = i;
        }
    return lit;
}
} // namespace

TEST_F (EditorControls, EveryKnobDrivesItsOwnParameterBothWays)
{
    auto& e = open (0);
    auto& params = processor.getParameters();
    for (auto& knob : e.knobs)
    {
        SCOPED_TRACE (knob.paramId);
        auto* param = processor.valueTreeState.getParameter (knob.paramId);
        ASSERT_NE (param, nullptr);
        ASSERT_NE (knob.attachment, nullptr);
        const auto range = param->getNormalisableRange();
        EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), range.end);

        // Slider to parameter, and no other parameter moves.
        std::vector<float> before;
        // All parameter values are recorded first, so a slider that moves any other parameter
        // shows up as an exact mismatch.
        for (auto* p : params)
            before.push_back (p->getValue());
        // 30% of the range, with skew applied; for a plain 0–10 range this gives 3.
        const auto target = range.convertFrom0to1 (0.3f);
        knob.slider.setValue (target, juce::sendNotificationSync);
        // The expected value is snapped, because a stepped range rounds the slider's value. The
        // tolerance is 0.1% of the span of the range.
        EXPECT_NEAR (range.convertFrom0to1 (param->getValue()), range.snapToLegalValue (target), 1.0e-3 * (range.end - range.start));
        for (int i = 0; i < params.size(); ++i)
            if (params[i] != param)
            {
                EXPECT_EQ (params[i]->getValue(), before[(size_t) i]) << params[i]->getName (32);
            }

        // Parameter to slider, and the value text is the parameter's.
        param->setValueNotifyingHost (0.7f);
        // The parameter is set without pumping messages, and the slider is expected to show 70% of
        // the range straight after.
        EXPECT_NEAR (knob.slider.getValue(), range.convertFrom0to1 (0.7f), 1.0e-3 * (range.end - range.start));
        // The slider's text for its own value must equal the parameter's current value text.
        EXPECT_EQ (knob.slider.getTextFromValue (knob.slider.getValue()), param->getCurrentValueAsText());
    }
}

TEST_F (EditorControls, SegmentClickIsOneGestureWithOneValueAndLightsOnlyAtTheTick)
{
    auto& e = open (0);
    // With the timer running, a tick could fire while the click's message is pumped and light the
    // button by chance.
    e.juce::Timer::stopTimer(); // ticks only by hand: the click is pumped as a message
    HostRecorder host;
    processor.addListener (&host);

    for (const auto& group : segmentGroups (e))
    {
        auto* param = processor.valueTreeState.getParameter (group.parameterId);
        ASSERT_NE (param, nullptr);
        const auto index = param->getParameterIndex();
        // Last button twice: a click that keeps the value is still a gesture.
        for (int i : { 0, 1, group.count - 1, group.count - 1 })
        {
            SCOPED_TRACE (juce::String (group.parameterId) + " button " + juce::String (i));
            // The tick runs before the click, so litBefore reflects the parameter's value from the
            // previous iteration.
            e.timerCallback();
            const bool litBefore = group.buttons[i].getToggleState();
            host.events.clear();
            click (group.buttons[i]);

            // The choice index normalised over its range; for a three-choice parameter, index 1
            // gives 0.5.
            const auto expected = param->convertTo0to1 ((float) i);
            // Exactly three events: begin, one value, end, all for this parameter, with nothing
            // else notified.
            ASSERT_EQ (host.events.size(), 3u);
            EXPECT_EQ (host.events[0], (HostRecorder::Event { HostRecorder::begin, index, 0.0f }));
            EXPECT_EQ (std::get<0> (host.events[1]), HostRecorder::value);
            EXPECT_EQ (std::get<1> (host.events[1]), index);
            EXPECT_FLOAT_EQ (std::get<2> (host.events[1]), expected);
            EXPECT_EQ (host.events[2], (HostRecorder::Event { HostRecorder::end, index, 0.0f }));
            // The raw value holds the choice index itself, not the normalised one.
            EXPECT_EQ ((int) processor.valueTreeState.getRawParameterValue (group.parameterId)->load(), i);

            EXPECT_EQ (group.buttons[i].getToggleState(), litBefore) << "lit by the click itself";
            e.timerCallback();
            // Only after the tick is exactly button i lit, with no other button in the group.
            EXPECT_EQ (litButton (group), i);
        }
    }
    processor.removeListener (&host);
}

TEST_F (EditorControls, TickLightsTheButtonOfEachParametersValueInEveryGroup)
{
    auto& e = open (0);
    for (const auto& group : segmentGroups (e))
        for (int i = group.count; --i >= 0;)
        {
            // The parameter is set directly, not through a button, so only the tick can light the
            // matching button. Each group is walked from its last index down to 0.
            setChoice (group.parameterId, i);
            e.timerCallback();
            EXPECT_EQ (litButton (group), i) << group.parameterId << " " << i;
        }
}

TEST_F (EditorControls, ChoiceWithAnIndexOutsideItsRangeSnapsToTheNearestAndUnknownIdsDoNothing)
{
    auto& e = open (0);
    HostRecorder host;
    processor.addListener (&host);
    // os has two choices, so index 7 clamps to 1, and wave's -3 clamps to 0.
    e.setChoiceParameter ("os", 7);
    EXPECT_EQ (processor.valueTreeState.getRawParameterValue ("os")->load(), 1.0f);
    e.setChoiceParameter ("wave", -3);
    EXPECT_EQ (processor.valueTreeState.getRawParameterValue ("wave")->load(), 0.0f);
    // The events from the two valid sets are dropped first, so an unknown ID must add no event at
    // all.
    host.events.clear();
    e.setChoiceParameter ("nosuchparameter", 1);
    EXPECT_TRUE (host.events.empty());
    processor.removeListener (&host);
}

TEST_F (EditorControls, ProgramArrowsWrapAtBothEnds)
{
    auto& e = open (0);
    const auto last = processor.getNumPrograms() - 1;
    // The hard-coded 55 below relies on exactly 56 programs.
    ASSERT_EQ (last, 55);

    processor.setCurrentProgram (0);
    // Stepping back from 0 wraps to 55 and stepping forward from 55 wraps to 0, in both the
    // processor and the box.
    click (e.previousProgramButton);
    EXPECT_EQ (processor.getCurrentProgram(), 55);
    EXPECT_EQ (e.programBox.getSelectedItemIndex(), 55);
    click (e.nextProgramButton);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (e.programBox.getSelectedItemIndex(), 0);
    click (e.nextProgramButton);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (e.programBox.getText(), processor.getProgramName (1));
}

// The current index comes from saved state and hosts; stepping lands on a real
// program whatever it holds.
TEST_F (EditorControls, ProgramStepFromAnIndexOutsideTheListLandsInsideIt)
{
    auto& e = open (0);
    // Each expected value equals the current index reduced modulo 56 first, then moved by delta
    // and wrapped. For INT_MAX, 2147483647 mod 56 = 15 and 15 + 1 = 16; for INT_MIN, the reduced
    // value is 40 and 40 - 1 = 39. Adding delta first would overflow.
    const struct { int current, delta, expected; } cases[] = {
        { -7, +1, 50 },
        { -1, -1, 54 },
        { 56, +1, 1 },
        { std::numeric_limits<int>::max(), +1, 16 },
        { std::numeric_limits<int>::min(), -1, 39 },
    };
    for (const auto& c : cases)
    {
        // The index is stored directly, bypassing setCurrentProgram, so it can hold values outside
        // 0 to 55.
        processor.presetIndex.store (c.current);
        e.stepProgram (c.delta);
        EXPECT_EQ (processor.getCurrentProgram(), c.expected) << c.current << " " << c.delta;
        EXPECT_EQ (e.programBox.getSelectedItemIndex(), c.expected);
    }
}

TEST_F (EditorControls, ChosenProgramShowsItsLatchAndChordAtOnce)
{
    auto& e = open (0);
    // Program 0 has no latch and no chord, which gives the later checks a different starting state
    // to move away from.
    processor.setCurrentProgram (0);
    e.timerCallback();
    ASSERT_FALSE (e.latchButton.getToggleState());
    ASSERT_EQ (e.chordBox.getSelectedItemIndex(), 0);

    int chosen = -1;
    // The first factory preset with both latch and a chord type is chosen; the chosen < 0
    // condition stops the search at that match.
    for (int p = 0; p < qel::numFactoryPresets && chosen < 0; ++p)
        if (qel::factoryPresets[(size_t) p].latch && qel::factoryPresets[(size_t) p].chordType != 0)
            chosen = p;
    ASSERT_GE (chosen, 0);

    // No tick follows the selection, so latch and chord must already show when the selection call
    // returns.
    e.programBox.setSelectedItemIndex (chosen, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), chosen);
    EXPECT_TRUE (e.latchButton.getToggleState());
    EXPECT_EQ (e.chordBox.getSelectedItemIndex(), qel::factoryPresets[(size_t) chosen].chordType);

    // Stepping back to program 0 puts both back.
    processor.setCurrentProgram (1);
    // From program 1, the previous button lands on program 0. Again no tick runs before the
    // checks.
    click (e.previousProgramButton);
    EXPECT_FALSE (e.latchButton.getToggleState());
    EXPECT_EQ (e.chordBox.getSelectedItemIndex(), 0);
}

// A host's program change or a restored state moves program, latch and chord
// type behind the editor's back; the next tick shows all three.
TEST_F (EditorControls, TickFollowsProgramLatchAndChordSetElsewhere)
{
    auto& e = open (0);
    processor.setCurrentProgram (9);
    processor.setLatch (true);
    processor.setChordTypeIndex (4);
    juce::MemoryBlock saved;
    // The saved state holds program 9, latch on and chord type 4, as the restore below shows.
    processor.getStateInformation (saved);
    // Program 0 is shown first, so the restore has visible values to change.
    processor.setCurrentProgram (0);
    e.timerCallback();
    ASSERT_EQ (e.chordBox.getSelectedItemIndex(), 0);
    ASSERT_FALSE (e.latchButton.getToggleState());

    // The restore goes straight to the processor, and only the tick that follows updates the
    // editor.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    e.timerCallback();
    EXPECT_EQ (e.programBox.getSelectedItemIndex(), 9);
    EXPECT_TRUE (e.latchButton.getToggleState());
    EXPECT_EQ (e.chordBox.getSelectedItemIndex(), 4);

    // Choosing program 0 again clears the latch and the chord, and one tick shows both.
    processor.setCurrentProgram (0);
    e.timerCallback();
    EXPECT_EQ (e.programBox.getSelectedItemIndex(), 0);
    EXPECT_FALSE (e.latchButton.getToggleState());
    EXPECT_EQ (e.chordBox.getSelectedItemIndex(), 0);
}

TEST_F (EditorControls, ChordBoxStoresTheChosenChordType)
{
    auto& e = open (0);
    ASSERT_EQ (e.chordBox.getNumItems(), 11);
    EXPECT_EQ (e.chordBox.getItemText (0), "Chord off");
    EXPECT_EQ (e.chordBox.getItemText (10), "Learned shape");
    // The order visits the last item, the first real chord, a middle one and chord off, and the
    // chosen index is stored as is.
    for (int i : { 10, 1, 5, 0 })
    {
        e.chordBox.setSelectedItemIndex (i, juce::sendNotificationSync);
        EXPECT_EQ (processor.chordTypeIndex.load(), i);
    }
    processor.setChordTypeIndex (3);
    // Id 0 clears the selection, so the box has no selected index. The processor must then store
    // 0, chord off, in place of the 3 set just before.
    e.chordBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (processor.chordTypeIndex.load(), 0) << "nothing selected";
}

TEST_F (EditorControls, LatchAndLearnReachTheProcessor)
{
    auto& e = open (0);
    click (e.latchButton);
    EXPECT_TRUE (e.latchButton.getToggleState());
    EXPECT_TRUE (processor.latchState.load());
    click (e.latchButton);
    EXPECT_FALSE (processor.latchState.load());

    // The latch is set on the processor side and shown by the tick. The next click must clear it,
    // so the click works from the processor's state.
    processor.setLatch (true);
    e.timerCallback();
    EXPECT_TRUE (e.latchButton.getToggleState());
    click (e.latchButton);
    EXPECT_FALSE (processor.latchState.load()) << "a click releases a latch set elsewhere";

    ASSERT_FALSE (processor.learnChordRequested.load());
    // The learn button only raises a request flag; nothing is checked about what consumes it.
    click (e.learnChordButton);
    EXPECT_TRUE (processor.learnChordRequested.load());
}

TEST_F (EditorControls, OctaveButtonsMoveTheKeyboardByOctavesWithinItsLimits)
{
    auto& e = open (0);
    const auto range = [&] { return std::make_pair (e.keyboard.getRangeStart(), e.keyboard.getRangeEnd()); };
    // The keyboard opens on notes 48 to 84, and each octave button shifts both ends by 12.
    ASSERT_EQ (range(), std::make_pair (48, 84));

    // Three clicks take the start from 48 to 84. The fourth and fifth change nothing, because 84
    // to 120 is the top limit.
    for (int i = 0; i < 4; ++i)
        click (e.octaveUpButton);
    EXPECT_EQ (range(), std::make_pair (84, 120));
    click (e.octaveUpButton);
    EXPECT_EQ (range(), std::make_pair (84, 120));
    EXPECT_FLOAT_EQ (e.keyboard.getKeyWidth(), QelVcfAudioProcessorEditor::keyWidth);

    // From 84, five clicks reach 24, and the sixth is ignored, so 24 is the bottom limit. The
    // computer keyboard's base note follows the start.
    for (int i = 0; i < 6; ++i)
        click (e.octaveDownButton);
    EXPECT_EQ (range(), std::make_pair (24, 60));
    EXPECT_EQ (e.computerKeyboard.getBaseNote(), 24);

    // The hidden keyboard of the rack view moves all the same.
    e.setRackMode (true);
    // The keyboard is hidden in the rack view, yet the click still moves it from 24 to 36, and the
    // computer keyboard with it.
    click (e.octaveUpButton);
    EXPECT_EQ (range(), std::make_pair (36, 72));
    EXPECT_EQ (e.computerKeyboard.getBaseNote(), 36);
}
