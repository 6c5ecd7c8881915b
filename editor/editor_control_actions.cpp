// What the editor's own actions do to the processor: choice parameters set
// inside one gesture, program stepping and the keyboard's octave.

#include "editor/qel_vcf_audio_processor_editor.h"

#include "processor/qel_vcf_audio_processor.h"

void QelVcfAudioProcessorEditor::setChoiceParameter (const char* parameterId, int index)
{
    auto* parameter = processorRef.valueTreeState.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) index)));
    parameter->endChangeGesture();
}

void QelVcfAudioProcessorEditor::stepProgram (int delta)
{
    const auto count = processorRef.getNumPrograms();
    if (count <= 0)
        return;

    // The current index comes from saved state and hosts: wrap whatever it is.
    const auto next = (int) (((long long) processorRef.getCurrentProgram() + delta) % count + count) % count;
    processorRef.setCurrentProgramFromEditor (next);
    programBox.setSelectedItemIndex (next, juce::dontSendNotification);
    showLatchAndChord();
}

void QelVcfAudioProcessorEditor::showLatchAndChord()
{
    const bool latch = processorRef.latchState.load();
    if (latchButton.getToggleState() != latch)
        latchButton.setToggleState (latch, juce::dontSendNotification);

    const auto chord = (int) processorRef.chordTypeIndex.load();
    if (chordBox.getSelectedItemIndex() != chord)
        chordBox.setSelectedItemIndex (chord, juce::dontSendNotification);
}

void QelVcfAudioProcessorEditor::shiftKeyboardOctave (int delta)
{
    const auto base = juce::jlimit (24, 84, computerKeyboard.getBaseNote() + delta);
    computerKeyboard.setBaseNote (base);
    keyboard.setAvailableRange (base, base + 36);
    keyboard.setKeyWidth (keyWidth);
}
