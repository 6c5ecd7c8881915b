/*
 * Exercises the editor's free drawing helpers and its typeface chooser. Each drawing test paints
 * into a fresh transparent ARGB image through render, then checks sampled pixels, full
 * transparency, or pixel equality between two renders that differ in one input. Thresholds are
 * pinned by showing that a value at or below a cut draws exactly like the off state while one just
 * past it does not. The font tests run against the typefaces installed on the machine.
 */
#include "editor/paint_utilities.h"
#include "editor/typeface_choice.h"

#include <gtest/gtest.h>

namespace
{
struct PaintUtilities : ::testing::Test
{
    // Named juce, yet juce:: still resolves to the namespace because lookup of a name before ::
    // ignores variables; it keeps the GUI subsystem live for every image and font.
    juce::ScopedJuceInitialiser_GUI juce;

    template <typename Draw>
    static juce::Image render (int w, int h, Draw&& draw)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        draw (g);
        return image;
    }

    static bool fullyTransparent (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;
        return true;
    }

    // Images with different bounds count as different before any pixel is read.
    static bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    static ModelTheme themeWithStyles (std::initializer_list<std::pair<int, float>> styles)
    {
        auto theme = getModelTheme (0);
        // Every style is zeroed first so model 0's own non-zero styles cannot leak into a case.
        theme.styles = {};
        for (auto [k, v] : styles)
            theme.styles[(size_t) k] = v;
        return theme;
    }
};
} // namespace

TEST_F (PaintUtilities, NoiseTexturesAreDeterministicGreyNoise)
{
    // Two calls with the same size and type must give identical pixels, so a texture carries no
    // per-call randomness.
    for (const auto& [size, type] : { std::pair { 256, 0 }, std::pair { 512, 1 }, std::pair { 256, 2 } })
    {
        const auto a = makeNoiseTexture (size, type), b = makeNoiseTexture (size, type);
        EXPECT_EQ (a.getFormat(), juce::Image::ARGB);
        EXPECT_EQ (a.getWidth(), size);
        EXPECT_EQ (a.getHeight(), size);
        EXPECT_TRUE (samePixels (a, b)) << type;
    }
    // Every type but 0 and 1 is speckle.
    EXPECT_TRUE (samePixels (makeNoiseTexture (64, 2), makeNoiseTexture (64, 7)));
    EXPECT_FALSE (samePixels (makeNoiseTexture (64, 0), makeNoiseTexture (64, 2)));
}

TEST_F (PaintUtilities, NoiseTexturesStartFromTheirSeeds)
{
    // Row 0 takes the first draw of the generator; its pixels the following ones.
    struct Pixel { int type, x; juce::uint8 grey, alpha; };
    const Pixel expected[] = {
        { 2, 0, 12, 20 }, { 2, 1, 230, 50 }, { 2, 2, 12, 44 }, { 2, 3, 12, 47 },
        { 0, 0, 8, 48 }, { 0, 1, 8, 36 }, { 0, 2, 8, 15 }, { 0, 3, 8, 6 },
        { 1, 0, 0, 11 }, { 1, 1, 0, 11 }, { 1, 2, 0, 11 }, { 1, 3, 0, 12 },
    };
    const juce::Image textures[] = { makeNoiseTexture (16, 0), makeNoiseTexture (16, 1), makeNoiseTexture (16, 2) };
    for (const auto& p : expected)
    {
        const auto c = textures[p.type].getPixelAt (p.x, 0);
        // Alpha is exact; red may be off by 255 / alpha + 1, e.g. 13 at alpha 20 and 6 at alpha
        // 50, because premultiplied storage keeps less of the grey as alpha falls.
        EXPECT_EQ (c.getAlpha(), p.alpha) << "type " << p.type << " x " << p.x;
        // Stored premultiplied: the grey survives only approximately.
        EXPECT_NEAR (c.getRed(), p.grey, 255 / p.alpha + 1) << "type " << p.type << " x " << p.x;
    }
}

