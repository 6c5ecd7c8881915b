// The live displays' readouts against what lies behind them as drawn, in every
// skin and midway through skin cross-fades: a WCAG contrast of at least 3:1
// at every pixel a glyph touches. Screen texts are seen through the glass,
// whose vignette and highlight lie over text and face alike; its scan lines
// (one row in three) and the graticule's hairlines are left out, as the eye
// reads the text between them. The paints are saved under QEL_SNAPSHOT_DIR.

#include "editor_test_support.h"
#include "editor/legible_ink.h"
#include "editor/level_meter.h"
#include "editor/model_theme.h"
#include "editor/paint_utilities.h"
#include "editor/scope_screen.h"
#include "editor/screen_layers.h"
#include "processor/parameter_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
constexpr float readable = 3.0f;

// One skin (from == to) or the blend shown midway through a cross-fade.
struct Skin
{
    int from, to;

    bool fading() const noexcept { return from != to; }
    ModelTheme theme() const { return blendThemes (getModelTheme (from), getModelTheme (to), 0.5f); }
    juce::String name() const { return fading() ? juce::String (from) + "_to_" + juce::String (to) : juce::String (from); }
};

// Every skin, and fades between light and dark panels either way and between
// the two light ones.
std::vector<Skin> everySkinAndSomeFades()
{
    std::vector<Skin> skins;
    for (int m = 0; m < numCircuitModels; ++m)
        skins.push_back ({ m, m });
    for (const auto fade : { Skin { 0, 1 }, Skin { 6, 3 }, Skin { 0, 3 }, Skin { 2, 3 } })
        skins.push_back (fade);
    return skins;
}

bool differs (juce::Colour a, juce::Colour b, int levels)
{
    return std::abs (a.getRed() - b.getRed()) >= levels || std::abs (a.getGreen() - b.getGreen()) >= levels
           || std::abs (a.getBlue() - b.getBlue()) >= levels || std::abs (a.getAlpha() - b.getAlpha()) >= levels;
}

