// The window during a skin cross-fade, shown as the mix of the panel and its
// controls rendered once in each end skin, against the window painted
// directly in the blended skin; and how the mix follows controls, sizes and
// circuits that change while it runs.

#include "editor_test_support.h"

namespace
{
struct CanvasFadeTest : EditorFixture
{
    // What the window shows: through the fade's pictures while one runs.
    juce::Image paintWindow()
    {
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        return image;
    }

    // The window painted by every component itself in the skin shown now, as
    // at rest: the canvas past its fade pictures.
    juce::Image paintDirectly()
    {
        auto& e = *editor;
        const auto progress = e.themeFadeProgress;
        e.themeFadeProgress = 1.0f;
        juce::Image image (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
        {
            juce::Graphics g (image);
            g.addTransform (e.canvas->getTransform());
            e.canvas->paintEntireComponent (g, true);
        }
        e.themeFadeProgress = progress;
        return image;
    }

    // In window pixels: the knobs' bodies and the faders' slots and caps,
    // without their captions, scale numbers and value boxes.
    std::vector<juce::Rectangle<int>> textFreeControlAreas (const std::vector<juce::Slider*>& sliders) const
    {
        const auto scale = (float) editor->getWidth() / 1240.0f;
        std::vector<juce::Rectangle<int>> areas;
        for (auto* s : sliders)
        {
            if (! s->isVisible())
                continue;
            const auto b = s->getBounds();
            const auto area = s->isRotary() ? juce::Rectangle<int> (b.getX(), b.getY() + 18, b.getWidth(), b.getHeight() - 40)
                                            : juce::Rectangle<int> (b.getCentreX() - 20, b.getY() + 26, 40, b.getHeight() - 56);
            areas.push_back ((area.toFloat() * scale).getSmallestIntegerContainer().reduced (1));
        }
        return areas;
    }

    std::vector<juce::Slider*> allSliders()
    {
        std::vector<juce::Slider*> sliders;
        for (auto& k : editor->knobs)
            sliders.push_back (&k.slider);
        return sliders;
    }

    // The window but the host-resize corner, which the canvas does not
    // paint, and the displays, which paint themselves either way and keep
    // pictures of their own.
    std::vector<juce::Rectangle<int>> canvasArea() const
    {
        const auto scale = (float) editor->getWidth() / 1240.0f;
        const auto w = editor->getWidth(), h = editor->getHeight(), corner = 24;
        juce::RectangleList<int> area ({ 0, 0, w, h });
        area.subtract ({ w - corner, h - corner, corner, corner });
        for (juce::Component* d : { (juce::Component*) editor->responseScreen.get(), (juce::Component*) editor->scopeScreen.get(),
                                    (juce::Component*) editor->meter.get(), (juce::Component*) editor->nodalJewel.get() })
            area.subtract ((d->getBounds().toFloat() * scale).getSmallestIntegerContainer().expanded (1));
        return { area.begin(), area.end() };
    }

    static int largestDifferenceIn (const juce::Image& a, const juce::Image& b, const std::vector<juce::Rectangle<int>>& areas)
    {
        int worst = 0;
        for (const auto& r : areas)
            worst = std::max (worst, largestDifference (a.getClippedImage (r), b.getClippedImage (r)));
        return worst;
    }
};

// Within a family of control styles every colour a control paints is a blend
// of the two skins' colours at a coverage both skins share.
constexpr int mixTolerance = 8;
} // namespace

TEST_F (CanvasFadeTest, MixMatchesTheWindowPaintedInTheBlendedSkinAtEveryTick)
{
    // Faders, skirted knobs, knurled knobs.
    for (auto [from, to] : { std::pair { 1, 2 }, std::pair { 15, 17 }, std::pair { 12, 14 } })
    {
        SCOPED_TRACE (juce::String (from) + " -> " + juce::String (to));
        auto& e = open (from);
        e.setSize (1091, 774);
        paintWindow();
        EXPECT_FALSE (e.canvasFade->isMixing());
        selectModel (to);
        const auto areas = textFreeControlAreas (allSliders());
        ASSERT_GE (areas.size(), 7u);
        for (int tick = 0; tick < 22; ++tick)
        {
            e.timerCallback();
            const auto shown = paintWindow();
            if (tick % 5 != 2)
                continue;
            EXPECT_TRUE (e.canvasFade->isMixing());
            EXPECT_LE (largestDifferenceIn (shown, paintDirectly(), areas), mixTolerance) << "tick " << tick;
        }
        // The last tick showed the end picture; the next paint is the
        // canvas's own again, with the same pixels.
        EXPECT_TRUE (e.canvasFade->isMixing());
        const auto last = paintWindow();
        EXPECT_FALSE (e.canvasFade->isMixing());
        EXPECT_LE (largestDifferenceIn (last, paintDirectly(), canvasArea()), 2);
    }
}

// A knob turned during a fade shows its new position at the next paint, and
// the knob under the mix still takes the mouse.
TEST_F (CanvasFadeTest, ControlChangedDuringTheFadeShowsItsNewValueAtTheNextPaint)
{
    auto& e = open (12);
    paintWindow();
    selectModel (14);
    for (int tick = 0; tick < 4; ++tick)
    {
        e.timerCallback();
        paintWindow();
    }
    auto& slider = knob ("res").slider;
    const auto areas = textFreeControlAreas ({ &slider });
    const auto before = paintWindow();

    slider.setValue (slider.getValue() > 0.5 * (slider.getMinimum() + slider.getMaximum()) ? slider.getMinimum()
                                                                                            : slider.getMaximum());
    e.timerCallback();
    const auto after = paintWindow();
    ASSERT_TRUE (e.canvasFade->isMixing());
    EXPECT_GT (largestDifferenceIn (before, after, areas), 60) << "the knob must move";
    EXPECT_LE (largestDifferenceIn (after, paintDirectly(), areas), mixTolerance);

    const auto centre = slider.getBounds().getCentre();
    EXPECT_EQ (e.canvas->getComponentAt (centre), &slider);
}

// A new window size, a second circuit of the same lineage and then one of
// another lineage, all in the middle of fades: each restarts the pictures,
// and the fade ends on the window a fresh paint shows.
TEST_F (CanvasFadeTest, ResizeAndNewCircuitsMidFadeEndOnTheDirectPicture)
{
    auto& e = open (1);
    paintWindow();
    selectModel (2);
    for (int tick = 0; tick < 6; ++tick)
    {
        e.timerCallback();
        paintWindow();
    }

    e.setSize (1400, juce::roundToInt (1400.0f * 880.0f / 1240.0f));
    e.timerCallback();
    EXPECT_LE (largestDifferenceIn (paintWindow(), paintDirectly(), textFreeControlAreas (allSliders())), mixTolerance);

    selectModel (1);
    for (int tick = 0; tick < 3; ++tick)
    {
        e.timerCallback();
        paintWindow();
    }
    EXPECT_LE (largestDifferenceIn (paintWindow(), paintDirectly(), textFreeControlAreas (allSliders())), mixTolerance);

    selectModel (16);
    for (int tick = 0; tick < 22; ++tick)
    {
        e.timerCallback();
        const auto shown = paintWindow();
        ASSERT_TRUE (e.canvasFade->isMixing()) << tick;
        if (tick == 21)
        {
            EXPECT_LE (largestDifferenceIn (shown, paintDirectly(), canvasArea()), 2);
        }
    }
    paintWindow();
    EXPECT_FALSE (e.canvasFade->isMixing());
    EXPECT_EQ (knob ("coarse").slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
}
