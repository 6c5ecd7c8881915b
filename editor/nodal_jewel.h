#pragma once

// The drive jewel: a gem that glows with the input drive activity, and its
// percentage.

#include "editor/model_theme.h"

#include <juce_graphics/juce_graphics.h>

class QelVcfAudioProcessor;

// Paints the jewel into (0, 0, width, height) from the processor's glowLevel.
void paintNodalJewel (juce::Graphics& g, float width, float height, const QelVcfAudioProcessor& processor,
                      const ModelTheme& theme);
