#pragma once

// The one audio processor every deliverable creates. The editor reads the
// display feed and writes the note-input atomics directly; everything else
// goes through juce::AudioProcessor.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

class QelVcfAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int scopeSize = 1024;
    static constexpr int numVoices = 8;

    QelVcfAudioProcessor();
    ~QelVcfAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // For the editor.
    bool isNoteInChord (int note) const noexcept;
    void requestChordLearn() noexcept;
    void setChordTypeIndex (int index) noexcept;
    void setLatch (bool on) noexcept;

    // Ramp lengths for the oversampled rate; running ramps stop where they are.
    void prepareSmoothers (double oversampledRate);

    juce::AudioProcessorValueTreeState valueTreeState;
    juce::MidiKeyboardState keyboardState;

    // Display feed: written by the audio thread, read by the editor, every
    // value a relaxed atomic.
    std::array<std::atomic<float>, scopeSize> scopeBufferVa {};
    std::array<std::atomic<float>, scopeSize> scopeBufferEe {};
    std::atomic<std::int32_t> scopeWriteIndex { 0 };
    std::atomic<bool> eeActive { false };
    std::atomic<float> deltaLevelDb { -120.0f };
    std::atomic<float> peakLevel { 0.0f };
    std::atomic<float> glowLevel { 0.0f };
    std::atomic<float> displayCutoffHz { 1000.0f };
    std::atomic<float> displayResonance { 0.2f };

    std::array<std::atomic<std::int32_t>, 12> chordIntervals {};
    std::atomic<std::int32_t> chordIntervalCount { 0 };
    std::atomic<std::int32_t> chordTypeIndex { 0 };
    // Written by hosts' state and program calls, read by the editor.
    std::atomic<std::int32_t> presetIndex { 0 };
    std::atomic<bool> latchState { false };
    std::atomic<bool> learnChordRequested { false };
    std::array<std::atomic<std::uint64_t>, 2> chordNoteMask {};

private:
    // The audio path's own state: modulation, voices, engines, oversamplers, smoothers.

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QelVcfAudioProcessor)
};
