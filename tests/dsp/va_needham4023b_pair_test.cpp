// Both channels' 4023-B records in lanes: each lane must give, to the bit,
// what its record gives processed alone, and carry the same state on,
// whatever the other lane does.

#include "va_core.h"

#include "va_pair_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace
{
using test::Drive;
using test::PairAgainstAlone;
using test::sameBits;
using test::sameMemo;

// Anchored tan and sin/cos keep their anchors private: two that give the same
// bits at probes spread a little closer than their reach hold the same anchor.
bool sameAnchors (SlowTan a, SlowTan b)
{
    for (double angle = 0.0; angle < 1.5; angle += 0.05)
        if (! sameBits (a (angle), b (angle)))
            return false;
    return true;
}

bool sameAnchors (SlowSinCos a, SlowSinCos b)
{
    for (double t = 0.0; t < 1.0; t += 0.05)
    {
        const auto u = a (t), v = b (t);
        if (! sameBits (u.sin, v.sin) || ! sameBits (u.cos, v.cos))
            return false;
    }
    return true;
}

// Everything the 4023-B carries to the next sample.
bool millerStatesAgree (const VaCore& a, const VaCore& b)
{
    const Miller4023BCarry& p = a.miller4023BCarry;
    const Miller4023BCarry& q = b.miller4023BCarry;
    for (int i = 0; i < 2; ++i)
        if (! sameBits (a.miller4023BIntegrators[i], b.miller4023BIntegrators[i])
            || ! sameBits (a.miller4023BLast[i], b.miller4023BLast[i]))
            return false;
    return sameBits (p.diodeVoltage, q.diodeVoltage) && sameMemo (p.firstOta, q.firstOta)
           && sameMemo (p.secondOta, q.secondOta) && sameAnchors (p.cutoffTan, q.cutoffTan)
           && sameAnchors (p.drift, q.drift) && sameAnchors (p.fastDrift, q.fastDrift);
}

TEST (VaNeedham4023BPair, EachLaneIsItsRecordAlone)
{
    struct Case
    {
        const char* name;
        double resonance, rate;
        Drive left, right;
        double leftTolerance, rightTolerance;
    };
    // The loud lanes keep the diodes conducting and take more passes; a lane
    // at zero tolerance has no drift, so its sine anchors stay untouched.
    const Case cases[] = {
        { "levels differ", 0.5, 96000.0, { 0.3, 1.0, 0.0 }, { 8.0, 1.0, 0.0 }, 0.5, 0.5 },
        { "cutoffs and tolerances differ", 0.95, 192000.0, { 1.0, 0.3, 0.0 }, { 1.0, 4.0, 0.2 }, 0.0, 1.0 },
        { "one lane silent, the other self-oscillating", 1.0, 48000.0, { 0.0, 1.0, 0.0 }, { 2.0, 1.5, 0.0 }, 0.2, 0.9 },
        { "overdriven against quiet", 0.8, 48000.0, { 14.0, 2.0, 1.0 }, { 0.05, 0.5, 0.0 }, 1.0, 0.0 },
        { "no resonance, offsets", 0.0, 44100.0, { 3.0, 1.0, -0.5 }, { 0.7, 6.0, 4.0 }, 0.4, 0.6 },
        { "negative zero against a busy lane", 0.7, 48000.0, { -0.0, 1.0, -0.0 }, { 5.0, 3.0, 0.0 }, 0.0, 0.3 },
    };
    for (const auto& c : cases)
    {
        PairAgainstAlone run (needham4023B, needham4023B, c.leftTolerance, c.rightTolerance, millerStatesAgree);
        for (int i = 0; i < 4000; ++i)
            run.step ({ c.left.input (i), c.right.input (i) }, { c.left.cutoff (i), c.right.cutoff (i) }, c.resonance,
                      c.rate, 1e-4 * i);
        for (int lane = 0; lane < 2; ++lane)
        {
            EXPECT_EQ (run.mismatches[lane], 0) << c.name << ", lane " << lane;
            EXPECT_EQ (run.stateMismatches[lane], 0) << c.name << ", lane " << lane;
        }
    }
}

TEST (VaNeedham4023BPair, NonFiniteLaneLeavesTheOtherAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        int lane;
        void (*poison) (VaCore&);
        double input, cutoffHz; // the lane's arguments at the poisoned sample
        bool silent;            // the lane's record resets and gives 0 at that sample
    };
    const Case cases[] = {
        { "NaN integrator", 1, [] (VaCore& c) { c.miller4023BIntegrators[1] = nan; }, 0.5, 1000.0, true },
        // The Jacobian is not finite: the solve stops at once, the NaN
        // reaches the output a sample or more later.
        { "NaN start of the solve", 0, [] (VaCore& c) { c.miller4023BLast[0] = nan; }, 0.5, 1000.0, false },
        { "NaN tanh memo", 1, [] (VaCore& c) { c.miller4023BCarry.secondOta.t = nan; }, 0.5, 1000.0, false },
        // The diode solve starts afresh from a voltage it cannot use.
        { "NaN diode voltage", 0, [] (VaCore& c) { c.miller4023BCarry.diodeVoltage = nan; }, 0.5, 1000.0, false },
        { "infinite input", 0, [] (VaCore&) {}, inf, 1000.0, false },
        { "NaN input and cutoff", 1, [] (VaCore&) {}, nan, nan, false },
    };
    constexpr int kPoisoned = 700;
    for (const auto& c : cases)
    {
        PairAgainstAlone run (needham4023B, needham4023B, 0.5, 0.5, millerStatesAgree);
        const Drive drive { 3.0, 1.0, 0.0 };
        bool recovered = false;
        for (int i = 0; i < 2000; ++i)
        {
            LanePair input { drive.input (i), 0.7 * drive.input (i + 50) };
            LanePair cutoff { drive.cutoff (i), drive.cutoff (i + 900) };
            if (i == kPoisoned)
            {
                c.poison (run.pair[c.lane]);
                c.poison (run.alone[c.lane]);
                input.set (c.lane, c.input);
                cutoff.set (c.lane, c.cutoffHz);
            }
            const LanePair y = run.step (input, cutoff, 0.9, 96000.0, 0.3);
            if (i == kPoisoned && c.silent)
            {
                EXPECT_EQ (y[c.lane], 0.0) << c.name;
            }
            if (i > kPoisoned + 100 && y[c.lane] != 0.0 && std::isfinite (y[c.lane]))
                recovered = true;
        }
        EXPECT_EQ (run.mismatches[0], 0) << c.name;
        EXPECT_EQ (run.mismatches[1], 0) << c.name;
        EXPECT_EQ (run.stateMismatches[0] + run.stateMismatches[1], 0) << c.name;
        EXPECT_TRUE (recovered) << c.name;
    }
}
} // namespace
} // namespace qel
