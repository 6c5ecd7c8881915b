/*
 * Provides shared painting helpers for the editor: fonts built from the chosen typefaces, a seeded
 * noise texture, panel and screen outlines and layers driven by a ModelTheme's colours and style
 * switches, and small decorations. No helper keeps state between calls. Each one draws straight
 * into the Graphics it is given and leaves that context's colour, fill and font changed, so
 * callers set their own again afterwards. drawScreenFrame and drawScreenGlass use the same 7 px
 * inset and the same corner choice, so the glass lines up over the frame's face.
 */
#include "editor/paint_utilities.h"

#include "editor/typeface_choice.h"

#include <cmath>
#include <cstdint>

juce::Font monoFont (float height)
{
    const auto& face = monoTypeface();
    return juce::Font (face.family, face.style, height);
}

juce::Font labelFont (float height, float kerning)
{
    const auto& face = labelTypeface();
    // The kerning factor scales with height; 0.2 at 10 px adds about 2 px between letters.
    return juce::Font (face.family, face.style, height).withExtraKerningFactor (kerning);
}

juce::Font titleFont (float height, float kerning)
{
    const auto& face = titleTypeface();
    return juce::Font (face.family, face.style, height).withExtraKerningFactor (kerning);
}

namespace
{
// 48-bit linear congruential generator giving uniform floats in [0, 1).
struct NoiseGenerator
{
    // Only the low 48 bits are used, and the seed is the starting state.
    std::uint64_t state;

    float next() noexcept
    {
        // Computes state = (state x a + c) mod 2^48. The 64-bit product may wrap, but wrapping mod
        // 2^64 leaves the low 48 bits correct.
        state = (state * 25214903917ull + 11ull) & ((std::uint64_t (1) << 48) - 1);
        // Takes the top 32 of the 48 bits and scales them by 2^-32.
        const auto u = (float) (std::uint32_t) (state >> 16) * (1.0f / 4294967296.0f);
        // Converting a large 32-bit value to float can round up to 2^32, which would give exactly
        // 1.0; this clamp keeps the range half-open.
        return std::min (u, 0.9999999f);
    }
};

std::uint64_t noiseSeed (int type) noexcept
{
    // Each texture type gets a fixed seed, so the same size and type always yield the same image;
    // every type other than 0 and 1 shares one seed.
    return type == 0 ? 4012u : type == 1 ? 4072u : 3162u;
}

juce::Rectangle<float> reducedClamped (juce::Rectangle<float> r, float dx, float dy) noexcept
{
    // Insets by dx on the left and right and by dy on the top and bottom, clamping sizes at zero;
    // a 10 x 20 rectangle with dx = dy = 7 becomes 0 x 6 at (x + 7, y + 7).
    return { r.getX() + dx, r.getY() + dy,
             std::max (r.getWidth() - 2.0f * dx, 0.0f), std::max (r.getHeight() - 2.0f * dy, 0.0f) };
}

void fillEllipse (juce::Graphics& g, float x, float y, float w, float h) { g.fillEllipse (x, y, w, h); }
} // namespace

juce::Image makeNoiseTexture (int size, int type)
{
    // Starts as a cleared ARGB image, so every pixel begins fully transparent.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    NoiseGenerator noise { noiseSeed (type) };

    for (int y = 0; y < size; ++y)
    {
        // e is reseeded at the start of each row, so the type 1 smoothing never carries from one
        // row into the next.
        auto e = noise.next();
        for (int x = 0; x < size; ++x)
        {
            const auto h = noise.next();
            int grey = 0;
            int alpha = 0;
            if (type == 1)
            {
                // Type 1 keeps a running average that takes 3.5% of each new sample, which gives
                // slow horizontal streaks. Each pixel is white or black by which side of 0.5 it
                // falls on, and more opaque the further from 0.5, up to an alpha of 46.
                e = 0.035f * h + 0.965f * e;
                grey = e > 0.5f ? 255 : 0;
                alpha = (int) (std::abs (e - 0.5f) * 92.0f);
            }
            else if (type == 0)
            {
                // Type 0 uses a hashed value that is constant over each 2 x 2 pixel block, mixed
                // 65/35 with per-pixel noise; v stays within 0..1, so alpha peaks at 87.
                const auto m = (std::uint32_t) (y / 2) * 197u + (std::uint32_t) (x / 2) * 131u;
                const auto v = (float) ((m ^ (m >> 5)) % 256u) / 255.0f * 0.65f + 0.35f * h;
                grey = v > 0.52f ? 240 : 8;
                alpha = (int) (std::abs (v - 0.5f) * 175.0f);
            }
            else
            {
                // Any other type is plain per-pixel noise with alpha up to 57.
                grey = h > 0.48f ? 230 : 12;
                alpha = (int) (std::abs (h - 0.5f) * 115.0f);
            }
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) grey, (juce::uint8) grey, (juce::uint8) grey,
                                                       (juce::uint8) alpha));
        }
    }
    return image;
}

