/*
 * Checks two calibrated filter networks and the engine that runs them. The network tests read bias
 * voltages, trim searches, calibration targets, control-voltage tables and the resonance gain
 * curve directly. The engine tests wrap a Hartwell4072Ee in a tick function through tickFor and
 * hand it to the harness. The harness measures passband and stopband gain, the self-oscillation
 * threshold, decay just below it, voltage swings, and stability across rates, resonances and
 * cutoff sweeps.
 */
#include "hartwell4072_ee.h"
#include "hartwell4072_network.h"

#include "engine_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace
{
// topCutoffHz is the expected first cutoffTable entry, checked to within 5%.
struct Variant
{
    std::string name;
    const Hartwell4072Network& (*network)();
    double topCutoffHz; // what the tables reach at the lowest control voltage
};

const Variant kVariants[] { { "4.7k", getHartwell4072NNetwork, 12000.0 },
                            { "2.2k", getHartwell4072MNNetwork, 24000.0 } };

// Stage inputs for the calibration checks: each sits at the reference voltage, with stage 0 raised
// by 15 mV.
double pitchInputs (const Hartwell4072Network& n, int k) { return n.referenceVoltage() + (k == 0 ? 0.015 : 0.0); }

// The processor's scaling: input x 5, output x 0.2.
test::TickFn tickFor (const Hartwell4072Network& network, double tolerance = 0.0)
{
    // Holding the engine by shared_ptr means every copy of the returned function drives the same
    // engine, so its state carries over from tick to tick.
    auto engine = std::make_shared<Hartwell4072Ee>();
    engine->network = &network;
    engine->tolerance = tolerance;
    engine->reset();
    return [engine] (double x, double fc, double res, double rate) {
        // The input is scaled by 5 before process and the output by 0.2 after it.
        return 0.2 * engine->process (5.0 * x, fc, res, rate, 0.0);
    };
}
} // namespace

TEST (Hartwell4072Network, BiasPointAndCalibrationLieInsideTheirRanges)
{
    for (const auto& v : kVariants)
    {
        SCOPED_TRACE (v.name);
        const auto& n = v.network();
        EXPECT_NEAR (n.railVoltage(), -13.3, 0.1);
        EXPECT_NEAR (n.referenceVoltage(), -5.95, 0.05);
        EXPECT_NEAR (n.supplyNodeVoltage, 14.8, 1e-12);

        // Each search strictly inside its interval: a trim pinned at an end means it found no balance.
        const struct
        {
            const char* name;
            double value, lo, hi;
        } searched[] { { "cv200", n.controlVoltageAt200Hz, -0.15, 0.25 },
                       { "cv1600", n.controlVoltageAt200Hz - 3.0 * n.voltsPerOctave, -0.3, 0.15 },
                       { "trimBiasVoltage", n.trimBiasVoltage, n.railVoltage(), 0.0 },
                       { "trimPotPosition", n.trimPotPosition, 0.01, 0.99 },
                       { "trimTailVoltage", n.trimTailVoltage, -15.0, 15.0 },
                       { "resonanceForLoopGain", n.resonanceForLoopGain, 0.0, 1.0 } };
        for (const auto& s : searched)
        {
            EXPECT_GT (s.value, s.lo + 1e-6) << s.name;
            EXPECT_LT (s.value, s.hi - 1e-6) << s.name;
        }
        // Resting stage voltages must keep at least 0.12 V above the rail and stay below -0.75 V,
        // the same window the engine test enforces while running.
        for (const double rest : n.restStageVoltages)
        {
            EXPECT_GT (rest, n.railVoltage() + 0.12);
            EXPECT_LT (rest, -0.75);
        }
    }
}

