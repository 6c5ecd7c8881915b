#include "victoria_svf.h"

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
constexpr double kEeGain = 0.475 * 2.1052631578947367;

test::TickFn vaTick (int mode, double maxHz = 40000.0)
{
    return [state = VictoriaSvfState {}, mode, maxHz] (double x, double fc, double res, double rate) mutable {
        return processVictoriaSvf (state, x, fc, res, mode, 1.0 / rate, maxHz);
    };
}

struct EeSettings
{
    int mode = lowPass;
    bool fourPoleMono = false;
    double buzz = 0.0;
    double mix = 1.0;
    bool compact = false;
    double tolerance = 0.0;
};

// Both channels fed the same input; the left output is the result.
test::TickFn eeTick (EeSettings s)
{
    Victoria8VSvfEe engine;
    engine.tolerance = s.tolerance;
    return [engine, s] (double x, double fc, double res, double rate) mutable {
        double left = x, right = x;
        engine.process (left, right, fc, res, s.mode, s.fourPoleMono, s.buzz, s.mix, rate, 0.3, s.compact);
        return left;
    };
}

double saw (std::size_t i) { return 2.0 * std::fmod (static_cast<double> (i) * 220.0 / kRate, 1.0) - 1.0; }

std::vector<double> renderSaw (test::TickFn tick, double fc, double res, double rate = kRate, double level = 1.0)
{
    return test::render (tick, fc, res, rate, 4000, [level] (std::size_t i) { return level * saw (i); });
}
} // namespace

// At resonance 0 the damping is 1.25: every tap but the notch has gain
// 1 / (2 * 1.25) at the cutoff, the notch nulls it; far from the cutoff each
// tap shows its own passband.
TEST (VictoriaSvfVa, ResponseOfEachModeAtResonanceZero)
{
    struct Case
    {
        int mode;
        double freqHz, expected, tolerance;
    };
    const Case cases[] = {
        { lowPass, 1000.0, 0.4, 1e-3 },   { lowPass, 20.0, 1.0, 1e-2 },    { lowPass, 20000.0, 0.0, 3e-3 },
        { bandPass, 1000.0, 0.4, 1e-3 },  { bandPass, 20.0, 0.02, 2e-3 },  { bandPass, 20000.0, 0.048, 2e-3 },
        { highPass, 1000.0, 0.4, 1e-3 },  { highPass, 20.0, 0.0, 1e-3 },   { highPass, 20000.0, 1.0, 1e-2 },
        { notch, 1000.0, 0.0, 1e-3 },     { notch, 20.0, 1.0, 1e-2 },      { notch, 20000.0, 1.0, 1e-2 },
        { 7, 1000.0, 0.4, 1e-3 },         { 7, 20000.0, 0.0, 3e-3 }, // unknown modes give the low pass
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mode " + std::to_string (c.mode) + " at " + std::to_string (c.freqHz) + " Hz");
        EXPECT_NEAR (test::sineGain (vaTick (c.mode), c.freqHz, 1000.0, 0.0, kRate, 0.5, 0.1, 0.1), c.expected,
                     c.tolerance);
    }
}

TEST (VictoriaSvfVa, DcPassesTheLowPassAndNotchOnly)
{
    for (const auto& [mode, expected] : { std::pair { lowPass, 1.0 }, { bandPass, 0.0 }, { highPass, 0.0 }, { notch, 1.0 } })
    {
        const auto y = test::render (vaTick (mode), 300.0, 0.5, kRate, 20000, [] (std::size_t) { return 1.0; });
        EXPECT_NEAR (y.back(), expected, 1e-9) << "mode " << mode;
    }
}

