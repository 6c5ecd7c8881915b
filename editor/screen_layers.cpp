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
        drawScreenGlassOf (ig, width, height, theme);
    });
    if (! (glass.setting == before))
    {
        glazedColours.clear();
        glazedGradients.clear();
    }
    return drawn;
}

void ScreenLayers::drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    if (updateGlass (g, width, height, theme))
        blit (g, glass);
}

void ScreenLayers::drawScreenGlassOf (juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    drawScreenGlass (g, { 0.0f, 0.0f, width, height }, theme);
}

void ScreenLayers::drawGlazedFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme,
                                    int columns, int rows)
{
    drawGlazedFrame (g, width, height, theme, columns, rows, [] (juce::Graphics&) {});
}

// Over a layer holding only the image, the glass (colour G, alpha a, both
// premultiplied) gives G + (1 - a) d over every pixel d of alpha e; laid over
// what lies beneath as the glass already covers it, that comes out the same
// once the mark is (1 - a) d + e G with its own alpha e.
void ScreenLayers::glaze (juce::Image& image, juce::Rectangle<int> pixels, juce::Point<int> origin) const
{
    const juce::Image::BitmapData glassPixels (glass.image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData imagePixels (image, pixels.getX(), pixels.getY(), pixels.getWidth(), pixels.getHeight(),
                                               juce::Image::BitmapData::readWrite);
    const auto blend = [] (int d, int e, int a, int glassChannel) {
        return (juce::uint8) std::min (255, (d * (255 - a) + e * glassChannel + 127) / 255);
    };
    for (int y = 0; y < pixels.getHeight(); ++y)
        for (int x = 0; x < pixels.getWidth(); ++x)
        {
            auto* d = reinterpret_cast<juce::PixelARGB*> (imagePixels.getPixelPointer (x, y));
            const int e = d->getAlpha();
            if (e == 0)
                continue;
            const auto* gp = reinterpret_cast<const juce::PixelARGB*> (
                glassPixels.getPixelPointer (origin.x + pixels.getX() + x, origin.y + pixels.getY() + y));
            const int a = gp->getAlpha();
            d->setARGB ((juce::uint8) e, blend (d->getRed(), e, a, gp->getRed()), blend (d->getGreen(), e, a, gp->getGreen()),
                        blend (d->getBlue(), e, a, gp->getBlue()));
        }
}

void ScreenLayers::fillWithImage (juce::Graphics& g, const juce::Path& path, const juce::Image& image,
                                  float opacity) const
{
    // Filling the path with the image would tile it, a division per pixel;
    // through a clip it is a plain copy.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (path);
    g.setOpacity (opacity);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / glass.scale));
}

const juce::Image& ScreenLayers::glazedColour (juce::Colour c)
{
    const auto opaque = c.withAlpha ((juce::uint8) 255);
    auto found = std::find_if (glazedColours.begin(), glazedColours.end(),
                               [opaque] (const Glazed& e) { return e.colour == opaque; });
    if (found == glazedColours.end())
    {
        juce::Image image (juce::Image::RGB, glass.image.getWidth(), glass.image.getHeight(), false);
        {
            juce::Graphics ig (image);
            ig.fillAll (opaque);
            ig.drawImageAt (glass.image, 0, 0);
        }
        glazedColours.push_back ({ opaque, 0.0f, 0.0f, image });
        found = std::prev (glazedColours.end());
    }
    return found->image;
}

void ScreenLayers::fillGlazed (juce::Graphics& g, const juce::Path& path, juce::Colour c)
{
    if (glass.image.isNull())
        return;
    fillWithImage (g, path, glazedColour (c), c.getFloatAlpha());
}

void ScreenLayers::strokeGlazed (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type,
                                 juce::Colour c)
{
    juce::Path outline;
    type.createStrokedPath (outline, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    fillGlazed (g, outline, c);
}

void ScreenLayers::fillGlazedGradient (juce::Graphics& g, const juce::Path& path, juce::Colour c, float top,
                                       float bottom)
{
    if (glass.image.isNull())
        return;
    auto found = std::find_if (glazedGradients.begin(), glazedGradients.end(), [&] (const Glazed& e) {
        return e.colour == c && e.top == top && e.bottom == bottom;
    });
    if (found == glazedGradients.end())
    {
        juce::Image image (juce::Image::ARGB, glass.image.getWidth(), glass.image.getHeight(), true);
        {
            juce::Graphics ig (image);
            ig.addTransform (juce::AffineTransform::scale (glass.scale));
            ig.setGradientFill (juce::ColourGradient (c, 0.0f, top, c.withAlpha (0.0f), 0.0f, bottom, false));
            ig.fillAll();
        }
        glaze (image, image.getBounds(), {});
        glazedGradients.push_back ({ c, top, bottom, image });
        found = std::prev (glazedGradients.end());
    }
    fillWithImage (g, path, found->image, 1.0f);
}

juce::Rectangle<int> ScreenLayers::prepareMarks (juce::Rectangle<float> area)
{
    if (glass.image.isNull())
        return {};
    const auto pixels = (area * glass.scale).getSmallestIntegerContainer().getIntersection (glass.image.getBounds());
    if (pixels.isEmpty())
        return {};
    if (marks.getWidth() < pixels.getWidth() || marks.getHeight() < pixels.getHeight())
        marks = juce::Image (juce::Image::ARGB, std::max (marks.getWidth(), pixels.getWidth()),
                             std::max (marks.getHeight(), pixels.getHeight()), false);
    marks.clear ({ pixels.getWidth(), pixels.getHeight() });
    return pixels;
}

void ScreenLayers::glazeAndDrawMarks (juce::Graphics& g, juce::Rectangle<int> pixels)
{
    glaze (marks, { pixels.getWidth(), pixels.getHeight() }, pixels.getPosition());
    juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (marks.getClippedImage ({ pixels.getWidth(), pixels.getHeight() }),
                            juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY())
                                .scaled (1.0f / glass.scale));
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