juce::Image paintInto (int w, int h, const std::function<void (juce::Graphics&)>& paint, juce::Image under = {})
{
    juce::Image image = under.isValid() ? under.createCopy() : juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

void save (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (QEL_SNAPSHOT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The glass of the lightest of the three rows around y: the row between the scan lines.
juce::Colour glassBetweenScanLines (const juce::Image& glass, int x, int y)
{
    auto lightest = glass.getPixelAt (x, y);
    for (const int row : { y - 1, y + 1 })
        if (row >= 0 && row < glass.getHeight() && glass.getPixelAt (x, row).getAlpha() < lightest.getAlpha())
            lightest = glass.getPixelAt (x, row);
    return lightest;
}

// How a text's pixels compare with what is behind them.
struct TextPixels
{
    int count = 0;           // pixels the text changes
    int wholeInk = 0;        // of which show the ink at full coverage
    float worst = 21.0f;     // lowest contrast of the ink against what is behind it
};
} // namespace

TEST (LegibleInk, ContrastRatioIsWcags)
{
    EXPECT_NEAR (contrastRatio (juce::Colours::white, juce::Colours::black), 21.0f, 1.0e-3f);
    EXPECT_NEAR (contrastRatio (juce::Colours::black, juce::Colours::white), 21.0f, 1.0e-3f);
    EXPECT_NEAR (contrastRatio (juce::Colour (0xff767676u), juce::Colours::white), 4.54f, 0.01f);
    EXPECT_NEAR (contrastRatio (juce::Colour (0xff123456u), juce::Colour (0xff123456u)), 1.0f, 1.0e-6f);
    EXPECT_NEAR (relativeLuminance (juce::Colour (0xff00ff00u)), 0.7152f, 1.0e-4f);
}

TEST (LegibleInk, KeepsAnInkThatStandsOutAndLiftsOneThatSinksJustEnough)
{
    const juce::Colour dark (0xff101418u), light (0xffe8e4dcu);

    // Already readable: untouched, alpha and all.
    const auto pale = juce::Colour (0xfff2f4f5u).withAlpha (0.75f);
    EXPECT_EQ (legibleInk (pale, dark, 3.0f), pale);

    struct Case
    {
        juce::Colour ink, backdrop;
        float ratio;
        bool lighter;
    };
    for (const auto& c : { Case { juce::Colour (0xff1b2026u).withAlpha (0.75f), dark, 3.0f, true },
                           Case { juce::Colour (0xffff2d2du), dark, 7.0f, true },
                           Case { juce::Colour (0xffb8c2cau), light, 4.5f, false } })
    {
        const auto ink = legibleInk (c.ink, c.backdrop, c.ratio);
        const auto shown = contrastRatio (c.backdrop.overlaidWith (ink), c.backdrop);
        EXPECT_GE (shown, c.ratio) << ink.toDisplayString (true);
        EXPECT_LT (shown, c.ratio * 1.05f) << "no further than needed: " << ink.toDisplayString (true);
        EXPECT_EQ (ink.getAlpha(), c.ink.getAlpha());
        EXPECT_EQ (relativeLuminance (ink) > relativeLuminance (c.ink), c.lighter);
        // The skin's hue stays: a grey stays grey, a red stays red.
        EXPECT_EQ (ink.getRed() >= ink.getGreen(), c.ink.getRed() >= c.ink.getGreen());
    }

    // Out of reach: as far as it goes.
    const auto furthest = legibleInk (juce::Colour (0xff202020u).withAlpha (0.2f), dark, 21.0f);
    EXPECT_GE (furthest.getRed(), 250);
    EXPECT_EQ (furthest.getAlpha(), juce::Colour (0xff202020u).withAlpha (0.2f).getAlpha());
}

// Through a cross-fade the inks follow the blended skin without a jump, also
// where its caption colour turns from dark to light (a few levels a tick, as
// the skin's own colours move).
TEST (LegibleInk, DisplayInksFollowASkinCrossFadeWithoutAJump)
{
    const auto step = [] (juce::Colour a, juce::Colour b) {
        return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                           std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
    };
    for (const auto& [from, to] : { std::pair { 0, 1 }, std::pair { 6, 3 }, std::pair { 0, 3 }, std::pair { 2, 3 } })
    {
        auto scope = scopeDifferenceInk (getModelTheme (from)), meter = meterCaptionInk (getModelTheme (from));
        for (int tick = 1; tick <= 50; ++tick)
        {
            const auto theme = blendThemes (getModelTheme (from), getModelTheme (to), (float) tick / 50.0f);
            const auto nextScope = scopeDifferenceInk (theme), nextMeter = meterCaptionInk (theme);
            EXPECT_LE (step (nextScope, scope), 12) << from << " to " << to << ", tick " << tick;
            EXPECT_LE (step (nextMeter, meter), 12) << from << " to " << to << ", tick " << tick;
            scope = nextScope;
            meter = nextMeter;
        }
        EXPECT_EQ (scope, scopeDifferenceInk (getModelTheme (to)));
        EXPECT_EQ (meter, meterCaptionInk (getModelTheme (to)));
    }
}

struct DisplayTextContrast : EditorFixture
{
};

// The readout right of the EE trace's title: on the 4012-L's and the
// 4023-B's light panels the caption colour is dark, and sank into the screen.
TEST_F (DisplayTextContrast, ScopeDifferenceReadoutInEverySkin)
{
    const int w = 300, h = 178;
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) w, (float) h);
    // Silent rings keep the traces on the centre line, away from the title band.
    processor.eeActive = true;
    processor.deltaLevelDb = -120.0f; // the widest readout
    setChoice (qel::parameterId::compare4072, qel::eePhysical);

    for (const auto& skin : everySkinAndSomeFades())
    {
        SCOPED_TRACE ("skin " + skin.name());
        const auto theme = skin.theme();
        auto hairless = theme;
        hairless.colours[12] = hairless.colours[12].withAlpha ((juce::uint8) 0);

        ScreenLayers layers;
        const auto shown = paintInto (w, h, [&] (juce::Graphics& g) { paintScopeScreen (g, (float) w, (float) h, processor, theme, layers); });
        const auto frame = paintInto (w, h, [&] (juce::Graphics& g) { drawScreenFrame (g, area, theme, 8, 4); });
        const auto bare = paintInto (w, h, [&] (juce::Graphics& g) { drawScreenGlass (g, area, theme); }, frame);
        const auto face = paintInto (w, h, [&] (juce::Graphics& g) { drawScreenFrame (g, area, hairless, 8, 4); });
        const auto glass = paintInto (w, h, [&] (juce::Graphics& g) { drawScreenGlass (g, area, theme); });
        if (skin.from == 0 || skin.from == 3 || skin.fading())
            save (shown, "contrast_scope_" + skin.name());

        const auto ink = scopeDifferenceInk (theme);
        TextPixels text;
        for (int y = 0; y < 32; ++y)
            for (int x = w / 2; x < w; ++x) // the title's half is the left one
            {
                if (! differs (shown.getPixelAt (x, y), bare.getPixelAt (x, y), 3))
                    continue;
                ++text.count;
                const auto over = glassBetweenScanLines (glass, x, y);
                const auto behind = face.getPixelAt (x, y).overlaidWith (over);
                text.worst = std::min (text.worst, contrastRatio (face.getPixelAt (x, y).overlaidWith (ink).overlaidWith (over), behind));
                const auto inked = frame.getPixelAt (x, y).overlaidWith (ink).overlaidWith (glass.getPixelAt (x, y));
                text.wholeInk += differs (shown.getPixelAt (x, y), inked, 4) ? 0 : 1;
            }
        EXPECT_GT (text.count, 60) << "the readout is drawn";
        EXPECT_GT (text.wholeInk, 10) << "in the ink " << ink.toDisplayString (true);
        EXPECT_GE (text.worst, readable) << "ink " << ink.toDisplayString (true);
    }
}