// With chamfered set, each corner is cut at 45 degrees by cut along both edges, giving an octagon;
// otherwise the outline is a rounded rectangle with radius corner. The octagon stays simple only
// while each side is at least 2 x cut long; beyond that its edges cross.
juce::Path makeChamferedOutline (juce::Rectangle<float> area, float cut, bool chamfered, float corner)
{
    juce::Path p;
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (chamfered)
    {
        p.startNewSubPath (x + cut, y);
        p.lineTo (x + w - cut, y);
        p.lineTo (x + w, y + cut);
        p.lineTo (x + w, y + h - cut);
        p.lineTo (x + w - cut, y + h);
        p.lineTo (x + cut, y + h);
        p.lineTo (x, y + h - cut);
        p.lineTo (x, y + cut);
        p.closeSubPath();
    }
    else
    {
        p.addRoundedRectangle (x, y, w, h, corner);
    }
    return p;
}

juce::Path makePanelOutline (juce::Rectangle<float> area, const ModelTheme& theme)
{
    // The chamfer cut is fixed at 10 px. Style 3 above 0.5 selects the chamfer, and style 4 above
    // 0.5 selects 16 px rounding in place of 8 px.
    return makeChamferedOutline (area, 10.0f, theme.style (3) > 0.5f, theme.style (4) > 0.5f ? 16.0f : 8.0f);
}

// Draws three dots of diameter d, gap apart, starting at origin. With withPlate set, a dark pill
// padded 5 px at the ends and 3.5 px above and below sits behind them; d = 10 with gap = 4 gives a
// plate 48 px wide. a replaces the alpha of every colour drawn, so it fades the whole swatch.
void drawThemeSwatch (juce::Graphics& g, juce::Point<float> origin, float d, float gap,
                      juce::Colour c0, juce::Colour c1, juce::Colour c2, float a, bool withPlate)
{
    const auto ox = origin.x, oy = origin.y;
    if (withPlate)
    {
        const juce::Rectangle<float> backing (ox - 5.0f, oy - 3.5f, 3.0f * d + 2.0f * gap + 10.0f, d + 7.0f);
        const auto corner = (d + 7.0f) / 2.0f;
        g.setColour (juce::Colours::black.withAlpha (0.46f * a));
        g.fillRoundedRectangle (backing, corner);
        g.setColour (juce::Colours::white.withAlpha (0.14f * a));
        g.drawRoundedRectangle (backing, corner, 0.9f);
    }

    const juce::Colour dots[] = { c0, c1, c2 };
    for (int i = 0; i < 3; ++i)
    {
        const auto x = ox + (float) i * (d + gap);
        const auto shadowSize = std::max (d + 1.8f, 0.0f);
        g.setColour (juce::Colours::black.withAlpha (0.7f * a));
        // The shadow disc is 1.8 px larger and shares the dot's centre, so it shows as a 0.9 px
        // dark ring.
        fillEllipse (g, x - 0.9f, oy - 0.9f, shadowSize, shadowSize);
        g.setColour (dots[i].withAlpha (a));
        fillEllipse (g, x, oy, d, d);
        const auto rimSize = std::max (d - 0.8f, 0.0f);
        g.setColour (juce::Colours::white.withAlpha (0.32f * a));
        g.drawEllipse (x + 0.4f, oy + 0.4f, rimSize, rimSize, 0.75f);
    }
}

