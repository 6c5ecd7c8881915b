#pragma once

// The state blob: the framework's binary XML around a copy of the parameter
// tree whose root also carries the processor's own three settings.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace qel
{
struct ProcessorSettings
{
    int presetIndex = 0;
    bool latch = false;
    int chordType = 0;
};

// Replaces destination's contents with the blob.
void writeSavedState (juce::AudioProcessorValueTreeState& state, const ProcessorSettings& settings,
                      juce::MemoryBlock& destination);

struct RestoredState
{
    juce::ValueTree tree;
    ProcessorSettings settings;
};

// What a blob holds, cleaned so that every parameter of `state` appears once with
// a finite value; nothing when the blob is not one of ours. Settings come back
// clamped to the ranges the processor uses. Reads `state` but changes nothing.
std::optional<RestoredState> readSavedState (const void* data, int sizeInBytes,
                                             juce::AudioProcessorValueTreeState& state);

// Moves every ranged parameter onto a legal value of its range and announces it,
// so the host and every attachment see what a restore left.
void resnapParameters (juce::AudioProcessor& processor);
} // namespace qel
