// The on-screen keyboard's painting: which keys light, how a lit key differs,
// and the dark bed around the keys. Pixels are read from a snapshot at scale 1,
// where one pixel is one canvas unit.

#include "editor_test_support.h"

#include <cmath>

namespace
{
using OnScreenKeyboard = EditorFixture;

float distance (juce::Colour a, juce::Colour b)
{
    const auto d = [] (juce::uint8 x, juce::uint8 y) { return (float) x - (float) y; };
    return std::hypot (d (a.getRed(), b.getRed()), d (a.getGreen(), b.getGreen()), d (a.getBlue(), b.getBlue()));
}

// One audio block, so the processor's chord generator publishes its notes.
void runOneBlock (QelVcfAudioProcessor& processor)
{
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
} // namespace

TEST_F (OnScreenKeyboard, OneHeldNoteLightsItsWholeChord)
{
    auto& e = open (0);
    processor.setChordTypeIndex (1); // major
    processor.keyboardState.noteOn (1, 48, 0.8f);
    processor.keyboardState.noteOn (1, 51, 0.8f); // a black key held too
    runOneBlock (processor);
    processor.keyboardState.noteOff (1, 51, 0.8f);
    runOneBlock (processor);
    processor.keyboardState.noteOn (1, 51, 0.8f); // held, but out of the chord
    e.timerCallback();

    for (int note : { 48, 52, 55 })
        EXPECT_TRUE (processor.isNoteInChord (note)) << note;

    saveSnapshot (e.createComponentSnapshot (e.getLocalBounds()), "keyboard_view_major_chord");
    const auto image = e.keyboard.createComponentSnapshot (e.keyboard.getLocalBounds(), true, 1.0f);
    saveSnapshot (image, "keyboard_major_chord");
    ASSERT_EQ (image.getWidth(), 1148);
    ASSERT_EQ (image.getHeight(), 110);

    const auto& theme = e.currentTheme;
    const auto pixelOf = [&] (int note, int y)
    {
        return image.getPixelAt ((int) e.keyboard.getRectangleForKey (note).getCentreX(), y);
    };

    // White keys: the accent gradient on the lit ones, below the black keys.
    float farthestLit = 0.0f, nearestUnlit = 1.0e9f;
    for (int note : { 48, 52, 55 })
        farthestLit = std::max (farthestLit, distance (pixelOf (note, 80), theme.colour (6)));
    for (int note : { 50, 53, 57, 59, 60, 72 })
        nearestUnlit = std::min (nearestUnlit, distance (pixelOf (note, 80), theme.colour (6)));
    EXPECT_LT (farthestLit, nearestUnlit);

    // Black keys: a sounding one reaches 2 units further down.
    const auto blackKey = e.keyboard.getRectangleForKey (51);
    const int belowSilentKey = (int) std::ceil (blackKey.getBottom() - 2.0f);
    ASSERT_LT (belowSilentKey, (int) blackKey.getBottom());
    EXPECT_LT (distance (pixelOf (51, belowSilentKey), theme.colour (16)),
               distance (pixelOf (54, belowSilentKey), theme.colour (16)));

    // The bed below the keys is the skin's dark colour, not the framework's key colour.
    const auto bed = theme.colour (16).darker (0.6f);
    for (int note : { 48, 62, 84 })
        EXPECT_LT (distance (pixelOf (note, 109), bed), 3.0f) << note;

    // Accent line along the top.
    EXPECT_LT (distance (image.getPixelAt (574, 0), theme.colour (6)), 60.0f);
}
