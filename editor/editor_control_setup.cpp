// Creation of the editor's controls: names, texts, styles, properties the
// look-and-feel reads, and their place on the canvas. What each control does
// to the processor is wired in here too.

#include "editor/qel_vcf_audio_processor_editor.h"

#include "processor/note_input.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

namespace
{
// Pairs a parameter ID with the caption shown on its knob.
struct KnobSpec { const char* paramId; const char* label; };
// setupKnobs reads entry k for knobs[k], so this table must list the knobs in the same order as
// the knobs array.
constexpr KnobSpec knobSpecs[QelVcfAudioProcessorEditor::numKnobs] = {
    { "coarse", "CUTOFF" },     { "fine", "FINE TUNE" },   { "res", "RESONANCE" },   { "track", "KEY CV" },
    { "envfm", "ENV FM" },      { "fm", "LFO FM" },        { "lforate", "LFO RATE" }, { "hpf", "HIGH PASS" },
    { "test", "TEST SOURCE" },  { "input", "AUDIO IN" },   { "drive", "DRIVE" },      { "mismatch", "STAGE TOL." },
    { "level", "OUTPUT" },      { "buzz", "BUZZ DRIVE" },  { "mix", "WET / DRY" },
};
} // namespace

void QelVcfAudioProcessorEditor::setupKnobs()
{
    for (size_t k = 0; k < knobs.size(); ++k)
    {
        auto& knob = knobs[k];
        // Both fields point at the string literals of the static table, which live as long as the
        // program.
        knob.paramId = knobSpecs[k].paramId;
        knob.label = knobSpecs[k].label;
        auto& s = knob.slider;
        s.setName (knob.label);
        s.setSliderStyle (juce::Slider::LinearVertical);
        // The text box below the slider is editable (not read-only) and measures 80 by 22 pixels.
        s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 22);
        // A click on the slider does not move keyboard focus onto it.
        s.setWantsKeyboardFocus (false);
        s.setVelocityBasedMode (false);
        // Each drag moves the slider by its pixel distance against a sensitivity of 220, whatever
        // the mouse speed.
        s.setMouseDragSensitivity (220);
        canvas->addAndMakeVisible (s);
        // A knob whose ID the tree lacks binds nothing and stays a free slider.
        knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.valueTreeState, knob.paramId, s);
    }
}

// buttons points at count consecutive buttons. When texts is shorter than count, the remaining
// buttons get an empty caption. An empty handler leaves onClick unset.
void QelVcfAudioProcessorEditor::setupSegmentButtons (juce::TextButton* buttons, int count, int radioGroupId,
                                                      const juce::StringArray& texts, std::function<void (int)> handler)
{
    for (int i = 0; i < count; ++i)
    {
        auto& b = buttons[i];
        b.setButtonText (i < texts.size() ? texts[i] : juce::String());
        b.getProperties().set ("kind", "seg");
        // Each group has its own radio group ID (1 to 9 below), so buttons of different groups
        // never unlight one another.
        b.setRadioGroupId (radioGroupId);
        // Lit only by the parameter's value, never by the click itself.
        b.setClickingTogglesState (false);
        b.setWantsKeyboardFocus (false);
        if (handler)
            b.onClick = [handler, i] { handler (i); };
        canvas->addAndMakeVisible (b);
    }
}

