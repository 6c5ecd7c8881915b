/*
 * Paints the label as a small LCD window: a dark rounded backing, a face graded from theme colour
 * 11, the text in the mono font with a soft shadow in colour 6, then a faint white gloss over the
 * upper 45%. The theme pointer is dereferenced on every paint, so it must be non-null for as long
 * as the label can paint, and changes to the theme it points to appear on the next repaint.
 */
#include "editor/lcd_label.h"

#include "editor/paint_utilities.h"

LcdLabel::LcdLabel (const ModelTheme* currentTheme)
    : juce::Label ({}, {}), theme (currentTheme)
{
}

void LcdLabel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> b (0.0f, 0.0f, w, h);
    const auto& t = *theme;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 153));
    g.fillRoundedRectangle (b, 4.0f);

    g.setGradientFill (juce::ColourGradient (t.colour (11).brighter (0.2f), 0.0f, 0.0f,
                                             t.colour (11).darker (0.3f), 0.0f, h, false));
    // The max keeps the inset face from getting a negative size on a label under 2 px across.
    g.fillRoundedRectangle (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f), 3.5f);

    // While the label is being edited, its text editor child shows the text, so drawing it here as
    // well would show it twice.
    if (getCurrentTextEditor() == nullptr)
    {
        g.setFont (monoFont (11.6f));
        drawShadowedText (g, getText(), b, juce::Justification::centred, t.colour (6));
    }

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 15));
    g.fillRoundedRectangle (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h * 0.45f, 0.0f), 3.5f);
}