// Before the solid text go two faint passes, for n = 2 and then 1, each at 0.12 x n alpha. In each
// pass the text is drawn once in a box widened by n px on both sides, which keeps centred text in
// place but moves left- or right-justified text outward, and once shifted down by n / 2 px.
// withAlpha replaces the colour's own alpha, so even a translucent colour gets halos of 0.24 and
// 0.12.
void drawShadowedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                       juce::Justification justification, juce::Colour colour)
{
    for (int n = 2; n >= 1; --n)
    {
        const auto fn = (float) n;
        g.setColour (colour.withAlpha (0.12f * fn));
        g.drawText (text, juce::Rectangle<float> (area.getX() - fn, area.getY(),
                                                  std::max (area.getWidth() + 2.0f * fn, 0.0f), area.getHeight()),
                    justification, false);
        g.drawText (text, area.translated (0.0f, fn / 2.0f), justification, false);
    }
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

// Makes four strokes, widest first: 6w and 3w at low fixed alphas for the glow, the line itself at
// width w in c, then a white core 0.4w wide. The core's butt ends stop exactly at the path's ends,
// while the wider strokes' round caps reach past them.
void strokeWithGlow (juce::Graphics& g, const juce::Path& path, juce::Colour c, float w)
{
    using Stroke = juce::PathStrokeType;
    g.setColour (c.withAlpha ((juce::uint8) 20));
    g.strokePath (path, Stroke (6.0f * w, Stroke::curved, Stroke::rounded));
    g.setColour (c.withAlpha ((juce::uint8) 46));
    g.strokePath (path, Stroke (3.0f * w, Stroke::curved, Stroke::rounded));
    g.setColour (c);
    g.strokePath (path, Stroke (w, Stroke::curved, Stroke::rounded));
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 89));
    g.strokePath (path, Stroke (0.4f * w, Stroke::mitered, Stroke::butt));
}

// Draws a 14.4 px disc around centre with a shadow offset 1 px down and right and a gradient lit
// from the top left. Over it goes either a hexagonal socket of circumradius 3.6 px or a single
// slot 10.8 px long, each turned by angle in radians.
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float angle, bool hexSocket)
{
    const auto cx = centre.x, cy = centre.y;
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 140), 4, { 1, 1 })
        .drawForRectangle (g, { juce::roundToInt (cx - 7.2f), juce::roundToInt (cy - 7.2f), 14, 14 });

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe9e9e6), cx - 3.6f, cy - 4.32f,
                                             juce::Colour (0xff5e6268), cx + 7.2f, cy + 7.2f, false));
    fillEllipse (g, cx - 7.2f, cy - 7.2f, 14.4f, 14.4f);

    if (hexSocket)
    {
        juce::Path hex;
        for (int i = 0; i < 6; ++i)
        {
            const auto a = angle + (float) i * juce::MathConstants<float>::twoPi / 6.0f;
            const juce::Point<float> p (cx + 3.6f * std::cos (a), cy + 3.6f * std::sin (a));
            if (i == 0)
                hex.startNewSubPath (p);
            else
                hex.lineTo (p);
        }
        hex.closeSubPath();
        g.setColour (juce::Colour (0xff1e2228));
        g.fillPath (hex);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 71));
        g.strokePath (hex, juce::PathStrokeType (0.8f));
    }
    else
    {
        const auto dx = 5.4f * std::cos (angle), dy = 5.4f * std::sin (angle);
        g.setColour (juce::Colour (0xff2a2a2a));
        g.drawLine (cx - dx, cy - dy, cx + dx, cy + dy, 2.0f);
    }
}