void QelVcfAudioProcessorEditor::setupSegmentGroups()
{
    juce::StringArray lineageTexts;
    for (const auto& row : lineageInfo)
        lineageTexts.add (row.shortName);
    juce::StringArray revisionTexts;
    // Captions for the three revisions of the current lineage. For example, model 7 gives first =
    // 6, so models 6, 7 and 8. jlimit holds each index at the last model.
    const auto first = currentModelIndex / 3 * 3;
    for (int n = 0; n < 3; ++n)
        revisionTexts.add (circuitModelInfo[(size_t) juce::jlimit (0, numCircuitModels - 1, first + n)].shortName);

    // Builds a click handler bound to one parameter ID, which sets that choice to the clicked
    // index in one gesture.
    const auto choose = [this] (const char* parameterId)
    {
        return [this, parameterId] (int index) { setChoiceParameter (parameterId, index); };
    };
    namespace id = qel::parameterId;
    setupSegmentButtons (lineageButtons.data(), (int) lineageButtons.size(), 1, lineageTexts, choose (id::instrument));
    setupSegmentButtons (revisionButtons.data(), (int) revisionButtons.size(), 2, revisionTexts, choose (id::model));
    // The literal counts set up exactly this many buttons of each array.
    setupSegmentButtons (testWaveButtons.data(), 3, 3, { "SAW", "SQR", "NOISE" }, choose (id::wave));
    setupSegmentButtons (modulationButtons.data(), 4, 6, { "SIN", "TRI", "S&H", "BPM" }, choose (id::lfoshape));
    setupSegmentButtons (oversamplingButtons.data(), 2, 4, { "2X", "4X" }, choose (id::os));
    setupSegmentButtons (engineButtons.data(), 4, 5, { "VA", "EE", "L/R", "DLT" }, choose (id::compare4072));
    setupSegmentButtons (svfModeButtons.data(), 4, 7, { "LOW PASS", "BAND PASS", "HIGH PASS", "NOTCH (LP+HP)" },
                         choose (id::svfmode));
    setupSegmentButtons (slopeButtons.data(), 2, 8, { "24 dB", "12 dB" }, choose (id::korgslope));
    setupSegmentButtons (capButtons.data(), 2, 9, { "1000 pF", "82 pF" }, choose (id::korgcap));

    // Each lineage button carries its own index as a property.
    for (int i = 0; i < (int) lineageButtons.size(); ++i)
        lineageButtons[(size_t) i].getProperties().set ("lineageIdx", i);
}

void QelVcfAudioProcessorEditor::setupProgramRow()
{
    // Item IDs are index + 1 because a combo box ID of 0 means no item. Selection below goes by
    // 0-based index.
    for (int i = 0; i < processorRef.getNumPrograms(); ++i)
        programBox.addItem (processorRef.getProgramName (i), i + 1);
    // With no notification, setup does not run onChange and set the program again.
    programBox.setSelectedItemIndex (processorRef.getCurrentProgram(), juce::dontSendNotification);
    programBox.setWantsKeyboardFocus (false);
    programBox.onChange = [this]
    {
        // Nothing selected gives -1, which the processor ignores.
        processorRef.setCurrentProgramFromEditor (programBox.getSelectedItemIndex());
        // The latch button and chord box are read again from the processor, to match whatever the
        // program change left there.
        showLatchAndChord();
    };
    canvas->addAndMakeVisible (programBox);

    previousProgramButton.onClick = [this] { stepProgram (-1); };
    nextProgramButton.onClick = [this] { stepProgram (+1); };

    rackModeButton.getProperties().set ("kind", "led");
    rackModeButton.setToggleState (false, juce::dontSendNotification);
    // The LED starts unlit. Each click calls setRackMode with the opposite of the current
    // rackMode.
    rackModeButton.onClick = [this] { setRackMode (! rackMode); };

    for (auto* b : { &previousProgramButton, &nextProgramButton, &rackModeButton })
    {
        b->setWantsKeyboardFocus (false);
        canvas->addAndMakeVisible (b);
    }
}

void QelVcfAudioProcessorEditor::setupKeyboardRow()
{
    latchButton.getProperties().set ("kind", "led");
    latchButton.setClickingTogglesState (true);
    // The button toggles itself on click, so onClick passes on the new state. The initial state
    // comes from the processor, without notification.
    latchButton.setToggleState (processorRef.latchState.load(), juce::dontSendNotification);
    latchButton.onClick = [this] { processorRef.setLatch (latchButton.getToggleState()); };
    learnChordButton.onClick = [this] { processorRef.requestChordLearn(); };
    // shiftKeyboardOctave holds the base note within 24 to 84. For example, 48 + 12 gives 60,
    // while 84 + 12 stays at 84.
    octaveDownButton.onClick = [this] { shiftKeyboardOctave (-12); };
    octaveUpButton.onClick = [this] { shiftKeyboardOctave (+12); };

    for (auto* b : { &latchButton, &learnChordButton, &octaveDownButton, &octaveUpButton })
    {
        b->setWantsKeyboardFocus (false);
        canvas->addAndMakeVisible (b);
    }

    const auto& chordTexts = qel::chordTypeTexts();
    // Chord items also take IDs of index + 1.
    for (int i = 0; i < chordTexts.size(); ++i)
        chordBox.addItem (chordTexts[i], i + 1);
    chordBox.setSelectedItemIndex (processorRef.chordTypeIndex.load(), juce::dontSendNotification);
    chordBox.setWantsKeyboardFocus (false);
    // Nothing selected gives -1, which the processor stores as 0 (chord off).
    chordBox.onChange = [this] { processorRef.setChordTypeIndex (chordBox.getSelectedItemIndex()); };
    canvas->addAndMakeVisible (chordBox);
}
