#pragma once

// The response plot: the VA curve of the chosen circuit on a 20 Hz .. 20 kHz
// log axis and -48 .. +24 dB, with the EE curve beside it when engine compare
// is on, a marker at the effective cutoff and readouts of cutoff and
// resonance. Everything is read at paint time; the screen's layers keep only
// pictures, each with the inputs it was drawn from.

#include "editor/model_theme.h"
#include "editor/screen_layers.h"

#include <juce_graphics/juce_graphics.h>

class QelVcfAudioProcessor;

// "1000 Hz" below 1 kHz (whole hertz), "1.00 kHz" from 1 kHz up.
juce::String formatReadoutFrequency (float hz);

// Paints the screen into (0, 0, width, height) from the processor's raw
// "hpf", "svfmode", "korgslope", "korgcap" and "compare4072" values and, while
// the feed is live (audio blocks are running), its display cutoff and
// resonance, which carry the modulation; otherwise from the cutoff and
// resonance that "coarse", "fine" and "res" give a block with no modulation
// and no note held. For circuit modelIndex (0..20) in the theme given; bezel,
// grid and glass come from the screen's own layers, and a picture whose inputs
// have not changed since the last paint is drawn from them too.
void paintResponseScreen (juce::Graphics& g, float width, float height, const QelVcfAudioProcessor& processor,
                          bool feedIsLive, const ModelTheme& theme, int modelIndex, ScreenLayers& layers);
