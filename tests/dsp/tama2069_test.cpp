#include "tama2069.h"

#include "dsp_common.h"
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel
{
namespace
{
constexpr double kRate = 192000.0;
constexpr double kRevisionInputGain[3] = { 1.05, 1.15, 0.96 };

struct Settings
{
    int revision = 1;
    bool slope24 = true;
    double tolerance = 0.0;
    double driveAmount = 0.0;
};

// The processor's scaling: driven input d to input A, output times 3.25.
test::TickFn tick (Settings s)
{
    Tama2069Ee engine;
    engine.tolerance = s.tolerance;
    return [engine, s] (double d, double fc, double res, double rate) mutable {
        return 3.25 * engine.process (2.5 * d * kRevisionInputGain[s.revision], 0.0, fc, res, s.slope24, 1.0, rate,
                                      0.4, s.revision, s.driveAmount);
    };
}

// Small-signal gain from input A to the output at DC and resonance 0.
double dcGain (const Tama2069Ee& e)
{
    const double vt2 = 2.0 * e.temperature * 1.380649e-23 / 1.602176634e-19;
    return 3.12 * 0.1035 * e.inputScale / vt2;
}

double saw (std::size_t i) { return 2.0 * std::fmod (static_cast<double> (i) * 150.0 / kRate, 1.0) - 1.0; }

std::vector<double> run (Tama2069Ee& e, std::size_t n, double level, double fc, double res, bool slope24, double rate,
                         int revision, double drive = 0.0, double outputScale = 1.0)
{
    std::vector<double> y (n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = e.process (level * saw (i), 0.0, fc, res, slope24, outputScale, rate, 0.2, revision, drive);
    return y;
}
} // namespace

TEST (Tama2069Ee, CutoffForCapacitorBank)
{
    struct Case
    {
        double hz;
        bool cap82;
        double expected, tolerance;
    };
    const Case cases[] = {
        { 1000.0, false, 1000.0, 0.0 },   { 10.0, false, 15.0, 0.0 },      { 30000.0, false, 22000.0, 0.0 },
        { 20.0, true, 1200.0, 1e-9 },     { 18000.0, true, 40000.0, 1e-8 }, { 5.0, true, 1200.0, 1e-9 },
        { 25000.0, true, 40000.0, 1e-8 }, { 600.0, true, 1200.0 * std::sqrt (33.333333333333336), 1e-8 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (tama2069CutoffForCap (c.hz, c.cap82), c.expected, c.tolerance)
            << c.hz << " Hz, " << (c.cap82 ? "82 pF" : "1000 pF");
    EXPECT_NEAR (tama2069CutoffForCap (600.0, true), 6928.2, 0.05);
}

TEST (Tama2069Ee, SilenceInSilenceOut)
{
    Tama2069Ee e;
    e.tolerance = 1.0;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (e.process (0.0, 0.0, 3000.0, 1.0, i % 2 == 0, 1.0, kRate, 0.7, i % 3, 0.5), 0.0);
}

// The resonance loop feeds 5 x resonance x stage 4 back: below the knees the
// DC gain falls as 1 / (1 + 5 r) on either tap.
TEST (Tama2069Ee, DcGainFollowsTheResonanceLoop)
{
    for (const double res : { 0.0, 0.3, 0.6 })
        for (const bool slope24 : { true, false })
        {
            Tama2069Ee e;
            const double input = 1e-3;
            double y = 0.0;
            for (int i = 0; i < 40000; ++i)
                y = e.process (input, 0.0, 2000.0, res, slope24, 1.0, kRate, 0.0, 1, 0.0);
            EXPECT_NEAR (y / input, dcGain (e) / (1.0 + 5.0 * res), 1e-3 * dcGain (e))
                << "resonance " << res << (slope24 ? " 24 dB" : " 12 dB");
        }
}

// Four equal one-poles: -3 dB each at the cutoff, so 1/4 at the 24 dB tap
// and 1/2 at the 12 dB tap; an octave pair higher they fall as 1/17 per pair.
TEST (Tama2069Ee, ResponseOfEachTapAtResonanceZero)
{
    struct Case
    {
        bool slope24;
        double freqHz, relativeGain;
    };
    const Case cases[] = {
        { true, 1000.0, 0.25 }, { false, 1000.0, 0.5 }, { true, 4000.0, 1.0 / 289.0 }, { false, 4000.0, 1.0 / 17.0 },
    };
    const double input = 0.01;
    for (const auto& c : cases)
    {
        Tama2069Ee e;
        const test::TickFn engine = [e, &c] (double x, double fc, double res, double rate) mutable {
            return e.process (x, 0.0, fc, res, c.slope24, 1.0, rate, 0.0, 1, 0.0);
        };
        EXPECT_NEAR (test::sineGain (engine, c.freqHz, 1000.0, 0.0, kRate, input, 0.05, 0.05) / dcGain (e),
                     c.relativeGain, 0.03 * c.relativeGain)
            << (c.slope24 ? "24 dB" : "12 dB") << " at " << c.freqHz;
    }
}

// Each sample's new stage outputs (read back through the state limiter) solve
// the trapezoidal step: half the tanh-limited stage current from the previous
// outputs, half from the new ones. Catches a Newton that converges slowly or
// not at all.
TEST (Tama2069Ee, StepSolvesTheTrapezoidalEquations)
{
    Tama2069Ee e;
    const double res = 0.9, fc = 15000.0;
    const double g = std::tan (kPi * fc / kRate);
    const double l = e.integratorScale, o = 1.0 / l, v = 1.0 / e.feedbackScale;
    const double loop = 5.0 * res * e.feedbackScale;
    const double vt2 = 2.0 * e.temperature * 1.380649e-23 / 1.602176634e-19;
    double worst = 0.0;
    for (std::size_t i = 0; i < 4000; ++i)
    {
        const double x = 3.0 * saw (i);
        double previous[4], next[4];
        std::copy (e.stageStates, e.stageStates + 4, previous);
        e.process (x, 0.0, fc, res, true, 1.0, kRate, 0.0, 1, 0.0);
        for (int j = 0; j < 4; ++j)
            next[j] = 3.6 * std::atanh (e.stageStates[j] / 3.6);
        const double drive = 0.1035 * std::tanh (e.inputScale * x / vt2);
        const auto stageInput = [&] (const double* y, int j) {
            return j == 0 ? drive - loop * std::tanh (v * y[3]) - y[0] : y[j - 1] - y[j];
        };
        for (int j = 0; j < 4; ++j)
            worst = std::max (worst, std::abs (next[j] - previous[j] - g * l * std::tanh (o * stageInput (previous, j))
                                               - g * l * std::tanh (o * stageInput (next, j))));
    }
    EXPECT_LT (worst, 1e-8);
}

// The drive compresses the output tap more or less but keeps its small-signal
// gain 3.12; a larger output scale than 1 clamps to 1.
TEST (Tama2069Ee, OutputStageShapesTheSelectedTap)
{
    struct Case
    {
        bool slope24;
        double drive, dg, outputScale, appliedScale;
    };
    const Case cases[] = {
        { true, 0.0, 0.65, 1.0, 1.0 },  { true, 1.0, 2.0, 1.0, 1.0 },  { false, 0.0, 0.65, 1.0, 1.0 },
        { false, 1.0, 2.0, 0.5, 0.5 },  { true, 3.0, 2.0, 2.0, 1.0 },  { true, -1.0, 0.65, -1.0, 0.0 },
        { true, 0.5, 1.325, 1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("drive " + std::to_string (c.drive) + (c.slope24 ? " 24 dB" : " 12 dB"));
        Tama2069Ee e;
        for (std::size_t i = 0; i < 3000; ++i)
        {
            const double y =
                e.process (20.0 * saw (i), 0.0, 800.0, 0.7, c.slope24, c.outputScale, kRate, 0.0, 0, c.drive);
            const double tap = c.slope24 ? e.stageStates[3] : e.stageStates[1];
            ASSERT_NEAR (y, std::tanh (tap * c.dg / 0.35) * 0.35 / c.dg * c.appliedScale * 3.12, 1e-12);
        }
    }

    // Small signals: the same gain whatever the drive.
    Tama2069Ee soft, hard;
    const auto a = run (soft, 4000, 1e-3, 800.0, 0.3, true, kRate, 1, 0.0);
    const auto b = run (hard, 4000, 1e-3, 800.0, 0.3, true, kRate, 1, 1.0);
    EXPECT_NEAR (test::rmsOf (b), test::rmsOf (a), 1e-4 * test::rmsOf (a));
}

// The stage spread is tolerance x 1.35, 1.0 or 0.8 by revision (any other
// revision as 2): equal spreads sound the same, a spread changes the sound.
TEST (Tama2069Ee, RevisionScalesTheStageTolerance)
{
    struct Case
    {
        int revision;
        double tolerance;
    };
    const Case sameSpread[] = { { 0, 0.6 / 1.35 }, { 1, 0.6 }, { 2, 0.6 / 0.8 }, { 7, 0.6 / 0.8 } };
    Tama2069Ee reference;
    reference.tolerance = 0.6;
    const auto expected = run (reference, 4000, 5.0, 1500.0, 0.7, true, kRate, 1);
    for (const auto& c : sameSpread)
    {
        Tama2069Ee e;
        e.tolerance = c.tolerance;
        const auto y = run (e, 4000, 5.0, 1500.0, 0.7, true, kRate, c.revision);
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR (y[i], expected[i], 1e-9) << "revision " << c.revision << " at " << i;
    }
    Tama2069Ee untoleranced;
    EXPECT_NE (run (untoleranced, 4000, 5.0, 1500.0, 0.7, true, kRate, 1), expected);
}

// Each pair of arguments must give the same output: cutoff below 10 Hz, above
// 40 kHz or above 0.44 x rate; a rate <= 0 uses the fallback rate, rates below
// 8000 run at 8000.
TEST (Tama2069Ee, CutoffAndRateLimits)
{
    struct Case
    {
        double cutoff, rate, equivalentCutoff, equivalentRate, fallbackRate;
    };
    const Case cases[] = {
        { 3.0, kRate, 10.0, kRate, 48000.0 },
        { 60000.0, 768000.0, 40000.0, 768000.0, 48000.0 },
        { 40000.0, 88200.0, 0.44 * 88200.0, 88200.0, 48000.0 },
        { 1000.0, 0.0, 1000.0, 96000.0, 96000.0 },
        { 1000.0, 2000.0, 1000.0, 8000.0, 48000.0 },
    };
    for (const auto& c : cases)
    {
        Tama2069Ee a, b;
        a.fallbackRate = c.fallbackRate;
        EXPECT_EQ (run (a, 2000, 3.0, c.cutoff, 0.6, true, c.rate, 1),
                   run (b, 2000, 3.0, c.equivalentCutoff, 0.6, true, c.equivalentRate, 1))
            << "cutoff " << c.cutoff << " rate " << c.rate;
    }
}

// Four one-poles at 45 degrees each need a loop gain of 4, that is resonance
// 0.8 (measured 0.7990 at 1 kHz); the tanh knees pull the pitch a little
// below the cutoff.
TEST (Tama2069Ee, SelfOscillatesAboveResonance08)
{
    for (const bool slope24 : { true, false })
    {
        SCOPED_TRACE (slope24 ? "24 dB" : "12 dB");
        test::expectSelfOscillationAround ([slope24] { return tick ({ .slope24 = slope24 }); }, 0.799, 1000.0, kRate,
                                           150.0);
    }
}

TEST (Tama2069Ee, StatesAndOutputStayBounded)
{
    Tama2069Ee e;
    e.tolerance = 1.0;
    double peakState = 0.0, peakOut = 0.0;
    for (std::size_t i = 0; i < 20000; ++i)
    {
        const double n = static_cast<double> (i);
        const double y = e.process (100.0 * saw (i), 50.0 * std::sin (0.003 * n), 200.0 + n, 1.0, i < 10000, 1.0, kRate,
                                    0.0, 0, 0.0);
        peakOut = std::max (peakOut, std::abs (y));
        for (const double s : e.stageStates)
            peakState = std::max (peakState, std::abs (s));
    }
    EXPECT_LE (peakState, 3.6);
    EXPECT_LE (peakOut, 0.35 / 0.65 * 3.12);
    EXPECT_GT (peakOut, 0.3);
}

TEST (Tama2069Ee, ResetClearsBothStateGroupsOnly)
{
    Tama2069Ee e;
    e.tolerance = 0.3;
    e.fallbackRate = 96000.0;
    run (e, 500, 2.0, 1000.0, 0.5, true, kRate, 1);
    for (double& s : e.ladderStates)
        s = 0.25;
    e.reset();
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ (e.stageStates[j], 0.0);
        EXPECT_EQ (e.ladderStates[j], 0.0);
    }
    EXPECT_EQ (e.tolerance, 0.3);
    EXPECT_EQ (e.fallbackRate, 96000.0);
    EXPECT_EQ (e.integratorScale, 0.10346);
}

TEST (Tama2069Ee, StableAcrossSweep)
{
    // States within 3.6: the output stage gives at most 0.35 / 0.65 x 3.12,
    // times the processor's 3.25. Revision 0 spreads the stages the most.
    test::expectStableAcrossSweep ([] { return tick ({ .revision = 0, .tolerance = 1.0 }); },
                                   { .outputBound = 0.35 / 0.65 * 3.12 * 3.25, .decayBelowResonance = 0.75 });
}
} // namespace qel
