#include "hartwell4072_ee.h"
#include "hartwell4075n_ee.h"
#include "hartwell4075n_network.h"

#include "engine_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace qel
{
namespace
{
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The processor's scaling: input x 3, output / outputNormalisation.
test::TickFn tickFor (double tolerance = 0.0)
{
    auto engine = std::make_shared<Hartwell4075NEe>();
    engine->tolerance = tolerance;
    const double scale = 1.0 / engine->network->outputNormalisation;
    return [engine, scale] (double x, double fc, double res, double rate) {
        return engine->process (3.0 * x, fc, res, rate, 0.0) * scale;
    };
}

// Steady-state sine gain measured against a silent run of the same engine:
// the coupling capacitors let the rest level settle for about a second after
// the first sample, and that settling is not part of the response.
double sineGainAboveRest (double freqHz, double cutoffHz, double rate)
{
    auto driven = tickFor();
    auto quiet = tickFor();
    const double amplitude = 0.1;
    const auto settle = static_cast<std::size_t> (0.05 * rate);
    const auto n = settle + static_cast<std::size_t> (0.05 * rate);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = amplitude * std::sin (2.0 * std::numbers::pi * freqHz * static_cast<double> (i) / rate);
        const double d = driven (x, cutoffHz, 0.0, rate) - quiet (0.0, cutoffHz, 0.0, rate);
        if (i >= settle)
            sum += d * d;
    }
    return std::sqrt (sum / static_cast<double> (n - settle)) / (amplitude / std::sqrt (2.0));
}

// RMS of what a short kick adds to an otherwise silent run: the ring alone,
// without the slow settling of the coupling capacitors.
double kickRing (double cutoffHz, double resonance, double rate, double seconds)
{
    auto kicked = tickFor();
    auto quiet = tickFor();
    const auto n = static_cast<std::size_t> (seconds * rate);
    const auto tail = static_cast<std::size_t> (0.05 * rate);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double d = kicked (i < 20 ? 0.5 : 0.0, cutoffHz, resonance, rate) - quiet (0.0, cutoffHz, resonance, rate);
        if (i >= n - tail)
            sum += d * d;
    }
    return std::sqrt (sum / static_cast<double> (tail));
}
} // namespace

TEST (Hartwell4075NNetwork, BiasPointAndCalibrationLieInsideTheirRanges)
{
    const auto& n = getHartwell4075NNetwork();
    EXPECT_NEAR (n.railVoltage(), -13.36, 0.05);
    EXPECT_NEAR (n.referenceVoltage(), -5.97, 0.05);
    EXPECT_NEAR (n.supplyNodeVoltage, 14.96, 1e-12);

    const struct
    {
        const char* name;
        double value, lo, hi;
    } searched[] { { "cv200", n.controlVoltageAt200Hz, -0.15, 0.25 },
                   { "cv1600", n.controlVoltageAt200Hz - 3.0 * n.voltsPerOctave, -0.3, 0.15 },
                   { "trimBiasVoltage", n.trimBiasVoltage, n.railVoltage(), -2.0 },
                   { "trimOffsetPosition", n.trimOffsetPosition, 0.0, 1.0 } };
    for (const auto& s : searched)
    {
        EXPECT_GT (s.value, s.lo + 1e-6) << s.name;
        EXPECT_LT (s.value, s.hi - 1e-6) << s.name;
    }
    for (const double rest : n.restStageVoltages)
    {
        EXPECT_GT (rest, n.railVoltage() + 0.12);
        EXPECT_LT (rest, -0.75);
    }
}

