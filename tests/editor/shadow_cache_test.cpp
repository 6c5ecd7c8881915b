/*
 * Checks that ShadowCache draws what juce::DropShadow draws, to within one level of red or alpha.
 * This is tried across two shapes, two shadow sizes, three scales and whole and fractional
 * offsets, and for shapes that share bounds but not form. drawShadow renders each way onto the
 * same white 160×120 image, and largestDifference compares the results. Every comparison draws
 * through the cache twice, so that both a newly stored entry and a reused one are checked against
 * the direct draw.
 */
#include "editor/shadow_cache.h"

#include <gtest/gtest.h>

namespace
{
// A null cache draws with DropShadow directly, which gives the reference image. Otherwise the same
// shadow and path go through the cache. Both are drawn under the same scale transform on white.
juce::Image drawShadow (const juce::Path& path, const juce::DropShadow& shadow, float scale, ShadowCache* cache)
{
    juce::Image image (juce::Image::ARGB, 160, 120, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.addTransform (juce::AffineTransform::scale (scale));
    if (cache != nullptr)
        cache->drawForPath (g, shadow, path);
    else
        shadow.drawForPath (g, path);
    return image;
}

// Returns the largest per-pixel difference in red or alpha. The shadows here are black on white,
// so red alone stands for the colour channels. Both images must be the same size.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}
} // namespace

TEST (ShadowCache, DrawsWhatDropShadowDrawsAtEveryPositionAndScale)
{
    juce::Path rounded, chamfered;
    // The half-unit origin puts the edges off the pixel grid.
    rounded.addRoundedRectangle (21.5f, 11.5f, 45.0f, 30.0f, 5.0f);
    // An eight-sided polygon centred at (40, 40), a form other than the rounded rectangle.
    chamfered.addPolygon ({ 40.0f, 40.0f }, 8, 22.0f);
    ShadowCache cache;
    for (const auto* path : { &rounded, &chamfered })
        for (const auto& shadow : { juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 140), 7, { 0, 3 }),
                                    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 64), 3, { 0, 1 }) })
            for (auto scale : { 1.0f, 0.6f, 1.8f })
                for (auto dx : { 0.0f, 0.25f, 13.0f })
                {
                    // Offsets of 0, a quarter unit and 13 units check that a cached shadow lands
                    // in the right place after a move, including a sub-pixel one.
                    auto moved = *path;
                    moved.applyTransform (juce::AffineTransform::translation (dx, 0.0f));
                    const auto expected = drawShadow (moved, shadow, scale, nullptr);
                    // The first draw fills the cache, the second reads it.
                    EXPECT_LE (largestDifference (drawShadow (moved, shadow, scale, &cache), expected), 1) << scale << " " << dx;
                    EXPECT_LE (largestDifference (drawShadow (moved, shadow, scale, &cache), expected), 1) << scale << " " << dx;
                }
}

// The rectangle and the ellipse share exactly the same bounds.
TEST (ShadowCache, ShapesOfTheSameSizeButDifferentFormDoNotShareAnEntry)
{
    juce::Path a, b;
    a.addRectangle (10.0f, 10.0f, 40.0f, 20.0f);
    b.addEllipse (10.0f, 10.0f, 40.0f, 20.0f);
    const juce::DropShadow shadow (juce::Colours::black, 5, { 0, 2 });
    ShadowCache cache;
    // Fills the cache with the rectangle's shadow first, so that a lookup keyed only by size would
    // wrongly hand that shadow to the ellipse.
    drawShadow (a, shadow, 1.0f, &cache);
    EXPECT_LE (largestDifference (drawShadow (b, shadow, 1.0f, &cache), drawShadow (b, shadow, 1.0f, nullptr)), 1);
}
