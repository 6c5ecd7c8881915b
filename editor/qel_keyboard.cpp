/*
 * Draws the framework's horizontal MIDI keyboard in the current skin, reading colours from a theme
 * pointer on each paint. updateLitNotes copies the processor's 128-bit chord mask, but only to
 * decide whether to repaint; the key drawers ask the processor directly through isLit, so a key
 * lights when it is held or when the chord generator sounds it. paint lays a dark bed, lets the
 * base class draw the keys through drawWhiteNote and drawBlackNote, and then adds a top shade and
 * accent line over them.
 */
#include "editor/qel_keyboard.h"

#include "editor/paint_utilities.h"
#include "processor/qel_vcf_audio_processor.h"

QelKeyboard::QelKeyboard (juce::MidiKeyboardState& state, QelVcfAudioProcessor* p, const ModelTheme* currentTheme)
    : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard),
      processor (p),
      theme (currentTheme)
{
    // The framework's background fills with the white-note colour and adds a
    // shadow and a base line: all clear, so the skin's dark bed shows.
    setColour (whiteNoteColourId, juce::Colours::transparentBlack);
    setColour (shadowColourId, juce::Colours::transparentBlack);
    setColour (keySeparatorLineColourId, juce::Colours::transparentBlack);
}

void QelKeyboard::updateLitNotes()
{
    bool changed = false;
    for (int note = 0; note < 128; ++note)
    {
        // The mask is two 64-bit words: note 70 reads word 1 and bit 6. A relaxed load only gives
        // a snapshot of each word, which is enough for lights.
        const auto word = processor->chordNoteMask[(size_t) (note / 64)].load (std::memory_order_relaxed);
        const bool lit = ((word >> (note % 64)) & 1u) != 0;
        changed = changed || lit != litNotes[(size_t) note];
        litNotes[(size_t) note] = lit;
    }
    // Repainting only on a change keeps a steady chord from redrawing the keyboard each time this
    // is called.
    if (changed)
        repaint();
}

bool QelKeyboard::isLit (int note, bool isDown) const
{
    // Held notes light even when the processor does not report them in the chord.
    return isDown || processor->isNoteInChord (note);
}

void QelKeyboard::paint (juce::Graphics& g)
{
    g.fillAll (theme->colour (16).darker (0.6f));
    // Background, then each octave's white keys and its black keys on top.
    juce::KeyboardComponentBase::paint (g);

    const auto width = (float) getWidth();
    // Drawn after the keys, this 14-unit shade and the 2-unit accent line fall over their upper
    // ends.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 140), 0.0f, 0.0f,
                                             juce::Colours::transparentBlack, 0.0f, 14.0f, false));
    g.fillRect (0.0f, 0.0f, width, 14.0f);
    g.setColour (theme->colour (6).withAlpha ((juce::uint8) 204));
    g.fillRect (0.0f, 0.0f, width, 2.0f);
}

void QelKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                 juce::Colour, juce::Colour)
{
    const bool lit = isLit (note, isDown);
    // One unit off each side and two off the bottom leave gaps between keys; both sizes are
    // clamped so narrow keys give an empty rectangle, not a negative one.
    const juce::Rectangle<float> r (area.getX() + 1.0f, area.getY(), std::max (area.getWidth() - 2.0f, 0.0f),
                                    std::max (area.getHeight() - 2.0f, 0.0f));
    const auto bottom = r.getBottom();
    const auto body = theme->colour (15);
    const auto accent = theme->colour (6);

    // A lit key darkens only slightly towards its foot, so it reads lighter than the others.
    g.setGradientFill (juce::ColourGradient (body, r.getX(), r.getY(), body.darker (lit ? 0.02f : 0.12f), r.getX(), bottom, false));
    g.fillRoundedRectangle (r, 3.0f);

    if (lit)
    {
        g.setGradientFill (juce::ColourGradient (accent.withAlpha ((juce::uint8) 38), r.getX(), r.getY(),
                                                 accent.withAlpha ((juce::uint8) 191), r.getX(), bottom, false));
        g.fillRoundedRectangle (r, 3.0f);
    }
    else if (isOver)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 31));
        g.fillRoundedRectangle (r, 3.0f);
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 89));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    // The 6-unit shade at the foot is fainter on a lit key.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (lit ? 13 : 46)));
    g.fillRect (r.getX(), bottom - 6.0f, r.getWidth(), 6.0f);

    // Only C keys are labelled, with the octave numbered so that note 60 reads C4.
    if (note % 12 == 0)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 115));
        g.setFont (labelFont (10.0f, 0.0f));
        g.drawText (juce::MidiMessage::getMidiNoteName (note, true, true, 4),
                    juce::Rectangle<float> (r.getX(), bottom - 22.0f, r.getWidth(), 22.0f), juce::Justification::centred, true);
    }
}

void QelKeyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                 juce::Colour)
{
    const bool lit = isLit (note, isDown);
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // A sounding black key reads as pressed: 2 units longer.
    const auto hk = lit ? h : std::max (h - 2.0f, 0.0f);
    const auto body = theme->colour (16);
    const auto accent = theme->colour (6);

    // The shadow takes an integer rectangle, so the key's edges are rounded to whole units.
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 153), 6, { 2, 3 })
        .drawForRectangle (g, { juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (hk) });

    g.setGradientFill (juce::ColourGradient (body.brighter (0.35f), x, y, body, x, y + hk, false));
    g.fillRoundedRectangle (x, y, w, hk, 2.5f);

    if (lit || isOver)
    {
        // The accent inset reads strongly at alpha 166 when lit and faintly at 38 on hover.
        g.setColour (accent.withAlpha ((juce::uint8) (lit ? 166 : 38)));
        g.fillRoundedRectangle (x + 2.0f, y + 2.0f, std::max (w - 4.0f, 0.0f), std::max (hk - 4.0f, 0.0f), 2.0f);
    }

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 56));
    // A thin white streak near the left edge over 70% of the key's length gives the sheen.
    g.fillRoundedRectangle (x + 3.0f, y + 2.0f, 3.0f, std::max (hk * 0.7f, 0.0f), 1.5f);
}
