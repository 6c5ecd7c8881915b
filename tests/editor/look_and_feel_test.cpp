/*
 * Renders real JUCE buttons, sliders and LCD labels through the editor's look-and-feel into
 * off-screen images, then checks layout rectangles, sampled colours and whole-image equality. The
 * fixture owns one theme and gives its address to the look-and-feel, so assigning a new theme to
 * that member changes what the next render draws. The button and slider helpers attach the
 * look-and-feel, paint, then detach it before the local component is destroyed. Thresholds are
 * located by showing that a value just below one renders exactly like the off state while a value
 * just above does not.
 */
#include "editor/lcd_label.h"
#include "editor/paint_utilities.h"
#include "editor/qel_look_and_feel.h"

#include <gtest/gtest.h>

namespace
{
struct LookAndFeel : ::testing::Test
{
    // Declared first because members initialise in declaration order, so JUCE's GUI subsystem is
    // up before the theme, look-and-feel or any component exists.
    juce::ScopedJuceInitialiser_GUI gui;
    ModelTheme theme = getModelTheme (0);
    // Must follow theme, whose address it keeps; a later assignment to theme restyles every
    // following render.
    QelLookAndFeel lnf { &theme };

    static juce::Image snapshot (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    // Compares over a's dimensions only; every caller passes two renders of the same size.
    static bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    // A void kind or lineage leaves that property unset, which is how the plain-button and
    // no-lineage cases are made.
    juce::Image button (const juce::var& kind, bool on, const juce::var& lineage = {}, const char* text = "SAW")
    {
        juce::TextButton b (text);
        b.setLookAndFeel (&lnf);
        b.setSize (60, 30);
        if (! kind.isVoid())
            b.getProperties().set ("kind", kind);
        if (! lineage.isVoid())
            b.getProperties().set ("lineageIdx", lineage);
        b.setToggleState (on, juce::dontSendNotification);
        auto image = snapshot (b);
        // Detached before b leaves scope so the component never refers to the look-and-feel after
        // this call.
        b.setLookAndFeel (nullptr);
        return image;
    }

    juce::Image slider (juce::Slider::SliderStyle style, double value, int w, int h)
    {
        juce::Slider s (style, juce::Slider::TextBoxBelow);
        s.setLookAndFeel (&lnf);
        s.setRange (0.0, 1.0);
        // The rotary sweep runs from 1.25π to 2.75π, 270 degrees, with stop-at-end set.
        s.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
        s.setValue (value, juce::dontSendNotification);
        s.setSize (w, h);
        auto image = snapshot (s);
        s.setLookAndFeel (nullptr);
        return image;
    }
};

void expectNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance);
}
} // namespace

TEST_F (LookAndFeel, SliderLayoutByStyle)
{
    struct Case { juce::Slider::SliderStyle style; int w, h; juce::Rectangle<int> sliderBounds, textBox; };
    // Read from the rows: a rotary knob keeps y 18 with height h - 40 floored at 0 (140 gives
    // 100), and its text box sits at y = h - 21 with width w - 16 floored at 0 (10 gives y -11); a
    // vertical fader's track has height h - 80 floored at 0 (276 gives 196), and its box sits at y
    // = h - 24 with width w - 8.
    const Case cases[] = {
        { juce::Slider::RotaryHorizontalVerticalDrag, 175, 140, { 0, 18, 175, 100 }, { 8, 119, 159, 19 } },
        { juce::Slider::RotaryHorizontalVerticalDrag, 60, 30, { 0, 18, 60, 0 }, { 8, 9, 44, 19 } },
        { juce::Slider::RotaryHorizontalVerticalDrag, 10, 10, { 0, 18, 10, 0 }, { 8, -11, 0, 19 } },
        { juce::Slider::LinearVertical, 100, 276, { 0, 38, 100, 196 }, { 4, 252, 92, 22 } },
        { juce::Slider::LinearVertical, 6, 40, { 0, 38, 6, 0 }, { 4, 16, 0, 22 } },
    };
    for (const auto& c : cases)
    {
        juce::Slider s (c.style, juce::Slider::TextBoxBelow);
        s.setSize (c.w, c.h);
        const auto layout = lnf.getSliderLayout (s);
        EXPECT_EQ (layout.sliderBounds, c.sliderBounds) << c.w << "x" << c.h;
        EXPECT_EQ (layout.textBoxBounds, c.textBox) << c.w << "x" << c.h;
    }
    EXPECT_EQ (lnf.getSliderThumbRadius (*std::make_unique<juce::Slider>()), 13);
}

TEST_F (LookAndFeel, ValueBoxIsAThemedLcdLabel)
{
    juce::Slider s;
    std::unique_ptr<juce::Label> box (lnf.createSliderTextBox (s));
    ASSERT_NE (dynamic_cast<LcdLabel*> (box.get()), nullptr);
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 11.6f);
    EXPECT_TRUE (box->getName().isEmpty());
}

