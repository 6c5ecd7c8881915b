// The live displays painted headless into images: readout texts, meter
// segments, scope trigger, and pixel probes of what each mode shows. Every
// paint is also saved as a PNG under QEL_SNAPSHOT_DIR for people to look at.

#include "editor_test_support.h"
#include "editor/level_meter.h"
#include "editor/model_theme.h"
#include "editor/nodal_jewel.h"
#include "editor/response_screen.h"
#include "editor/scope_screen.h"
#include "editor/paint_utilities.h"
#include "editor/qel_vcf_audio_processor_editor.h"
#include "editor/screen_layers.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace
{
using Painter = std::function<void (juce::Graphics&, float, float)>;

// JUCE's GUI initialiser is declared first, so it is constructed before the processor and the
// layers, and destroyed after them.
struct DisplayScreens : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    QelVcfAudioProcessor processor;
    // Red accent: far from the EE engine's cyan and the difference trace's yellow.
    ModelTheme theme = getModelTheme (3);
    // Shared by the tests that use it, so its kept pictures carry over from one paint to the next
    // within a test.
    ScreenLayers layers;

    // Turns a choice index into its normalised value; a missing id fails the test and returns
    // before the null pointer is used.
    void setChoice (const char* id, int index)
    {
        auto* p = processor.valueTreeState.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
    }

    static juce::Image render (int w, int h, const Painter& paint, const juce::String& snapshotName)
    {
        // The Graphics lives in its own block, so it is destroyed before the image is saved and
        // returned.
        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (image);
            paint (g, (float) w, (float) h);
        }
        saveSnapshot (image, snapshotName);
        return image;
    }

    // Pixels of a hue within `tolerance` degrees of `target`'s, saturated and bright enough to be a trace.
    static int countHue (const juce::Image& image, juce::Colour target, float tolerance = 10.0f)
    {
        const float targetHue = target.getHue() * 360.0f;
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // Hue distance wraps around the circle: hues 355 and 5 give 350, then min (350,
                // 10) = 10.
                float d = std::abs (c.getHue() * 360.0f - targetHue);
                d = std::min (d, 360.0f - d);
                // The alpha, saturation and brightness floors leave out translucent, greyish and
                // dark pixels, so only drawn traces are counted.
                if (c.getAlpha() > 200 && c.getSaturation() > 0.45f && c.getBrightness() > 0.35f && d < tolerance)
                    ++n;
            }
        return n;
    }

    // Both rings hold a sine with a 96-sample period; the EE ring is smaller and 0.7 rad ahead, so
    // its trace lies apart from the VA one.
    void fillScopeRings (bool eeActive)
    {
        for (int j = 0; j < QelVcfAudioProcessor::scopeSize; ++j)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * j / 96.0;
            processor.scopeBufferVa[(size_t) j] = (float) (0.8 * std::sin (phase));
            processor.scopeBufferEe[(size_t) j] = (float) (0.6 * std::sin (phase + 0.7));
        }
        processor.scopeWriteIndex = 300;
        processor.eeActive = eeActive;
        processor.deltaLevelDb = -17.25f;
    }
};

const juce::Colour eeColour { 0xff52e5ffu };
const juce::Colour differenceColour { 0xffffd24cu };
} // namespace

TEST (DisplayTexts, ReadoutFrequency)
{
    // Below 1000 Hz the readout shows whole hertz, and 999.6 rounds to "1000 Hz" without moving to
    // kHz; from 1000 on it shows kHz with two decimals, so 12345 gives "12.35 kHz".
    const std::pair<float, const char*> cases[] = {
        { 999.6f, "1000 Hz" }, { 1000.0f, "1.00 kHz" }, { 12345.0f, "12.35 kHz" }, { 20.0f, "20 Hz" }, { 84480.0f, "84.48 kHz" },
    };
    for (const auto& [hz, text] : cases)
        EXPECT_EQ (formatReadoutFrequency (hz), juce::String (text)) << hz;
}