void drawCornerBlocks (juce::Graphics& g, juce::Rectangle<float> area, float intensity)
{
    // Intensity scales every alpha below, so values between 0.02 and 1 fade the blocks in.
    if (intensity <= 0.02f)
        return;

    const auto size = 32.0f;
    // The four 32 px squares overlap when area is narrower or shorter than 64 px.
    const juce::Rectangle<float> squares[] = {
        { area.getX(), area.getY(), size, size },
        { area.getRight() - size, area.getY(), size, size },
        { area.getX(), area.getBottom() - size, size, size },
        { area.getRight() - size, area.getBottom() - size, size, size },
    };
    for (int i = 0; i < 4; ++i)
    {
        const auto& q = squares[i];
        g.setColour (juce::Colour (0xff121316).withAlpha (0.82f * intensity));
        g.fillRoundedRectangle (q, 10.0f);
        g.setColour (juce::Colours::white.withAlpha (0.14f * intensity));
        g.drawRoundedRectangle (reducedClamped (q, 1.0f, 1.0f), 9.0f, 1.0f);

        // The squares run top-left, top-right, bottom-left, bottom-right, so odd i lies on the
        // right and i >= 2 lies below; each stud sits 9.5 px in from its square's outer corner.
        const bool right = (i % 2) == 1, lower = i >= 2;
        const auto cx = right ? q.getRight() - 9.5f : q.getX() + 9.5f;
        const auto cy = lower ? q.getBottom() - 9.5f : q.getY() + 9.5f;
        g.setColour (juce::Colour (0xff9ea4ab).withAlpha (0.75f * intensity));
        fillEllipse (g, cx - 2.6f, cy - 2.6f, 5.2f, 5.2f);
        g.setColour (juce::Colours::black.withAlpha (0.65f * intensity));
        g.drawEllipse (cx - 2.6f, cy - 2.6f, 5.2f, 5.2f, 0.8f);
    }
}

// Adds a glass layer over the screen face 7 px inside area: scanlines every 3 px, a top highlight
// over 44% of the height, a darkening toward the corners, and a rim. With style 6 above 0.5 (tube)
// the scanlines and highlight are fainter and the rim takes the accent instead of black.
void drawScreenGlass (juce::Graphics& g, juce::Rectangle<float> area, const ModelTheme& theme)
{
    const auto inner = reducedClamped (area, 7.0f, 7.0f);
    const auto corner = theme.style (3) > 0.5f ? 3.5f : 7.0f;
    const bool tube = theme.style (6) > 0.5f;

    g.setColour (juce::Colours::black.withAlpha (tube ? 0.08f : 0.14f));
    for (auto y = inner.getY(); y < inner.getBottom(); y += 3.0f)
        g.drawHorizontalLine ((int) y, inner.getX(), inner.getRight());

    const auto highlightHeight = std::max (0.44f * inner.getHeight(), 0.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (tube ? 0.07f : 0.11f),
                                             inner.getX(), inner.getY(),
                                             juce::Colours::white.withAlpha (0.0f),
                                             inner.getX(), inner.getY() + 0.44f * inner.getHeight(), false));
    g.fillRoundedRectangle (inner.getX(), inner.getY(), inner.getWidth(), highlightHeight, corner);

    // The radial gradient goes from clear at the centre to 117/255 black at the distance of the
    // top-left corner, so the corners darken most.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.0f), inner.getCentre(),
                                             juce::Colours::black.withAlpha ((juce::uint8) 117), inner.getTopLeft(),
                                             true));
    g.fillRoundedRectangle (inner, corner);

    g.setColour (tube ? theme.colour (6).withAlpha ((juce::uint8) 82) : juce::Colours::black.withAlpha ((juce::uint8) 217));
    g.drawRoundedRectangle (inner, corner, 1.4f);
}