// The caption under the meter lies on its dark body over the panel: a light
// panel's dark caption colour sank into it.
TEST_F (DisplayTextContrast, MeterCaptionInEverySkinAndView)
{
    const auto body = juce::Colours::black.withAlpha (0.6f);
    for (const bool rack : { false, true })
    {
        auto& e = open (0);
        e.setRackMode (rack);
        const auto bounds = e.meter->getBounds();
        const int w = bounds.getWidth(), h = bounds.getHeight();

        for (const auto& skin : everySkinAndSomeFades())
        {
            SCOPED_TRACE (juce::String (rack ? "rack, skin " : "keys, skin ") + skin.name());
            switchTo (skin.from);
            if (skin.fading())
            {
                selectModel (skin.to);
                for (int tick = 0; tick < 11; ++tick)
                    e.timerCallback();
            }

            // The panel as the canvas shows it beneath the meter, and the meter painted over it.
            const auto panel = e.background->createComponentSnapshot (bounds, false, 1.0f);
            const auto shown = paintInto (w, h, [&] (juce::Graphics& g) { paintLevelMeter (g, (float) w, (float) h, processor, e.currentTheme); }, panel);
            if (skin.from == 0 || skin.from == 3 || skin.fading())
                save (shown, juce::String ("contrast_meter_") + (rack ? "rack_" : "keys_") + skin.name());

            const auto ink = meterCaptionInk (e.currentTheme);
            TextPixels text;
            for (int y = h - 18; y < h; ++y)
                for (int x = 8; x < w - 8; ++x) // clear of the body's rounded corners
                {
                    const auto behind = panel.getPixelAt (x, y).overlaidWith (body);
                    if (! differs (shown.getPixelAt (x, y), behind, 3))
                        continue;
                    ++text.count;
                    text.worst = std::min (text.worst, contrastRatio (behind.overlaidWith (ink), behind));
                    text.wholeInk += differs (shown.getPixelAt (x, y), behind.overlaidWith (ink), 4) ? 0 : 1;
                }
            EXPECT_GT (text.count, 60) << "the caption is drawn";
            EXPECT_GT (text.wholeInk, 10) << "in the ink " << ink.toDisplayString (true);
            EXPECT_GE (text.worst, readable) << "ink " << ink.toDisplayString (true);
        }
    }
}