TEST (DisplayTexts, MeterSegmentsLitByPeakLevel)
{
    const auto fromDb = [] (float db) { return std::pow (10.0f, db / 20.0f); };
    // Zero, negative and NaN peaks light nothing; -60 dB lights none, -45 lights one, -44 lights
    // two; 0 dB lights 14; a peak of 2 (about +6 dB) lights all 16 and larger peaks stay at 16.
    const std::pair<float, int> cases[] = {
        { 0.0f, 0 },          { -1.0f, 0 },          { fromDb (-60.0f), 0 }, { fromDb (-45.0f), 1 },
        { fromDb (-44.0f), 2 }, { 1.0f, 14 },          { 2.0f, 16 },           { 100.0f, 16 },
        { std::nanf (""), 0 },
    };
    for (const auto& [peak, lit] : cases)
        EXPECT_EQ (meterLitSegments (peak), lit) << peak;
    // Levels below the floor read as -60 dB.
    EXPECT_FLOAT_EQ (meterLevelDb (1e-9f), -60.0f);
}

TEST (DisplayTexts, ScopeTriggersOnTheFirstRisingZeroCrossing)
{
    std::array<float, scopeRingSize> samples {};
    EXPECT_EQ (scopeTriggerOffset (samples), 0) << "silence";

    samples.fill (0.5f);
    EXPECT_EQ (scopeTriggerOffset (samples), 0) << "DC";

    // The sine crosses upward at j = 40.5, so the first sample at or above zero after the crossing
    // is 41.
    for (size_t j = 0; j < samples.size(); ++j)
        samples[j] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * ((double) j - 40.5) / 200.0);
    EXPECT_EQ (scopeTriggerOffset (samples), 41);

    // A tone too low to cross within the first half.
    for (size_t j = 0; j < samples.size(); ++j)
        samples[j] = j < 600 ? -0.3f : 0.3f;
    EXPECT_EQ (scopeTriggerOffset (samples), 0);
}

TEST_F (DisplayScreens, ResponseScreenShowsTheEeCurveOnlyWhenComparing)
{
    processor.displayCutoffHz = 1200.0f;
    processor.displayResonance = 0.7f;
    // Each circuit is painted in every compare mode, each paint saved under its own snapshot name.
    for (const int circuit : { 1, 4, 12, 15 })
        for (int mode = 0; mode < 4; ++mode)
        {
            setChoice (qel::parameterId::compare4072, mode);
            const auto image = render (414, 272, [&] (juce::Graphics& g, float w, float h) {
                paintResponseScreen (g, w, h, processor, true, theme, circuit, layers);
            }, "response_circuit" + juce::String (circuit) + "_compare" + juce::String (mode));
            const int cyan = countHue (image, eeColour);
            if (mode == 0)
            {
                EXPECT_EQ (cyan, 0) << "circuit " << circuit;
            }
            else
            {
                EXPECT_GT (cyan, 150) << "circuit " << circuit << " compare " << mode;
            }
            // The VA curve, in the skin's colour 6, is drawn in every mode.
            EXPECT_GT (countHue (image, theme.colour (6)), 150) << "VA curve, circuit " << circuit;
        }
}

TEST_F (DisplayScreens, ResponseScreenSurvivesExtremeFeedAndSize)
{
    // A cutoff far above the audio range, resonance 2 and sizes down to 1 by 1 pixel: there are no
    // expectations, so the test passes as long as every paint returns.
    processor.displayCutoffHz = 84480.0f;
    processor.displayResonance = 2.0f;
    setChoice (qel::parameterId::compare4072, 2);
    for (const auto& [w, h] : { std::pair { 414, 272 }, std::pair { 30, 40 }, std::pair { 1, 1 } })
        render (w, h, [&] (juce::Graphics& g, float fw, float fh) { paintResponseScreen (g, fw, fh, processor, true, theme, 20, layers); },
                "response_extreme_" + juce::String (w));
}

TEST_F (DisplayScreens, ScopeTracesFollowTheCompareMode)
{
    fillScopeRings (true);
    for (int mode = 0; mode < 4; ++mode)
    {
        setChoice (qel::parameterId::compare4072, mode);
        const auto image = render (300, 178, [&] (juce::Graphics& g, float w, float h) {
            paintScopeScreen (g, w, h, processor, theme, layers);
        }, "scope_compare" + juce::String (mode));
        const int cyan = countHue (image, eeColour);
        // The difference trace is counted with a narrower 6-degree window.
        const int yellow = countHue (image, differenceColour, 6.0f);
        // Mode 3 draws both engines' traces faintly behind their difference.
        if (mode != 3)
        {
            EXPECT_EQ (cyan > 150, mode != 0) << "compare " << mode;
        }
        EXPECT_EQ (cyan == 0, mode == 0) << "compare " << mode;
        EXPECT_EQ (yellow > 150, mode == 3) << "difference trace, compare " << mode;
        EXPECT_EQ (yellow == 0, mode != 3) << "difference trace, compare " << mode;
    }

    // Without an EE engine running the scope shows the VA trace alone.
    processor.eeActive = false;
    setChoice (qel::parameterId::compare4072, 2);
    const auto image = render (300, 178, [&] (juce::Graphics& g, float w, float h) {
        paintScopeScreen (g, w, h, processor, theme, layers);
    }, "scope_ee_inactive");
    EXPECT_EQ (countHue (image, eeColour), 0);
}

