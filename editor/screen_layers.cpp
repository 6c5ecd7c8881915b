#include "editor/screen_layers.h"

#include "editor/paint_utilities.h"

#include <cmath>

namespace
{
bool sameTheme (const ModelTheme& a, const ModelTheme& b) noexcept
{
    return a.colours == b.colours && a.styles == b.styles;
}
} // namespace

template <typename Draw>
void ScreenLayers::drawLayer (juce::Graphics& g, Layer& layer, float width, float height, const ModelTheme& theme,
                              int columns, int rows, Draw&& draw)
{
    // Drawn at the display's pixel density, so compositing does not blur it.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pixelsWide = (int) std::ceil (width * scale);
    const int pixelsHigh = (int) std::ceil (height * scale);
    if (pixelsWide <= 0 || pixelsHigh <= 0 || ! std::isfinite (scale))
        return;

    if (layer.image.isNull() || layer.width != width || layer.height != height || layer.scale != scale
        || layer.columns != columns || layer.rows != rows || ! sameTheme (layer.theme, theme))
    {
        layer.image = juce::Image (juce::Image::ARGB, pixelsWide, pixelsHigh, true);
        juce::Graphics ig (layer.image);
        ig.addTransform (juce::AffineTransform::scale (scale));
        draw (ig);
        layer.width = width;
        layer.height = height;
        layer.scale = scale;
        layer.columns = columns;
        layer.rows = rows;
        layer.theme = theme;
    }
    // Low quality lets the renderer blit the image at the nearest whole pixel
    // instead of resampling it where the canvas puts the screen between pixels.
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (layer.image, juce::AffineTransform::scale (1.0f / scale));
}

void ScreenLayers::drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                              int rows)
{
    drawLayer (g, frame, width, height, theme, columns, rows, [&] (juce::Graphics& ig) {
        drawScreenFrame (ig, { 0.0f, 0.0f, width, height }, theme, columns, rows);
    });
}

void ScreenLayers::drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    drawLayer (g, glass, width, height, theme, 0, 0, [&] (juce::Graphics& ig) {
        drawScreenGlass (ig, { 0.0f, 0.0f, width, height }, theme);
    });
}
