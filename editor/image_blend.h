#pragma once

// Pixelwise cross-fade of two equally sized ARGB images in one pass: what a
// skin cross-fade shows between two panels rendered once at its two ends.

#include <juce_graphics/juce_graphics.h>

// out = from x (1 - weight) + to x weight per premultiplied channel, weight
// clamped to 0..1 and quantised to 1/256. out is (re)made at the size of
// from when it does not match; from and to must have the same size. An RGB
// out drops the alpha: meant for pixels opaque in both, where copying the
// result into a window is a plain copy instead of a blend.
void crossFadeImages (const juce::Image& from, const juce::Image& to, float weight, juce::Image& out,
                      juce::Image::PixelFormat outFormat = juce::Image::ARGB);
