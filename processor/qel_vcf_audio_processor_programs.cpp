// Factory programs and saved state of the processor.

#include "processor/qel_vcf_audio_processor.h"

#include "processor/factory_programs.h"
#include "processor/saved_state.h"

namespace
{
bool isProgramIndex (int index) noexcept
{
    return static_cast<unsigned int> (index) < static_cast<unsigned int> (qel::numFactoryPresets);
}
} // namespace

int QelVcfAudioProcessor::getNumPrograms() { return qel::numFactoryPresets; }

int QelVcfAudioProcessor::getCurrentProgram() { return presetIndex.load(); }

void QelVcfAudioProcessor::setCurrentProgram (int index)
{
    if (! isProgramIndex (index))
        return;

    const auto& preset = qel::factoryPresets[static_cast<size_t> (index)];
    presetIndex.store (index);
    qel::applyFactoryPresetParameters (valueTreeState, preset);
    latchState.exchange (preset.latch);
    chordTypeIndex.exchange (juce::jlimit (0, 10, static_cast<int> (preset.chordType)));

    // A program chosen from the editor must reach the host's program list too,
    // and a host that chose it must read the new values back.
    programChangeNotifier.programChanged();
}

const juce::String QelVcfAudioProcessor::getProgramName (int index)
{
    return isProgramIndex (index) ? juce::String (qel::factoryPresets[static_cast<size_t> (index)].name) : juce::String();
}

void QelVcfAudioProcessor::changeProgramName (int, const juce::String&) {}

void QelVcfAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    qel::writeSavedState (valueTreeState, { presetIndex.load(), latchState.load(), chordTypeIndex.load() }, destination);
}

void QelVcfAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = qel::readSavedState (data, sizeInBytes, valueTreeState);

    if (! restored)
        return;

    presetIndex.store (restored->settings.presetIndex);
    latchState.exchange (restored->settings.latch);
    chordTypeIndex.exchange (restored->settings.chordType);
    valueTreeState.replaceState (restored->tree);
    qel::resnapParameters (*this);
}
