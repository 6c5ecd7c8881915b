/*
 * Checks the editor's pixel layout for each of the seven lineages against hand-written rectangles,
 * both when the editor opens on a lineage and when a later tick reaches it. expectedLayout builds
 * the table for one lineage, and EditorLayout::expectLineageLayout compares it with the live
 * editor: knob visibility, bounds and style, the SVF and chip button rows that only some lineages
 * show, and the controls placed the same everywhere. The tests pass lineage × 3 + revision to open
 * and switchTo. Further tests cover rotary angles kept between rotary lineages, no relayout on a
 * revision change, the keyboard row in both views, the component tree, and the segment buttons'
 * texts, radio groups and properties.
 */
#include "editor_test_support.h"

#include <map>

namespace
{
using Rect = juce::Rectangle<int>;

// rotary selects RotaryHorizontalVerticalDrag over LinearVertical for every knob, visible or not;
// svfButtons governs the four SVF mode buttons, and chipButtons governs both the slope and the cap
// pairs.
struct LineageLayout
{
    std::map<std::string, Rect> knobs;  // every knob not named here is hidden
    bool rotary;
    bool svfButtons, chipButtons;
};

// Five knobs of width 102 side by side from x 44, so their left edges are 44, 146, 248, 350 and
// 452. Only y and height change: 466/182 for lineages 0 to 2, 484/152 for lineage 3, and 480/156
// for lineage 4 and above.
std::map<std::string, Rect> lowerRow (int y, int h)
{
    return { { "test", { 44, y, 102, h } }, { "input", { 146, y, 102, h } }, { "drive", { 248, y, 102, h } },
             { "mismatch", { 350, y, 102, h } }, { "level", { 452, y, 102, h } } };
}

LineageLayout expectedLayout (int lineage)
{
    LineageLayout l;
    switch (lineage)
    {
        // Seven linear sliders, each 100 wide, fill x 44 to 744.
        case 0:
            l = { { { "coarse", { 44, 148, 100, 276 } }, { "fine", { 144, 148, 100, 276 } }, { "res", { 244, 148, 100, 276 } },
                    { "track", { 344, 148, 100, 276 } }, { "envfm", { 444, 148, 100, 276 } }, { "fm", { 544, 148, 100, 276 } },
                    { "lforate", { 644, 148, 100, 276 } } }, false, false, false };
            // None of the five lower-row names appears in the upper table, so merge moves all of
            // them and leaves nothing behind in the source.
            l.knobs.merge (lowerRow (466, 182));
            break;
        // Eight sliders, hpf among them, share nearly the same span, so each is 87 wide: 44 + 8 ×
        // 87 = 740.
        case 1:
            l = { { { "coarse", { 44, 148, 87, 276 } }, { "fine", { 131, 148, 87, 276 } }, { "res", { 218, 148, 87, 276 } },
                    { "track", { 305, 148, 87, 276 } }, { "envfm", { 392, 148, 87, 276 } }, { "fm", { 479, 148, 87, 276 } },
                    { "lforate", { 566, 148, 87, 276 } }, { "hpf", { 653, 148, 87, 276 } } }, false, false, false };
            l.knobs.merge (lowerRow (466, 182));
            break;
        // Same columns as lineage 0, but the tops start at 176 rather than 148, which leaves room
        // for the slope and cap buttons at y 145. The bottoms stay at 424, since 176 + 248 = 148 +
        // 276.
        case 2:
            l = { { { "coarse", { 44, 176, 100, 248 } }, { "fine", { 144, 176, 100, 248 } }, { "res", { 244, 176, 100, 248 } },
                    { "track", { 344, 176, 100, 248 } }, { "envfm", { 444, 176, 100, 248 } }, { "fm", { 544, 176, 100, 248 } },
                    { "lforate", { 644, 176, 100, 248 } } }, false, false, true };
            l.knobs.merge (lowerRow (466, 182));
            break;
        // Two rows of rotaries. Four knobs of width 175 sit on top and five of width 140 sit
        // below, and both rows span x 44 to 744. The SVF buttons show here, and the lower row
        // drops to y 484.
        case 3:
            l = { { { "coarse", { 44, 180, 175, 126 } }, { "res", { 219, 180, 175, 126 } }, { "buzz", { 394, 180, 175, 126 } },
                    { "mix", { 569, 180, 175, 126 } }, { "fine", { 44, 310, 140, 114 } }, { "track", { 184, 310, 140, 114 } },
                    { "envfm", { 324, 310, 140, 114 } }, { "fm", { 464, 310, 140, 114 } }, { "lforate", { 604, 310, 140, 114 } } },
                  true, true, false };
            l.knobs.merge (lowerRow (484, 152));
            break;
        // The bottom row holds three knobs of width 180, starting at x 100 with gaps of 24:
        // 100–280, 304–484 and 508–688.
        case 4:
            l = { { { "coarse", { 44, 148, 175, 140 } }, { "res", { 219, 148, 175, 140 } }, { "envfm", { 394, 148, 175, 140 } },
                    { "fm", { 569, 148, 175, 140 } }, { "fine", { 100, 296, 180, 126 } }, { "track", { 304, 296, 180, 126 } },
                    { "lforate", { 508, 296, 180, 126 } } }, true, false, false };
            l.knobs.merge (lowerRow (480, 156));
            break;
        // Covers lineages 5 and 6, the only values above 4 that the tests pass. Here hpf takes the
        // first top slot.
        default:
            l = { { { "hpf", { 44, 148, 175, 140 } }, { "coarse", { 219, 148, 175, 140 } }, { "res", { 394, 148, 175, 140 } },
                    { "track", { 569, 148, 175, 140 } }, { "fine", { 44, 296, 175, 126 } }, { "envfm", { 219, 296, 175, 126 } },
                    { "fm", { 394, 296, 175, 126 } }, { "lforate", { 569, 296, 175, 126 } } }, true, false, false };
            l.knobs.merge (lowerRow (480, 156));
            break;
    }
    return l;
}

struct EditorLayout : EditorFixture
{
    // how only labels the trace, so a failure shows whether the lineage was opened directly or
    // switched to.
    void expectLineageLayout (int lineage, const char* how)
    {
        SCOPED_TRACE (testing::Message() << how << " lineage " << lineage);
        const auto expected = expectedLayout (lineage);
        auto& e = *editor;
        // Every knob is checked. It must be visible exactly when the table names it, and its
        // bounds are compared only then; the slider style is checked on hidden knobs too.
        for (auto& k : e.knobs)
        {
            const auto place = expected.knobs.find (k.paramId);
            EXPECT_EQ (k.slider.isVisible(), place != expected.knobs.end()) << k.paramId;
            if (place != expected.knobs.end())
            {
                EXPECT_EQ (k.slider.getBounds(), place->second) << k.paramId;
            }
            EXPECT_EQ (k.slider.getSliderStyle(), expected.rotary ? juce::Slider::RotaryHorizontalVerticalDrag
                                                                  : juce::Slider::LinearVertical) << k.paramId;
        }
        // The resonance knob's name switches at lineage 5, so lineages 5 and 6 show "PEAK / RES".
        EXPECT_EQ (knob ("res").slider.getName(), lineage >= 5 ? "PEAK / RES" : "RESONANCE");

        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (e.svfModeButtons[(size_t) k].isVisible(), expected.svfButtons);
            if (expected.svfButtons)
            {
                // Each button is 169 wide, placed on the same 175-pixel pitch as the top row of
                // lineage 3, from x 46.
                EXPECT_EQ (e.svfModeButtons[(size_t) k].getBounds(), Rect (46 + 175 * k, 145, 169, 28));
            }
        }
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_EQ (e.slopeButtons[(size_t) k].isVisible(), expected.chipButtons);
            EXPECT_EQ (e.capButtons[(size_t) k].isVisible(), expected.chipButtons);
            if (expected.chipButtons)
            {
                // Two slope buttons on an 80-pixel pitch from x 348, and two cap buttons on an
                // 88-pixel pitch from x 566, all on the row at y 145.
                EXPECT_EQ (e.slopeButtons[(size_t) k].getBounds(), Rect (348 + 80 * k, 145, 76, 24));
                EXPECT_EQ (e.capButtons[(size_t) k].getBounds(), Rect (566 + 88 * k, 145, 84, 24));
            }
        }

