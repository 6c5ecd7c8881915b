/*
 * Keeps two ARGB panel pictures and their weighted mix ready for fast redrawing. update converts
 * each end to an opaque RGB copy only when its serial or size changed, then mixes those copies
 * into one RGB image, except at the very ends, where the mix simply shares an end's pixels. The
 * corners and the last row and column are mixed apart from the ARGB originals with their alpha and
 * kept as small parts. draw copies the opaque mix with those areas clipped out and then lays the
 * parts over them, so update must run before draw shows anything.
 */
#include "editor/panel_mix.h"

#include "editor/image_blend.h"

namespace
{
// Images share pixels after an assignment: one written must have its own.
void ownPixels (juce::Image& image, const juce::Image& other1, const juce::Image& other2)
{
    // When the image shares pixel data with either other image, it is dropped so the next write
    // allocates fresh pixels instead of changing the other image too.
    if (image.isValid() && (image.getPixelData() == other1.getPixelData() || image.getPixelData() == other2.getPixelData()))
        image = {};
}

// In pixels of a panel image: the rounded corners and the last row and
// column, which the panel may cover only in part. Everything else is opaque.
std::vector<juce::Rectangle<int>> translucentAreas (juce::Rectangle<int> image, float scale)
{
    const auto w = image.getWidth(), h = image.getHeight();
    // The corner square grows with the scale and stays within half the image. At scale 2 on an
    // 800x600 image, ceil(28)+2 gives 30: four 30x30 corners, a right column {799, 30, 1, 540} and
    // a bottom row {30, 599, 740, 1}.
    const auto c = std::min ({ (int) std::ceil (14.0f * scale) + 2, w / 2, h / 2 });
    return { { 0, 0, c, c }, { w - c, 0, c, c }, { 0, h - c, c, c }, { w - c, h - c, c, c },
             { w - 1, c, 1, h - 2 * c }, { c, h - 1, w - 2 * c, 1 } };
}
} // namespace

void PanelMix::update (const juce::Image& from, std::uint64_t fromSerial, const juce::Image& to,
                       std::uint64_t toSerial, float weight, float pixelScale)
{
    // Nothing to do when the weight, both serials, the scale and the size all match the last mix.
    if (mixedWeight == weight && mixedFrom == fromSerial && mixedTo == toSerial && scale == pixelScale
        && mixed.getBounds() == from.getBounds())
        return;

    const juce::Image* ends[] = { &from, &to };
    const std::uint64_t serials[] = { fromSerial, toSerial };
    for (int i = 0; i < 2; ++i)
    {
        if (opaqueSerial[i] == serials[i] && opaque[i].getBounds() == ends[i]->getBounds())
            continue;
        // Equal serials mean the same content, so the second end shares the first's converted
        // pixels instead of converting again.
        if (i == 1 && toSerial == fromSerial)
        {
            opaque[1] = opaque[0];
        }
        else
        {
            // The old copy may share pixels with the other end or with an end-weight mix, and
            // writing into it would change those as well.
            ownPixels (opaque[i], opaque[1 - i], mixed);
            crossFadeImages (*ends[i], *ends[i], 0.0f, opaque[i], juce::Image::RGB);
        }
        opaqueSerial[i] = serials[i];
    }

    // At either end the mix is that end itself.
    const auto b = juce::roundToInt (juce::jlimit (0.0f, 1.0f, weight) * 256.0f);
    if (b == 0 || b == 256)
    {
        mixed = opaque[b == 0 ? 0 : 1];
    }
    else
    {
        ownPixels (mixed, opaque[0], opaque[1]);
        crossFadeImages (opaque[0], opaque[1], weight, mixed, juce::Image::RGB);
    }
    translucentParts.clear();
    // Parts come from the ARGB originals, not the opaque copies, so they keep their alpha; a
    // corner that would be empty on a tiny image is skipped.
    for (const auto area : translucentAreas (from.getBounds(), pixelScale))
    {
        if (area.isEmpty())
            continue;
        juce::Image part;
        crossFadeImages (from.getClippedImage (area), to.getClippedImage (area), weight, part);
        translucentParts.push_back ({ area, part });
    }
    scale = pixelScale;
    mixedWeight = weight;
    mixedFrom = fromSerial;
    mixedTo = toSerial;
}

void PanelMix::draw (juce::Graphics& g) const
{
    if (mixed.isNull())
        return;
    {
        juce::Graphics::ScopedSaveState saved (g);
        // Drawing at 1/scale maps one image pixel onto one device pixel when the context's scale
        // matches the scale the pictures were rendered at.
        g.addTransform (juce::AffineTransform::scale (1.0f / scale));
        // The clip is excluded in image pixels, as it follows the transform, so the opaque copy
        // never paints over the translucent areas.
        for (const auto& part : translucentParts)
            g.excludeClipRegion (part.area);
        g.drawImageAt (mixed, 0, 0);
    }
    // Each part gets its own saved state, since the clip exclusions above are gone after the first
    // scope.
    for (const auto& part : translucentParts)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::scale (1.0f / scale));
        g.drawImageAt (part.image, part.area.getX(), part.area.getY());
    }
}

void PanelMix::clear()
{
    *this = {};
}
