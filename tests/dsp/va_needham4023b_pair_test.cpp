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
using test::sameAnchor;
using test::sameBits;
using test::sameMemo;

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
           && sameMemo (p.secondOta, q.secondOta) && sameAnchor (p.cutoffTan, q.cutoffTan)
           && sameAnchor (p.drift, q.drift) && sameAnchor (p.fastDrift, q.fastDrift);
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
        test::expectLanesAsAlone (run, c.name);
    }
}

TEST (VaNeedham4023BPair, NonFiniteLaneLeavesTheOtherAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        test::PoisonedLane spoilt;
        bool silent; // the lane's record resets and gives 0 at that sample
    };
    const Case cases[] = {
        { "NaN integrator", { 1, [] (VaCore& c) { c.miller4023BIntegrators[1] = nan; }, 0.5, 1000.0 }, true },
        // The Jacobian is not finite: the solve stops at once, the NaN
        // reaches the output a sample or more later.
        { "NaN start of the solve", { 0, [] (VaCore& c) { c.miller4023BLast[0] = nan; }, 0.5, 1000.0 }, false },
        { "NaN tanh memo", { 1, [] (VaCore& c) { c.miller4023BCarry.secondOta.t = nan; }, 0.5, 1000.0 }, false },
        // The diode solve starts afresh from a voltage it cannot use.
        { "NaN diode voltage", { 0, [] (VaCore& c) { c.miller4023BCarry.diodeVoltage = nan; }, 0.5, 1000.0 }, false },
        { "infinite input", { 0, [] (VaCore&) {}, inf, 1000.0 }, false },
        { "NaN input and cutoff", { 1, [] (VaCore&) {}, nan, nan }, false },
    };
    for (const auto& c : cases)
    {
        PairAgainstAlone run (needham4023B, needham4023B, 0.5, 0.5, millerStatesAgree);
        const auto outcome = test::runWithPoisonedLane (run, c.spoilt, 3.0);
        if (c.silent)
        {
            EXPECT_EQ (outcome.atPoison, 0.0) << c.name;
        }
        test::expectLanesAsAlone (run, c.name);
        EXPECT_TRUE (outcome.recovered) << c.name;
    }
}
} // namespace
} // namespace qel