        // The same in every lineage.
        EXPECT_EQ (e.previousProgramButton.getBounds(), Rect (588, 40, 28, 30));
        EXPECT_EQ (e.programBox.getBounds(), Rect (618, 40, 202, 30));
        EXPECT_EQ (e.nextProgramButton.getBounds(), Rect (822, 40, 28, 30));
        EXPECT_EQ (e.rackModeButton.getBounds(), Rect (588, 88, 112, 30));
        // Seven buttons 48 wide on a 50-pixel pitch from x 864, so the last one ends at 1164 + 48
        // = 1212.
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ (e.lineageButtons[(size_t) k].getBounds(), Rect (864 + 50 * k, 39, 48, 33));
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ (e.revisionButtons[(size_t) k].getBounds(), Rect (864 + 116 * k, 88, 112, 30));
            // The revision texts come from circuitModelInfo entries lineage × 3 to lineage × 3 +
            // 2, so they change with the lineage while the bounds do not.
            EXPECT_EQ (e.revisionButtons[(size_t) k].getButtonText(), circuitModelInfo[(size_t) (lineage * 3 + k)].shortName);
            EXPECT_EQ (e.testWaveButtons[(size_t) k].getBounds(), Rect (566 + 60 * k, 468, 58, 23));
        }
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (e.modulationButtons[(size_t) k].getBounds(), Rect (566 + 44 * k, 508, 42, 23));
            // The engine buttons stay visible in every lineage, unlike the SVF and chip rows.
            EXPECT_TRUE (e.engineButtons[(size_t) k].isVisible());
            EXPECT_EQ (e.engineButtons[(size_t) k].getBounds(), Rect (566 + 44 * k, 588, 42, 23));
        }
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ (e.oversamplingButtons[(size_t) k].getBounds(), Rect (566 + 90 * k, 548, 86, 23));
        // The jewel, both screens and the meter keep fixed places at the right and bottom of the
        // panel whatever the lineage.
        EXPECT_EQ (e.nodalJewel->getBounds(), Rect (566, 621, 174, 24));
        EXPECT_EQ (e.responseScreen->getBounds(), Rect (782, 150, 414, 272));
        EXPECT_EQ (e.scopeScreen->getBounds(), Rect (782, 468, 300, 178));
        EXPECT_EQ (e.meter->getBounds(), Rect (1094, 468, 102, 178));
    }
};
} // namespace

