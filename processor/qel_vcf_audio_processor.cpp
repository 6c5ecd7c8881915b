#include "processor/qel_vcf_audio_processor.h"
#include "editor/qel_vcf_audio_processor_editor.h"

#include "processor/parameter_layout.h"

QelVcfAudioProcessor::QelVcfAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "QEL2600", qel::createParameterLayout())
{
}

QelVcfAudioProcessor::~QelVcfAudioProcessor() = default;

const juce::String QelVcfAudioProcessor::getName() const { return "Cutoff Velvanne"; }
void QelVcfAudioProcessor::prepareToPlay (double, int) {}
void QelVcfAudioProcessor::releaseResources() {}
void QelVcfAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void QelVcfAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
double QelVcfAudioProcessor::getTailLengthSeconds() const { return 2.0; }
bool QelVcfAudioProcessor::acceptsMidi() const { return true; }
bool QelVcfAudioProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* QelVcfAudioProcessor::createEditor() { return new QelVcfAudioProcessorEditor (*this); }
bool QelVcfAudioProcessor::hasEditor() const { return true; }
bool QelVcfAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}
bool QelVcfAudioProcessor::isNoteInChord (int) const noexcept { return false; }
void QelVcfAudioProcessor::requestChordLearn() noexcept { learnChordRequested.exchange (true); }
void QelVcfAudioProcessor::setChordTypeIndex (int index) noexcept { chordTypeIndex.exchange (juce::jlimit (0, 10, index)); }
void QelVcfAudioProcessor::setLatch (bool on) noexcept { latchState.exchange (on); }
void QelVcfAudioProcessor::prepareSmoothers (double) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QelVcfAudioProcessor(); }
