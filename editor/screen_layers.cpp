/*
 * Supplies ScreenLayers' out-of-line parts. settingFor and sizeFor/clearFor decide when an image
 * is stale and how many device pixels it spans. putFrame, putGlass and putStamp compose the
 * picture: the frame copied row by row, then glass and kept stamps laid over with blendRowOver,
 * the renderer's own premultiplied blend. followFade holds or drops the skin cross-fade, and
 * mixImages mixes a faded layer's two ends at its weight. drawFrame and drawGlass composite a
 * mixed layer during a fade and a prepared one otherwise.
 */
#include "editor/screen_layers.h"

#include "editor/image_blend.h"
#include "editor/paint_utilities.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// The renderer's own blend of premultiplied pixels over others, bit for bit:
// per channel under x (256 - top alpha) / 256 plus top, saturated.
void blendRowOver (juce::PixelARGB* under, const juce::PixelARGB* top, int count) noexcept
{
    int x = 0;
#if defined(__SSE2__) && JUCE_LITTLE_ENDIAN
    // Four pixels per step on little-endian SSE2 builds, where a pixel's alpha is the top byte of
    // its 32-bit lane.
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi32 (256);
    for (; x + 4 <= count; x += 4)
    {
        const auto t = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (top + x));
        const auto u = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (under + x));
        // 256 minus the top pixel's alpha: alpha 255 keeps 1/256 of the pixel beneath, alpha 0
        // keeps all of it.
        auto keep = _mm_sub_epi32 (full, _mm_srli_epi32 (t, 24));
        // Puts the factor in both 16-bit halves, so unpacking it alongside the widened pixels
        // gives one copy per channel.
        keep = _mm_or_si128 (keep, _mm_slli_epi32 (keep, 16));
        // Sixteen bits a channel: a byte times at most 256 fits.
        const auto low = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (u, zero), _mm_unpacklo_epi32 (keep, keep)), 8);
        const auto high = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (u, zero), _mm_unpackhi_epi32 (keep, keep)), 8);
        // Under 200, top alpha 128, top channel 100: 200 × 128 >> 8 = 100, plus 100 gives 200;
        // adds_epu8 saturates at 255.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (under + x), _mm_adds_epu8 (t, _mm_packus_epi16 (low, high)));
    }
#endif
    // Remaining pixels, or every pixel without SSE2, through the renderer's scalar blend.
    for (; x < count; ++x)
        under[x].blend (top[x]);
}
} // namespace

bool ScreenLayers::Setting::operator== (const Setting& other) const noexcept
{
    // From the theme only colours and styles are compared, so nothing else in it makes an image
    // stale.
    return width == other.width && height == other.height && scale == other.scale && columns == other.columns
           && rows == other.rows && theme.colours == other.theme.colours && theme.styles == other.theme.styles;
}

std::optional<ScreenLayers::Setting> ScreenLayers::settingFor (const juce::Graphics& g, float width, float height,
                                                               const ModelTheme& theme, int columns, int rows)
{
    // Drawn at the display's pixel density, so compositing does not blur it.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Written as !(x >= 1) so NaN fails too; a size under one device pixel yields nothing to draw,
    // while width 0.3 at scale 2 (ceil 0.6 = 1) passes.
    if (! std::isfinite (scale) || ! (std::ceil (width * scale) >= 1.0f) || ! (std::ceil (height * scale) >= 1.0f))
        return std::nullopt;
    return Setting { width, height, scale, columns, rows, theme };
}

void ScreenLayers::clearFor (Layer& layer, const Setting& setting)
{
    sizeFor (layer, setting);
    layer.image.clear (layer.image.getBounds());
}

void ScreenLayers::sizeFor (Layer& layer, const Setting& setting)
{
    // Rounds up so the edge pixel is covered: 100.5 units at scale 1.5 is 150.75, so 151 pixels.
    const int pixelsWide = (int) std::ceil (setting.width * setting.scale);
    const int pixelsHigh = (int) std::ceil (setting.height * setting.scale);
    // A same-size image is reused with its old pixels, which clearFor clears and putFrame
    // overwrites.
    if (layer.image.getWidth() != pixelsWide || layer.image.getHeight() != pixelsHigh)
        layer.image = juce::Image (juce::Image::ARGB, pixelsWide, pixelsHigh, false);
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
    // The image holds device pixels, so 1/scale maps it back onto g's units.
    g.drawImageTransformed (layer.image, juce::AffineTransform::scale (1.0f / layer.scale));
}

void ScreenLayers::drawBareFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                                  int rows)
{
    drawScreenFrame (g, { 0.0f, 0.0f, width, height }, theme, columns, rows);
}

