// A fader's cap travels along the scale drawn beside it: its centre sits on
// "0" at the minimum, on "10" at the maximum and in proportion in between, and
// the pointer puts the cap where it is.
//
// Each fader of a real editor is drawn alone, four times enlarged, on a clear
// image. Two columns are read: one left of the cap, where only the opaque
// ticks are (the numbers end further left), and one through the cap beside
// its slot, where the cap is the longest opaque run.

#include "editor_test_support.h"

#include <utility>
#include <vector>

namespace
{
using FaderScale = EditorFixture;

constexpr float zoom = 4.0f;

struct FaderDrawing
{
    juce::Image image;
    float centreX;

    explicit FaderDrawing (juce::Slider& s)
        : image (juce::Image::ARGB, juce::roundToInt (zoom * (float) s.getWidth()), juce::roundToInt (zoom * (float) s.getHeight()), true),
          centreX ((float) s.getWidth() / 2.0f)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        s.paintEntireComponent (g, true);
    }

    // Runs of opaque pixels down the column at x units, above the value box,
    // each as (first row, one past its last row) in pixels.
    std::vector<std::pair<int, int>> opaqueRuns (float x) const
    {
        const auto column = juce::roundToInt (zoom * x);
        const auto end = image.getHeight() - juce::roundToInt (zoom * 24.0f);
        std::vector<std::pair<int, int>> runs;
        for (int y = 0; y < end; ++y)
        {
            if (image.getPixelAt (column, y).getAlpha() < 250)
                continue;
            if (! runs.empty() && runs.back().second == y)
                runs.back().second = y + 1;
            else
                runs.emplace_back (y, y + 1);
        }
        return runs;
    }

    static float centreOf (std::pair<int, int> run) { return (float) (run.first + run.second) / (2.0f * zoom); }

    // Tick i of the scale (0 at the bottom), in units; empty unless all eleven are found.
    std::vector<float> ticks() const
    {
        std::vector<float> found;
        const auto runs = opaqueRuns (centreX - 19.0f);
        for (auto it = runs.rbegin(); it != runs.rend(); ++it)
            if (it->first >= juce::roundToInt (zoom * 26.0f))
                found.push_back (centreOf (*it));
        return found.size() == 11 ? found : std::vector<float> {};
    }

    float capCentre() const
    {
        const auto runs = opaqueRuns (centreX + 8.0f);
        std::pair<int, int> longest { 0, 0 };
        for (const auto& r : runs)
            if (r.second - r.first > longest.second - longest.first)
                longest = r;
        return centreOf (longest);
    }
};

// Where proportion p of the slider lies on the drawn scale, in units.
float onScale (const std::vector<float>& ticks, double p) { return ticks[0] + (float) p * (ticks[10] - ticks[0]); }

juce::MouseEvent pointerAt (juce::Slider& s, float y, float downY)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at { (float) s.getWidth() / 2.0f, y }, down { (float) s.getWidth() / 2.0f, downY };
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &s, &s, now, down, now, 1, y != downY };
}
} // namespace

TEST_F (FaderScale, CapCentreSitsOnTheScaleAtItsProportion)
{
    struct Case { int model; const char* paramId; float value; };
    const Case cases[] = {
        { 0, "coarse", 18000.0f }, { 0, "coarse", 20.0f }, { 0, "res", 0.62f }, { 0, "fm", 2.5f },
        { 0, "res", 0.0f },        { 0, "fm", 24.0f },     { 0, "drive", 4.0f }, { 0, "level", 0.0f },
        { 3, "hpf", 8860.0f },     { 3, "res", 0.62f },    { 6, "fm", 2.5f },    { 6, "coarse", 18000.0f },
    };
    int shownModel = -1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.paramId) + " = " + juce::String (c.value) + " on model " + juce::String (c.model));
        if (std::exchange (shownModel, c.model) != c.model)
            open (c.model);
        auto* param = processor.valueTreeState.getParameter (c.paramId);
        ASSERT_NE (param, nullptr);
        param->setValueNotifyingHost (param->convertTo0to1 (c.value));
        auto& s = knob (c.paramId).slider;
        ASSERT_EQ (s.getSliderStyle(), juce::Slider::LinearVertical);

        const FaderDrawing drawing (s);
        const auto ticks = drawing.ticks();
        ASSERT_EQ (ticks.size(), 11u);
        // The scale stays 12 units inside the band between caption and value box.
        EXPECT_NEAR (ticks[10], 38.0f, 0.35f);
        EXPECT_NEAR (ticks[0], (float) s.getHeight() - 42.0f, 0.35f);
        EXPECT_NEAR (drawing.capCentre(), onScale (ticks, s.valueToProportionOfLength (s.getValue())), 0.35f);
    }
}

