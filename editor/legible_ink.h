#pragma once

// Text colours kept readable on the backdrop they are drawn on. A skin's
// caption colour suits its panel; drawn on a screen or a meter body it can sink
// into the dark glass (a light panel's dark captions), so such texts take
// their colour through legibleInk, derived from the skin's own colour.

#include <juce_graphics/juce_graphics.h>

// WCAG 2 relative luminance of an opaque sRGB colour (alpha ignored), 0..1.
float relativeLuminance (juce::Colour colour) noexcept;

// WCAG 2 contrast ratio of two opaque colours (alpha ignored), 1..21.
float contrastRatio (juce::Colour a, juce::Colour b) noexcept;

// `ink` when, laid over `backdrop` (taken as opaque), it stands out from it
// by at least `minimumRatio`; else `ink` brightened (on a dark backdrop) or
// darkened (on a light one) by the least amount that does, its alpha kept;
// the furthest it goes when no amount does. It moves without jumps as its
// arguments do, so a skin cross-fade moves the ink smoothly.
juce::Colour legibleInk (juce::Colour ink, juce::Colour backdrop, float minimumRatio) noexcept;
