#pragma once

// Checks the transistor-ladder EE engines share. Each engine test supplies a
// Scaled tick: (engine, driven input, cutoff Hz, resonance, rate) -> output at
// the processor's level, with the engine's own input and output scaling.

#include "device_primitives.h"
#include "dsp_common.h"
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace qel::test
{
template <typename Engine>
using ScaledTick = double (*) (Engine&, double input, double cutoffHz, double resonance, double rate);

template <typename Engine>
EngineFactory factoryFor (ScaledTick<Engine> tick)
{
    return [tick] {
        auto engine = std::make_shared<Engine>();
        return TickFn ([engine, tick] (double x, double fc, double res, double rate) {
            return tick (*engine, x, fc, res, rate);
        });
    };
}

// Two threads asking for the set at once get the same record, and it is the
// complete one: equal to a set derived here from scratch. (Each test runs in
// its own process, so this is the getter's first call.)
template <typename Parts>
void expectOneCompleteBuildFromTwoThreads (const Parts& (*getter)())
{
    std::atomic<bool> go { false };
    const Parts* seen[2] {};
    std::thread a ([&] { while (! go.load()) {} seen[0] = &getter(); });
    std::thread b ([&] { while (! go.load()) {} seen[1] = &getter(); });
    go.store (true);
    a.join();
    b.join();
    ASSERT_NE (seen[0], nullptr);
    EXPECT_EQ (seen[0], seen[1]);
    Parts fresh;
    fresh.derive();
    EXPECT_EQ (std::memcmp (seen[0], &fresh, sizeof (Parts)), 0);
}

// Control current that puts the ladder's cutoff at f: the cutoff a I / (1 + b I)
// of four stages with their emitter resistance, inverted in closed form.
inline double ladderCalibrationCurrent (double f, double emitterResistance)
{
    const double vt = thermalVoltage (300.15);
    const double a = std::pow (80.0 / 81.0, 1.5) / (8.0 * kPi * vt * 1e-8);
    return f / (a - f * emitterResistance / vt);
}

// The ideal converter (reference current, offset, volts per octave) gives the
// calibration currents of 200 Hz and 1600 Hz, both strictly inside their
// bisection intervals; the real one then loses the drop across its series
// resistance and clamps its cutoff to 1 Hz .. 35 kHz.
template <typename Parts>
void expectConverterCalibration (const Parts& p, double emitterResistance, double seriesResistance)
{
    const double vt = thermalVoltage (300.15);
    const double i200 = p.referenceCurrent * std::exp (-p.converterOffsetVoltage / vt);
    const double i1600 = p.referenceCurrent * std::exp ((3.0 * p.voltsPerOctave - p.converterOffsetVoltage) / vt);
    EXPECT_NEAR (i200 / ladderCalibrationCurrent (200.0, emitterResistance), 1.0, 1e-9);
    EXPECT_NEAR (i1600 / ladderCalibrationCurrent (1600.0, emitterResistance), 1.0, 1e-9);
    EXPECT_GT (i200, 1e-8);
    EXPECT_LT (i200, 0.001);
    EXPECT_GT (i1600, 1e-7);
    EXPECT_LT (i1600, 0.005);

    // At 200 Hz: Vt ln(I / I200) + R I = 0.
    const double i = p.controlCurrentForCutoff (200.0);
    EXPECT_LT (i, i200);
    EXPECT_NEAR (vt * std::log (i / i200) + seriesResistance * i, 0.0, 1e-15);
    // An octave is close to a doubling at low currents.
    EXPECT_NEAR (p.controlCurrentForCutoff (400.0) / i, 2.0, 1e-3);
    EXPECT_EQ (p.controlCurrentForCutoff (0.2), p.controlCurrentForCutoff (1.0));
    EXPECT_EQ (p.controlCurrentForCutoff (90000.0), p.controlCurrentForCutoff (35000.0));
}

struct GainCase
{
    double cutoffHz;
    double passbandHz;
};

// Unity gain in the passband and about -12 dB (four poles at -3 dB) at the
// cutoff, at resonance 0.
inline void expectFourPoleLowPass (const EngineFactory& make, const std::vector<GainCase>& cases, double rate,
                                   double passbandToleranceDb)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("cutoff " + std::to_string (c.cutoffHz));
        const double passband = sineGain (make(), c.passbandHz, c.cutoffHz, 0.0, rate, 0.02, 0.15, 0.1);
        const double atCutoff = sineGain (make(), c.cutoffHz, c.cutoffHz, 0.0, rate, 0.02, 0.15, 0.1);
        EXPECT_NEAR (toDb (passband), 0.0, passbandToleranceDb);
        EXPECT_NEAR (toDb (atCutoff / passband), -12.0, 1.5);
    }
}

struct OnsetCase
{
    double cutoffHz;
    double threshold; // measured resonance at which a kick starts to sustain
};

