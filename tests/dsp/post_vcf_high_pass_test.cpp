/*
 * Checks the post-VCF high-pass filter for its one-pole and two-pole networks. It covers the pot
 * position chosen for a requested corner and its inversion through the log taper, the simplified
 * corner pair, and the gain measured through the shared harness. It also checks the record's
 * state: capacitors cleared when the rate moves by more than 1 Hz or when input or rate is
 * unusable, one-pole mode zeroing the second capacitor, and the kept pot value matching a record
 * that keeps none. Most state tests first charge the capacitors with a loud saw so that clearing
 * shows.
 */
#include "post_vcf_high_pass.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace
{
constexpr double kRate = 192000.0;

test::TickFn tick (bool twoPole)
{
    // The record is captured by value in a mutable lambda, so each returned function keeps its own
    // filter state from call to call. The harness's third argument is ignored.
    return [hp = PostVcfHighPass {}, twoPole] (double x, double hpfHz, double, double rate) mutable {
        return hp.process (twoPole, x, hpfHz, rate);
    };
}

// A 90 Hz saw from -1 to 1, one period being about 2133 samples at kRate.
double saw (std::size_t i) { return 2.0 * std::fmod (static_cast<double> (i) * 90.0 / kRate, 1.0) - 1.0; }

// Runs a loud saw so the capacitors hold charge.
void charge (PostVcfHighPass& hp, bool twoPole, double rate = kRate)
{
    for (std::size_t i = 0; i < 3000; ++i)
        hp.process (twoPole, saw (i), 200.0, rate);
}
} // namespace

