#pragma once

// The built-in test source: up to eight band-limited saw or square voices, or
// noise, summed at equal gain.

#include <array>
#include <cmath>
#include <cstdint>

namespace qel
{
struct TestVoice
{
    std::int32_t note = -1;      // MIDI note, -1 = free
    double phase = 0.0;          // 0 <= phase < 1, kept across notes and blocks
    double phaseIncrement = 0.0; // cycles per oversampled sample
};

using TestVoices = std::array<TestVoice, 8>;

// Polynomial correction of a unit step at phase 0, for a phase advancing dt a sample.
inline double polyBlep (double t, double dt) noexcept
{
    if (dt <= 0.0)
        return 0.0;
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

// The voices' pitch for the held chord notes (count of them valid, up to 8).
// A voice keeps its phase when it changes note, so its waveform continues.
inline void assignTestVoices (TestVoices& voices, const int (&notes)[8], int count, double period) noexcept
{
    for (int i = 0; i < 8; ++i)
    {
        auto& voice = voices[(std::size_t) i];
        voice.note = i < count ? notes[i] : -1;
        if (voice.note < 0)
            continue;
        const double hz = 440.0 * std::exp2 ((voice.note - 69) / 12.0);
        voice.phaseIncrement = (hz > 4000.0 ? 4000.0 : (hz < 20.0 ? 20.0 : hz)) * period;
    }
}

inline double voiceGainFor (int count) noexcept { return 1.0 / std::sqrt ((double) (count > 1 ? count : 1)); }

// One oversampled sample of the sum; wave 0 saw, 1 square, 2 noise. noise()
// gives a value in -1..1 and is called once per sounding noise voice.
template <typename NoiseSource>
double nextTestVoicesSample (TestVoices& voices, int wave, double voiceGain, NoiseSource&& noise) noexcept
{
    double sum = 0.0;
    for (auto& voice : voices)
    {
        if (voice.note < 0)
            continue;
        voice.phase += voice.phaseIncrement;
        if (voice.phase >= 1.0)
            voice.phase -= 1.0;

        const double t = voice.phase, dt = voice.phaseIncrement;
        double value;
        if (wave == 0)
            value = 2.0 * t - 1.0 - polyBlep (t, dt);
        else if (wave == 1)
            value = (t < 0.5 ? 1.0 : -1.0) + polyBlep (t, dt) - polyBlep (std::fmod (t + 0.5, 1.0), dt);
        else
            value = noise();
        sum += value * voiceGain;
    }
    return sum;
}
} // namespace qel
