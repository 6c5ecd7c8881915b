#pragma once

// Measurements and the shared stability sweep for engine tests. An engine is
// wrapped as a TickFn (input, cutoff Hz, resonance, rate) -> output; the
// wrapper applies the engine's own input and output scaling.

#include "gaussian_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace qel::test
{
using TickFn = std::function<double (double input, double cutoffHz, double resonance, double rate)>;
using EngineFactory = std::function<TickFn()>;

inline double rmsOf (const std::vector<double>& y, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min (to, y.size());
    if (from >= to)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += y[i] * y[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

inline double peakOf (const std::vector<double>& y, std::size_t from = 0)
{
    double peak = 0.0;
    for (std::size_t i = from; i < y.size(); ++i)
        peak = std::max (peak, std::abs (y[i]));
    return peak;
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-300)); }

// Runs a fixed cutoff and resonance for n samples of the given input.
inline std::vector<double> render (const TickFn& tick, double cutoffHz, double resonance, double rate,
                                   std::size_t n, const std::function<double (std::size_t)>& input)
{
    std::vector<double> y (n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = tick (input (i), cutoffHz, resonance, rate);
    return y;
}

// Steady-state gain of a sine (output RMS over input RMS) after a settling time.
inline double sineGain (const TickFn& tick, double freqHz, double cutoffHz, double resonance, double rate,
                        double amplitude, double settleSeconds = 0.25, double measureSeconds = 0.25)
{
    const auto settle = static_cast<std::size_t> (settleSeconds * rate);
    const auto n = settle + static_cast<std::size_t> (measureSeconds * rate);
    const double w = 2.0 * std::numbers::pi * freqHz / rate;
    const auto y = render (tick, cutoffHz, resonance, rate, n,
                           [&] (std::size_t i) { return amplitude * std::sin (w * static_cast<double> (i)); });
    return rmsOf (y, settle) / (amplitude / std::sqrt (2.0));
}

// Pitch from rising zero crossings (interpolated) over y[from..].
inline double zeroCrossingPitchHz (const std::vector<double>& y, double rate, std::size_t from = 0)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = std::max<std::size_t> (from, 1); i < y.size(); ++i)
    {
        if (y[i - 1] < 0.0 && y[i] >= 0.0)
        {
            const double t = static_cast<double> (i - 1) + y[i - 1] / (y[i - 1] - y[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}

// Kicks the filter with a short burst and returns the RMS of its last
// tailSeconds after ringSeconds of silence: tells decaying from sustained.
inline double ringRms (const TickFn& tick, double cutoffHz, double resonance, double rate,
                       double kick = 0.5, double ringSeconds = 1.0, double tailSeconds = 0.1)
{
    const auto n = static_cast<std::size_t> ((ringSeconds + tailSeconds) * rate);
    const auto kickLength = static_cast<std::size_t> (rate / cutoffHz) + 1;
    const auto y = render (tick, cutoffHz, resonance, rate, n,
                           [&] (std::size_t i) { return i < kickLength ? kick : 0.0; });
    return rmsOf (y, n - static_cast<std::size_t> (tailSeconds * rate));
}

// Around a measured self-oscillation threshold: a kick dies away at
// threshold - margin and sustains at threshold + margin, with a pitch near
// the cutoff. Each measurement runs on a fresh engine. An engine with a
// slow output coupling carries the kick's own DC tail longer: silentRms.
inline void expectSelfOscillationAround (const EngineFactory& makeEngine, double threshold, double cutoffHz,
                                         double rate, double pitchTolerance, double margin = 0.05,
                                         double silentRms = 1e-6)
{
    EXPECT_LT (ringRms (makeEngine(), cutoffHz, threshold - margin, rate), silentRms) << "below the threshold";
    EXPECT_GT (ringRms (makeEngine(), cutoffHz, threshold + margin, rate), 0.1) << "above the threshold";
    const auto n = static_cast<std::size_t> (0.5 * rate);
    const auto kickLength = static_cast<std::size_t> (rate / cutoffHz) + 1;
    const auto y = render (makeEngine(), cutoffHz, threshold + margin, rate, n,
                           [kickLength] (std::size_t i) { return i < kickLength ? 0.5 : 0.0; });
    EXPECT_NEAR (zeroCrossingPitchHz (y, rate, n / 2), cutoffHz, pitchTolerance);
}

struct StabilityLimits
{
    double outputBound;                 // |output| never exceeds this
    double drivenPeak = 12.0;           // loudest input, before the engine's own scaling
    double decayBelowResonance = 0.5;   // resonances below this must fall silent afterwards
    double silenceRms = 1e-4;           // what counts as silent after silenceSeconds of no input
    std::vector<double> rates { 88200.0, 192000.0, 768000.0 };
    std::vector<double> resonances { 0.0, 0.5, 0.9, 1.0 };
    double sweepSeconds = 0.2;
    double silenceSeconds = 1.0;        // shorten for slow engines whose tails are short
};

// Every rate x resonance x {loud noise, loud saw}, the cutoff swept 20 Hz ->
// 35 kHz -> 20 Hz: every sample finite and within the bound; after the input
// stops, resonances below the oscillation threshold decay to silence.
inline void expectStableAcrossSweep (const EngineFactory& makeEngine, const StabilityLimits& limits)
{
    for (const double rate : limits.rates)
        for (const double res : limits.resonances)
            for (const bool noise : { true, false })
            {
                SCOPED_TRACE ("rate " + std::to_string (rate) + " resonance " + std::to_string (res)
                              + (noise ? " noise" : " saw"));
                auto tick = makeEngine();
                std::uint64_t state = 0x853C49E6748FEA9BULL;
                const auto sweep = static_cast<std::size_t> (limits.sweepSeconds * rate);
                const auto silence = static_cast<std::size_t> (limits.silenceSeconds * rate);
                double sawPhase = 0.0;
                std::size_t bad = 0, firstBad = SIZE_MAX;
                double worst = 0.0, tailSum = 0.0;
                const std::size_t tailFrom = sweep + silence - static_cast<std::size_t> (0.1 * rate);
                for (std::size_t i = 0; i < sweep + silence; ++i)
                {
                    double x = 0.0;
                    double fc = 20.0;
                    if (i < sweep)
                    {
                        const double t = static_cast<double> (i) / static_cast<double> (sweep);
                        fc = 20.0 * std::pow (1750.0, t < 0.5 ? 2.0 * t : 2.0 - 2.0 * t);
                        if (noise)
                        {
                            state = xorshiftStep (state);
                            const double u = static_cast<double> ((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
                            x = limits.drivenPeak * (2.0 * u - 1.0);
                        }
                        else
                        {
                            sawPhase += 97.0 / rate;
                            sawPhase -= std::floor (sawPhase);
                            x = limits.drivenPeak * (2.0 * sawPhase - 1.0);
                        }
                    }
                    const double y = tick (x, fc, res, rate);
                    if (! std::isfinite (y) || std::abs (y) > limits.outputBound)
                    {
                        ++bad;
                        firstBad = std::min (firstBad, i);
                        worst = std::isfinite (y) ? std::max (worst, std::abs (y)) : INFINITY;
                    }
                    if (i >= tailFrom)
                        tailSum += y * y;
                }
                EXPECT_EQ (bad, 0u) << "first at sample " << firstBad << ", worst " << worst;
                if (res < limits.decayBelowResonance)
                {
                    EXPECT_LT (std::sqrt (tailSum / static_cast<double> (sweep + silence - tailFrom)), limits.silenceRms);
                }
            }
}
} // namespace qel::test