TEST (Hartwell4075NNetwork, CalibrationMeetsItsOwnTargets)
{
    const auto& n = getHartwell4075NNetwork();
    EXPECT_NEAR (hartwell4075NStageSolve (n, n.controlVoltageAt200Hz).cutoffHz, 200.0, 1e-5);
    EXPECT_NEAR (hartwell4075NStageSolve (n, n.controlVoltageAt200Hz - 3.0 * n.voltsPerOctave).cutoffHz, 1600.0, 1e-4);
    // Stages 1 and 3 keep their DC level from 15 Hz to 2 kHz cutoff.
    EXPECT_NEAR (n.stageResponse (0.0, 15.0).v[1], n.stageResponse (0.0, 2000.0).v[1], 1e-5);
    EXPECT_NEAR (n.stageResponse (0.0, 15.0).v[3], n.stageResponse (0.0, 2000.0).v[3], 1e-5);
    EXPECT_EQ (n.outputNormalisation, 3.0 * n.cascadeGain);
    EXPECT_GT (std::abs (n.outputNormalisation), 0.3);
    EXPECT_EQ (n.trimOffsetCurrent, (n.trimOffsetPosition - 0.5) * 3e-5);
}

TEST (Hartwell4075NNetwork, TablesFallWithControlVoltageAndClampAtTheirEnds)
{
    const auto& n = getHartwell4075NNetwork();
    for (int k = 1; k < kControlTableSize; ++k)
        ASSERT_LT (n.cutoffTable[k], n.cutoffTable[k - 1]) << k;
    EXPECT_GT (n.cutoffTable[0], 10000.0);

    const struct
    {
        double cv;
        int entry;
    } ends[] { { 0.35, 511 }, { 2.0, 511 }, { -0.45, 0 }, { -3.0, 0 }, { kNan, 0 } };
    for (const auto& e : ends)
    {
        const auto read = n.lookupTables (e.cv);
        EXPECT_EQ (read.tailVoltage, n.tailVoltageTable[e.entry]) << e.cv;
        EXPECT_EQ (read.stageCurrentA, n.stageCurrentTableA[e.entry]) << e.cv;
        EXPECT_EQ (read.stageCurrentB, n.stageCurrentTableB[e.entry]) << e.cv;
        EXPECT_EQ (read.cutoffHz, n.cutoffTable[e.entry]) << e.cv;
    }
}

TEST (Hartwell4075NNetwork, BiasSolveKeepsAFinitePointWhenItsPivotsFail)
{
    Hartwell4075NParts parts;
    initHartwell4075NParts (parts);
    parts.biasDividerLower = kNan;
    const auto bias = hartwell4075NOperatingPoint (parts);
    for (const double v : bias.biasNodeVoltages)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (Hartwell4075NEe, FourPoleResponseAtResonanceZero)
{
    const auto& n = getHartwell4075NNetwork();
    const double rate = 96000.0;
    EXPECT_NEAR (sineGainAboveRest (100.0, 2000.0, rate), 1.0, 0.05);
    const double cutoff = 1000.0;
    const double tableCutoff = n.lookupTables (n.controlVoltageFor (cutoff)).cutoffHz;
    EXPECT_NEAR (test::toDb (sineGainAboveRest (tableCutoff, cutoff, rate)), -12.0, 2.5);
    EXPECT_LT (test::toDb (sineGainAboveRest (8.0 * cutoff, cutoff, rate)), -50.0);
}

TEST (Hartwell4075NEe, SelfOscillatesBetweenPoint83AndPoint9)
{
    EXPECT_LT (kickRing (1000.0, 0.83, 96000.0, 0.4), 2e-3);
    EXPECT_GT (kickRing (1000.0, 0.9, 96000.0, 0.4), 0.05);
}

TEST (Hartwell4075NEe, CouplingCapacitorsBlockDc)
{
    const double rate = 48000.0;
    const auto y = test::render (tickFor(), 1000.0, 0.0, rate, static_cast<std::size_t> (1.6 * rate),
                                 [] (std::size_t) { return 1.0; });
    const double peak = test::peakOf (y);
    EXPECT_GT (peak, 0.3);
    EXPECT_LT (std::abs (y.back()), 0.1 * peak);
}

TEST (Hartwell4075NEe, StableAcrossRatesResonancesAndCutoffSweeps)
{
    test::StabilityLimits limits;
    limits.outputBound = 8.0;
    limits.rates = { 88200.0, 192000.0 };
    limits.resonances = { 0.0, 0.5, 1.0 };
    limits.decayBelowResonance = 0.83;
    limits.sweepSeconds = 0.1;
    // After a loud sweep the 10 uF output coupling recovers with a time constant near one second.
    limits.silenceRms = 0.03;
    test::expectStableAcrossSweep ([] { return tickFor (0.5); }, limits);
}

// What both Hartwell engines must do alike around their sample loop.
template <typename Engine>
class HartwellEe : public ::testing::Test
{
};

using HartwellEngines = ::testing::Types<Hartwell4072Ee, Hartwell4075NEe>;
TYPED_TEST_SUITE (HartwellEe, HartwellEngines);

TYPED_TEST (HartwellEe, CutoffMovesSmoothlyAndNanCutoffActsAsOneKilohertz)
{
    const double rate = 96000.0;
    TypeParam engine;
    engine.process (0.0, 1000.0, 0.0, rate, 0.0);
    const double atStart = engine.smoothedControlVoltage;
    engine.process (0.0, 4000.0, 0.0, rate, 0.0);
    // One pole with the control filter's time constant of 18-19 us, not a jump.
    const double moved = (engine.smoothedControlVoltage - atStart) / (engine.targetControlVoltage - atStart);
    const double timeConstant = (1.0 - moved) / moved / rate;
    EXPECT_GT (timeConstant, 18.0e-6);
    EXPECT_LT (timeConstant, 18.8e-6);

    // A NaN cutoff must not poison the control voltage: it behaves as 1 kHz.
    TypeParam poisoned, clean;
    double worst = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        const double x = 0.5 * std::sin (0.05 * i);
        const double cutoff = i >= 100 && i < 110 ? kNan : 1000.0;
        const double a = poisoned.process (x, cutoff, 0.3, rate, 0.0);
        const double b = clean.process (x, 1000.0, 0.3, rate, 0.0);
        worst = std::max (worst, std::abs (a - b));
    }
    EXPECT_TRUE (std::isfinite (poisoned.smoothedControlVoltage));
    EXPECT_EQ (worst, 0.0);
}

