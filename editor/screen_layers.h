#pragma once

// The parts of a display screen that change only with its size, skin and
// display scale: the bezel, face and graticule beneath the traces and the
// glass above them. Drawing them takes longer than everything a paint draws
// from the live feed, so they are drawn once into images and composited until
// one of those inputs changes (every tick of a skin cross-fade, otherwise
// rarely). Message thread only.

#include "editor/model_theme.h"

#include <juce_graphics/juce_graphics.h>

class ScreenLayers
{
public:
    // drawScreenFrame of (0, 0, width, height).
    void drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns, int rows);
    // drawScreenGlass of (0, 0, width, height).
    void drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme);

private:
    struct Layer
    {
        juce::Image image;
        float width = -1.0f, height = -1.0f, scale = 0.0f;
        int columns = 0, rows = 0;
        ModelTheme theme;
    };

    template <typename Draw>
    static void drawLayer (juce::Graphics& g, Layer& layer, float width, float height, const ModelTheme& theme,
                           int columns, int rows, Draw&& draw);

    Layer frame, glass;
};