TEST (Hartwell4072Network, CalibrationMeetsItsOwnTargets)
{
    for (const auto& v : kVariants)
    {
        SCOPED_TRACE (v.name);
        const auto& n = v.network();
        const double inputs[4] { pitchInputs (n, 0), pitchInputs (n, 1), pitchInputs (n, 2), pitchInputs (n, 3) };
        EXPECT_NEAR (n.stageOperatingPoint (n.controlVoltageAt200Hz, inputs).cutoffHz, 200.0, 1e-6);
        EXPECT_NEAR (n.stageOperatingPoint (n.controlVoltageAt200Hz - 3.0 * n.voltsPerOctave, inputs).cutoffHz, 1600.0,
                     1e-5);
        // Zero output offset at 1 kHz, unity DC gain at 2 kHz, stage 0's level independent of the cutoff.
        EXPECT_NEAR (n.responseAt (0.0, 1000.0).outputVoltage, 0.0, 1e-6);
        // The DC gain is the output slope between inputs of ±0.2 V: the difference over 0.4 must
        // be 1.
        EXPECT_NEAR ((n.responseAt (0.2, 2000.0).outputVoltage - n.responseAt (-0.2, 2000.0).outputVoltage) / 0.4, 1.0,
                     1e-4);
        EXPECT_NEAR (n.responseAt (0.0, 15.0).stageVoltages[0], n.responseAt (0.0, 2000.0).stageVoltages[0], 1e-5);
        // At the calibrated resonance setting the loop gain must be 3.92.
        EXPECT_NEAR (n.resonanceGain (n.resonanceForLoopGain), 3.92, 1e-9);
        EXPECT_GT (n.stageGainRatio, 0.5);
        EXPECT_LT (n.stageGainRatio, 2.0);
    }
    // Each network runs its own searches.
    EXPECT_NE (getHartwell4072NNetwork().controlVoltageAt200Hz, getHartwell4072MNNetwork().controlVoltageAt200Hz);
}

TEST (Hartwell4072Network, TablesFallWithControlVoltageAndClampAtTheirEnds)
{
    for (const auto& v : kVariants)
    {
        SCOPED_TRACE (v.name);
        const auto& n = v.network();
        // The cutoff must fall strictly with every table step.
        for (int k = 1; k < kControlTableSize; ++k)
            ASSERT_LT (n.cutoffTable[k], n.cutoffTable[k - 1]) << k;
        EXPECT_NEAR (n.cutoffTable[0], v.topCutoffHz, 0.05 * v.topCutoffHz);

        const struct
        {
            double cv;
            int entry;
        } ends[] { { 0.35, 511 }, { 2.0, 511 }, { -0.45, 0 }, { -3.0, 0 }, { std::numeric_limits<double>::quiet_NaN(), 0 } };
        for (const auto& e : ends)
        {
            const auto read = n.lookupTables (e.cv);
            EXPECT_EQ (read.tailVoltage, n.tailVoltageTable[e.entry]) << e.cv;
            EXPECT_EQ (read.stageCurrentA, n.stageCurrentTableA[e.entry]) << e.cv;
            EXPECT_EQ (read.stageCurrentB, n.stageCurrentTableB[e.entry]) << e.cv;
        }
    }
}

TEST (Hartwell4072Network, ResonanceGainIsZeroAtZeroAndClampsAboveOne)
{
    const auto& n = getHartwell4072NNetwork();
    // Below a tiny positive setting the gain is zero, and negative settings give zero too. Above 1
    // the setting is clamped, and full resonance goes past the 3.92 loop gain.
    EXPECT_EQ (n.resonanceGain (0.0), 0.0);
    EXPECT_EQ (n.resonanceGain (1e-9), 0.0);
    EXPECT_EQ (n.resonanceGain (-0.5), 0.0);
    EXPECT_EQ (n.resonanceGain (1.7), n.resonanceGain (1.0));
    EXPECT_GT (n.resonanceGain (1.0), 3.92);
}

TEST (Hartwell4072Ee, FourPoleResponseAtResonanceZero)
{
    const double rate = 96000.0;
    for (const auto& v : kVariants)
    {
        SCOPED_TRACE (v.name);
        const auto& n = v.network();
        // Input at 50 Hz with the cutoff at 2 kHz must pass at unity gain within 3%.
        EXPECT_NEAR (test::sineGain (tickFor (n), 50.0, 2000.0, 0.0, rate, 0.1, 0.08, 0.06), 1.0, 0.03);
        const double cutoff = 1000.0;
        // Probes at the cutoff the table actually gives for the 1 kHz control voltage. There four
        // equal poles give -3 dB each, -12 dB in all.
        const double tableCutoff = readControlTable (n.cutoffTable, controlTableIndex (n.controlVoltageFor (cutoff)));
        EXPECT_NEAR (test::toDb (test::sineGain (tickFor (n), tableCutoff, cutoff, 0.0, rate, 0.1, 0.05, 0.05)), -12.0,
                     1.5);
        // Three octaves above the cutoff, four poles must give at least 55 dB of attenuation.
        EXPECT_LT (test::toDb (test::sineGain (tickFor (n), 8.0 * cutoff, cutoff, 0.0, rate, 0.1, 0.05, 0.05)), -55.0);
    }
}

