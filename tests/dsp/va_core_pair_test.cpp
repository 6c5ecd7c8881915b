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
            for (int lane = 0; lane < 2; ++lane)
            {
                EXPECT_EQ (run.mismatches[lane], 0) << c.name << ", " << kVaVariantNames[variant] << ", lane " << lane;
                EXPECT_EQ (run.stateMismatches[lane], 0) << c.name << ", " << kVaVariantNames[variant] << ", lane " << lane;
            }
        }
}

TEST (VaCorePair, NonFiniteLaneLeavesTheOtherAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        int lane;
        bool poisonStages, poisonStart; // NaN written into the record's states
        double input, cutoffHz;         // the lane's arguments at the poisoned sample
    };
    const Case cases[] = {
        // A non-finite result: the record resets and gives 0, then starts again from rest.
        { "NaN stage state", 1, true, false, 0.5, 1000.0 },
        // The joint solve cannot start; the nested solve takes that lane.
        { "NaN start of the joint solve", 0, false, true, 0.5, 1000.0 },
        { "infinite input", 0, false, false, inf, 1000.0 },
        { "NaN input and cutoff", 1, false, false, nan, nan },
    };
    constexpr int kPoisoned = 700;
    for (const auto& c : cases)
        for (const auto variant : kCascades)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run (variant, variant, 0.5, 0.5);
            const Drive drive { 2.0, 1.0, 0.0 };
            bool recovered = false;
            for (int i = 0; i < 2000; ++i)
            {
                LanePair input { drive.input (i), 0.7 * drive.input (i + 50) };
                LanePair cutoff { drive.cutoff (i), drive.cutoff (i + 900) };
                if (i == kPoisoned)
                {
                    for (VaCore* core : { &run.pair[c.lane], &run.alone[c.lane] })
                    {
                        if (c.poisonStages)
                            core->ladder4012L[1] = core->ladder4035L[1] = core->nortonStages[1] = nan;
                        if (c.poisonStart)
                            core->cascadeStart.last[2] = nan;
                    }
                    input.set (c.lane, c.input);
                    cutoff.set (c.lane, c.cutoffHz);
                }
                const LanePair y = run.step (input, cutoff, 0.9, 96000.0, 0.3);
                if (i == kPoisoned && c.poisonStages)
                {
                    EXPECT_EQ (y[c.lane], 0.0) << where;
                }
                if (i > kPoisoned + 100 && y[c.lane] != 0.0 && std::isfinite (y[c.lane]))
                    recovered = true;
            }
            EXPECT_EQ (run.mismatches[0], 0) << where;
            EXPECT_EQ (run.mismatches[1], 0) << where;
            EXPECT_EQ (run.stateMismatches[0] + run.stateMismatches[1], 0) << where;
            EXPECT_TRUE (recovered) << where;
        }
}

// Variants the lanes do not cover, and records of different variants, run
// one record after the other: the same samples as alone.
TEST (VaCorePair, OtherVariantsRunRecordByRecord)
{
    const EngineVariant pairs[][2] = {
        { needham4023B, needham4023B },     { london2045VcaIn, london2045VcaIn }, { inagiK35StudioMod, inagiK35StudioMod },
        { suginami307Dual, suginami307Dual }, { needham4012L, hartwell4072N },   { hartwell4075N, needham4023B },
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
