#pragma once

// The 56 fixed factory programs: one constant row of parameter values plus the
// latch and chord settings per program.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

namespace qel
{
struct FactoryPreset
{
    const char* name;
    std::int32_t instrument;
    std::int32_t model;
    float coarse, fine, res, track, envfm, fm, lforate;
    std::int32_t lfoshape;
    float hpf, test, input, drive, mismatch, level;
    std::int32_t wave;
    std::int32_t os;
    std::int32_t compare4072;
    bool latch;
    std::int32_t chordType;
    std::int32_t svfmode;
    float buzz, mix;
    std::int32_t korgslope;
    std::int32_t korgcap;
};

inline constexpr int numFactoryPresets = 56;
extern const std::array<FactoryPreset, numFactoryPresets> factoryPresets;

// Moves one parameter to a real value, snapped to its range, and tells the host
// and every attachment. Unknown IDs are skipped.
void setParameterById (juce::AudioProcessorValueTreeState& state, const char* parameterId, float value);

// Moves the row's 24 parameters, one at a time; latch and chord type are the caller's.
void applyFactoryPresetParameters (juce::AudioProcessorValueTreeState& state, const FactoryPreset& preset);
} // namespace qel
