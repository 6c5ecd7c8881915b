// The 307 topologies of both channels' records advanced together: each lane
// must give, to the bit, what its record gives processed alone, and carry
// the same state to the next sample, whatever the other lane does.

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
using test::sameResonance;
using test::sameBits;
using test::sameMemo;

constexpr EngineVariant kThreeOhSevens[] = { suginami307Lpf, suginami307Dual, suginami307Hpf };

bool sameMemos (const OtaPairTanh& a, const OtaPairTanh& b)
{
    return sameMemo (a.limiter, b.limiter) && sameMemo (a.input, b.input) && sameMemo (a.coupling, b.coupling);
}

// Everything a 307 tick carries to the next sample, bit for bit.
bool threeOhSevenStatesAgree (const VaCore& a, const VaCore& b)
{
    for (int i = 0; i < 8; ++i)
        if (! sameBits (a.suginami307State[i], b.suginami307State[i]))
            return false;
    for (int i = 0; i < 4; ++i)
        if (! sameBits (a.suginami307DcBlock[i], b.suginami307DcBlock[i]))
            return false;
    const ThreeOhSevenCarry& p = a.suginami307Carry;
    const ThreeOhSevenCarry& q = b.suginami307Carry;
    const ThreeOhSevenTerms& s = a.threeOhSevenTerms;
    const ThreeOhSevenTerms& t = b.threeOhSevenTerms;
    return a.sampleCounter == b.sampleCounter && sameMemos (p.highPass, q.highPass) && sameMemos (p.lowPass, q.lowPass)
           && sameMemo (p.output, q.output) && sameAnchor (p.highPassTan, q.highPassTan)
           && sameAnchor (p.lowPassTan, q.lowPassTan) && sameAnchor (p.drift, q.drift)
           && sameResonance (p.highPassFeedback, q.highPassFeedback)
           && sameResonance (p.lowPassFeedback, q.lowPassFeedback) && sameBits (s.rate, t.rate)
           && sameBits (s.hpfCutoffHz, t.hpfCutoffHz) && sameBits (s.dcBlock, t.dcBlock)
           && sameBits (s.highCutoff, t.highCutoff);
}

// The high-pass pair's settings of one lane, written on its pair and alone
// records before each sample.
struct HighPass
{
    double cutoffScale, amount; // cutoffScale 0: follows the lane's cutoff at half of it

    void apply (PairAgainstAlone& run, int lane, double cutoffHz) const
    {
        for (VaCore* core : { &run.pair[lane], &run.alone[lane] })
        {
            core->hpfCutoffHz = cutoffScale == 0.0 ? 0.5 * cutoffHz : cutoffScale;
            core->hpfAmount = amount;
        }
    }
};

struct Lane
{
    Drive drive;
    HighPass highPass;
    double tolerance;
};