TYPED_TEST (HartwellEe, RateChangesResetsAndNonFiniteInputs)
{
    const auto drive = [] (TypeParam& e, double rate) {
        for (int i = 0; i < 500; ++i)
            e.process (2.0 * std::sin (0.03 * i), 1500.0, 0.4, rate, 0.0);
    };
    // Half a hertz keeps the state: the next sample equals the one at the old rate.
    TypeParam a, b;
    drive (a, 48000.0);
    drive (b, 48000.0);
    EXPECT_EQ (a.process (0.3, 1500.0, 0.4, 48000.5, 0.0), b.process (0.3, 1500.0, 0.4, 48000.0, 0.0));
    EXPECT_EQ (a.cachedSampleRate, 48000.0);

    // Two hertz re-prepares: the same as a fresh record at the new rate.
    TypeParam fresh;
    EXPECT_EQ (a.process (0.3, 1500.0, 0.4, 48002.0, 0.0), fresh.process (0.3, 1500.0, 0.4, 48002.0, 0.0));
    EXPECT_EQ (a.cachedSampleRate, 48002.0);

    // Rates below 1 kHz run at 1 kHz.
    TypeParam slow;
    slow.process (0.1, 200.0, 0.0, 300.0, 0.0);
    EXPECT_EQ (slow.cachedSampleRate, 1000.0);

    // A non-finite result (here from a NaN resonance) resets the record and gives silence.
    TypeParam broken, reference;
    drive (broken, 48000.0);
    EXPECT_EQ (broken.process (0.3, 1500.0, kNan, 48000.0, 0.0), 0.0);
    EXPECT_FALSE (broken.prepared);
    EXPECT_EQ (broken.process (0.3, 1500.0, 0.4, 48000.0, 0.0), reference.process (0.3, 1500.0, 0.4, 48000.0, 0.0));

    // A non-finite input counts as silence without resetting.
    TypeParam silent, zero;
    EXPECT_EQ (silent.process (INFINITY, 1500.0, 0.4, 48000.0, 0.0), zero.process (0.0, 1500.0, 0.4, 48000.0, 0.0));
    EXPECT_TRUE (silent.prepared);
}
} // namespace qel