TEST_F (PaintUtilities, PanelOutlineShapes)
{
    const juce::Rectangle<float> area (100, 50, 300, 200);
    struct Case { std::initializer_list<std::pair<int, float>> styles; bool cornerPoint, edgePoint; };
    // Probe (104, 54) is 4 in from the top-left corner, and (100.5, 60.5) is half a unit in from
    // the left edge and 10.5 below the top. With radius 8 the corner centre is (108, 58), and the
    // probes lie 5.7 and 7.9 from it, both inside. With radius 16 the centre is (116, 66), and
    // they lie 17.0 and 16.4 away, both outside. A 10-unit cut removes the corner probe (4 + 4 <
    // 10) but not the edge probe (0.5 + 10.5 > 10).
    const Case cases[] = {
        { { { 3, 1.0f } }, false, true },              // octagon, 10-unit cuts
        { {}, true, true },                            // radius 8
        { { { 4, 1.0f } }, false, false },             // radius 16
        { { { 3, 0.5f }, { 4, 0.5f } }, true, true },  // strict tests: still radius 8
    };
    for (const auto& c : cases)
    {
        const auto path = makePanelOutline (area, themeWithStyles (c.styles));
        // Every shape spans exactly the given area.
        EXPECT_EQ (path.getBounds(), area);
        EXPECT_EQ (path.contains (104.0f, 54.0f), c.cornerPoint);
        EXPECT_EQ (path.contains (100.5f, 60.5f), c.edgePoint);
    }
}

TEST_F (PaintUtilities, CornerBlocksNeedIntensityAboveTwoPercent)
{
    const auto draw = [] (float intensity)
    { return render (120, 90, [&] (juce::Graphics& g) { drawCornerBlocks (g, { 0, 0, 120, 90 }, intensity); }); };

    // At 0.02 nothing is drawn, the same as at 0; 0.03 is the first value tried that marks any
    // pixel.
    EXPECT_TRUE (fullyTransparent (draw (0.02f)));
    EXPECT_TRUE (fullyTransparent (draw (0.0f)));
    const auto faint = draw (0.03f);
    EXPECT_FALSE (fullyTransparent (faint));
    const auto strong = draw (1.0f);
    // A block in every corner, nothing between them.
    for (auto [x, y] : { std::pair { 20, 20 }, std::pair { 100, 20 }, std::pair { 20, 70 }, std::pair { 100, 70 } })
        EXPECT_GT (strong.getPixelAt (x, y).getAlpha(), 150) << x << "," << y;
    // The middle of the 120 x 90 area stays empty.
    EXPECT_EQ (strong.getPixelAt (60, 45).getAlpha(), 0);
    // Screw heads sit 9.5 units in from the outer corners.
    EXPECT_GT (strong.getPixelAt (110, 80).getRed(), 100);
}

TEST_F (PaintUtilities, ThemeSwatchDotsAndAlpha)
{
    const auto c0 = juce::Colour (0xffff0000), c1 = juce::Colour (0xff00ff00), c2 = juce::Colour (0x800000ff);
    // An overall alpha of 0 draws nothing, plate included.
    const auto none = render (80, 30, [&] (juce::Graphics& g) { drawThemeSwatch (g, { 10, 10 }, 10.5f, 4.5f, c0, c1, c2, 0.0f, true); });
    EXPECT_TRUE (fullyTransparent (none));

    const auto full = render (80, 30, [&] (juce::Graphics& g) { drawThemeSwatch (g, { 10, 10 }, 10.5f, 4.5f, c0, c1, c2, 1.0f, true); });
    // Dot centres show their colours, opaque even where the colour itself is not.
    const juce::Colour dots[] = { c0, c1, c2.withAlpha (1.0f) };
    for (int i = 0; i < 3; ++i)
    {
        // The test places dot i's centre at 10 + 15i + 5.25, which rounds to x 15, 30 and 45, on
        // row 15.
        const auto centre = full.getPixelAt (juce::roundToInt (10 + i * 15.0f + 5.25f), 15);
        // The third colour is half transparent, yet its centre must be opaque and show its own
        // blue.
        EXPECT_EQ (centre.getAlpha(), 255) << i;
        EXPECT_NEAR (centre.getRed(), dots[i].getRed(), 2) << i;
        EXPECT_NEAR (centre.getGreen(), dots[i].getGreen(), 2) << i;
        EXPECT_NEAR (centre.getBlue(), dots[i].getBlue(), 2) << i;
    }
    // The plate reaches 5 units left of the first dot; without it nothing does.
    EXPECT_GT (full.getPixelAt (6, 15).getAlpha(), 0);
    const auto bare = render (80, 30, [&] (juce::Graphics& g) { drawThemeSwatch (g, { 10, 10 }, 10.5f, 4.5f, c0, c1, c2, 1.0f, false); });
    // With the plate flag off, column 6 stays empty.
    EXPECT_EQ (bare.getPixelAt (6, 15).getAlpha(), 0);

    // A dot smaller than its rim's inset still draws without trouble.
    const auto tiny = render (40, 20, [&] (juce::Graphics& g) { drawThemeSwatch (g, { 10, 10 }, 0.5f, 1.0f, c0, c1, c2, 1.0f, false); });
    EXPECT_FALSE (fullyTransparent (tiny));
}

