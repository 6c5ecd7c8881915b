// How the editor follows what it does not own: the parameters and the
// processor's program, latch and chord on the 16 ms tick, and the computer
// keyboard on the 2 ms poll.

#include "editor/qel_vcf_audio_processor_editor.h"

#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include <cwctype>

namespace
{
// Lit exactly when the choice's value truncates to the button's index.
void showChoice (juce::TextButton* buttons, int count, int chosen)
{
    for (int i = 0; i < count; ++i)
        if (buttons[i].getToggleState() != (i == chosen))
            buttons[i].setToggleState (i == chosen, juce::dontSendNotification);
}

int truncatedChoice (juce::AudioProcessorValueTreeState& state, const char* parameterId)
{
    auto* value = state.getRawParameterValue (parameterId);
    if (value == nullptr)
        return -1;
    const auto v = value->load();
    // Out of any range lights no button rather than a wrong one.
    return (v > -1.0f && v < 64.0f) ? (int) v : -1;
}
} // namespace

void QelVcfAudioProcessorEditor::syncControlsWithProcessor()
{
    showChoice (lineageButtons.data(), (int) lineageButtons.size(), currentModelIndex / 3);
    showChoice (revisionButtons.data(), (int) revisionButtons.size(), currentModelIndex % 3);

    auto& state = processorRef.valueTreeState;
    namespace id = qel::parameterId;
    const struct { juce::TextButton* buttons; int count; const char* parameterId; } groups[] = {
        { testWaveButtons.data(), (int) testWaveButtons.size(), id::wave },
        { modulationButtons.data(), (int) modulationButtons.size(), id::lfoshape },
        { oversamplingButtons.data(), (int) oversamplingButtons.size(), id::os },
        { engineButtons.data(), (int) engineButtons.size(), id::compare4072 },
        { svfModeButtons.data(), (int) svfModeButtons.size(), id::svfmode },
        { slopeButtons.data(), (int) slopeButtons.size(), id::korgslope },
        { capButtons.data(), (int) capButtons.size(), id::korgcap },
    };
    for (const auto& group : groups)
        showChoice (group.buttons, group.count, truncatedChoice (state, group.parameterId));

    const auto program = processorRef.getCurrentProgram();
    if (programBox.getSelectedItemIndex() != program)
        programBox.setSelectedItemIndex (program, juce::dontSendNotification);

    // The chord box follows too: a restored state or a host's program change
    // moves the chord type without any click here.
    showLatchAndChord();
}

void QelVcfAudioProcessorEditor::followComputerKeyboard()
{
    // The poll runs on its own thread and may not ask the component tree.
    computerKeyboard.setShowing (isShowing());
    auto* peer = getPeer();
    computerKeyboard.setNativeWindow (peer != nullptr ? reinterpret_cast<std::uintptr_t> (peer->getNativeHandle()) : 0);
    // Letters typed into a value box are text, not notes.
    computerKeyboard.setTextEditing (dynamic_cast<juce::TextEditor*> (getCurrentlyFocusedComponent()) != nullptr);

    if (const auto shift = computerKeyboard.takeOctaveShift(); shift != 0)
        shiftKeyboardOctave (shift);
}

void QelVcfAudioProcessorEditor::hiResTimerCallback()
{
    computerKeyboard.poll (*computerKeys);
}

bool QelVcfAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Shortcuts with a modifier belong to the host.
    if (key.getModifiers().isCommandDown() || key.getModifiers().isCtrlDown() || key.getModifiers().isAltDown())
        return false;

    const auto c = (int) std::towupper ((wint_t) key.getKeyCode());
    return c == ',' || c == '.' || std::find (qel::noteKeyCodes.begin(), qel::noteKeyCodes.end(), c) != qel::noteKeyCodes.end();
}
