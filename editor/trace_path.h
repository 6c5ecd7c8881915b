#pragma once

// A polyline through points given left to right, for the displays' curves
// and traces. Points that sit on the line between their neighbours, to within
// a tolerance far below a pixel, are left out: every stroke of the glow and
// every fill costs per segment, and a smooth curve sampled at a few points per
// pixel is mostly straight runs.

#include <juce_graphics/juce_graphics.h>

class TracePath
{
public:
    // Starts a new path, keeping the storage of the last one. No dropped point
    // lies further than about `tolerance` from the path.
    void begin (float tolerance) noexcept;
    void add (juce::Point<float> p);
    // The path, with the last point added.
    const juce::Path& finish();

    // The tolerance, in the units the painter draws in, for `pixels` of the
    // device that g draws on.
    static float toleranceFor (const juce::Graphics& g, float pixels) noexcept;

private:
    void startRunFrom (juce::Point<float> p) noexcept;
    void narrowTo (juce::Point<float> p) noexcept;

    juce::Path path;
    float tolerance = 0.0f;
    juce::Point<float> anchor, last;
    // Slopes from the anchor that pass near every point of the current run.
    float lowestSlope = 0.0f, highestSlope = 0.0f;
    bool started = false, pending = false;
};