TEST (Hartwell4072Ee, SelfOscillatesJustAboveTheCalibratedLoopGain)
{
    const double rate = 96000.0;
    const auto& n = getHartwell4072NNetwork();
    // 0.05 below the calibrated setting the ring must die out (RMS under 1e-3); 0.1 above it, it
    // must oscillate (RMS over 0.1).
    const double below = test::ringRms (tickFor (n), 1000.0, n.resonanceForLoopGain - 0.05, rate, 0.5, 0.3, 0.05);
    const double above = test::ringRms (tickFor (n), 1000.0, n.resonanceForLoopGain + 0.1, rate, 0.5, 0.3, 0.05);
    EXPECT_LT (below, 1e-3);
    EXPECT_GT (above, 0.1);
}

// Just below the threshold a ring must die away, not settle into a faint
// cycle kept alive by the loop solve; the circuit's own offset is DC, so
// only what varies counts.
TEST (Hartwell4072Ee, PulseJustBelowTheThresholdDiesAway)
{
    const double rate = 96000.0;
    // At 96 kHz this is 38400 samples with a 48-sample pulse, judged over the last 4800 samples
    // (from 33600 on).
    const auto n = static_cast<std::size_t> (0.4 * rate);
    const auto pulse = static_cast<std::size_t> (0.0005 * rate);
    const auto tailFrom = n - static_cast<std::size_t> (0.05 * rate);
    for (const auto& v : kVariants)
        for (const double resonance : { 0.68, 0.7 })
        {
            SCOPED_TRACE (v.name + " resonance " + std::to_string (resonance));
            const auto y = test::render (tickFor (v.network()), 1000.0, resonance, rate, n,
                                         [pulse] (std::size_t i) { return i < pulse ? 0.1 : 0.0; });
            // The tail's mean is removed, so a steady offset does not count. Only its standard
            // deviation must be below 1e-7.
            double mean = 0.0;
            for (std::size_t i = tailFrom; i < n; ++i)
                mean += y[i];
            mean /= static_cast<double> (n - tailFrom);
            double variation = 0.0;
            for (std::size_t i = tailFrom; i < n; ++i)
                variation += (y[i] - mean) * (y[i] - mean);
            EXPECT_LT (std::sqrt (variation / static_cast<double> (n - tailFrom)), 1e-7);
        }
}

TEST (Hartwell4072Ee, StageAndOutputVoltagesStayInsideTheirSwings)
{
    // No network is assigned here; the test dereferences the engine's own default network.
    Hartwell4072Ee engine;
    engine.tolerance = 1.0;
    const auto& n = *engine.network;
    for (int i = 0; i < 20000; ++i)
    {
        // A ±60 square wave with a 200-sample period, at full resonance. The cutoff steps from 200
        // Hz up to 15170 Hz (at i % 500 = 499).
        const double x = 60.0 * (i % 200 < 100 ? 1.0 : -1.0);
        engine.process (x, 200.0 + 30.0 * (i % 500), 1.0, 96000.0, 1e-4 * i);
        for (const double v : engine.stageVoltages)
        {
            ASSERT_GT (v, n.railVoltage() + 0.12);
            ASSERT_LT (v, -0.75);
        }
        // The output must stay 1.3 V inside both the rail and the supply node.
        ASSERT_GT (engine.outputVoltage, n.railVoltage() + 1.3);
        ASSERT_LT (engine.outputVoltage, n.supplyNodeVoltage - 1.3);
    }
}

TEST (Hartwell4072Ee, StableAcrossRatesResonancesAndCutoffSweeps)
{
    for (const auto& v : kVariants)
    {
        SCOPED_TRACE (v.name);
        test::StabilityLimits limits;
        limits.outputBound = 3.0;
        limits.rates = { 88200.0, 192000.0 };
        limits.resonances = { 0.0, 0.5, 1.0 };
        // Decay is expected only for resonance below the network's calibrated loop-gain setting.
        limits.decayBelowResonance = v.network().resonanceForLoopGain;
        limits.sweepSeconds = 0.1;
        // With stage tolerance 0.5 the modelled circuit rests 0.4 mV off zero at a 20 Hz cutoff.
        limits.silenceRms = 1e-3;
        const auto* network = &v.network();
        // Passes a factory rather than a tick function, so each call builds a fresh engine with
        // tolerance 0.5.
        test::expectStableAcrossSweep ([network] { return tickFor (*network, 0.5); }, limits);
    }
}
} // namespace qel
