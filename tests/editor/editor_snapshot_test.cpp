// The editor in a real window on the (virtual) display, painted the way a
// host would paint it. The PNGs land in the build folder for people to look
// at; the tests probe a few pixels away from any text, because fonts differ
// between machines.

#include "editor_test_support.h"

namespace
{
struct Snapshot
{
    juce::Image image;
    float scale;

    juce::Colour at (float x, float y) const
    {
        return image.getPixelAt (juce::roundToInt (x * scale), juce::roundToInt (y * scale));
    }
};

struct EditorSnapshots : EditorFixture
{
    Snapshot showAndCapture (int modelIndex, bool rack, const char* name)
    {
        auto& e = open (modelIndex);
        e.setRackMode (rack);
        e.addToDesktop (0);
        e.setVisible (true);
        // One tick lights the keys and segments from the processor, as the
        // running editor does within 16 ms of opening.
        e.timerCallback();
        pumpMessages (30);
        Snapshot shot { e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f), (float) e.getWidth() / 1240.0f };

        saveSnapshot (shot.image, name);

        e.removeFromDesktop();
        return shot;
    }
};

void expectNear (juce::Colour actual, juce::Colour expected, int tolerance, const char* what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << what;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << what;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << what;
}
} // namespace

TEST_F (EditorSnapshots, PanelsOfSeveralCircuitsInBothViews)
{
    struct Case { int model; bool rack; const char* name; };
    const Case cases[] = {
        { 0, false, "editor_4012L_keys" }, { 4, true, "editor_4035L_rack" }, { 7, false, "editor_2069AD_keys" },
        { 9, true, "editor_svf_rack" }, { 13, false, "editor_2045_keys" }, { 16, false, "editor_k35_keys" },
        { 19, true, "editor_307_rack" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto shot = showAndCapture (c.model, c.rack, c.name);
        const auto t = getModelTheme (c.model);
        const auto height = c.rack ? 684.0f : 880.0f;
        EXPECT_EQ (shot.image.getWidth(), 1091);
        EXPECT_EQ (shot.image.getHeight(), juce::roundToInt (1091.0f * height / 1240.0f));

        // The inner plate between the two rows of sections: its gradient
        // under the faint plate textures.
        const auto plateAt = (441.0f - 16.0f) / (height - 32.0f);
        expectNear (shot.at (420, 441), t.colour (2).interpolatedWith (t.colour (3), plateAt), 32, "plate");

        // The "<" button's face, left of its text: the mid-point of its gradient.
        const auto face = t.colour (13);
        expectNear (shot.at (593, 55), face.brighter (0.22f).interpolatedWith (face.darker (0.25f), 0.5f), 14, "button");

        // Screw heads stay in the corners of either view: bright metal left
        // of or above the centre, wherever the slot points.
        for (auto [x, y] : { std::pair { 34.0f, 30.0f }, std::pair { 1206.0f, height - 30.0f } })
            EXPECT_GT (std::max (shot.at (x - 4.0f, y).getPerceivedBrightness(), shot.at (x, y - 4.0f).getPerceivedBrightness()), 0.6f)
                << x << "," << y;

        if (t.style (5) > 0.05f)
        {
            // Rack rails: a clean gradient, no texture on them.
            const auto y = 300.0f;
            const auto rail = t.colour (1).brighter (0.18f).interpolatedWith (t.colour (1).darker (0.35f), (y - 10.0f) / (height - 20.0f));
            expectNear (shot.at (11, y), rail, 8, "rail");
        }
    }
}

TEST_F (EditorSnapshots, CrossFadeShowsBothPlatesAndEndsOnTheNewSkin)
{
    auto& e = open (0);
    e.addToDesktop (0);
    e.setVisible (true);
    selectModel (12);
    for (int tick = 0; tick < 11; ++tick)
        e.timerCallback();
    pumpMessages (10);
    const auto mid = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    for (int tick = 0; tick < 11; ++tick)
        e.timerCallback();
    pumpMessages (10);
    const auto end = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);

    saveSnapshot (mid, "editor_fade_mid");
    saveSnapshot (end, "editor_fade_end");

    const auto s = (float) e.getWidth() / 1240.0f;
    const auto px = [&] (const juce::Image& img, float x, float y) { return img.getPixelAt (juce::roundToInt (x * s), juce::roundToInt (y * s)); };
    // Halfway, the side shows neither skin's cheek nor rail but a blend of both.
    const auto from = getModelTheme (0), to = getModelTheme (12);
    expectNear (px (end, 420, 441), to.colour (2).interpolatedWith (to.colour (3), (441.0f - 16.0f) / 848.0f), 32, "end plate");
    const auto midPlate = px (mid, 420, 441);
    const auto fromPlate = from.colour (2).interpolatedWith (from.colour (3), (441.0f - 16.0f) / 848.0f);
    const auto toPlate = to.colour (2).interpolatedWith (to.colour (3), (441.0f - 16.0f) / 848.0f);
    EXPECT_LT (midPlate.getRed(), fromPlate.getRed() - 20);
    EXPECT_GT (midPlate.getRed(), toPlate.getRed() + 20);
    e.removeFromDesktop();
}
