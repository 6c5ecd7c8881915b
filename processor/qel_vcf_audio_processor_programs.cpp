// Factory programs and saved state of the processor.

#include "processor/qel_vcf_audio_processor.h"

int QelVcfAudioProcessor::getNumPrograms() { return 56; }
int QelVcfAudioProcessor::getCurrentProgram() { return presetIndex.load(); }
void QelVcfAudioProcessor::setCurrentProgram (int) {}
const juce::String QelVcfAudioProcessor::getProgramName (int) { return {}; }
void QelVcfAudioProcessor::changeProgramName (int, const juce::String&) {}
void QelVcfAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void QelVcfAudioProcessor::setStateInformation (const void*, int) {}
