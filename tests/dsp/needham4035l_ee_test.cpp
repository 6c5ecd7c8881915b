/*
 * Tests the Needham4035LEe ladder engine and its derived parts set, mostly through shared ladder
 * checks. Hand analysis of the bias chain, follower and small-signal chain is compared with the
 * set's fields. Shared checks cover converter calibration, a single build across two threads,
 * four-pole low-pass response, oscillation onset and pitch, quiet-ring decay, non-finite handling,
 * the rate-change rule and stability at two rates. Local checks cover DC decay and the cutoff
 * smoother. scaledTick is the scaling every engine-level check uses, and make4035 turns it into a
 * factory of fresh engines.
 */
#include "needham4035l_ee.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "ladder_ee_checks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::test
{
namespace
{
// The processor drives the engine with 3 x its input and divides the result
// by the set's output normalisation.
double scaledTick (Needham4035LEe& e, double x, double fc, double res, double rate)
{
    // Since outputNormalisation is 3 x smallSignalGain, this scaling makes the small-signal
    // passband read at unity.
    return e.process (3.0 * x, fc, res, rate, 0.0) / e.parts->outputNormalisation;
}

const EngineFactory make4035 = factoryFor<Needham4035LEe> (scaledTick);

// Thermal voltage at 300.15 K, used for the hand-computed input-pair slope.
const double vt = thermalVoltage (300.15);
constexpr double kEmitterResistance = 1.808641975308642;
} // namespace

TEST (Needham4035LEe, PartsAgreeWithHandAnalysis)
{
    const auto& p = getNeedham4035LParts();
    EXPECT_DOUBLE_EQ (p.biasChainCurrentMilliamps, 15.0 / 7330.0 * 1000.0);
    EXPECT_DOUBLE_EQ (p.biasBaseVoltage, 15.0 * 4030.0 / 7330.0);
    EXPECT_DOUBLE_EQ (p.inputTailCurrent, 14.32 / 56000.0);
    EXPECT_DOUBLE_EQ (p.inputDegeneration, 1000.0 + kEmitterResistance);
    EXPECT_EQ (p.ladderEmitterResistance, kEmitterResistance);
    EXPECT_DOUBLE_EQ (p.ladderAlpha, 80.0 / 81.0);
    // Follower: 56 kohm source against the emitter's 1 / (2 sqrt(0.001 I)) = 741.8 ohm.
    EXPECT_NEAR (p.followerGain, 0.986928, 1e-6);
    EXPECT_DOUBLE_EQ (p.outputGain, 787000.0 / 10700.0);
    EXPECT_NEAR (p.gainCornerHz, 14.8743, 1e-4);
    EXPECT_NEAR (p.outputFilterCornerHz, 67067.82, 0.01);
    EXPECT_EQ (p.referenceCurrent, 9.57e-5);

    // Small-signal chain: coupling divider, the degenerated input pair's slope
    // alpha I / (2 Vt (1 + k)), the driver load at the 1600 Hz current, three
    // stage alphas, follower and gain stage.
    const double k = p.inputTailCurrent * p.inputDegeneration / (2.0 * vt);
    // The degenerated pair's slope alpha I / (2 Vt (1 + k)), where k is the tail current times the
    // degeneration over 2 Vt.
    const double inputSlope = 80.0 / 81.0 * p.inputTailCurrent / (2.0 * vt * (1.0 + k));
    // Input resistance of a ladder stage at half the 1600 Hz calibration current.
    const double stageInput = 160.0 * vt / (ladderCalibrationCurrent (1600.0, kEmitterResistance) / 2.0);
    // The 1000 ohm driver in parallel with that stage input.
    const double driverLoad = 1000.0 * stageInput / (1000.0 + stageInput);
    // The product runs in order through the coupling divider, the input slope, the driver load,
    // three stage alphas, the follower and the output gain stage.
    const double expected = 3300.0 / 683300.0 * inputSlope * driverLoad * std::pow (80.0 / 81.0, 3.0) * 0.986928
                            * 787000.0 / 10700.0;
    EXPECT_NEAR (p.smallSignalGain / expected, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ (p.outputNormalisation, 3.0 * p.smallSignalGain);
}

TEST (Needham4035LEe, ConverterCalibration)
{
    expectConverterCalibration (getNeedham4035LParts(), kEmitterResistance, 1.5);
}

TEST (Needham4035LEe, GetterBuildsOneCompleteSetForTwoThreads)
{
    expectOneCompleteBuildFromTwoThreads (&getNeedham4035LParts);
}

TEST (Needham4035LEe, FourPoleLowPass)
{
    expectFourPoleLowPass (make4035, { { 500.0, 62.5 }, { 1000.0, 125.0 }, { 4000.0, 500.0 } }, 96000.0, 0.6);
}

TEST (Needham4035LEe, ConstantInputDecays)
{
    // A constant 0.1 for one second at 96 kHz. The output must first peak over 0.05, and over the
    // last 9600 samples, 0.1 s, it must stay below a thousandth of that peak.
    const auto y = render (make4035(), 1000.0, 0.3, 96000.0, 96000, [] (std::size_t) { return 0.1; });
    const double peak = peakOf (y);
    EXPECT_GT (peak, 0.05);
    EXPECT_LT (peakOf (y, y.size() - 9600), 1e-3 * peak);
}

TEST (Needham4035LEe, CutoffFollowsItsSmoothingTimeConstant)
{
    constexpr double rate = 96000.0;
    // One-pole step T / (tau + T) with tau = 18.7 us. At 96 kHz, T = 10.42 us, so the coefficient
    // is about 0.358.
    const double coefficient = (1.0 / rate) / (18.7e-6 + 1.0 / rate);
    Needham4035LEe e;
    e.process (0.0, 1000.0, 0.0, rate, 0.0);
    // The first call starts the smoother at the requested cutoff, with no glide.
    EXPECT_EQ (e.smoothedCutoff, 1000.0);
    e.process (0.0, 3000.0, 0.0, rate, 0.0);
    // One step from 1000 toward 3000 moves about 0.358 x 2000, to roughly 1715.5 Hz.
    EXPECT_NEAR (e.smoothedCutoff, 1000.0 + 2000.0 * coefficient, 1e-9);
    // A rate change restarts the smoother at the current cutoff.
    e.process (0.0, 5000.0, 0.0, 2.0 * rate, 0.0);
    EXPECT_EQ (e.smoothedCutoff, 5000.0);
}

TEST (Needham4035LEe, OscillationOnsetAndPitch)
{
    expectOscillationOnset (make4035, { { 250.0, 0.820 }, { 1000.0, 0.802 }, { 4000.0, 0.791 } }, 96000.0);
}

TEST (Needham4035LEe, QuietRingDecaysToSilenceBelowThreshold)
{
    expectQuietRingDies (make4035, 4000.0, { 0.74, 0.78 }, 96000.0);
}

TEST (Needham4035LEe, NonFiniteResultResetsAndNonFiniteInputIsZero)
{
    expectNonFiniteHandling<Needham4035LEe> (scaledTick, [] (Needham4035LEe& e) { e.gainVoltage = NAN; });
}

TEST (Needham4035LEe, RateChangeBeyondOneHertzRestartsFromRest)
{
    expectRateChangeRule<Needham4035LEe> (scaledTick);
}

TEST (Needham4035LEe, StableAcrossSweepAt88k)
{
    // Rail bound scaled by outputNormalisation to match scaledTick's output.
    StabilityLimits limits { .outputBound = 13.55 / getNeedham4035LParts().outputNormalisation };
    limits.rates = { 88200.0 };
    expectStableAcrossSweep (make4035, limits);
}

TEST (Needham4035LEe, StableAcrossSweepAt192k)
{
    StabilityLimits limits { .outputBound = 13.55 / getNeedham4035LParts().outputNormalisation };
    limits.rates = { 192000.0 };
    expectStableAcrossSweep (make4035, limits);
}
} // namespace qel::test
