/*
 * Tests TracePath, which is given points one by one between begin(tolerance) and finish() and
 * returns a path that keeps fewer of them. pointsOf reads the kept points back, and
 * distanceToPolyline measures how far each given point lies from them. Together these check the
 * tolerance, that both ends are kept, that straight runs collapse, how points that do not step
 * right are kept, and that begin starts a new path.
 */
#include "editor/trace_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
// A named test curve, giving y for sample index i.
struct Shape
{
    const char* name;
    std::function<float (int)> y;
};

// Only start and line-to points are collected; curve segments in the path would not appear.
std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.push_back ({ it.x1, it.y1 });
    return points;
}

// Returns the distance to the nearest segment. A one-point line uses the distance to that point
// instead, and an empty line gives the float maximum.
float distanceToPolyline (juce::Point<float> p, const std::vector<juce::Point<float>>& line)
{
    float best = std::numeric_limits<float>::max();
    for (size_t i = 1; i < line.size(); ++i)
    {
        juce::Point<float> nearest;
        best = std::min (best, juce::Line<float> (line[i - 1], line[i]).getDistanceFromPoint (p, nearest));
    }
    return line.size() == 1 ? p.getDistanceFrom (line[0]) : best;
}
} // namespace

// Every point given stays within the tolerance of the path (a little slack for
// the slope estimate on steep runs), the ends are kept, and runs that are
// straight collapse.
TEST (TracePath, DropsOnlyPointsWithinTheToleranceOfThePath)
{
    const Shape shapes[] = {
        { "flat", [] (int) { return 50.0f; } },
        { "ramp", [] (int i) { return 0.3f * (float) i; } },
        { "sine", [] (int i) { return 60.0f + 45.0f * std::sin ((float) i * 0.065f); } },
        { "steep sine", [] (int i) { return 60.0f + 45.0f * std::sin ((float) i * 0.6f); } },
        { "square", [] (int i) { return (i / 40) % 2 == 0 ? 20.0f : 100.0f; } },
        { "noise", [] (int i) { return (float) ((i * 7919) % 101); } },
    };
    // The tolerance handed to begin, in canvas units.
    const float tolerance = 0.05f;
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        std::vector<juce::Point<float>> given;
        TracePath trace;
        trace.begin (tolerance);
        for (int i = 0; i < 480; ++i)
        {
            // x runs from 16 to 284 over 480 evenly spaced samples: i = 479 gives 16 + 268 = 284.
            given.push_back ({ 16.0f + (float) i * 268.0f / 479.0f, shape.y (i) });
            trace.add (given.back());
        }
        const auto kept = pointsOf (trace.finish());
        ASSERT_GE (kept.size(), 2u);
        EXPECT_EQ (kept.front(), given.front());
        EXPECT_EQ (kept.back(), given.back());
        for (const auto& p : given)
            ASSERT_LE (distanceToPolyline (p, kept), 1.5f * tolerance) << p.toString();
        if (juce::String (shape.name) == "flat" || juce::String (shape.name) == "ramp")
        {
            // Flat and straight-ramp input must reduce to just their two end points.
            EXPECT_EQ (kept.size(), 2u);
        }
        if (juce::String (shape.name) == "sine")
        {
            // The gentle sine must drop at least a quarter of its 480 points.
            EXPECT_LT (kept.size(), 360u);
        }
    }
}

TEST (TracePath, KeepsPointsThatDoNotStepRightAndStartsAfresh)
{
    TracePath trace;
    trace.begin (0.05f);
    // (1,0)→(1,5) keeps the same x, and (3,5)→(2.5,5) steps back left.
    const juce::Point<float> given[] = { { 0, 0 }, { 1, 0 }, { 1, 5 }, { 2, 5 }, { 3, 5 }, { 2.5f, 5 }, { 4, 5 } };
    for (const auto& p : given)
        trace.add (p);
    const auto kept = pointsOf (trace.finish());
    // (2,5) is dropped because it lies on the straight run from (1,5) to (3,5). (1,5) and (2.5,5)
    // are kept because they do not step right, and each starts a fresh run.
    const std::vector<juce::Point<float>> expected { { 0, 0 }, { 1, 0 }, { 1, 5 }, { 3, 5 }, { 2.5f, 5 }, { 4, 5 } };
    EXPECT_EQ (kept, expected);

    // A second path forgets the first.
    trace.begin (0.05f);
    trace.add ({ 10, 10 });
    // After begin again, a single point gives a path of just that point, with nothing left over
    // from the first path.
    EXPECT_EQ (pointsOf (trace.finish()), (std::vector<juce::Point<float>> { { 10, 10 } }));
}
