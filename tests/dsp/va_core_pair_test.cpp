// Both channels' VA records advanced together: each lane must give, to the
// bit, what its record gives processed alone, whatever the other lane does.

#include "va_core.h"

#include "va_pair_checks.h"
#include "va_variant_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace
{
using test::Drive;
using test::kVaVariantNames;
using test::PairAgainstAlone;

constexpr EngineVariant kCascades[] = { needham4012L, hartwell4072N, hartwell4075N, needham4035L, hartwell4072MN };

TEST (VaCorePair, EachLaneIsItsRecordAlone)
{
    struct Case
    {
        const char* name;
        double resonance, rate;
        Drive left, right;
        double leftTolerance, rightTolerance;
    };
    // Lanes at different levels, cutoffs and tolerances stop at different
    // passes; the resonant and the overdriven rows make one lane take many
    // more passes than the other.
    const Case cases[] = {
        { "levels differ", 0.5, 96000.0, { 0.3, 1.0, 0.0 }, { 6.0, 1.0, 0.0 }, 0.5, 0.5 },
        { "cutoffs and tolerances differ", 0.95, 192000.0, { 1.0, 0.3, 0.0 }, { 1.0, 4.0, 0.2 }, 0.0, 1.0 },
        { "one lane silent, the other self-oscillating", 1.0, 48000.0, { 0.0, 1.0, 0.0 }, { 2.0, 1.5, 0.0 }, 0.2, 0.9 },
        { "overdriven against quiet", 0.8, 48000.0, { 14.0, 2.0, 1.0 }, { 0.05, 0.5, 0.0 }, 1.0, 0.0 },
        { "no resonance", 0.0, 192000.0, { 3.0, 1.0, -0.5 }, { 0.7, 7.0, 0.0 }, 0.4, 0.6 },
        // Silence of input -0: tanh memos at -0 in the lane that stops first.
        { "negative zero against a busy lane", 0.7, 48000.0, { -0.0, 1.0, -0.0 }, { 5.0, 3.0, 0.0 }, 0.0, 0.3 },
    };
    for (const auto& c : cases)
        for (const auto variant : kCascades)
        {
            PairAgainstAlone run (variant, variant, c.leftTolerance, c.rightTolerance);
            for (int i = 0; i < 4000; ++i)
                run.step ({ c.left.input (i), c.right.input (i) }, { c.left.cutoff (i), c.right.cutoff (i) }, c.resonance,
                          c.rate, 1e-4 * i);
            test::expectLanesAsAlone (run, std::string (c.name) + ", " + std::string (kVaVariantNames[variant]));
        }
}

TEST (VaCorePair, NonFiniteLaneLeavesTheOtherAlone)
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
        // A non-finite result: the record resets and gives 0, then starts again from rest.
        { "NaN stage state", { 1, [] (VaCore& c) { c.ladder4012L[1] = c.ladder4035L[1] = c.nortonStages[1] = nan; }, 0.5, 1000.0 },
          true },
        // The joint solve cannot start; the nested solve takes that lane.
        { "NaN start of the joint solve", { 0, [] (VaCore& c) { c.cascadeStart.last[2] = nan; }, 0.5, 1000.0 }, false },
        { "infinite input", { 0, [] (VaCore&) {}, inf, 1000.0 }, false },
        { "NaN input and cutoff", { 1, [] (VaCore&) {}, nan, nan }, false },
    };
    for (const auto& c : cases)
        for (const auto variant : kCascades)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run (variant, variant, 0.5, 0.5);
            const auto outcome = test::runWithPoisonedLane (run, c.spoilt);
            if (c.silent)
            {
                EXPECT_EQ (outcome.atPoison, 0.0) << where;
            }
            test::expectLanesAsAlone (run, where);
            EXPECT_TRUE (outcome.recovered) << where;
        }
}

// Records of different variants run one after the other: the same samples
// as alone, whichever lane forms the two variants have.
TEST (VaCorePair, DifferentVariantsRunRecordByRecord)
{
    const EngineVariant pairs[][2] = {
        { needham4012L, hartwell4072N },      { hartwell4075N, needham4023B },         { london2045VcaIn, london2045VcaOut },
        { inagiK35StudioMod, inagiK35VcaIn }, { suginami307Dual, london2045LinkInv }, { needham4023B, suginami307Hpf },
    };
    for (const auto& variants : pairs)
    {
        PairAgainstAlone run (variants[0], variants[1], 0.3, 0.6);
        const Drive left { 1.5, 1.0, 0.0 }, right { 0.4, 2.0, 0.1 };
        for (int i = 0; i < 1500; ++i)
            run.step ({ left.input (i), right.input (i) }, { left.cutoff (i), right.cutoff (i) }, 0.85, 96000.0, 1e-4 * i);
        const std::string where = std::string (kVaVariantNames[variants[0]]) + " with " + std::string (kVaVariantNames[variants[1]]);
        EXPECT_EQ (run.mismatches[0], 0) << where;
        EXPECT_EQ (run.mismatches[1], 0) << where;
    }
}
} // namespace
} // namespace qel