// Paints a screen's frame and face: a drop shadow, a body in darkened colour 3, a face 7 px inside
// graded from colour 11, an optional tube grid, then the nx by ny division lines and, on non-tube
// skins, tick marks along the centre lines. An nx or ny of 1 or less draws no division lines on
// that axis and never reaches the division by it.
void drawScreenFrame (juce::Graphics& g, juce::Rectangle<float> area, const ModelTheme& theme, int nx, int ny)
{
    const bool chamfered = theme.style (3) > 0.5f;
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 166), 11, { 0, 3 })
        .drawForRectangle (g, area.toNearestInt());

    g.setColour (theme.colour (3).darker (0.65f));
    g.fillRoundedRectangle (area, chamfered ? 5.0f : 10.0f);

    const auto inner = reducedClamped (area, 7.0f, 7.0f);
    const auto corner = chamfered ? 3.5f : 7.0f;
    g.setGradientFill (juce::ColourGradient (theme.colour (11).brighter (0.26f), inner.getCentre(),
                                             theme.colour (11).darker (0.55f), inner.getTopLeft(), true));
    g.fillRoundedRectangle (inner, corner);

    const auto tubeGrid = theme.style (6);
    // The tube grid appears once style 6 exceeds 0.25, with alphas scaled by that style value. It
    // is clipped to the face, and the saved state restores the clip when the block ends.
    if (tubeGrid > 0.25f)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (inner.toNearestInt());
        g.setColour (theme.colour (6).withAlpha (0.055f * tubeGrid));
        for (auto x = inner.getX(); x < inner.getRight(); x += 9.0f)
            g.drawVerticalLine ((int) x, inner.getY(), inner.getBottom());
        for (auto y = inner.getY(); y < inner.getBottom(); y += 9.0f)
            g.drawHorizontalLine ((int) y, inner.getX(), inner.getRight());
        g.setColour (juce::Colour (0xffff6e2c).withAlpha (0.11f * tubeGrid));
        for (int i = 1; i <= 5; ++i)
        {
            const auto y = inner.getY() + (float) i * inner.getHeight() / 6.0f;
            g.drawLine (inner.getX() + 2.0f, y, inner.getRight() - 2.0f, y, 0.9f);
        }
    }

    g.setColour (theme.colour (12).withAlpha ((juce::uint8) 140));
    for (int i = 1; i < nx; ++i)
        g.drawVerticalLine ((int) (inner.getX() + (float) i * inner.getWidth() / (float) nx),
                            inner.getY() + 4.0f, inner.getBottom() - 4.0f);
    for (int i = 1; i < ny; ++i)
        g.drawHorizontalLine ((int) (inner.getY() + (float) i * inner.getHeight() / (float) ny),
                              inner.getX() + 4.0f, inner.getRight() - 4.0f);

    // Ticks are drawn while style 6 is below 0.5, so during a fade a style 6 between 0.25 and 0.5
    // shows both the grid and the ticks.
    if (tubeGrid < 0.5f)
    {
        const auto centre = inner.getCentre();
        g.setColour (theme.colour (12).brighter (0.35f).withAlpha ((juce::uint8) 115));
        // The 23 ticks split the width into 24 parts along the horizontal centre line, and the 15
        // below split the height into 16 along the vertical one.
        for (int i = 1; i <= 23; ++i)
        {
            const auto x = inner.getX() + (float) i * inner.getWidth() / 24.0f;
            g.drawLine (x, centre.y - 2.5f, x, centre.y + 2.5f, 0.8f);
        }
        for (int j = 1; j <= 15; ++j)
        {
            const auto y = inner.getY() + (float) j * inner.getHeight() / 16.0f;
            g.drawLine (centre.x - 2.5f, y, centre.x + 2.5f, y, 0.8f);
        }
    }
}

void drawIcPackage (juce::Graphics& g, juce::Rectangle<float> area, const ModelTheme& theme)
{
    // Insets the body 2 px at the sides and 5 px at the top and bottom, which leaves room for 4 px
    // pins above and below it.
    const auto body = reducedClamped (area, 2.0f, 5.0f);
    g.setColour (theme.colour (11).darker (0.2f));
    g.fillRoundedRectangle (body, 2.5f);
    g.setColour (theme.colour (6).withAlpha ((juce::uint8) 166));
    g.drawRoundedRectangle (body, 2.5f, 1.1f);

    g.setColour (theme.colour (4).withAlpha ((juce::uint8) 178));
    for (int i = 0; i <= 10; ++i)
    {
        // Eleven pins run from 10 px inside each end, pin i at x + 10 + i x (width - 20) / 10, and
        // the -1.5 centres each 3 px pin on that point; a body 120 px wide spaces them 10 px
        // apart.
        const auto px = body.getX() + 10.0f + (float) i * (body.getWidth() - 20.0f) / 10.0f - 1.5f;
        g.fillRect (px, body.getY() - 4.0f, 3.0f, 4.0f);
        g.fillRect (px, body.getBottom(), 3.0f, 4.0f);
    }

    g.setColour (theme.colour (6).withAlpha ((juce::uint8) 217));
    // The dot near the left end is drawn in the accent at 217/255 alpha, and the fixed label is
    // centred in the space to its right.
    fillEllipse (g, body.getX() + 3.0f, body.getY() + body.getHeight() / 2.0f - 2.5f, 5.0f, 5.0f);
    g.setFont (monoFont (9.5f));
    g.drawText ("2069  22-PIN  +/-5V  OTA",
                juce::Rectangle<float> (body.getX() + 10.0f, body.getY(), std::max (body.getWidth() - 10.0f, 0.0f),
                                        body.getHeight()),
                juce::Justification::centred, true);
}