TEST_F (EditorLayout, EveryLineageOpenedDirectly)
{
    for (int lineage = 0; lineage < 7; ++lineage)
    {
        // Each iteration opens a fresh editor on revision 1 of the lineage, so the layout comes
        // from construction alone.
        open (lineage * 3 + 1);
        expectLineageLayout (lineage, "opened on");
    }
}

TEST_F (EditorLayout, EveryLineageReachedByTheTick)
{
    open (0);
    // This order crosses between linear and rotary lineages in both directions and revisits
    // lineages 3 and 0, so each relayout must undo the previous lineage's leftovers.
    for (int lineage : { 3, 1, 0, 5, 2, 6, 4, 3, 0 })
    {
        switchTo (lineage * 3 + 2);
        expectLineageLayout (lineage, "switched to");
    }
}

TEST_F (EditorLayout, KnobsKeepTheirRotaryRangeBetweenRotaryLineages)
{
    open (9);
    auto& res = knob ("res").slider;
    const auto params = res.getRotaryParameters();
    // The default sweep runs from 1.25π to 2.75π radians, 270 degrees in all.
    EXPECT_FLOAT_EQ (params.startAngleRadians, 3.9269910f);
    EXPECT_FLOAT_EQ (params.endAngleRadians, 8.6393805f);
    EXPECT_TRUE (params.stopAtEnd);

    // A rotary knob is not reset by a change between rotary lineages.
    res.setRotaryParameters (1.0f, 2.0f, false);
    switchTo (12);
    EXPECT_FLOAT_EQ (res.getRotaryParameters().startAngleRadians, 1.0f);
    switchTo (0);
    switchTo (15);
    EXPECT_FLOAT_EQ (res.getRotaryParameters().startAngleRadians, 3.9269910f);
}

TEST_F (EditorLayout, RevisionChangeInsideALineageDoesNotRelayout)
{
    // Lineage 1, the one lineage whose upper table includes hpf, so hpf starts visible.
    open (3);
    auto& hpf = knob ("hpf").slider;
    hpf.setBounds (1, 2, 3, 4);
    // Revision 2 of the same lineage: the hand-set bounds must survive. Only the lineage change
    // that follows hides hpf and restores the width-100 columns of lineage 0.
    switchTo (5);
    EXPECT_EQ (hpf.getBounds(), Rect (1, 2, 3, 4));
    switchTo (0);
    EXPECT_FALSE (hpf.isVisible());
    EXPECT_EQ (knob ("coarse").slider.getBounds().getWidth(), 100);
}

TEST_F (EditorLayout, KeyboardRowExistsOnlyInTheKeyboardView)
{
    auto& e = open (0);
    const juce::Component* row[] = { &e.latchButton, &e.chordBox, &e.learnChordButton, &e.octaveDownButton,
                                     &e.octaveUpButton, &e.keyboard };
    const Rect bounds[] = { { 46, 690, 110, 30 }, { 168, 690, 180, 30 }, { 360, 690, 140, 30 },
                            { 512, 690, 80, 30 }, { 600, 690, 80, 30 }, { 46, 730, 1148, 110 } };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (row[i]->isVisible()) << i;
        EXPECT_EQ (row[i]->getBounds(), bounds[i]) << i;
    }
    // 1148 / 22 = 52.18, the keyboard width divided by the 22 white keys from note 48 to 84
    // inclusive.
    EXPECT_NEAR (e.keyboard.getKeyWidth(), 52.18182f, 1.0e-4f);
    EXPECT_EQ (e.canvas->getBounds(), Rect (0, 0, 1240, 880));
    EXPECT_EQ (e.background->getBounds(), Rect (0, 0, 1240, 880));

    // The rack view hides all six row components, and canvas and background shrink from 880 to 684
    // pixels high.
    e.setRackMode (true);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (row[i]->isVisible()) << i;
    EXPECT_EQ (e.canvas->getBounds(), Rect (0, 0, 1240, 684));
    EXPECT_EQ (e.background->getBounds(), Rect (0, 0, 1240, 684));

    // A lineage change in the rack view leaves the row hidden.
    switchTo (10);
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (row[i]->isVisible()) << i;

    e.setRackMode (false);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (row[i]->isVisible()) << i;
}