TEST (PostVcfHighPass, PotPositionForCorner)
{
    struct Case
    {
        bool twoPole;
        double hz, expected, tolerance;
    };
    // Corners outside the range clamp the knob. One pole gives 0 below 15.65 Hz and 1 from 4429
    // Hz; two poles give exactly 0 at 33.41 and 33.48 Hz and 1 at 8857.9995 Hz.
    const Case cases[] = {
        { false, 15.65, 0.0, 0.0 },      { false, 16.0, 0.009788, 1e-6 },   { false, 100.0, 0.533923, 1e-6 },
        { false, 1000.0, 0.908103, 1e-6 }, { false, 4429.0, 1.0, 0.0 },     { false, 5.0, 0.0, 0.0 },
        { false, 99999.0, 1.0, 0.0 },    { true, 1000.0, 0.825777, 1e-6 },  { true, 8857.9995, 1.0, 0.0 },
        { true, 33.48, 0.0, 0.0 },       { true, 33.41, 0.0, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (postHpfPotPosition (c.twoPole, c.hz), c.expected, c.tolerance)
            << (c.twoPole ? "two poles " : "one pole ") << c.hz << " Hz";
}

// The pot (log taper) plus 1.8 kOhm, in parallel with the network's fixed
// resistance, has its RC corner exactly at the requested frequency.
TEST (PostVcfHighPass, PotPositionInvertsTheTaper)
{
    struct Network
    {
        bool twoPole;
        double capacitance, parallelOhms;
    };
    for (const auto& n : { Network { false, 2e-8, 1033000.0 }, Network { true, 9.995833333333334e-09, 1003300.0 } })
        for (const double hz : { 40.0, 100.0, 350.0, 1000.0, 4000.0 })
        {
            // For example, one pole at 100 Hz gives r ≈ 86219.4 ohms. In parallel with 1033000
            // ohms that is about 79577 ohms, and 1 / (2 pi * 79577 * 2e-8) ≈ 100 Hz.
            const double r = logTaperPot (postHpfPotPosition (n.twoPole, hz), 1000000.0, 0.1) + 1800.0;
            const double total = r * n.parallelOhms / (r + n.parallelOhms);
            EXPECT_NEAR (1.0 / (kTwoPi * total * n.capacitance), hz, 1e-9 * hz)
                << (n.twoPole ? "two poles " : "one pole ") << hz << " Hz";
        }
    EXPECT_NEAR (logTaperPot (postHpfPotPosition (false, 100.0), 1000000.0, 0.1) + 1800.0, 86219.4, 0.05);
}

TEST (PostVcfHighPass, CornersOfTheSimplifiedResponse)
{
    struct Case
    {
        bool twoPole;
        double hz, mainHz, secondHz;
    };
    // The main corner clamps to 15.65-4429 Hz for one pole and 33.41-8858 Hz for two poles. The
    // one-pole second corner is 0. The two-pole second corner runs from 1.51 to 3.17 Hz and is
    // halfway, 2.34 Hz, at the geometric mean of the ends.
    const Case cases[] = {
        { true, 33.41, 33.41, 1.51 },   { true, 8858.0, 8858.0, 3.17 }, { true, 10000.0, 8858.0, 3.17 },
        { true, 16.0, 33.41, 1.51 },    { false, 20000.0, 4429.0, 0.0 }, { false, 5.0, 15.65, 0.0 },
        { false, 300.0, 300.0, 0.0 },   { true, std::sqrt (33.41 * 8858.0), std::sqrt (33.41 * 8858.0), 1.51 + 0.83 },
    };
    for (const auto& c : cases)
    {
        const auto corners = postHpfCorners (c.twoPole, c.hz);
        EXPECT_NEAR (corners.mainHz, c.mainHz, 1e-9 * c.mainHz) << c.hz;
        EXPECT_NEAR (corners.secondHz, c.secondHz, 1e-12) << c.hz;
    }
}

// Unity passband gain through the transistor stage, -3 dB at the requested
// corner (the two-pole network's low second corner barely reaches it).
TEST (PostVcfHighPass, GainAtTheCornerAndInThePassband)
{
    for (const bool twoPole : { false, true })
        for (const double hz : { 60.0, 250.0, 1000.0, 3000.0 })
        {
            SCOPED_TRACE (std::string (twoPole ? "two poles " : "one pole ") + std::to_string (hz));
            // At the corner the gain must be 1/sqrt(2) within 0.01; at 20 times the corner it must
            // be 1.
            EXPECT_NEAR (test::sineGain (tick (twoPole), hz, hz, 0.0, kRate, 0.01, 0.1, 0.1), std::sqrt (0.5), 0.01);
            EXPECT_NEAR (test::sineGain (tick (twoPole), 20.0 * hz, hz, 0.0, kRate, 0.01, 0.1, 0.1), 1.0, 0.01);
        }
}

TEST (PostVcfHighPass, RateChangeOfMoreThanOneHzClearsTheCapacitors)
{
    struct Case
    {
        double rateStep;
        bool cleared;
    };
    // Steps of 0 and ±1 Hz keep the charge; ±2 Hz and 48000 Hz clear it. With zero input a cleared
    // record returns exactly 0, and preparedRate moves to the new rate only when clearing happens.
    for (const auto& c : { Case { 0.0, false }, Case { 1.0, false }, Case { -1.0, false }, Case { 2.0, true },
                           Case { -2.0, true }, Case { 48000.0, true } })
    {
        PostVcfHighPass hp;
        charge (hp, true, 48000.0);
        ASSERT_NE (hp.capacitor1, 0.0);
        const double y = hp.process (true, 0.0, 200.0, 48000.0 + c.rateStep);
        EXPECT_EQ (y == 0.0, c.cleared) << "rate step " << c.rateStep;
        EXPECT_EQ (hp.preparedRate, c.cleared ? 48000.0 + c.rateStep : 48000.0);
    }
}

TEST (PostVcfHighPass, OnePoleHoldsTheSecondCapacitorAtZero)
{
    PostVcfHighPass hp;
    charge (hp, true);
    // Charging in two-pole mode makes capacitor2 nonzero. One one-pole sample must zero it while
    // capacitor1 moves by under 1%.
    ASSERT_NE (hp.capacitor2, 0.0);
    const double c1 = hp.capacitor1;
    EXPECT_NE (hp.process (false, 0.0, 200.0, kRate), 0.0); // the first capacitor still discharges
    EXPECT_EQ (hp.capacitor2, 0.0);
    EXPECT_NEAR (hp.capacitor1, c1, 0.01 * std::abs (c1));
}

TEST (PostVcfHighPass, NonFiniteInputOrBadRateClearsTheRecord)
{
    struct Case
    {
        double x, rate;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 1e308 is finite but is expected to clear the record just as NaN, the infinities, a zero rate
    // and a negative rate do.
    for (const auto& c : { Case { NAN, kRate }, Case { inf, kRate }, Case { -inf, kRate }, Case { 1e308, kRate },
                           Case { 0.5, 0.0 }, Case { 0.5, -kRate } })
    {
        PostVcfHighPass hp;
        charge (hp, true);
        EXPECT_EQ (hp.process (true, c.x, 200.0, c.rate), 0.0) << "x " << c.x << " rate " << c.rate;
        EXPECT_EQ (hp.capacitor1, 0.0);
        EXPECT_EQ (hp.capacitor2, 0.0);
        EXPECT_EQ (hp.preparedRate, 0.0);
        EXPECT_TRUE (std::isfinite (hp.process (true, 0.3, 200.0, kRate))); // and runs on afterwards
    }
}

TEST (PostVcfHighPass, StableAcrossSweep)
{
    for (const bool twoPole : { false, true })
    {
        SCOPED_TRACE (twoPole ? "two poles" : "one pole");
        test::expectStableAcrossSweep ([twoPole] { return tick (twoPole); },
                                       { .outputBound = 2.25, .decayBelowResonance = 2.0 });
    }
}
} // namespace qel

namespace qel
{
// The pot's conductance is kept between samples: a moving knob and a change
// of network must give what a record that works it out every sample gives.
TEST (PostVcfHighPass, KeptPotValueFollowsKnobAndNetwork)
{
    PostVcfHighPass kept, fresh;
    for (std::size_t i = 0; i < 6000; ++i)
    {
        // The network switches every 1500 samples. The knob holds 120 Hz for 350 samples, then
        // rises 3 Hz per sample for the next 350.
        const bool twoPole = (i / 1500) % 2 == 0;
        const double hpfHz = i % 700 < 350 ? 120.0 : 120.0 + 3.0 * static_cast<double> (i % 350);
        // Setting potHz to -1 before every call makes fresh the record that keeps nothing.
        fresh.potHz = -1.0;
        const double expected = fresh.process (twoPole, saw (i), hpfHz, kRate);
        ASSERT_EQ (kept.process (twoPole, saw (i), hpfHz, kRate), expected) << i;
    }
}
} // namespace qel
