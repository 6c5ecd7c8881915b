#include "editor/screen_layers.h"

#include "editor/paint_utilities.h"

#include <algorithm>
#include <cmath>

bool ScreenLayers::Setting::operator== (const Setting& other) const noexcept
{
    return width == other.width && height == other.height && scale == other.scale && columns == other.columns
           && rows == other.rows && theme.colours == other.theme.colours && theme.styles == other.theme.styles;
}

std::optional<ScreenLayers::Setting> ScreenLayers::settingFor (const juce::Graphics& g, float width, float height,
                                                               const ModelTheme& theme, int columns, int rows)
{
    // Drawn at the display's pixel density, so compositing does not blur it.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! std::isfinite (scale) || ! (std::ceil (width * scale) >= 1.0f) || ! (std::ceil (height * scale) >= 1.0f))
        return std::nullopt;
    return Setting { width, height, scale, columns, rows, theme };
}

void ScreenLayers::clearFor (Layer& layer, const Setting& setting)
{
    const int pixelsWide = (int) std::ceil (setting.width * setting.scale);
    const int pixelsHigh = (int) std::ceil (setting.height * setting.scale);
    if (layer.image.getWidth() == pixelsWide && layer.image.getHeight() == pixelsHigh)
        layer.image.clear (layer.image.getBounds());
    else
        layer.image = juce::Image (juce::Image::ARGB, pixelsWide, pixelsHigh, true);
    layer.setting = setting;
    layer.scale = setting.scale;
}

void ScreenLayers::blit (juce::Graphics& g, const Layer& layer)
{
    if (layer.image.isNull())
        return;
    // Low quality lets the renderer blit the image at the nearest whole pixel
    // instead of resampling it where the canvas puts the screen between pixels.
    // Images take the opacity of the current colour: the glass laid after a
    // faint trace would come out faint too.
    juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (layer.image, juce::AffineTransform::scale (1.0f / layer.scale));
}

void ScreenLayers::drawBareFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                                  int rows)
{
    drawScreenFrame (g, { 0.0f, 0.0f, width, height }, theme, columns, rows);
}

void ScreenLayers::drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                              int rows)
{
    drawLayer (g, frame, width, height, theme, columns, rows,
               [&] (juce::Graphics& ig) { drawBareFrame (ig, width, height, theme, columns, rows); });
}

bool ScreenLayers::updateGlass (const juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    const auto before = glass.setting;
    const bool drawn = updateLayer (g, glass, width, height, theme, 0, 0, [&] (juce::Graphics& ig) {
        drawScreenGlass (ig, { 0.0f, 0.0f, width, height }, theme);
    });
    if (! (glass.setting == before))
        glazedColours.clear();
    return drawn;
}

void ScreenLayers::drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    if (updateGlass (g, width, height, theme))
        blit (g, glass);
}

void ScreenLayers::drawGlazedFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme,
                                    int columns, int rows)
{
    if (! updateGlass (g, width, height, theme))
        return;
    drawLayer (g, glazedFrame, width, height, theme, columns, rows, [&] (juce::Graphics& ig) {
        drawBareFrame (ig, width, height, theme, columns, rows);
        drawScreenGlass (ig, { 0.0f, 0.0f, width, height }, theme);
    });
}

juce::FillType ScreenLayers::glazed (juce::Colour c)
{
    const auto opaque = c.withAlpha ((juce::uint8) 255);
    auto found = std::find_if (glazedColours.begin(), glazedColours.end(),
                               [opaque] (const GlazedColour& e) { return e.colour == opaque; });
    if (found == glazedColours.end())
    {
        if (glass.image.isNull())
            return juce::FillType (c);
        juce::Image image (juce::Image::RGB, glass.image.getWidth(), glass.image.getHeight(), false);
        {
            juce::Graphics ig (image);
            ig.fillAll (opaque);
            ig.drawImageAt (glass.image, 0, 0);
        }
        glazedColours.push_back ({ opaque, image });
        found = std::prev (glazedColours.end());
    }
    juce::FillType fill (found->image, juce::AffineTransform::scale (1.0f / glass.scale));
    fill.setOpacity (c.getFloatAlpha());
    return fill;
}

ScreenLayers::PictureUse ScreenLayers::preparePicture (const juce::Graphics& g, float width, float height,
                                                       const ModelTheme& theme, const PaintInputs& inputs)
{
    const auto setting = settingFor (g, width, height, theme, 0, 0);
    if (! setting)
        return PictureUse::paintDirectly;

    if (picture.kept && picture.setting == *setting && picture.inputs == inputs)
        return PictureUse::kept;

    // A picture is kept only once its inputs have held for one paint: while
    // they change every paint, drawing them into an image would only add a copy.
    const bool steady = picture.lastSetting == *setting && picture.lastInputs == inputs;
    picture.lastSetting = *setting;
    picture.lastInputs = inputs;
    if (! steady)
        return PictureUse::paintDirectly;

    clearFor (picture, *setting);
    picture.inputs = inputs;
    picture.kept = true;
    return PictureUse::drawAndKeep;
}

void ScreenLayers::strokeGlazed (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type,
                                 juce::Colour c)
{
    const auto fill = glazed (c);
    if (! fill.isTiledImage())
    {
        g.setColour (c);
        g.strokePath (path, type);
        return;
    }
    // Filling the outline with the image would tile it, a division per pixel;
    // through a clip it is a plain copy.
    juce::Path outline;
    type.createStrokedPath (outline, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (outline);
    g.setOpacity (c.getFloatAlpha());
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (fill.image, fill.transform);
}