TEST_F (FaderScale, ClickOnATickGivesItsValue)
{
    open (0);
    auto& s = knob ("res").slider;
    const auto ticks = FaderDrawing (s).ticks();
    ASSERT_EQ (ticks.size(), 11u);
    for (int i : { 0, 3, 5, 8, 10 })
    {
        SCOPED_TRACE ("tick " + juce::String (i));
        const auto e = pointerAt (s, ticks[(size_t) i], ticks[(size_t) i]);
        s.mouseDown (e);
        s.mouseUp (e);
        EXPECT_NEAR (s.valueToProportionOfLength (s.getValue()), i / 10.0, 0.004);
    }
}

TEST_F (FaderScale, DragMovesTheCapWithThePointer)
{
    open (0);
    auto& s = knob ("fm").slider;
    const auto ticks = FaderDrawing (s).ticks();
    ASSERT_EQ (ticks.size(), 11u);

    // Pointer and where the cap must be drawn; past the scale's end it stays on "0".
    struct Step { float pointer, cap; };
    const Step steps[] = { { ticks[7], ticks[7] }, { onScale (ticks, 0.25), onScale (ticks, 0.25) },
                           { ticks[10], ticks[10] }, { ticks[0] + 20.0f, ticks[0] } };
    const auto from = ticks[2];
    s.mouseDown (pointerAt (s, from, from));
    for (const auto& step : steps)
    {
        s.mouseDrag (pointerAt (s, step.pointer, from));
        EXPECT_NEAR (FaderDrawing (s).capCentre(), step.cap, 0.35f) << "pointer at " << step.pointer;
    }
    s.mouseUp (pointerAt (s, steps[3].pointer, from));
    EXPECT_EQ (s.getValue(), s.getMinimum());
}

TEST_F (FaderScale, SnapshotOfFadersAtMinimumMiddleAndMaximum)
{
    auto& e = open (0);
    e.setSize (1240, 880);
    e.addToDesktop (0);
    e.setVisible (true);
    struct Setting { const char* paramId; float value; };
    // Tall and short faders at their ends and in between.
    for (const auto& [id, value] : { Setting { "coarse", 18000.0f }, Setting { "fine", -100.0f }, Setting { "res", 0.62f },
                                     Setting { "track", 0.5f }, Setting { "envfm", 24.0f }, Setting { "fm", 2.5f },
                                     Setting { "lforate", 20.0f }, Setting { "test", 0.0f }, Setting { "input", 2.0f },
                                     Setting { "drive", 1.0f }, Setting { "mismatch", 0.62f }, Setting { "level", 0.0f } })
    {
        auto* param = processor.valueTreeState.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    e.timerCallback();
    pumpMessages (30);
    saveSnapshot (e.createComponentSnapshot ({ 30, 140, 730, 520 }, true, 2.0f), "faders_min_middle_max");
    e.removeFromDesktop();

    // In the open window too, CUTOFF's cap is on "10", clear of its caption,
    // and FINE TUNE's on "0", clear of its value box.
    const auto ticks = FaderDrawing (knob ("coarse").slider).ticks();
    ASSERT_EQ (ticks.size(), 11u);
    EXPECT_NEAR (FaderDrawing (knob ("coarse").slider).capCentre(), ticks[10], 0.35f);
    EXPECT_NEAR (FaderDrawing (knob ("fine").slider).capCentre(), ticks[0], 0.35f);
}
