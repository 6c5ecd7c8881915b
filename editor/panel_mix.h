#pragma once

// Two pictures of the whole panel, mixed at a weight and drawn one to one at
// the pixel scale they were rendered at. A panel is opaque but for its
// rounded corners and its last row and column: the rest is kept as RGB, both
// ends and their mix, so a new weight mixes three bytes a pixel and drawing
// the mix into a window is a plain copy instead of a blend.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

class PanelMix
{
public:
    // Mixes anew when the weight or either picture changed since the last
    // call; a serial names a picture's content. Both are ARGB, equally sized.
    void update (const juce::Image& from, std::uint64_t fromSerial, const juce::Image& to, std::uint64_t toSerial,
                 float weight, float scale);
    // At the context's origin, which must lie on a whole pixel.
    void draw (juce::Graphics& g) const;
    void clear();

private:
    struct Part
    {
        juce::Rectangle<int> area;
        juce::Image image;
    };

    // The ends without their alpha, as of the serials named.
    juce::Image opaque[2];
    std::uint64_t opaqueSerial[2] = {};
    juce::Image mixed;
    std::vector<Part> translucentParts;
    float scale = 1.0f;
    float mixedWeight = -1.0f;
    std::uint64_t mixedFrom = 0, mixedTo = 0;
};