TEST_F (PaintUtilities, ScreenFrameGridsFollowTheirThresholds)
{
    const juce::Rectangle<float> area (10, 10, 180, 120);
    // Each call starts from model 0 and changes only style 6 and the grid counts nx and ny.
    const auto frame = [&] (float style6, int nx, int ny)
    {
        auto theme = getModelTheme (0);
        theme.styles[6] = style6;
        return render (200, 140, [&] (juce::Graphics& g) { drawScreenFrame (g, area, theme, nx, ny); });
    };
    // One column and one row draw no graticule: the same as none at all.
    EXPECT_TRUE (samePixels (frame (0.0f, 1, 1), frame (0.0f, 0, 0)));
    EXPECT_FALSE (samePixels (frame (0.0f, 2, 1), frame (0.0f, 1, 1)));
    // The faint tube grid starts above 0.25; the centre ticks stop at 0.5.
    EXPECT_TRUE (samePixels (frame (0.25f, 1, 1), frame (0.0f, 1, 1)));
    // The tube grid threshold is strict: 0.25 matches the plain frame and 0.26 does not.
    EXPECT_FALSE (samePixels (frame (0.26f, 1, 1), frame (0.0f, 1, 1)));
    const auto ticksOff = frame (0.5f, 1, 1), ticksOn = frame (0.49f, 1, 1);
    const int cy = juce::roundToInt (area.getCentreY());
    // The probe is at x 24, one twenty-fourth of the way across a 166-unit span from 17, on the
    // centre row 70; it must differ between 0.49, which draws ticks, and 0.5, which does not.
    EXPECT_NE (ticksOn.getPixelAt (juce::roundToInt (17 + 166.0f / 24.0f), cy),
               ticksOff.getPixelAt (juce::roundToInt (17 + 166.0f / 24.0f), cy));

    // The frame casts its shadow below and fills its bezel.
    const auto plain = frame (0.0f, 1, 1);
    // Row 133 lies 3 below the area's bottom edge at 130, where only the shadow reaches; x 12 is 2
    // inside the left edge, within the bezel.
    EXPECT_GT (plain.getPixelAt (100, 133).getAlpha(), 0);
    EXPECT_EQ (plain.getPixelAt (12, 70).getAlpha(), 255);
}

TEST_F (PaintUtilities, ScreenGlassScanLinesFollowStyleSix)
{
    auto theme = getModelTheme (0);
    juce::Image face (juce::Image::ARGB, 100, 60, true);
    const auto glass = [&] (float style6)
    {
        theme.styles[6] = style6;
        auto image = face.createCopy();
        image.clear (image.getBounds(), juce::Colours::white);
        juce::Graphics g (image);
        drawScreenGlass (g, { 0, 0, 100, 60 }, theme);
        return image;
    };
    // Lines darken every third row from the inner top; the tube skins less so.
    const auto normal = glass (0.0f), tube = glass (1.0f);
    // With lines every third row from y 7, row 31 falls on a line and row 32 between lines.
    const auto lineRow = 7 + 3 * 8, gapRow = lineRow + 1;
    EXPECT_LT (normal.getPixelAt (50, lineRow).getBrightness(), normal.getPixelAt (50, gapRow).getBrightness());
    EXPECT_GT (tube.getPixelAt (50, lineRow).getBrightness(), normal.getPixelAt (50, lineRow).getBrightness());
    // Style 6 at 0.5 still draws the normal glass, so the tube variant switches on only somewhere
    // above 0.5.
    EXPECT_TRUE (samePixels (glass (0.5f), normal));
}

TEST_F (PaintUtilities, ShadowedTextHaloFollowsJustification)
{
    const juce::Rectangle<float> area (20, 5, 100, 20);
    const auto text = [&] (juce::Justification j)
    {
        return render (140, 30, [&] (juce::Graphics& g)
                       {
                           g.setFont (monoFont (14.0f));
                           drawShadowedText (g, "8888", area, j, juce::Colours::white);
                       });
    };
    const auto leftColumnHasInk = [] (const juce::Image& image, int x)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return true;
        return false;
    };
    const auto left = text (juce::Justification::centredLeft);
    EXPECT_TRUE (leftColumnHasInk (left, 19));   // the widened passes start 1 and 2 units further left
    EXPECT_FALSE (leftColumnHasInk (left, 16));
    const auto centred = text (juce::Justification::centred);
    // Centred text starts well inside the area, so its halo never reaches column 19.
    EXPECT_FALSE (leftColumnHasInk (centred, 19));
}