// Pitch is (178 - 32 - 14) / 16 = 8.25 pixels per segment, and every probe is at x = 14 + 74 / 2 =
// 51; segment 0 lands at y = 132 + 16 - 8.25 + 1.5 + 2.625 = 143.875, truncated to 143, and each
// higher segment sits 8.25 pixels above.
TEST_F (DisplayScreens, MeterLightsItsSegmentsFromTheBottom)
{
    const float w = 102.0f, h = 178.0f;
    const float pitch = (h - 32.0f - 14.0f) / 16.0f;
    const auto segmentCentre = [&] (int i) {
        return juce::Point<int> ((int) (14.0f + (w - 28.0f) / 2.0f),
                                 (int) ((h - 46.0f) + 16.0f - (float) (i + 1) * pitch + 1.5f + (pitch - 3.0f) / 2.0f));
    };

    processor.peakLevel = 1.0f; // 0 dB: segments 0..13
    const auto image = render ((int) w, (int) h, [&] (juce::Graphics& g, float fw, float fh) {
        paintLevelMeter (g, fw, fh, processor, theme);
    }, "meter_0dB");
    const auto amber = image.getPixelAt (segmentCentre (13).x, segmentCentre (13).y);
    const auto unlitRed = image.getPixelAt (segmentCentre (14).x, segmentCentre (14).y);
    const auto accent = image.getPixelAt (segmentCentre (2).x, segmentCentre (2).y);
    // The probes check three kinds of segment: segment 13 is lit amber, segment 2 is lit in the
    // skin's colour 6, and segment 14 stays dark at 0 dB.
    EXPECT_EQ (amber.getARGB(), 0xffffc43au);
    EXPECT_EQ (accent.getARGB(), theme.colour (6).getARGB());
    EXPECT_LT (unlitRed.getBrightness(), 0.4f);

    processor.peakLevel = 0.0f;
    const auto silent = render ((int) w, (int) h, [&] (juce::Graphics& g, float fw, float fh) {
        paintLevelMeter (g, fw, fh, processor, theme);
    }, "meter_silent");
    EXPECT_LT (silent.getPixelAt (segmentCentre (0).x, segmentCentre (0).y).getBrightness(), 0.4f);
}

TEST_F (DisplayScreens, JewelGlowsWithTheDriveLevel)
{
    // Each paint sets the glow level first and then renders a 174 by 24 image.
    const auto paint = [&] (float glow, const char* name) {
        processor.glowLevel = glow;
        return render (174, 24, [&] (juce::Graphics& g, float w, float h) { paintNodalJewel (g, w, h, processor, theme); },
                       name);
    };
    const auto dark = paint (0.0f, "jewel_0");
    const auto lit = paint (1.0f, "jewel_100");
    const auto over = paint (7.0f, "jewel_over");
    const auto nan = paint (std::nanf (""), "jewel_nan");

    // The halo beside the gem, and the gem itself, brighten with the level.
    EXPECT_GT (lit.getPixelAt (3, 12).getBrightness(), dark.getPixelAt (3, 12).getBrightness() + 0.1f);
    EXPECT_GT (lit.getPixelAt (12, 10).getBrightness(), dark.getPixelAt (12, 10).getBrightness());
    for (int x = 0; x < 174; ++x)
        for (int y = 0; y < 24; ++y)
        {
            ASSERT_EQ (over.getPixelAt (x, y), lit.getPixelAt (x, y)) << "above 1 draws as 1";
            ASSERT_EQ (nan.getPixelAt (x, y), dark.getPixelAt (x, y)) << "not a number draws as 0";
        }
}