TEST_F (EditorLayout, ControlsAreCanvasChildrenBehindWhichTheBackgroundLies)
{
    auto& e = open (0);
    // Every control hangs under the canvas, so the editor itself holds only the canvas and the
    // resize corner.
    EXPECT_EQ (e.getNumChildComponents(), 2);  // the canvas and the resize corner
    EXPECT_EQ (e.canvas->getParentComponent(), &e);
    // As child 0 of the canvas, the background is painted first, behind all controls.
    EXPECT_EQ (e.canvas->getChildComponent (0), e.background.get());
    EXPECT_EQ (e.keyboard.getParentComponent(), e.canvas.get());
    EXPECT_EQ (e.programBox.getParentComponent(), e.canvas.get());
    // The 31 matches the segment buttons in the nine groups (7+3+3+4+2+4+4+2+2), and the 15
    // matches the distinct knob IDs named in the layout tables.
    EXPECT_EQ (e.canvas->getNumChildComponents(), 1 + 15 + 31 + 3 + 1 + 4 + 1 + 4 + 1);
    bool self = true, children = true;
    // The background takes no clicks for itself or its children, so clicks reach the controls
    // above it.
    e.background->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST_F (EditorLayout, SegmentButtonsCarryTheirGroupsAndKinds)
{
    auto& e = open (0);
    struct Group { juce::TextButton* buttons; int count, radioGroup; juce::StringArray texts; };
    const Group groups[] = {
        { e.lineageButtons.data(), 7, 1, { "4012/72", "4023/75", "2069-5V", "8V-SVF", "2045-Q", "K35-BJT", "307-OTA" } },
        { e.revisionButtons.data(), 3, 2, { "4012-L", "4072 4K7", "4072 2K2" } },
        { e.testWaveButtons.data(), 3, 3, { "SAW", "SQR", "NOISE" } },
        { e.modulationButtons.data(), 4, 6, { "SIN", "TRI", "S&H", "BPM" } },
        { e.oversamplingButtons.data(), 2, 4, { "2X", "4X" } },
        { e.engineButtons.data(), 4, 5, { "VA", "EE", "L/R", "DLT" } },
        { e.svfModeButtons.data(), 4, 7, { "LOW PASS", "BAND PASS", "HIGH PASS", "NOTCH (LP+HP)" } },
        { e.slopeButtons.data(), 2, 8, { "24 dB", "12 dB" } },
        { e.capButtons.data(), 2, 9, { "1000 pF", "82 pF" } },
    };
    for (const auto& group : groups)
        for (int i = 0; i < group.count; ++i)
        {
            const auto& b = group.buttons[i];
            EXPECT_EQ (b.getButtonText(), group.texts[i]);
            EXPECT_EQ (b.getRadioGroupId(), group.radioGroup);
            EXPECT_EQ (b.getProperties()["kind"].toString(), "seg");
            // A click must not toggle a segment button by itself, which lets the editor's tick
            // alone decide which button is lit.
            EXPECT_FALSE (b.getClickingTogglesState());
        }
    // Each lineage button carries its own index as a property.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ ((int) e.lineageButtons[(size_t) i].getProperties()["lineageIdx"], i);
    EXPECT_EQ (e.rackModeButton.getProperties()["kind"].toString(), "led");
    EXPECT_EQ (e.latchButton.getProperties()["kind"].toString(), "led");
    // The learn button has no kind property at all, unlike the two LED-style buttons.
    EXPECT_FALSE (e.learnChordButton.getProperties().contains ("kind"));
    EXPECT_EQ (e.chordBox.getNumItems(), 11);
    // Programs in program order; the box drops a program without a name.
    for (int i = 0, item = 0; i < processor.getNumPrograms(); ++i)
    {
        if (processor.getProgramName (i).isNotEmpty())
        {
            EXPECT_EQ (e.programBox.getItemText (item++), processor.getProgramName (i));
        }
    }
}