// The peak at the cutoff is 1 / (2R): R falls linearly from 1.25 and floors
// at 0.012 from resonance 0.812128 on.
TEST (VictoriaSvfVa, BandPassPeakFollowsTheDamping)
{
    for (const auto& [res, damping] : { std::pair { 0.0, 1.25 }, { 0.5, 0.32 * 1.25 / 0.82 }, { 0.8, 0.02 * 1.25 / 0.82 },
                                        { 0.82, 0.012 }, { 1.0, 0.012 } })
        EXPECT_NEAR (test::sineGain (vaTick (bandPass), 1000.0, 1000.0, res, kRate, 0.01), 1.0 / (2.0 * damping),
                     1e-3 / damping)
            << "resonance " << res;

    const auto atFloor = renderSaw (vaTick (highPass), 700.0, 0.812128);
    EXPECT_EQ (renderSaw (vaTick (highPass), 700.0, 1.0), atFloor);
    EXPECT_EQ (renderSaw (vaTick (highPass), 700.0, 0.82), atFloor);
    EXPECT_NE (renderSaw (vaTick (highPass), 700.0, 0.81), atFloor);
}

// The VA filter is linear and always damped: at full resonance it rings at
// the cutoff and dies away.
TEST (VictoriaSvfVa, RingsAtTheCutoffButNeverSelfOscillates)
{
    const auto y = test::render (vaTick (lowPass), 1000.0, 1.0, kRate, 19200,
                                 [] (std::size_t i) { return i < 100 ? 0.5 : 0.0; });
    EXPECT_NEAR (test::zeroCrossingPitchHz (y, kRate, 200), 1000.0, 5.0);
    EXPECT_LT (test::ringRms (vaTick (lowPass), 1000.0, 1.0, kRate), 1e-9);
}

// The notch's -3 dB edges sit at w = sqrt(R^2 + 1) -+ R (w = f / cutoff
// before the bilinear warp): its width follows the damping.
TEST (VictoriaSvfVa, NotchWidthFollowsTheDamping)
{
    const double fc = 2000.0;
    for (const double res : { 0.0, 0.5, 0.78 })
    {
        const double r = (0.82 - res) * 1.25 / 0.82;
        for (const double w : { std::sqrt (r * r + 1.0) - r, std::sqrt (r * r + 1.0) + r })
        {
            const double f = kRate / kPi * std::atan (w * std::tan (kPi * fc / kRate));
            EXPECT_NEAR (test::sineGain (vaTick (notch), f, fc, res, kRate, 0.5, 0.1, 0.1), std::sqrt (0.5), 2e-3)
                << "resonance " << res << " edge at " << f << " Hz";
        }
    }
}