// A little below the threshold a kick dies away; a little above it the filter
// sings near its cutoff.
inline void expectOscillationOnset (const EngineFactory& make, const std::vector<OnsetCase>& cases, double rate)
{
    constexpr double margin = 0.03;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("cutoff " + std::to_string (c.cutoffHz));
        EXPECT_LT (ringRms (make(), c.cutoffHz, c.threshold - margin, rate, 0.5, 0.6), 1e-4);

        const auto tick = make();
        const auto n = static_cast<std::size_t> (0.7 * rate);
        const auto kick = static_cast<std::size_t> (rate / c.cutoffHz) + 1;
        const auto y = render (tick, c.cutoffHz, c.threshold + margin, rate, n,
                               [&] (std::size_t i) { return i < kick ? 0.5 : 0.0; });
        const auto tail = n - static_cast<std::size_t> (0.1 * rate);
        EXPECT_GT (rmsOf (y, tail), 0.1);
        EXPECT_NEAR (zeroCrossingPitchHz (y, rate, tail) / c.cutoffHz, 1.0, 0.08);
    }
}

// The quiet tail of a kick below the oscillation threshold must reach
// silence (-120 dBFS) within two seconds, not settle into a faint cycle.
inline void expectQuietRingDies (const EngineFactory& make, double cutoffHz, const std::vector<double>& resonances,
                                 double rate)
{
    for (const double res : resonances)
    {
        SCOPED_TRACE ("resonance " + std::to_string (res));
        const auto n = static_cast<std::size_t> (2.0 * rate);
        const auto kick = static_cast<std::size_t> (rate / cutoffHz) + 1;
        const auto y = render (make(), cutoffHz, res, rate, n, [&] (std::size_t i) { return i < kick ? 0.5 : 0.0; });
        EXPECT_LT (peakOf (y, n - static_cast<std::size_t> (0.1 * rate)), 1e-6);
    }
}

// A non-finite state gives 0 for that sample, and from then on the engine
// runs exactly as a fresh one; a non-finite input is taken as 0.
template <typename Engine, typename Poison>
void expectNonFiniteHandling (ScaledTick<Engine> tick, Poison poison)
{
    constexpr double rate = 96000.0, cutoff = 1200.0, res = 0.6;
    const auto drive = [] (int i) { return 0.3 * std::sin (0.05 * i); };

    Engine poisoned, fresh;
    for (int i = 0; i < 300; ++i)
        tick (poisoned, drive (i), cutoff, res, rate);
    poison (poisoned);
    EXPECT_EQ (tick (poisoned, drive (300), cutoff, res, rate), 0.0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (tick (poisoned, drive (i), cutoff, res, rate), tick (fresh, drive (i), cutoff, res, rate))
            << "sample " << i;

    Engine fedNan, fedZero;
    for (int i = 0; i < 300; ++i)
    {
        tick (fedNan, drive (i), cutoff, res, rate);
        tick (fedZero, drive (i), cutoff, res, rate);
    }
    for (const double bad : { NAN, INFINITY, -INFINITY })
    {
        const double y = tick (fedNan, bad, cutoff, res, rate);
        EXPECT_TRUE (std::isfinite (y));
        EXPECT_EQ (y, tick (fedZero, 0.0, cutoff, res, rate));
    }
}

// The rate-dependent values are kept for a rate that moves by up to 1 Hz;
// beyond that the engine starts again from rest.
template <typename Engine>
void expectRateChangeRule (ScaledTick<Engine> tick)
{
    constexpr double rate = 96000.0, cutoff = 1500.0, res = 0.5;
    for (const double shift : { 0.5, 2.0 })
    {
        SCOPED_TRACE ("rate shift " + std::to_string (shift));
        Engine running, fresh;
        for (int i = 0; i < 500; ++i)
            tick (running, 0.4, cutoff, res, rate);
        const double y = tick (running, 0.4, cutoff, res, rate + shift);
        const double fromRest = tick (fresh, 0.4, cutoff, res, rate + shift);
        if (shift > 1.0)
            EXPECT_EQ (y, fromRest);
        else
            EXPECT_GT (std::abs (y - fromRest), 1e-3);
    }
}

// A full-scale square wave drives the output from rail to rail: it moves by at
// most maxStep (V) per sample, and it stays inside the rails less 1.45 V,
// which it reaches.
template <typename Engine>
void expectSlewLimitAndRailClip (Engine& engine, double engineInput, double rate, double maxStep)
{
    double last = 0.0, peak = 0.0;
    bool limited = false;
    for (int i = 0; i < static_cast<int> (rate / 250.0); ++i)
    {
        const double x = std::sin (kTwoPi * 1000.0 * i / rate) >= 0.0 ? engineInput : -engineInput;
        const double y = engine.process (x, 20000.0, 0.0, rate, 0.0);
        EXPECT_LE (std::abs (y - last), maxStep * (1.0 + 1e-12)) << "sample " << i;
        limited = limited || std::abs (y - last) > 0.999 * maxStep;
        peak = std::max (peak, std::abs (y));
        last = y;
    }
    EXPECT_TRUE (limited);
    EXPECT_LE (peak, 15.0 - 1.45);
    EXPECT_GT (peak, 15.0 - 1.45 - 0.2);
}
} // namespace qel::test