TEST_F (DisplayScreens, CachedScreenLayersMatchDirectDrawingAndFollowTheSkin)
{
    // At the editor's default scale too, where the canvas is drawn at 1091 / 1240.
    for (const float scale : { 1.0f, 0.88f, 2.0f })
    {
        // Sizes round up so the whole scaled screen fits: at 0.88, 300 and 178 give 264 and 157.
        const int w = (int) std::ceil (300.0f * scale), h = (int) std::ceil (178.0f * scale);
        const auto draw = [&] (const ModelTheme& skin, bool cached) {
            juce::Image image (juce::Image::ARGB, w, h, true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            if (cached)
            {
                layers.drawFrame (g, 300.0f, 178.0f, skin, 8, 4);
                // A faint colour left set by the last trace must not make the glass faint.
                g.setColour (juce::Colours::red.withAlpha (0.3f));
                layers.drawGlass (g, 300.0f, 178.0f, skin);
            }
            else
            {
                drawScreenFrame (g, { 0.0f, 0.0f, 300.0f, 178.0f }, skin, 8, 4);
                drawScreenGlass (g, { 0.0f, 0.0f, 300.0f, 178.0f }, skin);
            }
            return image;
        };
        // Skin 3, then 6, then 3 again: the cached layers must be redrawn for each new skin and
        // again on the way back.
        for (const int skin : { 3, 6, 3 })
        {
            const auto theme = getModelTheme (skin);
            EXPECT_LE (largestStraightDifference (draw (theme, true), draw (theme, false)), 3)
                << "skin " << skin << " at scale " << scale;
        }
    }
}

// Mid-fade the frame and glass are mixed from the two end skins, their
// lettering drawn live: the screen stays the blended skin's within a few levels
// (the blended skin's colours are rounded to bytes before they are drawn; the
// panel's mix is held to the same bound).
TEST_F (DisplayScreens, MixedLayersMidFadeMatchTheBlendedSkin)
{
    fillScopeRings (true);
    // Split left-right keeps both engines on the screens.
    setChoice (qel::parameterId::compare4072, qel::splitLeftRight);
    struct Case { int from, to; float weight, scale; };
    for (const auto c : { Case { 0, 3, 0.5f, 1.0f }, Case { 3, 0, 0.3f, 0.88f }, Case { 6, 8, 0.6f, 2.0f },
                          Case { 12, 14, 0.5f, 0.88f } })
    {
        const auto from = getModelTheme (c.from), to = getModelTheme (c.to);
        // The direct reference paints with this blended skin, while the mixed draw gets the two
        // end skins and the weight through followFade.
        const auto blended = blendThemes (from, to, c.weight);
        const auto name = juce::String (c.from) + "_" + juce::String (c.to);
        for (const bool response : { true, false })
        {
            SCOPED_TRACE (name + (response ? " response" : " scope"));
            const float w = response ? 414.0f : 300.0f, h = response ? 272.0f : 178.0f;
            const auto draw = [&] (bool fading, const juce::String& snapshot) {
                // A new ScreenLayers for each draw, so neither draw can reuse a picture kept by
                // the other.
                ScreenLayers screenLayers;
                screenLayers.followFade (fading, from, to, c.weight);
                return render ((int) std::ceil (w * c.scale), (int) std::ceil (h * c.scale),
                               [&] (juce::Graphics& g, float, float) {
                                   g.addTransform (juce::AffineTransform::scale (c.scale));
                                   if (response)
                                       paintResponseScreen (g, w, h, processor, true, blended, 4, screenLayers);
                                   else
                                       paintScopeScreen (g, w, h, processor, blended, screenLayers);
                               },
                               snapshot);
            };
            const auto kind = juce::String (response ? "response" : "scope");
            EXPECT_LE (largestStraightDifference (draw (true, "fade_mid_mixed_" + kind + "_" + name),
                                             draw (false, "fade_mid_direct_" + kind + "_" + name)),
                       6);
        }
    }
}

TEST_F (DisplayScreens, TheEditorsDisplaysPaintTheProcessorsFeed)
{
    // The editor's displays read this processor, so changes made here show at their next snapshot.
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    auto* editor = dynamic_cast<QelVcfAudioProcessorEditor*> (created.get());
    ASSERT_NE (editor, nullptr);
    const auto snapshot = [] (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); };

    setChoice (qel::parameterId::compare4072, 0);
    EXPECT_EQ (countHue (snapshot (*editor->responseScreen), eeColour), 0);
    setChoice (qel::parameterId::compare4072, 1);
    EXPECT_GT (countHue (snapshot (*editor->responseScreen), eeColour), 150);

    fillScopeRings (true);
    EXPECT_GT (countHue (snapshot (*editor->scopeScreen), eeColour), 150);

    processor.peakLevel = 1.0f;
    EXPECT_GT (countHue (snapshot (*editor->meter), juce::Colour (0xffffc43au), 6.0f), 50) << "amber segments lit";
    processor.peakLevel = 0.0f;
    EXPECT_EQ (countHue (snapshot (*editor->meter), juce::Colour (0xffffc43au), 6.0f), 0);
}

