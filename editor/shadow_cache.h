#pragma once

// Drop shadows of small shapes drawn over and over (button bodies, fader
// caps): the same pixels as juce::DropShadow::drawForPath, but each shape's
// blur is computed once and then only drawn.

#include <juce_graphics/juce_graphics.h>

#include <map>

class ShadowCache
{
public:
    void drawForPath (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path);

private:
    // A shape, its offset and radius, relative to its whole-unit position.
    struct Entry
    {
        juce::Image mask;
        juce::Point<int> topLeft;
    };
    std::map<juce::String, Entry> entries;
    static constexpr size_t maxEntries = 256;
};
