/*
 * Checks the editor's two views and its skin fade on a real processor, with the editor's timer
 * driven by hand. The view tests read the size, the canvas's scale transform, the constrainer's
 * limits and the rack switch's text and toggle state. The fade tests select a new circuit, count
 * ticks and compare the current, from and to themes with getModelTheme and blendThemes. Every fade
 * expectation is read after ticks, since the first tick after selectModel is where the indices and
 * progress are seen to change.
 */
#include "editor_test_support.h"

namespace
{
using EditorViews = EditorFixture;
using ThemeFade = EditorFixture;

// Themes count as the same when both their colour and style arrays compare equal.
bool sameTheme (const ModelTheme& a, const ModelTheme& b) { return a.colours == b.colours && a.styles == b.styles; }
} // namespace

TEST_F (EditorViews, OpensAtTheKeyboardViewScaledToItsWidth)
{
    auto& e = open (0);
    // The keys view at width 1091 takes 880 * 1091 / 1240 ≈ 774.3 for its height, rounded to 774.
    EXPECT_EQ (e.getWidth(), 1091);
    EXPECT_EQ (e.getHeight(), 774);
    EXPECT_FALSE (e.rackMode);
    EXPECT_EQ (e.rackModeButton.getButtonText(), "RACK 3U");
    EXPECT_FALSE (e.rackModeButton.getToggleState());
    // The canvas is laid out in 1240 design units and scaled by width / 1240.
    EXPECT_EQ (e.canvas->getTransform(), juce::AffineTransform::scale (1091.0f / 1240.0f));

    for (auto width : { 744, 1240, 2000 })
    {
        // Heights keep the keys view's 1240:880 ratio, so the width alone sets the scale.
        e.setSize (width, juce::roundToInt (width * 880.0 / 1240.0));
        EXPECT_EQ (e.canvas->getTransform(), juce::AffineTransform::scale ((float) width / 1240.0f)) << width;
    }
}

TEST_F (EditorViews, SizeLimitsAndAspectRatioOfEachView)
{
    auto& e = open (0);
    struct View { bool rack; int minW, maxW, minH, maxH; double aspect; };
    // The keys view comes again after the rack view, so switching back must restore its limits;
    // the heights are 0.6 and 1.8 times 880 or 684, rounded (684 * 0.6 = 410.4 gives 410, 684 *
    // 1.8 = 1231.2 gives 1231).
    for (const auto& v : { View { false, 744, 2232, 528, 1584, 1240.0 / 880.0 }, View { true, 744, 2232, 410, 1231, 1240.0 / 684.0 },
                           View { false, 744, 2232, 528, 1584, 1240.0 / 880.0 } })
    {
        e.setRackMode (v.rack);
        auto* c = e.getConstrainer();
        EXPECT_EQ (c->getMinimumWidth(), v.minW);
        EXPECT_EQ (c->getMaximumWidth(), v.maxW);
        EXPECT_EQ (c->getMinimumHeight(), v.minH);
        EXPECT_EQ (c->getMaximumHeight(), v.maxH);
        EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), v.aspect);
    }
}

TEST_F (EditorViews, ViewSwitchKeepsTheWidthAndScale)
{
    auto& e = open (0);
    struct Case { int width; bool rack; int expectedW, expectedH; };
    const Case cases[] = {
        { 1240, true, 1240, 684 }, { 1240, false, 1240, 880 },
        { 1091, true, 1091, 602 }, { 1091, false, 1091, 774 },
        { 744, true, 744, 410 }, { 2232, true, 2232, 1231 }, { 2232, false, 2232, 1584 },
    };
    for (const auto& c : cases)
    {
        // Each case starts with the other view's height, so after switching away and back only the
        // width carries over; for example 1091 in the rack view gives 1091 * 684 / 1240 ≈ 601.8,
        // so 602.
        e.setBounds (e.getX(), e.getY(), c.width, c.rack ? juce::roundToInt (c.width * 880.0 / 1240.0)
                                                         : juce::roundToInt (c.width * 684.0 / 1240.0));
        e.setRackMode (! c.rack);
        e.setRackMode (c.rack);
        EXPECT_EQ (e.getWidth(), c.expectedW) << c.width << (c.rack ? " rack" : " keys");
        EXPECT_EQ (e.getHeight(), c.expectedH) << c.width << (c.rack ? " rack" : " keys");
        EXPECT_EQ (e.rackModeButton.getButtonText(), c.rack ? "KEYS 3-OCT" : "RACK 3U");
        EXPECT_EQ (e.rackModeButton.getToggleState(), c.rack);
    }

    // Asking for the view already shown changes nothing.
    e.setSize (1000, 800);
    // 1000 by 800 fits neither ratio, and the height staying 800 shows no re-layout happened.
    e.setRackMode (false);
    EXPECT_EQ (e.getHeight(), 800);

    // The rack switch's own click toggles the view.
    e.rackModeButton.triggerClick();
    // triggerClick posts the click as a message, so the queue is pumped before rackMode is read.
    pumpMessages (20);
    EXPECT_TRUE (e.rackMode);
}

