#pragma once

// What the live displays share: the EE engine's colour and plain reads of the
// processor's raw parameter values at paint time.

#include "processor/qel_vcf_audio_processor.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>

// The EE engine's curve, readout, marker and scope trace.
inline const juce::Colour eeDisplayColour { 0xff52e5ffu };

inline float rawParameterValue (const QelVcfAudioProcessor& processor, const char* id, float fallback = 0.0f) noexcept
{
    if (const auto* value = processor.valueTreeState.getRawParameterValue (id))
        return value->load (std::memory_order_relaxed);
    return fallback;
}

// A choice parameter's raw value truncated toward zero.
inline int rawChoiceIndex (const QelVcfAudioProcessor& processor, const char* id) noexcept
{
    const float v = rawParameterValue (processor, id);
    return v >= -1.0e6f && v <= 1.0e6f ? static_cast<int> (v) : 0;
}
