#pragma once

// The oscilloscope: the last 1024 output samples of channel 0, triggered on a
// rising zero crossing, with the EE engine's trace beside the VA trace (or
// their difference) when engine compare is on.

#include "editor/model_theme.h"
#include "editor/screen_layers.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

class QelVcfAudioProcessor;

constexpr int scopeRingSize = 1024;

// The colour of the "DIFF" readout beside the EE trace's title.
juce::Colour scopeDifferenceInk (const ModelTheme& theme) noexcept;

// The first j in 1..511 where the samples rise through zero, else 0.
int scopeTriggerOffset (const std::array<float, scopeRingSize>& samples) noexcept;

// Paints the screen into (0, 0, width, height) from the processor's scope
// rings, write index, eeActive, deltaLevelDb and raw "compare4072"; bezel and
// glass come from the screen's own layers, and so does the whole picture while
// the rings hold still.
void paintScopeScreen (juce::Graphics& g, float width, float height, const QelVcfAudioProcessor& processor,
                       const ModelTheme& theme, ScreenLayers& layers);