TEST_F (PaintUtilities, StrokeWithGlowHasCoreAndHalo)
{
    juce::Path line;
    line.startNewSubPath (10, 20);
    line.lineTo (90, 20);
    const auto image = render (100, 40, [&] (juce::Graphics& g) { strokeWithGlow (g, line, juce::Colour (0xff2cf5d4), 2.0f); });
    const auto core = image.getPixelAt (50, 20), halo = image.getPixelAt (50, 25), outside = image.getPixelAt (50, 30);
    EXPECT_EQ (core.getAlpha(), 255);
    EXPECT_GT (halo.getAlpha(), 0);
    // The halo 5 units below the line is faint, with alpha above 0 but under 60, and 10 below it
    // nothing is drawn.
    EXPECT_LT (halo.getAlpha(), 60);
    EXPECT_EQ (outside.getAlpha(), 0);
}

TEST_F (PaintUtilities, ScrewsAndChipDrawInsideTheirAreas)
{
    const auto screw = [&] (bool hex)
    { return render (40, 40, [&] (juce::Graphics& g) { drawScrew (g, { 20, 20 }, 0.3f, hex); }); };
    const auto slotted = screw (false), hexed = screw (true);
    // (20, 13) is 7 above the screw centre, inside the head; (2, 2) is outside it.
    EXPECT_EQ (slotted.getPixelAt (20, 13).getAlpha(), 255);
    EXPECT_EQ (slotted.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_FALSE (samePixels (slotted, hexed));

    const auto chip = render (240, 40, [&] (juce::Graphics& g) { drawIcPackage (g, { 10, 5, 214, 28 }, getModelTheme (6)); });
    EXPECT_EQ (chip.getPixelAt (14, 19).getAlpha(), 255);  // body
    // The pin at row 8 sits above the body's sampled row; nothing is drawn left of the area at x
    // 5.
    EXPECT_GT (chip.getPixelAt (22, 8).getAlpha(), 0);     // first pin above the body
    EXPECT_EQ (chip.getPixelAt (5, 19).getAlpha(), 0);
}

TEST (TypefaceChoice, FirstInstalledCandidateWins)
{
    const std::vector<TypefaceChoice> wanted { { "Consolas", "Bold" }, { "Liberation Mono", "Bold" }, { "DejaVu Sans Mono", "Bold" } };
    struct Case { juce::StringArray installed; const char* family; };
    const Case cases[] = {
        { { "Consolas", "Liberation Mono" }, "Consolas" },
        { { "DejaVu Sans Mono", "Liberation Mono" }, "Liberation Mono" },
        { { "dejavu sans mono" }, "DejaVu Sans Mono" },
        { { "Noto Sans" }, "Consolas" },
        { {}, "Consolas" },
    };
    // The cases show that the earliest listed candidate that is installed wins, whatever the
    // installed order; family names match regardless of case and the candidate's own spelling is
    // returned; with nothing matching, or nothing installed, the first candidate comes back.
    for (const auto& c : cases)
        EXPECT_EQ (chooseTypeface (wanted, c.installed).family, c.family);
}

TEST_F (PaintUtilities, PanelFontsAreInstalledFacesWithTheirKerning)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    for (const auto* face : { &monoTypeface(), &labelTypeface(), &titleTypeface() })
        EXPECT_TRUE (installed.contains (face->family, true)) << face->family;

    EXPECT_FLOAT_EQ (monoFont (11.6f).getHeight(), 11.6f);
    EXPECT_TRUE (monoFont (12.0f).isBold());
    // labelFont's second argument becomes the font's extra kerning factor.
    EXPECT_FLOAT_EQ (labelFont (9.8f, 0.2f).getExtraKerningFactor(), 0.2f);
    EXPECT_FLOAT_EQ (titleFont (22.5f, 0.02f).getHeight(), 22.5f);
    // The title face is heavier and wider than the label face.
    EXPECT_GT (titleFont (20.0f, 0.0f).getStringWidthFloat ("VELVANNE"),
               labelFont (20.0f, 0.0f).getStringWidthFloat ("VELVANNE"));
}
