#pragma once

// Pixelwise cross-fade of two equally sized images in one pass: what a skin
// cross-fade shows between two pictures rendered once at its two ends.

#include <juce_graphics/juce_graphics.h>

// out = from x (1 - weight) + to x weight per premultiplied channel, weight
// clamped to 0..1 and quantised to 1/256. from and to have the same size and
// format, ARGB or RGB; out is (re)made at their size when it does not match.
// ARGB into RGB drops the alpha: meant for pixels opaque in both, where
// copying the result into a window is a plain copy instead of a blend (and
// weight 0 makes such a copy of `from`). RGB stays RGB.
void crossFadeImages (const juce::Image& from, const juce::Image& to, float weight, juce::Image& out,
                      juce::Image::PixelFormat outFormat = juce::Image::ARGB);
