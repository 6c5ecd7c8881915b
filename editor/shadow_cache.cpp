/*
 * Draws drop shadows from cached blurred masks, keyed by radius, offset and the path shifted to
 * its whole-pixel origin, so the same shape at another whole-pixel position reuses its mask.
 * Colour is not in the key: each mask holds only alpha and is tinted when drawn.
 */
#include "editor/shadow_cache.h"

void ShadowCache::drawForPath (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    const auto bounds = path.getBounds().getSmallestIntegerContainer();
    const auto origin = bounds.getPosition();
    auto local = path;
    local.applyTransform (juce::AffineTransform::translation ((float) -origin.x, (float) -origin.y));

    const auto key = juce::String (shadow.radius) + " " + juce::String (shadow.offset.x) + " " + juce::String (shadow.offset.y)
                     + " " + local.toString();
    auto found = entries.find (key);
    if (found == entries.end())
    {
        if (entries.size() >= maxEntries)
            entries.clear();

        // The area DropShadow would blur, unclipped.
        const auto area = (bounds.withPosition (0, 0) + shadow.offset).expanded (shadow.radius + 1);
        // For bounds 30x20, offset (0,2) and radius 4 the area starts at (-5,-3) and is 40x30, so
        // the mask is 40x30 and topLeft is (-5,-3).
        juce::Image mask (juce::Image::SingleChannel, std::max (area.getWidth(), 1), std::max (area.getHeight(), 1), true);
        {
            juce::Graphics mg (mask);
            mg.setOrigin (-area.getPosition());
            juce::DropShadow (juce::Colours::white, shadow.radius, shadow.offset).drawForPath (mg, local);
        }
        found = entries.emplace (key, Entry { mask, area.getPosition() }).first;
    }

    g.setColour (shadow.colour);
    g.drawImageAt (found->second.mask, origin.x + found->second.topLeft.x, origin.y + found->second.topLeft.y, true);
}