TEST_F (LookAndFeel, SegmentAndLedButtonsShowTheirState)
{
    const auto off = button ("seg", false), on = button ("seg", true), plainOn = button ({}, true);
    // A lit segment takes the accent colour; unlit, and any other kind, the button face.
    const auto mid = [] (juce::Colour base) { return base.brighter (0.22f).interpolatedWith (base.darker (0.25f), 0.5f); };
    // Row 15 is halfway down the 30-high button, so the expected face is the mean of its
    // brighter(0.22) top and darker(0.25) bottom; index 6 is the lit colour and 13 the face.
    expectNear (on.getPixelAt (5, 15), mid (theme.colour (6)), 14);
    expectNear (off.getPixelAt (5, 15), mid (theme.colour (13)), 14);
    expectNear (plainOn.getPixelAt (5, 15), mid (theme.colour (13)), 14);
    // An unrecognised kind draws exactly like a button with no kind.
    EXPECT_TRUE (samePixels (button ("other", true), plainOn));

    const auto ledOn = button ("led", true, {}, "LATCH"), ledOff = button ("led", false, {}, "LATCH");
    EXPECT_GT (ledOn.getPixelAt (14, 15).getPerceivedBrightness(), ledOff.getPixelAt (14, 15).getPerceivedBrightness() + 0.3f);
}

TEST_F (LookAndFeel, LineageSwatchClampsItsIndex)
{
    // The index clamps to 0..6: -3 draws as 0 and 9 as 6, while 0 and 6 differ and any index
    // differs from no lineage at all.
    EXPECT_TRUE (samePixels (button ("seg", false, -3), button ("seg", false, 0)));
    EXPECT_TRUE (samePixels (button ("seg", false, 9), button ("seg", false, 6)));
    EXPECT_FALSE (samePixels (button ("seg", false, 0), button ("seg", false, 6)));
    EXPECT_FALSE (samePixels (button ("seg", false, 2), button ("seg", false)));
}

TEST_F (LookAndFeel, KnobValueArcAndFaderGlowThresholds)
{
    // Assigning through the member reaches lnf through its stored pointer.
    theme = getModelTheme (9);
    // Where the arc starts, on the track radius (43 units for a 175 x 100
    // knob area), far outside the pointer's reach.
    const auto arcStart = [&] (double v) { return slider (juce::Slider::RotaryHorizontalVerticalDrag, v, 175, 140).getPixelAt (57, 98); };
    // The arc first appears between 0.004 and 0.005, so smaller values draw no arc.
    EXPECT_EQ (arcStart (0.004), arcStart (0.0));
    EXPECT_NE (arcStart (0.005), arcStart (0.0));

    // Each call resets theme to model 0 before setting style 7, so the compared renders differ
    // only in that style.
    const auto fader = [&] (float style7)
    {
        theme = getModelTheme (0);
        theme.styles[7] = style7;
        return slider (juce::Slider::LinearVertical, 0.5, 100, 276);
    };
    EXPECT_TRUE (samePixels (fader (0.15f), fader (0.0f)));
    // Style 7 up to 0.15 draws like 0 and 0.16 does not, which puts the glow threshold between
    // them.
    EXPECT_FALSE (samePixels (fader (0.16f), fader (0.0f)));
}

TEST_F (LookAndFeel, EverySkinDrawsEveryControl)
{
    // Fader caps and knob bodies of every style, none of them empty.
    for (int m = 0; m < 21; ++m)
    {
        theme = getModelTheme (m);
        for (auto style : { juce::Slider::LinearVertical, juce::Slider::RotaryHorizontalVerticalDrag })
        {
            const auto image = slider (style, 0.7, 120, 160);
            int opaque = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    opaque += image.getPixelAt (x, y).getAlpha() == 255;
            // More than 500 of the 19,200 pixels of a 120 x 160 render must be fully opaque.
            EXPECT_GT (opaque, 500) << "model " << m;
        }
    }
}

TEST_F (LookAndFeel, LcdLabelDrawsTextOnlyWhenNotEditing)
{
    LcdLabel label (&theme);
    label.setSize (80, 22);
    const auto empty = snapshot (label);
    label.setText ("88.8 Hz", juce::dontSendNotification);
    const auto withText = snapshot (label);
    EXPECT_FALSE (samePixels (empty, withText));
    // The middle of an empty box shows the glass under the reflection.
    const auto glass = theme.colour (11).brighter (0.2f).interpolatedWith (theme.colour (11).darker (0.3f), 15.0f / 22.0f);
    // Row 15 of the 22-high box lies 15/22 of the way down a gradient from brighter(0.2) to
    // darker(0.3) of colour 11.
    expectNear (empty.getPixelAt (40, 15), glass, 6);

    label.showEditor();
    ASSERT_NE (label.getCurrentTextEditor(), nullptr);
    juce::Image editing (juce::Image::ARGB, 80, 22, true);
    {
        juce::Graphics g (editing);
        // Calls paint alone, not paintEntireComponent, so the text editor child is left out and
        // only the label's own drawing is compared.
        label.paint (g);
    }
    // With the editor open the label draws its box but no text.
    EXPECT_TRUE (samePixels (editing, empty));

    // Two units wide: no room for glass or reflection, and no trouble.
    LcdLabel narrow (&theme);
    narrow.setSize (2, 22);
    narrow.setText ("1", juce::dontSendNotification);
    // Only checks that rendering a label two units wide completes.
    EXPECT_EQ (snapshot (narrow).getWidth(), 2);
}