// A paint whose inputs held since the paint before comes from the kept
// picture: it must show what painting afresh shows, and change with any input.
TEST_F (DisplayScreens, KeptPicturesMatchFreshPaintsAndFollowTheirInputs)
{
    // Takes the layers as an argument, so the same paint can run against the kept layers or a
    // fresh set.
    const auto paintWith = [] (ScreenLayers& screenLayers, int w, int h, const std::function<void (juce::Graphics&, ScreenLayers&)>& paint) {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        paint (g, screenLayers);
        return image;
    };

    struct Display
    {
        const char* name;
        int w, h;
        std::function<void (juce::Graphics&, ScreenLayers&)> paint;
        // Changes one input of the display's paint, which must then show on screen.
        std::function<void()> change;
    };
    fillScopeRings (true);
    setChoice (qel::parameterId::compare4072, 2);
    processor.displayCutoffHz = 800.0f;
    processor.displayResonance = 0.6f;
    const Display displays[] = {
        { "response", 414, 272,
          [&] (juce::Graphics& g, ScreenLayers& l) { paintResponseScreen (g, 414.0f, 272.0f, processor, true, theme, 4, l); },
          [&] { processor.displayCutoffHz = 3000.0f; } },
        { "scope", 300, 178,
          [&] (juce::Graphics& g, ScreenLayers& l) { paintScopeScreen (g, 300.0f, 178.0f, processor, theme, l); },
          [&] {
              // The samples are read with load() and written back halved, so the VA trace shrinks
              // to half its height.
              for (auto& sample : processor.scopeBufferVa)
                  sample = 0.5f * sample.load();
          } },
    };
    for (const auto& d : displays)
    {
        SCOPED_TRACE (d.name);
        ScreenLayers kept;
        const auto first = paintWith (kept, d.w, d.h, d.paint);
        const auto second = paintWith (kept, d.w, d.h, d.paint); // drawn into the kept picture
        const auto third = paintWith (kept, d.w, d.h, d.paint);  // copied from it
        for (const auto* image : { &second, &third })
            EXPECT_EQ (largestStraightDifference (*image, first), 0);

        d.change();
        ScreenLayers fresh;
        // After the change, the kept layers must give a picture far from the first one and the
        // same as a fresh set of layers gives.
        const auto changed = paintWith (kept, d.w, d.h, d.paint);
        EXPECT_GT (largestStraightDifference (changed, first), 64) << "the kept picture must not outlive its inputs";
        EXPECT_EQ (largestStraightDifference (changed, paintWith (fresh, d.w, d.h, d.paint)), 0);

        // A new skin is a new picture too, even with the feed unchanged.
        paintWith (kept, d.w, d.h, d.paint);
        // The paint lambdas capture the theme by reference, so they pick up skin 16; skin 3 is put
        // back so the next display starts from the same skin.
        theme = getModelTheme (16);
        EXPECT_EQ (largestStraightDifference (paintWith (kept, d.w, d.h, d.paint), paintWith (fresh, d.w, d.h, d.paint)), 0);
        theme = getModelTheme (3);
    }
}

