#pragma once

// The 16-segment output level meter, -48 dB to +6 dB.

#include "editor/model_theme.h"

#include <juce_graphics/juce_graphics.h>

class QelVcfAudioProcessor;

// Peak level in dB, floored at -60 dB; silence or a non-positive peak reads -60.
float meterLevelDb (float peakLevel) noexcept;

// How many segments, from the bottom, a peak level lights (0..16).
int meterLitSegments (float peakLevel) noexcept;

// The colour of the "LEVEL" caption.
juce::Colour meterCaptionInk (const ModelTheme& theme) noexcept;

// Paints the meter into (0, 0, width, height) from the processor's peakLevel.
void paintLevelMeter (juce::Graphics& g, float width, float height, const QelVcfAudioProcessor& processor,
                      const ModelTheme& theme);
