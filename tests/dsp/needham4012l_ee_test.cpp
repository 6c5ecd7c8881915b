#include "needham4012l_ee.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "ladder_ee_checks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::test
{
namespace
{
// The processor drives the engine with 5 x its input and scales the result by 0.2.
double scaledTick (Needham4012LEe& e, double x, double fc, double res, double rate)
{
    return 0.2 * e.process (5.0 * x, fc, res, rate, 0.0);
}

const EngineFactory make4012 = factoryFor<Needham4012LEe> (scaledTick);

constexpr double kEmitterResistance = 1.0222222222222221;
} // namespace

TEST (Needham4012LEe, PartsAgreeWithHandAnalysis)
{
    const auto& p = getNeedham4012LParts();
    EXPECT_EQ (p.ladderEmitterResistance, kEmitterResistance);
    EXPECT_DOUBLE_EQ (p.ladderAlpha, 80.0 / 81.0);
    EXPECT_DOUBLE_EQ (p.outputAlpha, 120.0 / 121.0);
    EXPECT_DOUBLE_EQ (p.inputAttenuation, 220.0 / 100220.0);
    EXPECT_DOUBLE_EQ (p.inputTailCurrent, 14.35 / 56000.0);
    EXPECT_DOUBLE_EQ (p.inputDegeneration, 3320.0 + kEmitterResistance);

    // Ebers-Moll without series resistances or high injection, solved by hand:
    // base 8.938 V, emitter 8.253 V on the 4030 ohm chain.
    EXPECT_NEAR (p.biasBaseVoltage, 8.938, 0.005);
    EXPECT_NEAR (p.biasEmitterVoltage, 8.253, 0.005);
    EXPECT_NEAR (p.biasEmitterCurrentMilliamps, 8.253 / 4.030, 0.002);
    EXPECT_NEAR (p.biasTapVoltage, 820.0 / 4030.0 * 8.253, 0.002);
    // Three diode drops less one base-emitter drop across 23.2 kohm: 37.61 uA.
    EXPECT_NEAR (p.referenceCurrent, 3.761e-5, 3.761e-5 * 0.005);

    EXPECT_EQ (p.resonanceGain (0.0), 0.0);
    EXPECT_NEAR (p.resonanceGain (1.0), 6.585, 5e-4);
    EXPECT_EQ (p.resonanceGain (1.7), p.resonanceGain (1.0));
    EXPECT_EQ (p.resonanceGain (-0.3), 0.0);
}

TEST (Needham4012LEe, TrimAndCriticalResonanceHitTheirTargetsInsideTheirIntervals)
{
    const auto& p = getNeedham4012LParts();
    // The trim gives the input-to-output path unity gain over +-0.2 V.
    EXPECT_GT (p.trimVoltage, -8.0);
    EXPECT_LT (p.trimVoltage, 5.0);
    EXPECT_NEAR ((p.feedbackPathGain (0.2, p.outputBiasCurrent) - p.feedbackPathGain (-0.2, p.outputBiasCurrent)) / 0.4,
                 1.0, 1e-9);
    // The output bias source solved by hand (diode and 470 ohm from V+ to the
    // base, 15 kohm to the trim, 470 ohm emitter resistor) at -1.819 V: 0.8336 mA.
    EXPECT_NEAR (p.solveBiasPoint (-1.819), 0.8336e-3, 0.8336e-3 * 0.005);

    EXPECT_GT (p.resonanceAtCriticalGain, 0.0);
    EXPECT_LT (p.resonanceAtCriticalGain, 1.0);
    EXPECT_NEAR (p.resonanceGain (p.resonanceAtCriticalGain), 3.92, 1e-9);
}

TEST (Needham4012LEe, ConverterCalibration)
{
    expectConverterCalibration (getNeedham4012LParts(), kEmitterResistance, 0.8);
}

TEST (Needham4012LEe, GetterBuildsOneCompleteSetForTwoThreads)
{
    expectOneCompleteBuildFromTwoThreads (&getNeedham4012LParts);
}

TEST (Needham4012LEe, FourPoleLowPass)
{
    expectFourPoleLowPass (make4012, { { 250.0, 25.0 }, { 1000.0, 100.0 }, { 4000.0, 400.0 } }, 96000.0, 0.5);
}

TEST (Needham4012LEe, DcGainFollowsTheResonanceLoop)
{
    const auto& p = getNeedham4012LParts();
    const auto dcGain = [] (double res) {
        const auto y = render (make4012(), 1000.0, res, 96000.0, 20000, [] (std::size_t) { return 0.02; });
        return y.back() / 0.02;
    };
    const double open = dcGain (0.0);
    EXPECT_NEAR (open, 1.0, 0.01);
    // Negative feedback at DC: closed-loop gain G / (1 + G k).
    for (const double res : { 0.3, 0.5, 0.6 })
        EXPECT_NEAR (dcGain (res), open / (1.0 + open * p.resonanceGain (res)), 0.005) << "resonance " << res;
}

TEST (Needham4012LEe, OscillationOnsetAndPitch)
{
    expectOscillationOnset (make4012, { { 250.0, 0.683 }, { 1000.0, 0.710 }, { 4000.0, 0.768 } }, 96000.0);
}

TEST (Needham4012LEe, QuietRingDecaysToSilenceBelowThreshold)
{
    expectQuietRingDies (make4012, 4000.0, { 0.64, 0.70 }, 96000.0);
}

TEST (Needham4012LEe, NonFiniteResultResetsAndNonFiniteInputIsZero)
{
    expectNonFiniteHandling<Needham4012LEe> (scaledTick,
                                             [] (Needham4012LEe& e) { e.capacitorVoltages[2] = NAN; });
}

TEST (Needham4012LEe, RateChangeBeyondOneHertzRestartsFromRest)
{
    expectRateChangeRule<Needham4012LEe> (scaledTick);
}

TEST (Needham4012LEe, OutputSlewsAtMostOnePointFiveVoltsPerMicrosecond)
{
    constexpr double rate = 768000.0;
    Needham4012LEe e;
    expectSlewLimitAndRailClip (e, 60.0, rate, 1500000.0 / rate);
}

TEST (Needham4012LEe, StableAcrossSweepAt88k)
{
    StabilityLimits limits { .outputBound = 0.2 * 13.55 };
    limits.rates = { 88200.0 };
    expectStableAcrossSweep (make4012, limits);
}

TEST (Needham4012LEe, StableAcrossSweepAt192k)
{
    StabilityLimits limits { .outputBound = 0.2 * 13.55 };
    limits.rates = { 192000.0 };
    expectStableAcrossSweep (make4012, limits);
}
} // namespace qel::test
