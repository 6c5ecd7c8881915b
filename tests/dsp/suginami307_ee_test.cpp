#include "suginami307_ee.h"

#include "dsp_common.h"
#include "engine_harness.h"
#include "k35_307_drive.h"
#include "gaussian_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qel
{
namespace
{
Suginami307Parts defaultParts()
{
    Suginami307Parts p;
    initSuginami307Parts (p);
    return p;
}

// A revision as the processor drives it, the panel's high-pass at 20 Hz
// (the low-pass revision then has no high-pass resonance).
test::TickFn revisionTick (int revision, double tolerance = 0.0)
{
    auto engine = std::make_shared<Suginami307Ee>();
    engine->tolerance = tolerance;
    return [engine, revision] (double x, double fc, double res, double rate) {
        return test::suginami307Tick (*engine, revision, x, fc, res, rate, 20.0);
    };
}

test::TickFn lowPassTick() { return revisionTick (0); }
} // namespace

TEST (Suginami307Ee, ResonancePotEndsAndClamps)
{
    const auto parts = defaultParts();
    const double full = 10000.0 / 18200.001;
    const struct { double position, expected; } cases[] = {
        { -1.0, 0.0 }, { 0.0, 0.0 }, { 1.0, full }, { 3.0, full },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (suginami307ResonancePot (c.position, parts), c.expected, 1e-12) << c.position;
    EXPECT_GT (suginami307ResonancePot (0.5, parts), 0.0);
    EXPECT_LT (suginami307ResonancePot (0.5, parts), full);
}

TEST (Suginami307Ee, ClipperIsOddWithTheRightSlopeAndApproachesTheRail)
{
    const auto parts = defaultParts();
    for (const double x : { 1e-6, 0.01, 0.3, 1.0, 2.5, 7.0, 30.0 })
    {
        SCOPED_TRACE (x);
        const auto pos = suginami307DiodeClipper (x, parts);
        const auto neg = suginami307DiodeClipper (-x, parts);
        EXPECT_EQ (neg.output, -pos.output);
        EXPECT_EQ (neg.slope, pos.slope);

        // The diode solve stops after five steps, so the slope is the
        // derivative of the converged curve, not of the last iterate.
        const double h = 1e-6 * std::max (x, 1.0);
        const double numeric = (suginami307DiodeClipper (x + h, parts).output
                                - suginami307DiodeClipper (x - h, parts).output) / (2.0 * h);
        EXPECT_NEAR (pos.slope, numeric, 1e-3 * std::max (std::abs (numeric), 1e-3));
    }
    EXPECT_GT (suginami307DiodeClipper (1000.0, parts).output, 13.4);
    EXPECT_LE (suginami307DiodeClipper (1000.0, parts).output, 13.5);
}

// The clipper's output from its defining equation, the string's current
// balancing the input current, solved by bisection.
double clipperByBisection (double x, const Suginami307Parts& p)
{
    const double ax = std::abs (x), nV = p.diodeStringEmission * p.thermalVoltage;
    const auto excess = [&] (double u) {
        return 2.0 * p.diodeSaturationCurrent * std::sinh (std::min (u / nV, 38.0)) + u / p.clipperFeedbackResistance
               - ax / p.clipperInputResistance;
    };
    double lo = 0.0, hi = ax * p.clipperFeedbackResistance / p.clipperInputResistance;
    for (int i = 0; i < 200 && hi - lo > 0.0; ++i)
        (excess (0.5 * (lo + hi)) > 0.0 ? hi : lo) = 0.5 * (lo + hi);
    return std::copysign (p.railVoltage * std::tanh ((lo + ax) / p.railVoltage), x);
}

// Started from an earlier solution the clipper lands on its root when the
// input moved little, as it does from sample to sample, and is never further
// from it than the cold start, which big jumps can leave short of it.
TEST (Suginami307Ee, ClipperFromAnEarlierSolutionFindsTheRoot)
{
    const auto parts = defaultParts();
    const double inputs[] = { -30.0, -2.5, -0.3, -1e-6, 0.0, 1e-6, 0.01, 0.3, 1.0, 2.5, 7.0, 30.0 };
    const auto solveFrom = [&] (double from, double to) {
        Suginami307ClipperStart start;
        suginami307DiodeClipper (from, parts, start);
        suginami307DiodeClipper (from, parts, start); // at its root, whatever the cold start left
        const auto warm = suginami307DiodeClipper (to, parts, start);
        EXPECT_EQ (start.input, std::abs (to));
        return warm;
    };
    for (const double from : inputs)
    {
        for (const double to : { from * 1.003 + 1e-4, from * 0.99 - 2e-3 })
        {
            SCOPED_TRACE (std::to_string (from) + " -> " + std::to_string (to));
            const auto warm = solveFrom (from, to);
            EXPECT_NEAR (warm.output, clipperByBisection (to, parts), 1e-12 * std::max (1.0, std::abs (warm.output)));
            const double h = 1e-6 * std::max (std::abs (to), 1.0);
            const double numeric = (clipperByBisection (to + h, parts) - clipperByBisection (to - h, parts)) / (2.0 * h);
            EXPECT_NEAR (warm.slope, numeric, 1e-6 * std::max (numeric, 1e-3));
        }
        for (const double to : inputs)
        {
            const double root = clipperByBisection (to, parts);
            EXPECT_LE (std::abs (solveFrom (from, to).output - root),
                       std::abs (suginami307DiodeClipper (to, parts).output - root) + 1e-12)
                << from << " -> " << to;
        }
    }
}

// With no resonance the low-pass stage is two real poles at the (prewarped)
// cutoff: 1 / (1 + w^2) in the warped frequency w.
TEST (Suginami307Ee, LowPassWithoutResonanceIsTwoRealPoles)
{
    const double rate = 96000.0, fc = 2000.0;
    for (const double ratio : { 0.1, 1.0, 4.0 })
    {
        const double w = std::tan (kPi * ratio * fc / rate) / std::tan (kPi * fc / rate);
        const double expected = 1.0 / (1.0 + w * w);
        const double gain = test::sineGain (lowPassTick(), ratio * fc, fc, 0.0, rate, 0.05, 0.1, 0.1);
        EXPECT_NEAR (gain, expected, 0.01 * expected) << "at " << ratio << " x cutoff";
    }
}

TEST (Suginami307Ee, SelfOscillatesBetweenResonanceEightAndNineTenths)
{
    const double rate = 96000.0;
    EXPECT_LT (test::ringRms (lowPassTick(), 1000.0, 0.8, rate), 1e-3);
    EXPECT_GT (test::ringRms (lowPassTick(), 1000.0, 0.9, rate), 0.1);
}

TEST (Suginami307Ee, RateZeroRunsAtTheFallbackRateOfAtLeast8000)
{
    const struct { double fallback, effective; } cases[] = { { 96000.0, 96000.0 }, { 4000.0, 8000.0 } };
    for (const auto& c : cases)
    {
        Suginami307Ee viaFallback, direct;
        viaFallback.fallbackRate = c.fallback;
        for (int i = 0; i < 2000; ++i)
        {
            const double x = 4.0 * std::sin (0.01 * i);
            ASSERT_EQ (viaFallback.process (x, 50.0, 0.2, 3000.0, 0.6, 0.0, 0.0),
                       direct.process (x, 50.0, 0.2, 3000.0, 0.6, c.effective, 0.0))
                << "fallback " << c.fallback << " sample " << i;
        }
    }
}

// Loud noise with the low-pass near the top of its range used to throw the
// Newton solve off and let the integrators run away to thousands of volts,
// leaving the output stuck near the limit long after the input stopped.
TEST (Suginami307Ee, LoudNoiseNearTheTopOfTheRangeStaysBoundedAndFallsSilent)
{
    const double bound = 2.0 * defaultParts().railVoltage;
    for (const double rate : { 88200.0, 192000.0 })
        for (const double fraction : { 0.35, 0.44 })
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + " cutoff " + std::to_string (fraction) + " x rate");
            Suginami307Ee e;
            e.tolerance = 0.5;
            std::uint64_t state = 0x5EEDULL;
            double worst = 0.0, loudest = 0.0;
            const auto stageWorst = [] (const Suginami307StageState& s) {
                return std::max ({ std::abs (s.lastU), std::abs (s.lastV), std::abs (s.integratorA),
                                   std::abs (s.integratorB) });
            };
            for (int i = 0; i < static_cast<int> (0.1 * rate); ++i)
            {
                const double x = std::clamp (4.0 * nextGaussian (state), -12.0, 12.0);
                loudest = std::max (loudest, std::abs (e.process (x, 20.0, 0.0, fraction * rate, 0.75, rate, 0.0)));
                worst = std::max ({ worst, stageWorst (e.highPassStage), stageWorst (e.lowPassStage) });
            }
            EXPECT_LE (worst, bound);
            EXPECT_LE (loudest, 12.0);
            std::vector<double> tail (static_cast<std::size_t> (rate));
            for (auto& y : tail)
                y = e.process (0.0, 20.0, 0.0, fraction * rate, 0.75, rate, 0.0);
            EXPECT_LT (test::rmsOf (tail, tail.size() - tail.size() / 10), 1e-3);
        }
}

