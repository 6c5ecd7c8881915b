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

    // Only VST3 hosts choose programs, from inside a call of theirs (see HostProgramChange).
    if (wrapperType == wrapperType_VST3)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            hostProgramChange.deferToMessageThread (index);
        else
            hostProgramChange.deferToNextBlock (index);
        return;
    }

    hostProgramChange.cancel();
    applyProgram (index);
}

void QelVcfAudioProcessor::setCurrentProgramFromEditor (int index)
{
    if (! isProgramIndex (index))
        return;

    hostProgramChange.cancel();
    applyProgram (index);
}

void QelVcfAudioProcessor::applyProgram (int index)
{
    const auto& preset = qel::factoryPresets[static_cast<size_t> (index)];
    presetIndex.store (index);
    qel::applyFactoryPresetParameters (valueTreeState, preset);
    latchState.exchange (preset.latch);
    chordTypeIndex.exchange (juce::jlimit (0, 10, static_cast<int> (preset.chordType)));

    // The host's program list follows, and a host that asks reads the new
    // values. From any other thread the wrapper would make that call from a
    // thread of its own, beside the host's.
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateHostDisplay (juce::AudioProcessor::ChangeDetails {}.withProgramChanged (true));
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

    // What was saved plays, whatever program a host chose just before.
    hostProgramChange.cancel();

    presetIndex.store (restored->settings.presetIndex);
    latchState.exchange (restored->settings.latch);
    chordTypeIndex.exchange (restored->settings.chordType);
    valueTreeState.replaceState (restored->tree);
    qel::resnapParameters (*this);
}
