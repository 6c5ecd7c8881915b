#pragma once

// The one audio processor every deliverable creates. The editor reads the
// display feed and writes the note-input atomics directly; everything else
// goes through juce::AudioProcessor.

#include "processor/circuit_dispatch.h"
#include "processor/host_program_change.h"
#include "processor/test_voices.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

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
    // A program chosen on the panel: applied, and announced to the host, at once.
    void setCurrentProgramFromEditor (int index);
    // The parameter's raw value; its default when the value is not finite.
    float readRawParameter (const char* parameterId) const;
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
    // Blocks that have written the feed (wrapping) and the last one's length
    // in seconds: with no new block the feed holds what the last one left.
    std::atomic<std::uint32_t> displayBlockCount { 0 };
    std::atomic<float> displayBlockSeconds { 0.0f };

    std::array<std::atomic<std::int32_t>, 12> chordIntervals {};
    std::atomic<std::int32_t> chordIntervalCount { 0 };
    std::atomic<std::int32_t> chordTypeIndex { 0 };
    // Written by hosts' state and program calls, read by the editor.
    std::atomic<std::int32_t> presetIndex { 0 };
    std::atomic<bool> latchState { false };
    std::atomic<bool> learnChordRequested { false };
    std::array<std::atomic<std::uint64_t>, 2> chordNoteMask {};

private:
    // The raw values of one block, read once at its start; choices truncated to ints.
    struct BlockParameters
    {
        float coarse, fine, res, input, test, envfm, fm, lforate, track, level, drive, mismatch, hpf, buzz, mix;
        int wave, lfoshape, instrument, model, svfmode, korgslope, korgcap, os, compare4072;
    };

    // What the block set-up fixes for the per-sample loop.
    struct BlockState
    {
        qel::CircuitDispatch dispatch;
        qel::CircuitSettings circuit;
        int factor = 4;
        int compareMode = 0;
        bool eeOn = false;
        int lfoShape = 0;
        int wave = 0;
        bool lineage4 = false;
        bool vcaFollowsEnvelope = false; // 2045 VCA IN with envelope FM
        bool linkInverted = false;       // 2045 LINK INV: right cutoff moves against the left
        double period = 0.0;             // seconds per oversampled sample
        double lfoIncrement = 0.0;       // radians per oversampled sample
        double attack = 0.0, release = 0.0, hold = 0.0, preFilter = 0.0;
        double test = 0.0, envfm = 0.0, fm = 0.0;
        double voiceGain = 1.0;
    };

    // What the loop hands back for the display feed.
    struct LoopResults
    {
        float peak = 0.0f;
        double deltaSum = 0.0;
        double lastLeftCutoff = 0.0;
        std::int64_t samples = 0;
    };

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    BlockParameters readBlockParameters() const;
    // The highest chord note of the held notes, -1 when none.
    int topChordNote (int (&notes)[8], int& count) noexcept;
    // Every smoother's target for these values, for a top chord note (-1: none).
    void setSmootherTargets (const BlockParameters& p, int topNote, bool jump) noexcept;
    juce::dsp::Oversampling<float>& oversamplerFor (int factor) noexcept;
    void reportLatency();

    // The program's row, announced on the calling thread.
    void applyProgram (int index);

    void readNoteInput (juce::MidiBuffer& midi, int numSamples);
    BlockState setUpBlock (const BlockParameters& p);
    void renderOversampled (juce::dsp::AudioBlock<float>& block, int channels, const BlockState& b,
                            LoopResults& results) noexcept;
    void publishDisplayValues (const BlockState& b, const LoopResults& results) noexcept;

    double baseSampleRate = 44100.0;
    double lfoPhase = 0.0;
    double driftTime = 0.0;
    double envelopeFollower = 0.0;
    double envelopePreFilter1 = 0.0;
    double envelopePreFilter2 = 0.0;
    double sampleHoldTarget = 0.0;
    double sampleHoldValue = 0.0;
    std::int32_t oversamplingFactor = 4;
    qel::TestVoices voiceSlots {};
    bool heldNotes[128] {};
    bool previousLatch = false;

    qel::CircuitEngines engines;

    bool previousLineage1Active = false;
    std::int32_t previousLineage = 0;
    std::int32_t previousCompareMode = 0;
    std::int32_t previousEngineKey = -1;
    std::int32_t scopeDecimation = 0;

    juce::dsp::Oversampling<float> oversampler2x;
    juce::dsp::Oversampling<float> oversampler4x;

    Smoother cutoffSmoother, resonanceSmoother, levelSmoother, hpfSmoother;
    Smoother driveSmoother, inputSmoother, buzzSmoother, mixSmoother;

    juce::Random random;

    // Longest host block the oversamplers were prepared for; longer blocks run in slices.
    int preparedBlockSize = 0;

    // While the host bypasses us, the dry signal is delayed by the reported
    // latency so that it lines up with the processed signal.
    std::vector<float> bypassDelay[2];
    std::size_t bypassWritePosition = 0;

    qel::HostProgramChange hostProgramChange { [this] (int index) { applyProgram (index); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QelVcfAudioProcessor)
};