TEST (Suginami307Ee, NonFiniteResultResetsAndYieldsSilence)
{
    Suginami307Ee e;
    for (int i = 0; i < 100; ++i)
        e.process (3.0, 20.0, 0.0, 1000.0, 0.5, 48000.0, 0.0);
    EXPECT_EQ (e.process (NAN, 20.0, 0.0, 1000.0, 0.5, 48000.0, 0.0), 0.0);
    EXPECT_EQ (e.lowPassStage.integratorA, 0.0);
    EXPECT_EQ (e.highPassDcBlock.previousOutput, 0.0);
    EXPECT_TRUE (std::isfinite (e.process (1.0, 20.0, 0.0, 1000.0, 0.5, 48000.0, 0.0)));
}

// One revision per instance, so the sweeps run in parallel.
class Suginami307EeSweep : public ::testing::TestWithParam<int>
{
};

TEST_P (Suginami307EeSweep, StableAcrossTheSweep)
{
    test::StabilityLimits limits;
    limits.outputBound = 12.0;
    limits.rates = { 88200.0, 192000.0 };
    limits.decayBelowResonance = 0.8;
    // The 0.6 Hz blockers still carry the step of the loud saw stopping a
    // second later; anything stuck or ringing stays far above this.
    limits.silenceRms = 0.1;
    const int revision = GetParam();
    test::expectStableAcrossSweep ([revision] { return revisionTick (revision, 0.5); }, limits);
}

INSTANTIATE_TEST_SUITE_P (Revisions, Suginami307EeSweep, ::testing::Values (0, 2));
} // namespace qel