// What a screen's paint draws through drawKept lands on the same pixels as
// drawn straight into the picture, also where the canvas puts the screen
// between pixels; a kept drawing is redrawn when its inputs change.
TEST_F (DisplayScreens, KeptDrawingsMatchDrawingDirectly)
{
    // The readout's text box is 20, 14, 156 by 26; the kept area given below is that box grown by
    // 4 on each side: 16, 10, 164 by 34.
    const auto readout = [] (juce::Graphics& g, const juce::String& text) {
        g.setFont (monoFont (14.5f));
        drawShadowedText (g, text, { 20.0f, 14.0f, 156.0f, 26.0f }, juce::Justification::centredLeft,
                          juce::Colour (0xffff4030u));
    };
    for (const float scale : { 1.0f, 0.88f, 2.0f })
    {
        // One extra pixel each way leaves room for the offset of 0.16, 0.44 pixels that places the
        // screen between pixels.
        const int w = (int) std::ceil (300.0f * scale) + 1, h = (int) std::ceil (178.0f * scale) + 1;
        ScreenLayers kept;
        // The same text twice, so the second pass draws from the kept drawing, and then a new text
        // that must be redrawn.
        for (const auto* text : { "VA 1.00 kHz", "VA 1.00 kHz", "VA 1.01 kHz" })
        {
            const auto draw = [&] (ScreenLayers& screenLayers, bool keep) {
                juce::Image image (juce::Image::ARGB, w, h, true);
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale).translated (0.16f, 0.44f));
                // The text goes into the screen's own inputs as well, so the screen picture
                // changes with it.
                auto& inputs = screenLayers.nextInputs();
                inputs.add (text, std::strlen (text));
                screenLayers.drawScreen (g, 300.0f, 178.0f, theme, 8, 4, inputs, [] (juce::Graphics&) {},
                                         [&] (juce::Graphics& pg) {
                                             if (! keep)
                                             {
                                                 readout (pg, text);
                                                 return;
                                             }
                                             // The kept drawing in slot 0 is keyed by the text
                                             // alone.
                                             PaintInputs readoutInputs;
                                             readoutInputs.add (text, std::strlen (text));
                                             screenLayers.drawKept (pg, 0, { 16.0f, 10.0f, 164.0f, 34.0f }, readoutInputs,
                                                                    [&] (juce::Graphics& kg) { readout (kg, text); });
                                         });
                return image;
            };
            // A fresh set each pass, so the reference never comes from a kept picture.
            ScreenLayers direct;
            EXPECT_LE (largestStraightDifference (draw (kept, true), draw (direct, false)), 3)
                << text << " at scale " << scale;
        }
    }
}

// The screen reaches the canvas as one premultiplied layer over what lies
// under it: its opaque inside is copied, its edge keeps what shows through,
// with no seam between the two, also where the canvas is scaled.
TEST_F (DisplayScreens, ScreensLayOverTheCanvasAsOneLayer)
{
    struct Display
    {
        const char* name;
        int w, h;
        std::function<void (juce::Graphics&)> paint;
    };
    fillScopeRings (true);
    setChoice (qel::parameterId::compare4072, 2);
    const Display displays[] = {
        { "response", 414, 272, [&] (juce::Graphics& g) { paintResponseScreen (g, 414.0f, 272.0f, processor, true, theme, 4, layers); } },
        { "scope", 300, 178, [&] (juce::Graphics& g) { paintScopeScreen (g, 300.0f, 178.0f, processor, theme, layers); } },
    };
    // An opaque colour for what lies under the screen.
    const auto background = juce::PixelARGB (255, 40, 200, 90);
    for (const auto& d : displays)
        for (const float scale : { 1.0f, 1091.0f / 1240.0f, 1.8f })
        {
            SCOPED_TRACE (juce::String (d.name) + " at " + juce::String (scale));
            const auto paintOver = [&] (juce::Colour under) {
                juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) d.w * scale) + 2,
                                   (int) std::ceil ((float) d.h * scale) + 2, true);
                juce::Graphics g (image);
                g.fillAll (under);
                // The same scale and offset between pixels as in the kept-drawing test, with two
                // pixels of margin.
                g.addTransform (juce::AffineTransform::scale (scale).translated (0.16f, 0.44f));
                d.paint (g);
                return image;
            };
            // Painted over transparent black, the image is the screen's own premultiplied layer.
            const auto alone = paintOver (juce::Colours::transparentBlack);
            const auto over = paintOver (juce::Colour (background.getNativeARGB()));
            // Up to one level of rounding where the renderer weighs a
            // translucent pixel by its alpha.
            int worst = 0;
            for (int y = 0; y < alone.getHeight(); ++y)
                for (int x = 0; x < alone.getWidth(); ++x)
                {
                    // The expected pixel is that layer composited over the background with blend.
                    auto expected = background;
                    expected.blend (alone.getPixelAt (x, y).getPixelARGB());
                    const auto got = over.getPixelAt (x, y).getPixelARGB();
                    for (const auto& [a, b] : { std::pair { got.getRed(), expected.getRed() },
                                               std::pair { got.getGreen(), expected.getGreen() },
                                               std::pair { got.getBlue(), expected.getBlue() },
                                               std::pair { got.getAlpha(), expected.getAlpha() } })
                        worst = std::max (worst, std::abs ((int) a - (int) b));
                }
            EXPECT_LE (worst, 1);
        }
}
