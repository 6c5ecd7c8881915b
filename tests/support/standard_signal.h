#pragma once

// The standard signal the benchmarks and the maths-agreement runs feed every
// engine: a 110 Hz saw at the level the processor drives by default (test
// source 0.6, drive 1) plus white noise 30 dB below it, with the cutoff swept
// exponentially 100 Hz -> 10 kHz -> 100 Hz once a second.

#include "gaussian_noise.h"

#include <cmath>
#include <cstdint>

namespace qel::test
{
class StandardSignal
{
public:
    static constexpr double kDefaultRate = 192000.0;
    static constexpr double kSawAmplitude = 0.6;

    explicit StandardSignal (double rate = kDefaultRate) : rate (rate) {}

    struct Sample
    {
        double input;
        double cutoffHz;
    };

    Sample next() noexcept
    {
        const double saw = 2.0 * sawPhase - 1.0;
        sawPhase += 110.0 / rate;
        if (sawPhase >= 1.0)
            sawPhase -= 1.0;

        // Noise RMS 30 dB under the saw's (both uniform shapes: same crest factor).
        const double noise = (2.0 * nextUniform() - 1.0) * std::pow (10.0, -30.0 / 20.0);

        // Triangle in log-frequency: up two decades in half a second, back down.
        const double t = sweepPhase < 0.5 ? 2.0 * sweepPhase : 2.0 - 2.0 * sweepPhase;
        sweepPhase += 1.0 / rate;
        if (sweepPhase >= 1.0)
            sweepPhase -= 1.0;

        return { kSawAmplitude * (saw + noise), 100.0 * std::pow (100.0, t) };
    }

    double sampleRate() const noexcept { return rate; }

private:
    double nextUniform() noexcept
    {
        noiseState = xorshiftStep (noiseState);
        return static_cast<double> ((noiseState * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
    }

    double rate;
    double sawPhase = 0.0;
    double sweepPhase = 0.0;
    std::uint64_t noiseState = 0x9E3779B97F4A7C15ULL;
};
} // namespace qel::test
