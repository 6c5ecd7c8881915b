/*
 * Paints the drive jewel from the processor's glow level, which is read once per paint and
 * confined to 0..1. That level sets how far the gem's colour moves from the theme accent toward a
 * fixed hot colour, how bright its gradient, halo and crosshair are, and the percentage printed
 * beside it. The dark rounded backing and the accent outline do not depend on the level.
 */
#include "editor/nodal_jewel.h"

#include "editor/paint_utilities.h"
#include "processor/qel_vcf_audio_processor.h"

#include <algorithm>
#include <cmath>

void paintNodalJewel (juce::Graphics& g, float w, float h, const QelVcfAudioProcessor& processor,
                      const ModelTheme& theme)
{
    const juce::Colour accent = theme.colour (6);
    const float glow = processor.glowLevel.load (std::memory_order_relaxed);
    // An infinite or NaN glow reads as 0 and anything else is clamped, so the gradients and the
    // printed percentage stay within range.
    const float level = std::isfinite (glow) ? juce::jlimit (0.0f, 1.0f, glow) : 0.0f;
    const float cy = h / 2.0f;

    g.setColour (theme.colour (11).darker (0.35f).withAlpha (0.92f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);
    g.setColour (accent.withAlpha (0.32f));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 5.0f, 0.9f);

    // At full level the gem is 65% of the way to the fixed colour; at zero it is the plain accent.
    const juce::Colour hot = accent.interpolatedWith (juce::Colour (0xffff3b28u), 0.65f * level);
    // The halo is skipped at or below 2%, where its peak alpha (0.75 x level, about 0.015) would
    // barely show.
    if (level > 0.02f)
    {
        g.setGradientFill (juce::ColourGradient (hot.withAlpha (0.75f * level), 13.5f, cy, hot.withAlpha (0.0f), 28.5f,
                                                 cy, true));
        g.fillEllipse (-1.5f, cy - 15.0f, 30.0f, 30.0f);
    }

    g.setColour (juce::Colour (0xff2c3038u));
    g.fillEllipse (5.8f, cy - 7.7f, 15.4f, 15.4f);

    g.setGradientFill (juce::ColourGradient (hot.brighter (0.3f + 0.7f * level), 11.5f, cy - 2.0f,
                                             hot.darker (2.4f - 2.0f * level), 19.7f, cy + 6.2f, true));
    g.fillEllipse (7.3f, cy - 6.2f, 12.4f, 12.4f);

    g.setColour (juce::Colours::white.withAlpha (0.45f * level + 0.18f));
    g.drawLine (9.47f, cy - 4.03f, 17.53f, cy + 4.03f, 0.8f);
    g.drawLine (17.53f, cy - 4.03f, 9.47f, cy + 4.03f, 0.8f);

    g.setFont (monoFont (10.2f));
    // Above 25% the text takes the gem's hot colour and below it the accent, so the text colour
    // switches at that point instead of fading.
    const juce::Colour textColour = level > 0.25f ? hot.brighter (0.25f) : accent.withAlpha (0.88f);
    // roundToInt makes a level of 0.456 print as 46%.
    drawShadowedText (g, "NODAL DRIVE  " + juce::String (juce::roundToInt (level * 100.0f)) + "%",
                      { 26.0f, 0.0f, std::max (std::max (w - 26.0f, 0.0f) - 6.0f, 0.0f), h },
                      juce::Justification::centredLeft, textColour);
}
