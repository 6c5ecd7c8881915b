/*
 * Draws the sixteen-segment output meter and the caption beneath it. The processor's peak is
 * converted to dB and each segment is lit or dimmed against evenly spaced thresholds.
 * meterLitSegments applies the same test, so its count matches what is drawn. The caption colour
 * is passed through legibleInk against the meter body laid over the panel.
 */
#include "editor/level_meter.h"

#include "editor/legible_ink.h"
#include "editor/paint_utilities.h"
#include "processor/qel_vcf_audio_processor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numSegments = 16;
const juce::Colour bodyColour = juce::Colours::black.withAlpha (0.6f);

float segmentThresholdDb (int i) noexcept
{
    // Thresholds run from -48 dB at segment 0 to +6 dB at segment 15, 3.6 dB apart; segment 10 is
    // 10 x 3.6 - 48 = -12 dB.
    return (float) i * 54.0f / 15.0f - 48.0f;
}

juce::Colour segmentColour (int i, juce::Colour accent) noexcept
{
    // Segments 0..10 (up to -12 dB) take the accent, 11..13 (-8.4 to -1.2 dB) one fixed colour,
    // and 14 and 15 (+2.4 and +6 dB) another.
    if (i <= 10)
        return accent;
    return i <= 13 ? juce::Colour (0xffffc43au) : juce::Colour (0xffff2a2au);
}
} // namespace

juce::Colour meterCaptionInk (const ModelTheme& theme) noexcept
{
    // The caption colour suits the panel; on the body over a light panel's
    // plate it is dark on dark. The plate runs from colour 2 to colour 3:
    // judged against the body over its lighter end.
    const auto plate = relativeLuminance (theme.colour (2)) >= relativeLuminance (theme.colour (3)) ? theme.colour (2)
                                                                                                    : theme.colour (3);
    return legibleInk (theme.colour (4), plate.overlaidWith (bodyColour), 3.0f);
}

float meterLevelDb (float peakLevel) noexcept
{
    // A peak of 1.0 reads 0 dB and 0.5 about -6 dB. Below 0.001 the -60 floor holds. Zero,
    // negative and NaN peaks fail the test and read -60, so log10 never sees them.
    return peakLevel > 0.0f ? std::max (20.0f * std::log10 (peakLevel), -60.0f) : -60.0f;
}

int meterLitSegments (float peakLevel) noexcept
{
    const float db = meterLevelDb (peakLevel);
    int lit = 0;
    // The thresholds rise, so the first one missed ends the count. A -60 dB floor lights nothing
    // because it lies below -48.
    while (lit < numSegments && db >= segmentThresholdDb (lit))
        ++lit;
    return lit;
}

void paintLevelMeter (juce::Graphics& g, float w, float h, const QelVcfAudioProcessor& processor,
                      const ModelTheme& theme)
{
    g.setColour (bodyColour);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    const float db = meterLevelDb (processor.peakLevel.load (std::memory_order_relaxed));
    // The column runs from y = 16 down to h - 30, which leaves the bottom strip for the caption; h
    // = 206 gives a height of 160 and a pitch of 10.
    const float height = std::max (std::max (h - 32.0f, 0.0f) - 14.0f, 0.0f);
    const float pitch = height / (float) numSegments;
    const float base = height + 16.0f;
    const float segmentWidth = std::max (w - 28.0f, 0.0f);

    for (int i = 0; i < numSegments; ++i)
    {
        const juce::Colour colour = segmentColour (i, theme.colour (6));
        // Segment 0 is the lowest. Each segment is 3 px shorter than the pitch, which leaves the
        // gap between neighbours.
        const float y = base - (float) (i + 1) * pitch + 1.5f;
        if (db >= segmentThresholdDb (i))
        {
            // A lit segment first gets a wider, translucent halo behind it.
            g.setColour (colour.withAlpha (0.3f));
            g.fillRoundedRectangle (11.0f, y - 3.0f, std::max (segmentWidth + 6.0f, 0.0f), std::max (pitch + 3.0f, 0.0f),
                                    3.0f);
            g.setColour (colour);
        }
        else
        {
            g.setColour (colour.darker (2.6f).withAlpha (0.8f));
        }
        g.fillRoundedRectangle (14.0f, y, segmentWidth, pitch - 3.0f, 2.0f);
    }

    g.setColour (meterCaptionInk (theme));
    g.setFont (labelFont (10.0f, 0.2f));
    g.drawText ("LEVEL", juce::Rectangle<float> (0.0f, h - 18.0f, w, 18.0f), juce::Justification::centred, true);
}
