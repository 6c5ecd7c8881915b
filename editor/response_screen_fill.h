#pragma once

// The response plot's glow beneath a curve, laid straight onto the pixels of
// the picture a screen is composed in. The renderer fills such an area pixel
// by pixel through its general path filler, the costliest step of a paint
// after the strokes; beneath a curve that runs left to right every column is
// one run from the curve down to the bottom, so all but the few pixels the
// curve crosses take one colour per row and are blended four at a time.

#include <juce_graphics/juce_graphics.h>

// Fills the area between `curve` and the horizontal line at `bottom` with
// `gradient` as Graphics::fillPath does with the curve closed along that line,
// into `image` (ARGB) drawn at `scale` device pixels per unit: the same
// colours, and the same coverage to within the renderer's rounding. The
// curve must be one run of straight segments stepping left to right and lie
// above `bottom`, the gradient linear and vertical; false (nothing drawn)
// for anything else.
bool fillBelowCurve (juce::Image& image, float scale, const juce::Path& curve, float bottom,
                     const juce::ColourGradient& gradient);
