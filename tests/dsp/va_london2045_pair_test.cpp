// The 2045 records of both channels advanced in lanes: each lane must give,
// to the bit, what its record gives processed alone, whatever the other
// lane does, and carry the same state to the next sample.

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
using test::sameAnchor;
using test::sameBits;
using test::sameMemo;

constexpr EngineVariant kLondon2045[] = { london2045VcaOut, london2045VcaIn, london2045LinkInv };

// Everything the 2045 carries to the next sample.
bool london2045StatesAgree (const VaCore& a, const VaCore& b)
{
    for (int j = 0; j < 4; ++j)
        if (! sameBits (a.london2045Integrators[j], b.london2045Integrators[j]))
            return false;
    const London2045Carry& p = a.london2045Carry;
    const London2045Carry& q = b.london2045Carry;
    for (int j = 0; j < 3; ++j)
        if (! sameBits (p.feedbackBefore[j], q.feedbackBefore[j]))
            return false;
    return sameBits (a.london2045Last[0], b.london2045Last[0]) && sameBits (a.london2045Last[1], b.london2045Last[1])
           && sameBits (a.london2045InputDcBlock, b.london2045InputDcBlock) && sameMemo (p.feedback, q.feedback)
           && sameMemo (p.sections[0], q.sections[0]) && sameMemo (p.sections[1], q.sections[1])
           && sameAnchor (p.cutoffTan, q.cutoffTan) && sameAnchor (p.dcBlockTan, q.dcBlockTan)
           && sameAnchor (p.drift, q.drift) && sameAnchor (p.fastDrift, q.fastDrift)
           && sameBits (a.vcaGain, b.vcaGain);
}

TEST (London2045Pair, EachLaneIsItsRecordAlone)
{
    struct Case
    {
        const char* name;
        double resonance, rate;
        Drive left, right;
        double leftTolerance, rightTolerance;
        double leftVca, rightVca;
    };
    // The feedback solve and the section solves stop at different passes in
    // the two lanes; the resonant and overdriven rows make one lane take many
    // more than the other, and a lane without tolerance skips the drift.
    const Case cases[] = {
        { "levels differ", 0.5, 96000.0, { 0.3, 1.0, 0.0 }, { 6.0, 1.0, 0.0 }, 0.5, 0.5, 1.0, 1.0 },
        { "cutoffs and tolerances differ", 0.95, 192000.0, { 1.0, 0.3, 0.0 }, { 1.0, 4.0, 0.2 }, 0.0, 1.0, 0.7, 1.2 },
        { "one lane silent, the other self-oscillating", 1.0, 48000.0, { 0.0, 1.0, 0.0 }, { 2.0, 1.5, 0.0 }, 0.2, 0.9,
          1.35, 0.0 },
        { "overdriven at a high cutoff against quiet", 1.0, 44100.0, { 16.0, 5.0, 1.0 }, { 0.05, 0.5, 0.0 }, 1.0, 0.0,
          1.0, 0.3 },
        { "no resonance", 0.0, 192000.0, { 3.0, 1.0, -0.5 }, { 0.7, 7.0, 0.0 }, 0.4, 0.6, 1.0, 1.0 },
        // Silence of input -0: tanh memos at -0 in the lane that stops first.
        { "negative zero against a busy lane", 0.7, 48000.0, { -0.0, 1.0, -0.0 }, { 5.0, 3.0, 0.0 }, 0.0, 0.3, 1.0,
          1.0 },
    };
    for (const auto& c : cases)
        for (const auto variant : kLondon2045)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run (variant, variant, c.leftTolerance, c.rightTolerance, london2045StatesAgree);
            run.pair[0].vcaGain = run.alone[0].vcaGain = c.leftVca;
            run.pair[1].vcaGain = run.alone[1].vcaGain = c.rightVca;
            for (int i = 0; i < 4000; ++i)
                run.step ({ c.left.input (i), c.right.input (i) }, { c.left.cutoff (i), c.right.cutoff (i) },
                          c.resonance, c.rate, 1e-4 * i);
            test::expectLanesAsAlone (run, where);
        }
}

TEST (London2045Pair, NonFiniteLaneLeavesTheOtherAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        test::PoisonedLane spoilt;
    };
    const Case cases[] = {
        // A non-finite result: the record resets and gives 0, then starts again from rest.
        { "NaN integrator", { 1, [] (VaCore& c) { c.london2045Integrators[1] = nan; }, 0.5, 1000.0 } },
        { "NaN section memo", { 0, [] (VaCore& c) { c.london2045Carry.sections[1].t = nan; }, 0.5, 1000.0 } },
        // The feedback solve starts from NaN.
        { "NaN feedback history", { 1, [] (VaCore& c) { c.london2045Carry.feedbackBefore[0] = nan; }, 0.5, 1000.0 } },
        { "infinite input", { 0, [] (VaCore&) {}, inf, 1000.0 } },
        { "NaN input and cutoff", { 1, [] (VaCore&) {}, nan, nan } },
    };
    for (const auto& c : cases)
        for (const auto variant : kLondon2045)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run (variant, variant, 0.5, 0.5, london2045StatesAgree);
            const auto outcome = test::runWithPoisonedLane (run, c.spoilt);
            test::expectLanesAsAlone (run, where);
            EXPECT_TRUE (outcome.recovered) << where;
        }
}
} // namespace
} // namespace qel