// Each pair of cutoffs must give the same output: below 10 Hz, above maxHz,
// and above 0.45 x rate.
TEST (VictoriaSvfVa, CutoffLimits)
{
    struct Case
    {
        double cutoff, equivalent, rate, maxHz;
    };
    const Case cases[] = {
        { 3.0, 10.0, kRate, 40000.0 },
        { 60000.0, 40000.0, kRate, 40000.0 },
        { 30000.0, 20000.0, kRate, 20000.0 },
        { 30000.0, 0.45 * 48000.0, 48000.0, 40000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("cutoff " + std::to_string (c.cutoff));
        EXPECT_EQ (renderSaw (vaTick (bandPass, c.maxHz), c.cutoff, 0.5, c.rate),
                   renderSaw (vaTick (bandPass, c.maxHz), c.equivalent, 0.5, c.rate));
    }
}

TEST (VictoriaSvfVa, StableAcrossSweep)
{
    // Linear and damped by at least 0.012: the loudest drive times the peak
    // gain 1 / 0.024 bounds every tap. Above resonance 0.8 a 20 Hz ring
    // outlasts the one-second tail.
    for (const int mode : { lowPass, bandPass, highPass, notch })
    {
        SCOPED_TRACE ("mode " + std::to_string (mode));
        test::expectStableAcrossSweep ([mode] { return vaTick (mode); },
                                       { .outputBound = 12.0 / 0.024, .decayBelowResonance = 0.8 });
    }
}

TEST (VictoriaSvfEe, MixZeroReturnsTheDryInput)
{
    for (const bool compact : { false, true })
        for (const double buzz : { 0.0, 1.0 })
            for (const int mode : { lowPass, notch })
            {
                auto tick = eeTick ({ .mode = mode, .buzz = buzz, .mix = 0.0, .compact = compact });
                for (std::size_t i = 0; i < 2000; ++i)
                {
                    const double x = 3.0 * saw (i);
                    ASSERT_EQ (tick (x, 2000.0, 1.0, kRate), 0.475 * x * 2.1052631578947367);
                }
            }
    EXPECT_EQ (kEeGain, 0.9999999999999999);
}

// Pairs of settings that must sound the same (or must not): the shaper is off
// up to buzz 1e-4, and the compact revision adds 0.08 of buzz of its own.
TEST (VictoriaSvfEe, BuzzThresholdAndCompactOffset)
{
    struct Case
    {
        double buzzA;
        bool compactA;
        double buzzB;
        bool compactB, same;
    };
    const Case cases[] = {
        { 0.0, false, 1e-4, false, true },  { 0.0, false, 2e-4, false, false }, { 0.0, true, 0.08, false, true },
        { 0.0, true, 0.0, false, false },   { 0.95, true, 1.0, false, true },   { -1.0, false, 0.0, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("buzz " + std::to_string (c.buzzA) + (c.compactA ? " compact" : "") + " against "
                      + std::to_string (c.buzzB) + (c.compactB ? " compact" : ""));
        const auto a = renderSaw (eeTick ({ .buzz = c.buzzA, .compact = c.compactA }), 1500.0, 0.3, kRate, 2.0);
        const auto b = renderSaw (eeTick ({ .buzz = c.buzzB, .compact = c.compactB }), 1500.0, 0.3, kRate, 2.0);
        EXPECT_EQ (a == b, c.same);
    }
}

// The shaper's small-signal gain is 1 + 9 x buzz, and its squared term lifts
// the mean of a symmetric input.
TEST (VictoriaSvfEe, BuzzGainAndEvenHarmonics)
{
    for (const double buzz : { 0.5, 1.0 })
    {
        const double plain = test::sineGain (eeTick ({}), 100.0, 1000.0, 0.0, kRate, 1e-3, 0.05, 0.05);
        const double buzzed = test::sineGain (eeTick ({ .buzz = buzz }), 100.0, 1000.0, 0.0, kRate, 1e-3, 0.05, 0.05);
        EXPECT_NEAR (buzzed / plain, 1.0 + 9.0 * buzz, 1e-3 * (1.0 + 9.0 * buzz)) << "buzz " << buzz;
    }
    // A 0.2 sine at buzz 1 leaves the shaper with a mean of 5.177e-4, which
    // a wide-open low pass brings out scaled by 1 / 0.475.
    for (const auto& [buzz, expectedMean] : { std::pair { 0.0, 0.0 }, { 1.0, 5.177e-4 / 0.475 } })
    {
        const auto y = test::render (eeTick ({ .buzz = buzz }), 40000.0, 0.0, kRate, 19200, [] (std::size_t i) {
            return 0.2 * std::sin (kTwoPi * 100.0 * static_cast<double> (i) / kRate);
        });
        double mean = 0.0;
        for (std::size_t i = 9600; i < y.size(); ++i)
            mean += y[i] / 9600.0;
        EXPECT_NEAR (mean, expectedMean, 1e-4) << "buzz " << buzz;
    }
}

// Below the tanh knees the EE stage is the linear filter, except that its
// explicit half integrates the current input rather than the previous one: a
// half-sample advance that shifts the taps carrying the input (high pass,
// notch) by up to pi f / rate.
TEST (VictoriaSvfEe, SmallSignalMatchesTheLinearFilter)
{
    for (const double res : { 0.0, 0.5 })
        for (const int mode : { lowPass, bandPass, highPass, notch })
            for (const double f : { 250.0, 1000.0, 4000.0 })
            {
                SCOPED_TRACE ("resonance " + std::to_string (res) + " mode " + std::to_string (mode) + " at "
                              + std::to_string (f));
                const double va = test::sineGain (vaTick (mode), f, 1000.0, res, kRate, 0.01, 0.05, 0.05);
                const double ee = test::sineGain (eeTick ({ .mode = mode }), f, 1000.0, res, kRate, 0.01, 0.05, 0.05);
                const double shift = mode == highPass || mode == notch ? kPi * f / kRate : 0.0;
                EXPECT_NEAR (ee, va, 0.01 * va + 1e-3 + shift);
            }
}

// Left and right share the series pair's wet signal and keep their own dry
// share; the series pair squares the stereo stage's response.
TEST (VictoriaSvfEe, FourPoleMonoRunsTheStagesInSeries)
{
    Victoria8VSvfEe engine;
    for (std::size_t i = 0; i < 4000; ++i)
    {
        const double xL = saw (i), xR = std::sin (0.01 * static_cast<double> (i));
        double left = xL, right = xR;
        engine.process (left, right, 900.0, 0.6, bandPass, true, 0.3, 0.7, kRate, 0.0, false);
        ASSERT_NEAR (left - right, 0.3 * kEeGain * (xL - xR), 1e-12);
    }

    const double stereo = test::sineGain (eeTick ({}), 8000.0, 1000.0, 0.0, kRate, 0.01, 0.05, 0.05);
    const double mono = test::sineGain (eeTick ({ .fourPoleMono = true }), 8000.0, 1000.0, 0.0, kRate, 0.01, 0.05, 0.05);
    EXPECT_NEAR (mono, stereo * stereo, 0.02 * stereo * stereo);
}

// Each pair of arguments must give the same output: cutoff below 10 Hz,
// above maxHz of the revision, above 0.44 x rate; rates <= 0 use the fallback
// rate, rates below 8000 run at 8000.
TEST (VictoriaSvfEe, CutoffAndRateLimits)
{
    struct Case
    {
        double cutoff, rate, equivalentCutoff, equivalentRate, fallbackRate;
        bool compact;
    };
    const Case cases[] = {
        { 4.0, kRate, 10.0, kRate, 48000.0, false },
        { 60000.0, kRate, 40000.0, kRate, 48000.0, false },
        { 30000.0, kRate, 20000.0, kRate, 48000.0, true },
        { 30000.0, 48000.0, 0.44 * 48000.0, 48000.0, 48000.0, false },
        { 1000.0, 0.0, 1000.0, 96000.0, 96000.0, false },
        { 1000.0, -1.0, 1000.0, 8000.0, 10.0, false },
        { 1000.0, 4000.0, 1000.0, 8000.0, 48000.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("cutoff " + std::to_string (c.cutoff) + " rate " + std::to_string (c.rate));
        Victoria8VSvfEe a, b;
        a.fallbackRate = c.fallbackRate;
        for (std::size_t i = 0; i < 2000; ++i)
        {
            double la = saw (i), ra = -saw (i), lb = la, rb = ra;
            a.process (la, ra, c.cutoff, 0.7, highPass, false, 0.2, 1.0, c.rate, 0.0, c.compact);
            b.process (lb, rb, c.equivalentCutoff, 0.7, highPass, false, 0.2, 1.0, c.equivalentRate, 0.0, c.compact);
            ASSERT_EQ (la, lb);
            ASSERT_EQ (ra, rb);
        }
    }
}

// The stage's damping has no floor: it crosses zero at resonance 0.82
// (measured threshold 0.8196 at 1 kHz), where the loop starts to sing near
// the cutoff, held by the tanh limits.
TEST (VictoriaSvfEe, SelfOscillatesAboveResonance082)
{
    test::expectSelfOscillationAround ([] { return eeTick ({}); }, 0.8196, 1000.0, kRate, 100.0);
}

TEST (VictoriaSvfEe, NodesStayWithinTheOutputLimit)
{
    Victoria8VSvfEe engine;
    engine.tolerance = 1.0;
    double peak = 0.0;
    for (std::size_t i = 0; i < 20000; ++i)
    {
        double left = 12.0 * saw (i), right = -left;
        engine.process (left, right, 300.0 + static_cast<double> (i), 1.0, lowPass, i > 10000, 0.0, 1.0, kRate, 0.0, false);
        for (const auto& s : engine.svfStates)
            peak = std::max ({ peak, std::abs (s.band), std::abs (s.low) });
        ASSERT_LE (std::abs (left), 6.2 * 2.1052631578947367);
    }
    EXPECT_LE (peak, 6.2);
    EXPECT_GT (peak, 3.0);
}

// A stage tolerance pulls the two channels' stages apart.
TEST (VictoriaSvfEe, ToleranceDetunesTheChannels)
{
    for (const auto& [tolerance, equal] : { std::pair { 0.0, true }, { 1.0, false } })
    {
        Victoria8VSvfEe engine;
        engine.tolerance = tolerance;
        double difference = 0.0;
        for (std::size_t i = 0; i < 4000; ++i)
        {
            double left = saw (i), right = left;
            engine.process (left, right, 1000.0, 0.7, lowPass, false, 0.0, 1.0, kRate, 1.3, false);
            difference = std::max (difference, std::abs (left - right));
        }
        EXPECT_EQ (difference == 0.0, equal) << "tolerance " << tolerance;
    }
}

TEST (VictoriaSvfEe, StageIsTheEnginesStage)
{
    VictoriaSvfState state;
    auto tick = eeTick ({ .mode = bandPass });
    for (std::size_t i = 0; i < 2000; ++i)
    {
        const double x = 2.0 * saw (i);
        Victoria8VSvfEe record;
        const double stage = victoriaSvfEeStage (state, 0.475 * x, 1200.0, 0.9, bandPass, 1.0 / kRate, record, 1.0, 1.0, 40000.0);
        ASSERT_EQ (tick (x, 1200.0, 0.9, kRate), stage * 2.1052631578947367);
    }
}

// The new nodes (read back through the node limiter) solve the trapezoidal
// step of both tanh integrators; a cutoff high enough for large steps shows a
// Newton that converges slowly.
TEST (VictoriaSvfEe, StageSolvesTheTrapezoidalEquations)
{
    const Victoria8VSvfEe record;
    const double sc = record.integratorScale, limit = record.outputLimit;
    const double res = 0.6, fc = 15000.0, gainA = 1.02, gainB = 0.97;
    const double k = (0.82 - res) * 1.25 / 0.82;
    const double g = std::tan (kPi * fc / kRate);
    VictoriaSvfState state;
    double worst = 0.0;
    for (std::size_t i = 0; i < 4000; ++i)
    {
        const double x = 2.5 * saw (i);
        const VictoriaSvfState previous = state;
        victoriaSvfEeStage (state, x, fc, res, lowPass, 1.0 / kRate, record, gainA, gainB, 40000.0);
        const double b = limit * std::atanh (state.band / limit), l = limit * std::atanh (state.low / limit);
        const auto current = [&] (double band, double low) { return sc * std::tanh ((x - 2.0 * k * band - low) / sc); };
        worst = std::max ({ worst,
                            std::abs (b - previous.band - g * gainA * (current (previous.band, previous.low) + current (b, l))),
                            std::abs (l - previous.low - g * gainB * sc * (std::tanh (previous.band / sc) + std::tanh (b / sc))) });
    }
    EXPECT_LT (worst, 1e-8);
}

TEST (VictoriaSvfEe, StableAcrossSweep)
{
    // The tap does not change the dynamics; the high pass, which sums the
    // input, 2 x 1.25 x the band node and the low node (nodes within 6.2),
    // has the widest bound.
    test::expectStableAcrossSweep ([] { return eeTick ({ .mode = highPass, .tolerance = 0.5 }); },
                                   { .outputBound = (12.0 * 0.475 + 2.5 * 6.2 + 6.2) / 0.475,
                                     .decayBelowResonance = 0.8 });
}
} // namespace qel
