#include "editor/legible_ink.h"

#include <algorithm>
#include <cmath>

namespace
{
float linearChannel (juce::uint8 level) noexcept
{
    const float c = (float) level / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f);
}
} // namespace

float relativeLuminance (juce::Colour colour) noexcept
{
    return 0.2126f * linearChannel (colour.getRed()) + 0.7152f * linearChannel (colour.getGreen())
           + 0.0722f * linearChannel (colour.getBlue());
}

float contrastRatio (juce::Colour a, juce::Colour b) noexcept
{
    const float la = relativeLuminance (a), lb = relativeLuminance (b);
    return (std::max (la, lb) + 0.05f) / (std::min (la, lb) + 0.05f);
}

juce::Colour legibleInk (juce::Colour ink, juce::Colour backdrop, float minimumRatio) noexcept
{
    const juce::Colour ground = backdrop.withAlpha (1.0f);
    const float groundLuminance = relativeLuminance (ground);
    const auto shownLuminance = [&] (juce::Colour c) { return relativeLuminance (ground.overlaidWith (c)); };

    // Away from the backdrop, towards whichever end of the scale leaves more room.
    const bool lighten = contrastRatio (ground.overlaidWith (juce::Colours::white.withAlpha (ink.getFloatAlpha())), ground)
                         >= contrastRatio (ground.overlaidWith (juce::Colours::black.withAlpha (ink.getFloatAlpha())), ground);
    const float wanted = lighten ? minimumRatio * (groundLuminance + 0.05f) - 0.05f
                                 : (groundLuminance + 0.05f) / minimumRatio - 0.05f;
    const auto farEnough = [&] (juce::Colour c) {
        return lighten ? shownLuminance (c) >= wanted : shownLuminance (c) <= wanted;
    };
    if (farEnough (ink))
        return ink;

    // brighter (a) and darker (a) keep 1 / (1 + a) of each channel's distance
    // to the end of the scale: halve the range of that share, which moves the
    // ink's luminance one way only. A share of 1/256 is as far as bytes go.
    const auto moved = [&] (float keep) {
        const float amount = 1.0f / keep - 1.0f;
        return lighten ? ink.brighter (amount) : ink.darker (amount);
    };
    float tooLittle = 1.0f, enough = 1.0f / 256.0f;
    if (! farEnough (moved (enough)))
        return moved (enough);
    for (int step = 0; step < 20; ++step)
    {
        const float keep = 0.5f * (tooLittle + enough);
        if (farEnough (moved (keep)))
            enough = keep;
        else
            tooLittle = keep;
    }
    return moved (enough);
}
