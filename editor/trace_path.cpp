#include "editor/trace_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

void TracePath::begin (float newTolerance) noexcept
{
    path.clear();
    tolerance = std::isfinite (newTolerance) ? std::max (newTolerance, 0.0f) : 0.0f;
    started = pending = false;
}

// A line from the anchor passes within the tolerance of p when its slope lies
// in this range; the vertical margin is widened by the slope so that steep
// runs are held to about the same distance across the line as flat ones.
void TracePath::narrowTo (juce::Point<float> p) noexcept
{
    const float dx = p.x - anchor.x;
    const float slope = (p.y - anchor.y) / dx;
    const float margin = tolerance * std::sqrt (1.0f + slope * slope) / dx;
    lowestSlope = std::max (lowestSlope, slope - margin);
    highestSlope = std::min (highestSlope, slope + margin);
}

void TracePath::startRunFrom (juce::Point<float> p) noexcept
{
    lowestSlope = -std::numeric_limits<float>::infinity();
    highestSlope = std::numeric_limits<float>::infinity();
    narrowTo (p);
    last = p;
    pending = true;
}

void TracePath::add (juce::Point<float> p)
{
    if (! started)
    {
        path.startNewSubPath (p);
        anchor = p;
        started = true;
        pending = false;
        return;
    }

    const float dx = p.x - anchor.x;
    // Anything but a step to the right (or not a number) is kept as it is.
    if (! (p.x > (pending ? last.x : anchor.x)) || ! std::isfinite (p.y) || ! std::isfinite (dx))
    {
        if (pending)
            path.lineTo (last);
        path.lineTo (p);
        anchor = p;
        pending = false;
        return;
    }

    if (! pending)
    {
        startRunFrom (p);
        return;
    }

    const float slope = (p.y - anchor.y) / dx;
    if (slope >= lowestSlope && slope <= highestSlope)
    {
        narrowTo (p);
        last = p;
        return;
    }

    path.lineTo (last);
    anchor = last;
    startRunFrom (p);
}

const juce::Path& TracePath::finish()
{
    if (pending)
        path.lineTo (last);
    pending = false;
    return path;
}

float TracePath::toleranceFor (const juce::Graphics& g, float pixels) noexcept
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    return scale > 0.0f && std::isfinite (scale) ? pixels / scale : pixels;
}
