// Every factory program plays: one held note of the test source plus a quiet
// saw at the audio input, rendered as a host would, gives finite, bounded,
// audible output on both channels.

#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct RenderStats
{
    bool finite = true;
    float peak = 0.0f;
    double rms[2] {};
};

RenderStats renderProgram (int program, double seconds)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    QelVcfAudioProcessor processor;
    processor.setCurrentProgram (program);
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 48, 0.8f), 0);

    RenderStats stats;
    const auto total = static_cast<int> (seconds * rate);
    const auto measuredFrom = total / 2;
    double sawPhase = 0.0;
    double sums[2] {};

    for (int done = 0; done < total; done += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto saw = static_cast<float> (0.25 * (2.0 * sawPhase - 1.0));
            sawPhase += 110.0 / rate;
            sawPhase -= std::floor (sawPhase);
            buffer.setSample (0, i, saw);
            buffer.setSample (1, i, saw);
        }

        processor.processBlock (buffer, midi);
        midi.clear();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = buffer.getSample (ch, i);
                stats.finite = stats.finite && std::isfinite (v);
                stats.peak = std::max (stats.peak, std::abs (v));
                if (done + i >= measuredFrom)
                    sums[ch] += static_cast<double> (v) * v;
            }
    }

    for (int ch = 0; ch < 2; ++ch)
        stats.rms[ch] = std::sqrt (sums[ch] / (total - measuredFrom));
    return stats;
}

class EveryProgram : public ::testing::TestWithParam<int>
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_P (EveryProgram, HeldNoteGivesFiniteBoundedAudibleOutput)
{
    // One second at the program's own four-times oversampling keeps the 56
    // renders of EE circuits to well under a second of processor time each.
    const auto stats = renderProgram (GetParam(), 1.0);

    EXPECT_TRUE (stats.finite);
    // The loudest programs peak near 4 (resonance, drive and output level above unity).
    EXPECT_LT (stats.peak, 8.0f);
    // -40 dBFS over the second half, where the quietest program gives about -22 dB:
    // a channel that fell silent (a reset engine, a closed filter) shows.
    EXPECT_GT (stats.rms[0], 0.01) << "left";
    EXPECT_GT (stats.rms[1], 0.01) << "right";
}

INSTANTIATE_TEST_SUITE_P (FactoryPrograms, EveryProgram, ::testing::Range (0, 56));
