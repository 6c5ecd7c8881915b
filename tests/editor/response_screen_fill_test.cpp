// The plot's fill laid straight onto pixels against the renderer's own fill
// of the same closed curve, at the scales the editor draws at.

#include "editor_test_support.h"
#include "editor/response_screen_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// The y, in canvas units, where the fill stops. Both the closed reference path and fillBelowCurve
// are given it, and it lies inside the 130-unit-high face.
constexpr float bottom = 120.0f;

// Builds one open polyline of evenly spaced samples from left to right inclusive. For example, 5
// points over 0..100 give x = 0, 25, 50, 75, 100. points must be at least 2, or the step divides
// by zero.
juce::Path curveThrough (const std::function<float (float)>& height, float left, float right, int points)
{
    juce::Path path;
    for (int i = 0; i < points; ++i)
    {
        const float x = left + (right - left) * (float) i / (float) (points - 1);
        const juce::Point<float> p (x, height (x));
        // Only the first point starts a sub-path, so the result is always a single run.
        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    return path;
}

// A face of opaque grey with a vertical band of half-transparent blue, as a
// frame and grid lie under the fill.
juce::Image face (int w, int h)
{
    // Created cleared, so the grey fill is the only thing under the band.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff30343a));
    g.setColour (juce::Colour (0x802050c0));
    // The band starts at w/3 and is w/5 wide. At w = 200 it covers x 66..105, across part of the
    // curve's span.
    g.fillRect (w / 3, 0, w / 5, h);
    return image;
}

} // namespace

TEST (ResponseScreenFill, MatchesTheRenderersFillOfTheClosedCurve)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Both ends have x = 0, so the gradient is purely vertical: alpha 0.35 at y 20, fading to
    // transparent at the bottom.
    const juce::ColourGradient gradient (juce::Colour (0xffff4030).withAlpha (0.35f), 0.0f, 20.0f,
                                         juce::Colour (0xffff4030).withAlpha (0.0f), 0.0f, bottom, false);
    struct Case
    {
        const char* name;
        std::function<float (float)> height;
        int points;
    };
    const Case cases[] = {
        { "flat", [] (float) { return 60.0f; }, 40 },
        { "gentle slope", [] (float x) { return 40.0f + 0.13f * x; }, 50 },
        { "steep drop after a peak",
          [] (float x) { return x < 90.0f ? 50.0f - 30.0f * std::exp (-std::pow ((x - 80.0f) / 6.0f, 2.0f)) : std::min (bottom, 50.0f + 4.0f * (x - 90.0f)); },
          180 },
        { "down to the bottom", [] (float x) { return std::min (bottom, 30.0f + 0.9f * x); }, 90 },
        { "sparse points", [] (float x) { return 70.0f + 25.0f * std::sin (x * 0.05f); }, 9 },
    };
    // Scale 1 and two non-integer scales, one below 1 and one above.
    for (const float scale : { 1.0f, 0.88f, 1.8f })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at scale " + juce::String (scale));
            const auto curve = curveThrough (c.height, 18.0f, 178.5f, c.points);
            // The image is rounded up so the whole 200×130 canvas fits once scaled: 176×115 at
            // 0.88 and 360×234 at 1.8.
            const int w = (int) std::ceil (200.0f * scale), h = (int) std::ceil (130.0f * scale);

            auto expected = face (w, h);
            {
                juce::Graphics g (expected);
                g.addTransform (juce::AffineTransform::scale (scale));
                // The reference closes the curve down to the bottom at its right end (178.5), back
                // along the bottom to its left end (18), and up again. This is the shape
                // fillBelowCurve is expected to match.
                auto closed = curve;
                closed.lineTo (178.5f, bottom);
                closed.lineTo (18.0f, bottom);
                closed.closeSubPath();
                g.setGradientFill (gradient);
                g.fillPath (closed);
            }
            auto laid = face (w, h);
            // true means fillBelowCurve handled the curve itself; a false here would leave nothing
            // drawn to compare.
            ASSERT_TRUE (fillBelowCurve (laid, scale, curve, bottom, gradient));
            // Within a few levels where the curve crosses a pixel: the
            // renderer's coverage there is its own rounding of the area.
            EXPECT_LE (largestStraightDifference (laid, expected), 6);
        }
}

TEST (ResponseScreenFill, LeavesWhatItCannotFillToTheRenderer)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::ColourGradient vertical (juce::Colours::red, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, bottom, false);
    const auto line = curveThrough ([] (float) { return 50.0f; }, 0.0f, 100.0f, 5);

    // x decreases along this path.
    juce::Path backwards;
    backwards.startNewSubPath (100.0f, 50.0f);
    backwards.lineTo (0.0f, 50.0f);
    juce::Path bent;
    bent.startNewSubPath (0.0f, 50.0f);
    // A curved segment, not straight line pieces.
    bent.quadraticTo (50.0f, 20.0f, 100.0f, 50.0f);
    // Lies wholly below the fill's bottom edge.
    juce::Path belowTheBottom = curveThrough ([] (float) { return bottom + 5.0f; }, 0.0f, 100.0f, 3);
    // Two separate sub-paths in one path.
    juce::Path twoRuns = line;
    twoRuns.startNewSubPath (0.0f, 80.0f);
    twoRuns.lineTo (100.0f, 80.0f);

    // Cleared to transparent, so any drawn pixel shows up in the check at the end.
    juce::Image image (juce::Image::ARGB, 120, 130, true);
    for (const auto* path : { &backwards, &bent, &belowTheBottom, &twoRuns })
        EXPECT_FALSE (fillBelowCurve (image, 1.0f, *path, bottom, vertical));
    // A gradient that changes along x rather than y.
    EXPECT_FALSE (fillBelowCurve (image, 1.0f, line, bottom,
                                  juce::ColourGradient (juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue, 100.0f, 0.0f, false)));
    // A radial gradient.
    EXPECT_FALSE (fillBelowCurve (image, 1.0f, line, bottom,
                                  juce::ColourGradient (juce::Colours::red, 50.0f, 50.0f, juce::Colours::blue, 90.0f, 50.0f, true)));
    // A scale that is not a number.
    EXPECT_FALSE (fillBelowCurve (image, std::nanf (""), line, bottom, vertical));

    // Nothing was drawn by any of them.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0u);
}
