#include "editor/screen_layers.h"

#include "editor/image_blend.h"
#include "editor/paint_utilities.h"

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

void ScreenLayers::followFade (bool fading, const ModelTheme& from, const ModelTheme& to, float weight)
{
    if (fading)
    {
        fade = Fade { from, to, weight };
        return;
    }
    // Between fades the end images are only memory.
    if (! fade)
        return;
    fade.reset();
    fadingFrame = {};
    fadingGlass = {};
}

void ScreenLayers::mixImages (MixedLayer& layer) const
{
    crossFadeImages (layer.ends[0].image, layer.ends[1].image, fade->weight, layer.mixed.image);
    layer.mixed.setting = layer.ends[0].setting;
    layer.mixed.scale = layer.ends[0].scale;
}

void ScreenLayers::drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                              int rows)
{
    if (fade)
    {
        drawMixed (g, fadingFrame, width, height, columns, rows, [&] (juce::Graphics& ig, const ModelTheme& skin) {
            drawBareFrame (ig, width, height, skin, columns, rows);
        });
        return;
    }
    drawLayer (g, frame, width, height, theme, columns, rows,
               [&] (juce::Graphics& ig) { drawBareFrame (ig, width, height, theme, columns, rows); });
}

void ScreenLayers::drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    if (fade)
    {
        drawMixed (g, fadingGlass, width, height, 0, 0, [&] (juce::Graphics& ig, const ModelTheme& skin) {
            drawScreenGlass (ig, { 0.0f, 0.0f, width, height }, skin);
        });
        return;
    }
    drawLayer (g, glass, width, height, theme, 0, 0, [&] (juce::Graphics& ig) {
        drawScreenGlass (ig, { 0.0f, 0.0f, width, height }, theme);
    });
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
