/*
 * Tests the Needham4023BEe two-pole engine and its derived parts set. They cover hand-computed
 * derived fields, the split and emitter-corrected control currents with their clamps, passband and
 * cutoff gains, equal gain for very quiet signals, self-oscillation onset and pitch, DC decay
 * through the coupling capacitor, reset on non-finite state, non-finite input taken as silence,
 * and stability over sweeps. makeTick wraps one heap engine in a TickFn that carries its state
 * between samples, triples the input and divides by the set's outputNormalisation. State tests
 * call process on local engines so they can read and poison fields.
 */
#include "needham4023b_ee.h"

#include "device_primitives.h"

#include "component_set_harness.h"
#include "engine_harness.h"
#include "self_oscillation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace qel
{
namespace
{
using test::TickFn;

// The processor's scaling: three times the driven input in, the set's
// normalisation out, so the passband sits at unity.
TickFn makeTick (double tolerance = 0.0)
{
    // Shared ownership lets each copy of the returned lambda drive the same engine state.
    auto engine = std::make_shared<Needham4023BEe>();
    engine->tolerance = tolerance;
    const double norm = engine->parts->outputNormalisation;
    return [engine, norm] (double d, double fc, double res, double rate) {
        // Input times 3 in, outputNormalisation divided out, so the passband reads close to unity.
        return engine->process (3.0 * d, fc, res, rate, 0.0) / norm;
    };
}

// Sample rate for most checks; the oscillation pitch checks use 96 kHz.
constexpr double kRate = 48000.0;
// Damping of the loop crosses zero here (kFb = 0); the OTA leak adds a little.
constexpr double kLinearThreshold = 0.8482;

TEST (Needham4023BParts, DerivedFieldsMatchHandComputedValues)
{
    const auto& p = getNeedham4023BParts();
    struct Case
    {
        const char* name;
        double actual, expected;
    };
    const Case cases[] = {
        { "followerGain", p.followerGain, 0.987039535944363 },
        { "integratorCapacitance1", p.integratorCapacitance1, 1.00006875e-10 },
        { "integratorCapacitance2", p.integratorCapacitance2, 1.00006875e-10 },
        { "inputRatio", p.inputRatio, 100.0 / 100100.0 },
        { "feedbackRatio", p.feedbackRatio, 100.0 / 62000.0 },
        { "stage2Parallel", p.stage2Parallel, 99.17858554353282 },
        { "stage2Gain", p.stage2Gain, 0.006611905702902188 },
        { "stage2Offset", p.stage2Offset, 0.0016022388617695125 },
        { "inputToFeedbackRatio", p.inputToFeedbackRatio, 0.6193806193806194 },
        { "outputNormalisation", p.outputNormalisation, 1.858141858141858 },
        { "limiterResistance", p.limiterResistance, 444.5213379469435 },
        { "limiterRatio", p.limiterRatio, 470.0 / 8670.0 },
        { "currentSplit", p.currentSplit, 1.0248453839498393 },
        { "controlCurrentAt200Hz", p.controlCurrentAt200Hz, 2.03300007480957e-06 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.actual, c.expected, 1e-12 * std::abs (c.expected)) << c.name;
}

TEST (Needham4023BParts, ControlCurrentsSplitAndEmitterCorrection)
{
    const auto& p = getNeedham4023BParts();
    const double vt = thermalVoltage (p.temperature);
    for (const double f : { 50.0, 200.0, 2000.0, 20000.0 })
    {
        SCOPED_TRACE (f);
        const auto [c1, c2] = p.controlCurrentsForCutoff (f);
        // Every cutoff must split into two currents whose ratio is exactly currentSplit, to 1e-12.
        EXPECT_NEAR (c1 / c2, p.currentSplit, 1e-12);
        // Vt ln(I / I0) = -0.8 I: to first order I0 is lowered by 0.8 I0 / Vt.
        const double i0 = f / 200.0 * p.controlCurrentAt200Hz;
        // The geometric mean of the pair stands for the single corrected current, and the
        // correction must lower it below the linear target.
        const double mean = std::sqrt (c1 * c2);
        EXPECT_LT (mean, i0);
        // The relative drop must match 0.8 i0 / Vt within 1 %. At 20 kHz, for instance, 0.8 i0 =
        // 1.63e-4 V, so the drop grows in proportion to the current.
        EXPECT_NEAR ((i0 - mean) / i0, 0.8 * i0 / vt, 0.01 * 0.8 * i0 / vt);
    }
    const auto high = p.controlCurrentsForCutoff (35000.0);
    const auto beyond = p.controlCurrentsForCutoff (90000.0);
    // Only current1 is compared: it stops rising at or below 35 kHz.
    EXPECT_EQ (high.current1, beyond.current1);
    const auto low = p.controlCurrentsForCutoff (5.0);
    const auto below = p.controlCurrentsForCutoff (0.1);
    // Only current2 is compared: it stops falling at or above 5 Hz.
    EXPECT_EQ (low.current2, below.current2);
}

TEST (Needham4023BParts, ConcurrentFirstCallsShareOneCompleteSet)
{
    test::expectConcurrentFirstCallsShareOneCompleteSet (getNeedham4023BParts, deriveNeedham4023BParts (Needham4023BParts {}));
}

TEST (Needham4023BEe, PassbandAndCutoffGains)
{
    // Two-pole low-pass: unity passband; at the cutoff the gain is Q,
    // which at resonance 0 is stage2Gain / (2 kFb) = 0.4324 (-7.28 dB).
    struct Case
    {
        double freq, cutoff, resonance, expectedDb, toleranceDb;
    };
    const Case cases[] = {
        { 100.0, 2000.0, 0.0, -0.1, 0.05 }, // the OTA leak and the coupling capacitor
        { 100.0, 2000.0, 0.5, 0.0, 0.05 },
        { 250.0, 250.0, 0.0, -7.28, 0.2 },
        { 1000.0, 1000.0, 0.0, -7.28, 0.2 },
        { 4000.0, 4000.0, 0.0, -7.28, 0.2 },
        { 4000.0, 1000.0, 0.0, -25.27, 0.3 }, // bilinear: 4.088 x the cutoff
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("f " + std::to_string (c.freq) + " fc " + std::to_string (c.cutoff));
        // Amplitude 0.1 for every case.
        const double gain = test::sineGain (makeTick(), c.freq, c.cutoff, c.resonance, kRate, 0.1, 0.1, 0.05);
        EXPECT_NEAR (test::toDb (gain), c.expectedDb, c.toleranceDb);
    }
}

TEST (Needham4023BEe, QuietSignalsPassWithTheSameGain)
{
    // 20 Hz under a 50 Hz cutoff: the loop moves by tiny currents per sample.
    const double loud = test::sineGain (makeTick(), 20.0, 50.0, 0.0, kRate, 0.1, 0.3, 0.1);
    EXPECT_GT (loud, 0.5);
    for (const double dbfs : { -100.0, -80.0, -60.0, -40.0 })
    {
        SCOPED_TRACE (dbfs);
        // Amplitude 10^(dbfs / 20), so -100 dBFS is 1e-5. Each gain must stay within 0.5 dB of the
        // loud one, so tiny per-sample changes are not lost or stuck.
        const double quiet = test::sineGain (makeTick(), 20.0, 50.0, 0.0, kRate, std::pow (10.0, dbfs / 20.0), 0.3, 0.1);
        EXPECT_NEAR (test::toDb (quiet), test::toDb (loud), 0.5);
    }
}

TEST (Needham4023BEe, SelfOscillationOnsetAndPitch)
{
    // Thresholds sit 0.03 either side of the onset: the ring must die below it and sustain above
    // it.
    EXPECT_LT (test::ringRms (makeTick(), 1000.0, kLinearThreshold - 0.03, kRate, 0.5, 0.5), 1e-4);
    EXPECT_GT (test::ringRms (makeTick(), 1000.0, kLinearThreshold + 0.03, kRate, 0.5, 0.5), 0.05);

    // Just above the onset the ring sits at the cutoff; saturation pulls it
    // about 6 % lower at full resonance.
    struct Case
    {
        double cutoff, resonance, expectedRatio, toleranceRatio;
    };
    const Case cases[] = {
        { 250.0, kLinearThreshold + 0.04, 1.0, 0.04 },
        { 1000.0, kLinearThreshold + 0.04, 1.0, 0.04 },
        { 4000.0, kLinearThreshold + 0.04, 1.0, 0.04 },
        { 1000.0, 1.0, 0.94, 0.02 },
        { 4000.0, 1.0, 0.94, 0.02 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("fc " + std::to_string (c.cutoff) + " res " + std::to_string (c.resonance));
        const auto ring = test::sustainedOscillation (makeTick(), c.cutoff, c.resonance, 96000.0, 0.5);
        EXPECT_GT (ring.rms, 0.05);
        EXPECT_NEAR (ring.pitchHz / c.cutoff, c.expectedRatio, c.toleranceRatio);
    }
}

TEST (Needham4023BEe, ConstantInputDecaysThroughTheCouplingCapacitor)
{
    auto tick = makeTick();
    // A constant 0.5 input for 0.5 s must first show a peak over 0.3, then leave a last sample
    // under 1e-5 as the coupling capacitor blocks DC.
    const auto y = test::render (tick, 1000.0, 0.5, kRate, static_cast<std::size_t> (0.5 * kRate),
                                 [] (std::size_t) { return 0.5; });
    EXPECT_GT (test::peakOf (y), 0.3);
    EXPECT_LT (std::abs (y.back()), 1e-5);
}

TEST (Needham4023BEe, NonFiniteStateResetsAndRestartsFromRest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        // A member pointer per case lets one loop poison any listed state field with NaN.
        double Needham4023BEe::*field;
        double value;
    };
    const Case cases[] = {
        { "capacitor1Voltage", &Needham4023BEe::capacitor1Voltage, nan },
        { "capacitor2Current", &Needham4023BEe::capacitor2Current, nan },
        { "bandNode", &Needham4023BEe::bandNode, nan },
        { "lowNode", &Needham4023BEe::lowNode, nan },
    };
    auto input = [] (int i) { return 2.0 * std::sin (0.05 * i); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Needham4023BEe engine, fresh;
        engine.tolerance = fresh.tolerance = 0.7;
        for (int i = 0; i < 200; ++i)
            engine.process (input (i), 800.0, 0.9, kRate, 0.01 * i);
        engine.*c.field = c.value;
        // The poisoned sample must come out exactly 0 with prepared cleared and tolerance kept;
        // the next 200 samples must then equal a fresh engine's bit for bit.
        EXPECT_EQ (engine.process (input (200), 800.0, 0.9, kRate, 2.0), 0.0);
        EXPECT_FALSE (engine.prepared);
        EXPECT_EQ (engine.tolerance, 0.7);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ (engine.process (input (i), 800.0, 0.9, kRate, 0.01 * i),
                       fresh.process (input (i), 800.0, 0.9, kRate, 0.01 * i))
                << "sample " << i;
    }
}

TEST (Needham4023BEe, NonFiniteInputIsSilence)
{
    Needham4023BEe engine, fresh;
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        EXPECT_EQ (engine.process (bad, 1000.0, 0.5, kRate, 0.0), fresh.process (0.0, 1000.0, 0.5, kRate, 0.0));
    // Bad input alone does not force a reset: the engine stays prepared.
    EXPECT_TRUE (engine.prepared);
}

TEST (Needham4023BEe, StableAcrossSweeps)
{
    test::StabilityLimits limits;
    // The rail bound divided by outputNormalisation, as the tick divides by it.
    limits.outputBound = 13.55 / getNeedham4023BParts().outputNormalisation;
    limits.rates = { 88200.0, 192000.0 };
    limits.decayBelowResonance = kLinearThreshold - 0.05;
    limits.sweepSeconds = 0.1;
    // Tolerance 1.0 is set on every engine the sweep builds.
    test::expectStableAcrossSweep ([] { return makeTick (1.0); }, limits);
}
} // namespace
} // namespace qel