void ScreenLayers::drawBareGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    drawScreenGlass (g, { 0.0f, 0.0f, width, height }, theme);
}

void ScreenLayers::putFrame (const Layer* frameLayer)
{
    auto& image = picture.image;
    juce::Image::BitmapData dst (image, juce::Image::BitmapData::writeOnly);
    // Rows are copied through line pointers because a line's stride may exceed its width.
    const auto rowBytes = (size_t) image.getWidth() * sizeof (std::uint32_t);
    // With no frame of the picture's size the picture is zeroed, so no pixels from an earlier
    // paint survive.
    if (frameLayer == nullptr || frameLayer->image.getBounds() != image.getBounds())
    {
        for (int y = 0; y < image.getHeight(); ++y)
            std::memset (dst.getLinePointer (y), 0, rowBytes);
        return;
    }
    const juce::Image::BitmapData src (frameLayer->image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), rowBytes);
}

void ScreenLayers::putGlass (const Layer* glassLayer)
{
    auto& image = picture.image;
    // A glass of another size is left out rather than blended misaligned.
    if (glassLayer == nullptr || glassLayer->image.getBounds() != image.getBounds())
        return;
    juce::Image::BitmapData dst (image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData src (glassLayer->image, juce::Image::BitmapData::readOnly);

    const int w = image.getWidth();
    for (int y = 0; y < image.getHeight(); ++y)
        blendRowOver (reinterpret_cast<juce::PixelARGB*> (dst.getLinePointer (y)),
                      reinterpret_cast<const juce::PixelARGB*> (src.getLinePointer (y)), w);
}

void ScreenLayers::clearStamp (Stamp& stamp, juce::Rectangle<int> pixels)
{
    stamp.kept = false;
    stamp.pixels = pixels;
    // Reallocates, already cleared, only when the size changes; a same-size stamp is zeroed in
    // place.
    if (stamp.image.getBounds() != pixels.withZeroOrigin())
    {
        stamp.image = juce::Image (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true);
        return;
    }
    juce::Image::BitmapData data (stamp.image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < pixels.getHeight(); ++y)
        std::memset (data.getLinePointer (y), 0, (size_t) pixels.getWidth() * sizeof (juce::PixelARGB));
}

void ScreenLayers::putStamp (const Stamp& stamp)
{
    const auto& at = stamp.pixels;
    // Addresses only the stamp's rectangle, which drawKept has clipped to the picture's bounds.
    juce::Image::BitmapData dst (picture.image, at.getX(), at.getY(), at.getWidth(), at.getHeight(),
                                 juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData src (stamp.image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < stamp.pixels.getHeight(); ++y)
        blendRowOver (reinterpret_cast<juce::PixelARGB*> (dst.getLinePointer (y)),
                      reinterpret_cast<const juce::PixelARGB*> (src.getLinePointer (y)), stamp.pixels.getWidth());
}

void ScreenLayers::followFade (bool fading, const ModelTheme& from, const ModelTheme& to, float weight)
{
    if (fading)
    {
        // Refreshed every paint during a fade; the kept frame and glass layers stay, for use once
        // it ends.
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
    // Called only from mixedLayer while a fade is set; the mix takes end 0's setting and scale, so
    // blit scales it correctly.
    crossFadeImages (layer.ends[0].image, layer.ends[1].image, fade->weight, layer.mixed.image);
    layer.mixed.setting = layer.ends[0].setting;
    layer.mixed.scale = layer.ends[0].scale;
}

void ScreenLayers::drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                              int rows)
{
    const auto draw = [&] (juce::Graphics& ig, const ModelTheme& skin) { drawBareFrame (ig, width, height, skin, columns, rows); };
    if (fade)
    {
        // No usable size leaves the frame undrawn for this paint.
        if (const auto* mixed = mixedLayer (g, fadingFrame, width, height, columns, rows, draw))
            blit (g, *mixed);
        return;
    }
    // Unlike drawScreen, no markings are drawn into this frame layer.
    drawLayer (g, frame, width, height, theme, columns, rows, [&] (juce::Graphics& ig) { draw (ig, theme); });
}

void ScreenLayers::drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme)
{
    const auto draw = [&] (juce::Graphics& ig, const ModelTheme& skin) { drawBareGlass (ig, width, height, skin); };
    if (fade)
    {
        if (const auto* mixed = mixedLayer (g, fadingGlass, width, height, 0, 0, draw))
            blit (g, *mixed);
        return;
    }
    drawLayer (g, glass, width, height, theme, 0, 0, [&] (juce::Graphics& ig) { draw (ig, theme); });
}