TEST_F (ThemeFade, OpensOnTheShownCircuitsSkinWithNoFade)
{
    auto& e = open (16);
    EXPECT_EQ (e.currentModelIndex, 16);
    EXPECT_EQ (e.previousModelIndex, 16);
    EXPECT_TRUE (sameTheme (e.currentTheme, getModelTheme (16)));
    EXPECT_TRUE (sameTheme (e.fromTheme, getModelTheme (16)));
    EXPECT_TRUE (sameTheme (e.toTheme, getModelTheme (16)));
    // A circuit shown at opening needs no fade: progress and weight already stand at 1.
    EXPECT_EQ (e.themeFadeProgress, 1.0f);
    EXPECT_EQ (e.themeFadeWeight, 1.0f);
    EXPECT_EQ (e.lookAndFeel.findColour (juce::PopupMenu::textColourId), getModelTheme (16).colour (6));
}

TEST_F (ThemeFade, TwentyTwoTicksOfSmoothstepEndExactlyOnTheNewSkin)
{
    auto& e = open (0);
    // Progress rises by 1 / 22 each tick; at tick 11 it is 0.5, where smoothstep also gives 0.5.
    selectModel (1);
    std::vector<float> weights;
    for (int tick = 1; tick <= 22; ++tick)
    {
        e.timerCallback();
        weights.push_back (e.themeFadeWeight);
        if (tick == 1)
        {
            EXPECT_EQ (e.previousModelIndex, 0);
            EXPECT_EQ (e.currentModelIndex, 1);
            EXPECT_FLOAT_EQ (e.themeFadeProgress, 1.0f / 22.0f);
        }
        if (tick == 11)
        {
            EXPECT_NEAR (e.themeFadeWeight, 0.5f, 1.0e-6f);
        }
        if (tick < 22)
        {
            EXPECT_LT (e.themeFadeProgress, 1.0f) << tick;
        }
    }
    EXPECT_EQ (e.themeFadeProgress, 1.0f);
    EXPECT_EQ (e.themeFadeWeight, 1.0f);
    EXPECT_TRUE (std::is_sorted (weights.begin(), weights.end()));
    EXPECT_EQ (e.currentTheme.colours, getModelTheme (1).colours);
    for (int k = 0; k < 11; ++k)
        EXPECT_FLOAT_EQ (e.currentTheme.style (k), getModelTheme (1).style (k)) << k;
    // The look-and-feel's colours followed, and so did the combo boxes' text.
    EXPECT_EQ (e.lookAndFeel.findColour (juce::Label::textColourId), getModelTheme (1).colour (6));
    // The box's text is drawn by a child Label, and the last one found is the one checked.
    for (auto* box : { &e.programBox, &e.chordBox })
    {
        juce::Label* text = nullptr;
        for (auto* child : box->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                text = label;
        ASSERT_NE (text, nullptr);
        EXPECT_EQ (text->findColour (juce::Label::textColourId), getModelTheme (1).colour (6));
    }

    // Idle ticks change nothing.
    e.timerCallback();
    EXPECT_EQ (e.themeFadeWeight, 1.0f);
    EXPECT_EQ (e.currentTheme.colours, getModelTheme (1).colours);
}

TEST_F (ThemeFade, MidFadeBlendAndRestartFromTheSkinOnScreen)
{
    auto& e = open (0);
    selectModel (6);
    for (int tick = 0; tick < 11; ++tick)
        e.timerCallback();
    // The expected blend uses the editor's own weight at tick 11, so it must match exactly.
    const auto half = blendThemes (getModelTheme (0), getModelTheme (6), e.themeFadeWeight);
    EXPECT_TRUE (sameTheme (e.currentTheme, half));
    EXPECT_EQ (e.lookAndFeel.findColour (juce::TextEditor::backgroundColourId), half.colour (11).darker (0.35f));

    // A new circuit mid-fade starts from the blend, not from either end.
    const auto onScreen = e.currentTheme;
    // Chosen mid-fade, the new circuit fades from the blend on screen, progress restarts at 1 /
    // 22, and 21 more ticks reach weight 1.
    selectModel (19);
    e.timerCallback();
    EXPECT_TRUE (sameTheme (e.fromTheme, onScreen));
    EXPECT_TRUE (sameTheme (e.toTheme, getModelTheme (19)));
    EXPECT_EQ (e.previousModelIndex, 6);
    EXPECT_EQ (e.currentModelIndex, 19);
    EXPECT_FLOAT_EQ (e.themeFadeProgress, 1.0f / 22.0f);
    for (int tick = 0; tick < 21; ++tick)
        e.timerCallback();
    EXPECT_TRUE (sameTheme (e.currentTheme, blendThemes (onScreen, getModelTheme (19), 1.0f)));
}