TEST (Suginami307Pair, EachLaneIsItsRecordAlone)
{
    struct Case
    {
        const char* name;
        double resonance, rate;
        Lane left, right;
    };
    // Lanes at different levels, cutoffs, feedback and tolerances stop their
    // solves at different passes. At resonance 1 the low-pass pair seldom
    // settles; high cutoffs there with a loud input take the damped step.
    const Case cases[] = {
        { "levels differ", 0.5, 96000.0, { { 0.3, 1.0, 0.0 }, { 16.0, 0.0 }, 0.5 }, { { 6.0, 1.0, 0.0 }, { 16.0, 0.0 }, 0.5 } },
        { "cutoffs and tolerances differ", 0.95, 192000.0, { { 1.0, 0.3, 0.0 }, { 200.0, 0.3 }, 0.0 },
          { { 1.0, 4.0, 0.2 }, { 200.0, 0.3 }, 1.0 } },
        { "feedback on one high-pass pair only", 0.2, 48000.0, { { 0.6, 1.0, 0.0 }, { 0.0, 0.0 }, 0.3 },
          { { 0.6, 1.0, 0.0 }, { 0.0, 0.9 }, 0.3 } },
        { "self-oscillating against silent", 1.0, 48000.0, { { 0.0, 1.0, 0.0 }, { 16.0, 0.0 }, 0.2 },
          { { 2.0, 1.5, 0.0 }, { 0.0, 1.0 }, 0.9 } },
        { "overdriven at high cutoffs, damped steps", 1.0, 48000.0, { { 14.0, 4.0, 1.0 }, { 0.0, 1.0 }, 1.0 },
          { { 3.0, 3.0, 0.0 }, { 16.0, 0.0 }, 0.0 } },
        { "no resonance, offsets", 0.0, 192000.0, { { 3.0, 1.0, -0.5 }, { 500.0, 0.0 }, 0.4 },
          { { 0.7, 7.0, 0.0 }, { 0.0, 0.5 }, 0.6 } },
        { "negative zero against a busy lane", 0.7, 48000.0, { { -0.0, 1.0, -0.0 }, { 16.0, 0.0 }, 0.0 },
          { { 5.0, 3.0, 0.0 }, { 0.0, 0.7 }, 0.3 } },
    };
    for (const auto& c : cases)
        for (const auto variant : kThreeOhSevens)
        {
            PairAgainstAlone run (variant, variant, c.left.tolerance, c.right.tolerance, threeOhSevenStatesAgree);
            for (int i = 0; i < 3000; ++i)
            {
                const LanePair cutoff { c.left.drive.cutoff (i), c.right.drive.cutoff (i) };
                c.left.highPass.apply (run, 0, cutoff[0]);
                c.right.highPass.apply (run, 1, cutoff[1]);
                run.step ({ c.left.drive.input (i), c.right.drive.input (i) }, cutoff, c.resonance, c.rate, 1e-4 * i);
            }
            test::expectLanesAsAlone (run, std::string (c.name) + ", " + std::string (kVaVariantNames[variant]));
        }
}

TEST (Suginami307Pair, NonFiniteLaneLeavesTheOtherAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        test::PoisonedLane spoilt; // its poison also sets the high-pass cutoff of that sample
        bool silent;               // the lane's record resets and gives 0 at that sample
    };
    const Case cases[] = {
        // A non-finite result: the record resets and gives 0, then starts again from rest.
        { "NaN high-pass integrator",
          { 1, [] (VaCore& c) { c.suginami307State[0] = nan, c.hpfCutoffHz = 300.0; }, 0.5, 1000.0 }, true },
        { "NaN low-pass solution",
          { 0, [] (VaCore& c) { c.suginami307State[7] = nan, c.hpfCutoffHz = 300.0; }, 0.5, 1000.0 }, true },
        { "NaN tanh memo",
          { 1, [] (VaCore& c) { c.suginami307Carry.lowPass.coupling.t = nan, c.hpfCutoffHz = 300.0; }, 0.5, 1000.0 },
          false },
        // Arguments the entry point replaces before the lanes see them.
        { "infinite input", { 0, [] (VaCore& c) { c.hpfCutoffHz = 300.0; }, inf, 1000.0 }, false },
        { "NaN input, cutoff and high-pass cutoff", { 1, [] (VaCore& c) { c.hpfCutoffHz = nan; }, nan, nan }, false },
    };
    const auto highPass = [] (PairAgainstAlone& run, LanePair cutoff) {
        const HighPass settings { 300.0, 0.6 };
        settings.apply (run, 0, cutoff[0]);
        settings.apply (run, 1, cutoff[1]);
    };
    for (const auto& c : cases)
        for (const auto variant : kThreeOhSevens)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run (variant, variant, 0.5, 0.5, threeOhSevenStatesAgree);
            const auto outcome = test::runWithPoisonedLane (run, c.spoilt, 2.0, highPass);
            if (c.silent)
            {
                EXPECT_EQ (outcome.atPoison, 0.0) << where;
            }
            test::expectLanesAsAlone (run, where);
            EXPECT_TRUE (outcome.recovered) << where;
        }
}
} // namespace
} // namespace qel
