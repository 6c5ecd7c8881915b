#pragma once

// The skin of each circuit (twenty colours, eleven style values), the blend a
// circuit change cross-fades with, and the texts that name the circuits.

#include <juce_graphics/juce_graphics.h>

#include <array>

struct ModelTheme
{
    static constexpr int numColours = 20;
    static constexpr int numStyles = 11;

    // Zeroed by default: every colour transparent black, every style 0.
    std::array<juce::Colour, numColours> colours {};
    std::array<float, numStyles> styles {};

    juce::Colour colour (int k) const noexcept { return colours[(size_t) k]; }
    float style (int k) const noexcept { return styles[(size_t) k]; }
};

// Row of the skin table; indices outside 0..20 are clamped.
ModelTheme getModelTheme (int modelIndex) noexcept;

// Colours by juce::Colour::interpolatedWith (t clamped to 0..1 by it), styles
// linearly (not clamped).
ModelTheme blendThemes (const ModelTheme& from, const ModelTheme& to, float t) noexcept;

struct CircuitModelInfo
{
    const char* brandName;
    const char* shortName;
    const char* description;
};

struct LineageInfo
{
    const char* shortName;
    int firstModelIndex;
};

inline constexpr int numCircuitModels = 21;
inline constexpr int numLineages = 7;

// Indexed by model index = lineage x 3 + revision.
extern const std::array<CircuitModelInfo, numCircuitModels> circuitModelInfo;
extern const std::array<LineageInfo, numLineages> lineageInfo;
