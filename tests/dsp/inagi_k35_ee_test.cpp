#include "inagi_k35_ee.h"

#include "device_primitives.h"
#include "engine_harness.h"
#include "k35_307_drive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace qel
{
namespace
{
// Zero input through the processor's scaling: what is left is the circuit's own noise.
std::vector<double> renderNoiseFloor (InagiK35Ee& e, double rate, int n)
{
    std::vector<double> y (static_cast<std::size_t> (n));
    for (auto& v : y)
        v = test::inagiK35Tick (e, 0.0, 1000.0, 0.5, rate);
    return y;
}

test::TickFn revisionTick (int revision, double tolerance = 0.0)
{
    auto engine = std::make_shared<InagiK35Ee>();
    engine->revision = revision;
    engine->tolerance = tolerance;
    return [engine] (double x, double fc, double res, double rate) {
        return test::inagiK35Tick (*engine, x, fc, res, rate);
    };
}
} // namespace

TEST (InagiK35Parts, DerivedValues)
{
    const auto& p = getInagiK35Parts();
    const struct { const char* name; double value, expected; } cases[] = {
        { "thermalVoltage", p.thermalVoltage, 0.0258649 },
        { "clipperGain", p.clipperGain, 58.44681 },
        { "opAmpPoleHz", p.opAmpPoleHz, 51328.7 },
        { "studioOpAmpPoleHz", p.studioOpAmpPoleHz, 906807.4 },
        { "leadLowHz", p.leadLowHz, 28420.5 },
        { "leadHighHz", p.leadHighHz, 723431.6 },
        { "vcaLoadPoleHz", p.vcaLoadPoleHz, 8841.94 },
        { "outputPoleHz", p.outputPoleHz, 100000.0 / 3.77 },
        { "highPassInputAttenuation", p.highPassInputAttenuation, 0.00234449 },
        { "lowPassInputAttenuation", p.lowPassInputAttenuation, 0.0209168 },
        { "vcaInputAttenuation", p.vcaInputAttenuation, 0.0342679 },
        { "vcaInputSourceResistance", p.vcaInputSourceResistance, 212.461 },
        { "outputDividerRatio", p.outputDividerRatio, 0.909091 },
        { "directOutputGain", p.directOutputGain, -3.491 },
        { "circuitGain", p.circuitGain, 0.58481 },
        { "outputNormalisation", p.outputNormalisation, 2.19304 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.value, c.expected, 5e-6 * std::abs (c.expected)) << c.name;
}

TEST (InagiK35Parts, BuiltOnceAndSharedAcrossThreads)
{
    const InagiK35Parts* seen[4] {};
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back ([&s] { s = &getInagiK35Parts(); });
    for (auto& t : threads)
        t.join();
    for (const auto* s : seen)
        EXPECT_EQ (s, &getInagiK35Parts());
    EXPECT_EQ (InagiK35Ee().parts, &getInagiK35Parts());
}

TEST (InagiK35Parts, ResonanceDividerEndsAndClamps)
{
    const auto& p = getInagiK35Parts();
    const double full = 220.0 / 5820.0;
    const struct { double r, expected; } cases[] = {
        { -0.5, 0.0 }, { 0.0, 0.0 }, { 1e-10, 0.0 }, { 1.0, full }, { 2.0, full },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (p.resonanceDivider (c.r), c.expected, 1e-12) << c.r;
    EXPECT_NEAR (p.resonanceDivider (1.0), 0.0378007, 1e-7);
    double previous = 0.0;
    for (double r = 0.05; r <= 1.0; r += 0.05)
    {
        EXPECT_GT (p.resonanceDivider (r), previous) << r;
        previous = p.resonanceDivider (r);
    }
}

TEST (InagiK35Ee, CutoffCeiling)
{
    const struct { double hz; bool studio; double expected, relative; } cases[] = {
        { 35000.0, false, 14930.70, 1e-6 },
        { 35000.0, true, 17205.15, 1e-6 },
        { 100000.0, false, inagiK35CutoffCeiling (35000.0, false), 0.0 },
        { 5.0, false, 5.0, 1e-9 },
        { 1.0, true, 5.0, 1e-9 },
        { 100.0, false, 100.0, 1e-6 }, // far below the knee it does nothing
    };
    for (const auto& c : cases)
        EXPECT_NEAR (inagiK35CutoffCeiling (c.hz, c.studio), c.expected, c.relative * c.expected)
            << c.hz << (c.studio ? " studio" : "");
}

TEST (InagiK35Ee, NoiseIsAlwaysOnAndDeterministicForASeed)
{
    InagiK35Ee a, b, c;
    c.noiseState ^= 0x1234;
    const auto ya = renderNoiseFloor (a, 48000.0, 2000);
    const auto yb = renderNoiseFloor (b, 48000.0, 2000);
    const auto yc = renderNoiseFloor (c, 48000.0, 2000);
    EXPECT_TRUE (a.noiseEnabled);
    EXPECT_GT (test::rmsOf (ya, 1000), 0.0);
    EXPECT_EQ (ya, yb);
    EXPECT_NE (ya, yc);
}

// Each revision has its own noise floor: small against the signal and told apart.
TEST (InagiK35Ee, RevisionsHaveSmallDistinctNoiseFloors)
{
    double floors[3];
    for (int revision = 0; revision < 3; ++revision)
    {
        InagiK35Ee e;
        e.revision = revision;
        floors[revision] = test::rmsOf (renderNoiseFloor (e, 48000.0, 4800), 2400);
        EXPECT_GT (floors[revision], 1e-5) << revision;
        EXPECT_LT (floors[revision], 3e-3) << revision;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            EXPECT_GT (std::abs (test::toDb (floors[i] / floors[j])), 1.0) << i << " vs " << j;
}

// With the VCA closed nothing of the filter reaches the output: loud input or
// none, the same seed gives the same residual noise.
TEST (InagiK35Ee, ClosedVcaPassesOnlyItsResidualNoise)
{
    InagiK35Ee quiet, loud;
    const auto& p = getInagiK35Parts();
    std::vector<double> yq, yl;
    for (int i = 0; i < 2000; ++i)
    {
        yq.push_back (quiet.process (0.0, 1000.0, 0.5, 48000.0, 20.0, 0.0, 0.0, 0.0));
        yl.push_back (loud.process (p.inputGain * 5.0 * std::sin (0.05 * i), 1000.0, 0.5, 48000.0, 20.0, 0.0, 0.0, 0.0));
    }
    EXPECT_EQ (yq, yl);
    EXPECT_GT (test::rmsOf (yq, 1000), 0.0);
    EXPECT_LT (test::rmsOf (yq, 1000), 1e-5);
}

// The studio build uses capacitors 4.7 times larger (so 4.7 times the tuning
// current for the same cutoff) and clipper resistors 4.7 times smaller.
TEST (InagiK35Ee, StudioScalesCapacitorsUpAndClipperResistorsDown)
{
    InagiK35Ee e;
    e.process (0.0, 100.0, 0.5, 48000.0, 50.0, 0.3, 0.0, 5.0);
    const auto plain = e.tune (100.0, 0.5, 50.0, 0.3, 0.0, false);
    const auto studio = e.tune (100.0, 0.5, 50.0, 0.3, 0.0, true);
    const struct { const char* name; double plain, studio; } ratios[] = {
        { "low condA", plain.low.condA, studio.low.condA }, { "low condB", plain.low.condB, studio.low.condB },
        { "high condA", plain.high.condA, studio.high.condA }, { "low currentA", plain.low.currentA, studio.low.currentA },
        { "high currentB", plain.high.currentB, studio.high.currentB },
    };
    for (const auto& r : ratios)
        EXPECT_NEAR (r.studio / r.plain, 4.7, 1e-5) << r.name;

    // With the diodes off (a = 0) the clipper's gain is 1 + (1/Rin) / (1/Rf + diode conductances).
    const auto& p = getInagiK35Parts();
    const double diodes = 2.0 * solveDiode (0.0, clipperDiode, p.temperature).conductance;
    for (const double scale : { 1.0, 4.7 })
    {
        const double expected = 1.0 + (scale / p.clipperInputResistance)
                                          / (scale / p.clipperFeedbackResistance + diodes);
        EXPECT_NEAR (e.solveDiodeNetwork (0.0, scale > 1.0, 1.0).gain, expected, 1e-6 * expected) << scale;
    }
}

// The clipper amplifier's output from its defining balance (the diodes and
// the feedback resistor carry the input resistor's current), by bisection.
double clipperByBisection (double a, bool studio, double clipTolerance)
{
    const auto& p = getInagiK35Parts();
    const double d = studio ? 4.7 : 1.0;
    const double rIn = p.clipperInputResistance / d, rF = p.clipperFeedbackResistance / d;
    DiodeModel forward = clipperDiode, reverse = clipperDiode;
    forward.saturationCurrent *= clipTolerance;
    reverse.saturationCurrent /= clipTolerance;
    const auto excess = [&] (double u) {
        return solveDiode (u, forward, p.temperature).current - solveDiode (-u, reverse, p.temperature).current
               + u / rF - a / rIn;
    };
    double lo = -1.0, hi = 1.0;
    for (int i = 0; i < 200 && hi - lo > 0.0; ++i)
        (excess (0.5 * (lo + hi)) > 0.0 ? hi : lo) = 0.5 * (lo + hi);
    return lo + a;
}

// Started from an earlier solution the clipper lands on its root when its
// input moved little, as it does within and between samples, and is never
// further from it than the cold start, which big jumps can leave short of it.
TEST (InagiK35Ee, ClipperFromAnEarlierSolutionFindsTheRoot)
{
    const InagiK35Ee e;
    const double inputs[] = { -0.35, -0.05, -0.01, -1e-3, 0.0, 1e-4, 0.004, 0.01, 0.05, 0.35 };
    for (const bool studio : { false, true })
        for (const double from : inputs)
        {
            const auto solveFrom = [&] (double to) {
                K35ClipperStart start;
                e.solveDiodeNetwork (from, studio, 1.015, start);
                e.solveDiodeNetwork (from, studio, 1.015, start); // at its root, whatever the cold start left
                const auto warm = e.solveDiodeNetwork (to, studio, 1.015, start);
                EXPECT_EQ (start.input, to);
                return warm;
            };
            for (const double to : { from * 1.003 + 1e-6, from * 0.99 - 2e-5 })
            {
                SCOPED_TRACE (std::to_string (from) + " -> " + std::to_string (to) + (studio ? " studio" : ""));
                const auto warm = solveFrom (to);
                EXPECT_NEAR (warm.v, clipperByBisection (to, studio, 1.015), 1e-12);
                const double h = 1e-7;
                const double numeric = (clipperByBisection (to + h, studio, 1.015)
                                        - clipperByBisection (to - h, studio, 1.015)) / (2.0 * h);
                EXPECT_NEAR (warm.gain, numeric, 1e-5 * numeric);
            }
            for (const double to : inputs)
            {
                const double root = clipperByBisection (to, studio, 1.015);
                EXPECT_LE (std::abs (solveFrom (to).v - root),
                           std::abs (e.solveDiodeNetwork (to, studio, 1.015).v - root) + 1e-12)
                    << from << " -> " << to << (studio ? " studio" : "");
            }
        }
}

// A section's nodes solved from where the last sample left them (the
// explicit solve, clipper carried along) and from a cold start (the nested
// solve, clipper solved afresh at every node B) are one root: low and high
// cutoffs, loud and quiet, the studio build's high cutoffs, where the
// tuning transistors keep their series resistances.
TEST (InagiK35Ee, WarmAndColdSectionSolvesAgree)
{
    const struct { int revision; double cutoff, level; } cases[] = {
        { 1, 300.0, 0.2 }, { 1, 2000.0, 3.0 }, { 1, 9000.0, 1.0 }, { 2, 800.0, 3.0 }, { 2, 9000.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        InagiK35Ee e;
        e.revision = c.revision;
        e.tolerance = 0.5;
        const auto tick = [&] (int i) {
            return test::inagiK35Tick (e, c.level * (2.0 * std::fmod (i * 0.004, 1.0) - 1.0), c.cutoff, 0.7, 96000.0);
        };
        for (int i = 0; i < 3000; ++i)
            tick (i);
        const bool studio = c.revision == 2;
        const auto tuning = e.tune (c.cutoff, 0.7, 20.0, 0.0, 0.0, studio);
        const double clipTolerance = 1.0 + 0.03 * e.tolerance;
        ASSERT_TRUE (e.lowPassCore.carry.valid) << c.cutoff;
        for (const double x : { 0.0, 0.05, -0.4 }) // the section input, its level before the input divider
        {
            const auto where = ::testing::Message() << "revision " << c.revision << " at " << c.cutoff << " Hz, x " << x;
            // carried: from the carry; restarted: from the clipper's last solution; cold: nested
            struct Solve { K35CoreState state; K35ClipperStart clipper; double z; } carried, restarted, cold;
            carried = restarted = cold = { e.lowPassCore, e.lowPassClipper, 0.0 };
            restarted.state.carry.valid = cold.state.carry.valid = false;
            cold.clipper = {};
            for (auto* s : { &carried, &restarted, &cold })
                s->z = e.solveCore (x, false, studio, tuning.low, clipTolerance, s->state, s->clipper, 1e-12, -2e-12, 1e-6);
            EXPECT_TRUE (carried.state.carry.valid && restarted.state.carry.valid) << where; // the explicit solve ran
            EXPECT_FALSE (cold.state.carry.valid) << where;

            EXPECT_NEAR (carried.state.lastNodeA, restarted.state.lastNodeA, 1e-13) << where;
            EXPECT_NEAR (carried.state.lastNodeB, restarted.state.lastNodeB, 1e-13) << where;
            EXPECT_NEAR (carried.z, restarted.z, 1e-11) << where;
            // The nested solve's approximate Jacobian leaves it a few 1e-10 V
            // short of the root at high cutoffs; the output follows node B
            // through the clipper's gain (up to 58).
            EXPECT_NEAR (carried.state.lastNodeA, cold.state.lastNodeA, 5e-10) << where;
            EXPECT_NEAR (carried.state.lastNodeB, cold.state.lastNodeB, 5e-10) << where;
            EXPECT_NEAR (carried.z, cold.z, 3e-8) << where;
        }
    }
}

// A non-finite cutoff is tuned as 1000 Hz and a non-finite rate runs at 48 kHz
// (at least 1 kHz), instead of resetting the engine sample after sample.
TEST (InagiK35Ee, NonFiniteTuningFallsBackInsteadOfResetting)
{
    const struct { const char* name; double cutoff, hpf, rate, cutoffAs, hpfAs, rateAs; } cases[] = {
        { "NaN cutoff", NAN, 20.0, 48000.0, 1000.0, 20.0, 48000.0 },
        { "infinite cutoff", INFINITY, 20.0, 48000.0, 1000.0, 20.0, 48000.0 },
        { "NaN high-pass", 800.0, NAN, 48000.0, 800.0, 1000.0, 48000.0 },
        { "NaN rate", 800.0, 20.0, NAN, 800.0, 20.0, 48000.0 },
        { "rate below 1 kHz", 300.0, 20.0, 400.0, 300.0, 20.0, 1000.0 },
    };
    for (const auto& c : cases)
    {
        InagiK35Ee odd, plain;
        for (int i = 0; i < 300; ++i)
        {
            const double x = 2.0 * std::sin (0.03 * i);
            const double y = odd.process (x, c.cutoff, 0.6, c.rate, c.hpf, 0.2, 0.0, 5.0);
            ASSERT_EQ (y, plain.process (x, c.cutoffAs, 0.6, c.rateAs, c.hpfAs, 0.2, 0.0, 5.0)) << c.name << " at " << i;
        }
        EXPECT_NE (odd.lowPassCore.lastNodeB, 0.0) << c.name;
    }
}

TEST (InagiK35Ee, NonFiniteInputIsSilenceNotAReset)
{
    InagiK35Ee withNan, withZero;
    for (int i = 0; i < 200; ++i)
    {
        const double x = 3.0 * std::sin (0.02 * i);
        withNan.process (x, 900.0, 0.7, 48000.0, 20.0, 0.0, 0.0, 5.0);
        withZero.process (x, 900.0, 0.7, 48000.0, 20.0, 0.0, 0.0, 5.0);
    }
    EXPECT_EQ (withNan.process (NAN, 900.0, 0.7, 48000.0, 20.0, 0.0, 0.0, 5.0),
               withZero.process (0.0, 900.0, 0.7, 48000.0, 20.0, 0.0, 0.0, 5.0));
    EXPECT_NE (withNan.lowPassCore.capAVoltage, 0.0);
}

TEST (InagiK35Ee, RateChangesOfMoreThanOneHertzRecomputeCoefficientsAndKeepStates)
{
    InagiK35Ee e;
    for (int i = 0; i < 100; ++i)
        e.process (2.0, 1000.0, 0.5, 48000.0, 20.0, 0.0, 0.0, 5.0);
    const double coef = e.lowPassDcCoef;
    e.process (2.0, 1000.0, 0.5, 48000.5, 20.0, 0.0, 0.0, 5.0);
    EXPECT_EQ (e.preparedRate, 48000.0);
    EXPECT_EQ (e.lowPassDcCoef, coef);

    const auto before = e.lowPassCore;
    e.process (2.0, 1000.0, 0.5, 44100.0, 20.0, 0.0, 0.0, 5.0);
    EXPECT_EQ (e.preparedRate, 44100.0);
    EXPECT_GT (e.lowPassDcCoef, coef);
    EXPECT_NEAR (e.lowPassCore.opAmpPole, before.opAmpPole, 0.5); // continued, not cleared
    EXPECT_NE (e.lowPassCore.opAmpPole, 0.0);
}

// One revision per instance, so the slow sweep runs in parallel.
class InagiK35EeSweep : public ::testing::TestWithParam<int>
{
};

TEST_P (InagiK35EeSweep, StableAcrossTheSweep)
{
    const int revision = GetParam();
    test::StabilityLimits limits;
    limits.outputBound = 13.05 / getInagiK35Parts().outputNormalisation; // the amplifiers' soft rails
    limits.rates = { 88200.0, 192000.0 };
    limits.resonances = { 0.0, 0.5, 1.0 };
    limits.decayBelowResonance = 0.6;
    limits.sweepSeconds = 0.05;
    // The DC poles in the feedback take most of a second to settle down to
    // the circuit's own noise (around 5e-4); a quarter second in they are
    // within a few times 1e-2, while a ringing or stuck section stays near 0.1
    // and more.
    limits.silenceSeconds = 0.25;
    limits.silenceRms = 4e-2;
    test::expectStableAcrossSweep ([revision] { return revisionTick (revision, 0.5); }, limits);
}

INSTANTIATE_TEST_SUITE_P (Revisions, InagiK35EeSweep, ::testing::Values (0, 1, 2));
} // namespace qel
