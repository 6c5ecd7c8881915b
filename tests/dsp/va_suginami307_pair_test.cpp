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
using test::sameBits;
using test::sameMemo;

constexpr EngineVariant kThreeOhSevens[] = { suginami307Lpf, suginami307Dual, suginami307Hpf };

bool sameAnchor (const SlowTan& a, const SlowTan& b)
{
    const auto p = a.anchorPoint(), q = b.anchorPoint();
    return p.known == q.known && sameBits (p.x, q.x) && sameBits (p.value, q.value);
}

bool sameAnchor (const SlowSinCos& a, const SlowSinCos& b)
{
    const auto p = a.anchorPoint(), q = b.anchorPoint();
    return p.known == q.known && sameBits (p.x, q.x) && sameBits (p.value.sin, q.value.sin)
           && sameBits (p.value.cos, q.value.cos);
}

bool sameMemos (const OtaPairTanh& a, const OtaPairTanh& b)
{
    return sameMemo (a.limiter, b.limiter) && sameMemo (a.input, b.input) && sameMemo (a.coupling, b.coupling);
}

bool sameResonance (const ResonanceMemo& a, const ResonanceMemo& b)
{
    return sameBits (a.resonance, b.resonance) && sameBits (a.value, b.value);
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

void expectLanesAsAlone (PairAgainstAlone& run, const std::string& where)
{
    for (int lane = 0; lane < 2; ++lane)
    {
        EXPECT_EQ (run.mismatches[lane], 0) << where << ", lane " << lane;
        EXPECT_EQ (run.stateMismatches[lane], 0) << where << ", lane " << lane;
    }
}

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
            expectLanesAsAlone (run, std::string (c.name) + ", " + std::string (kVaVariantNames[variant]));
        }
}

TEST (Suginami307Pair, NonFiniteLaneLeavesTheOtherAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        int lane;
        int poisonedState;             // index into suginami307State set to NaN, -1 none
        bool poisonMemo;               // the low-pass coupling memo's tanh set to NaN
        double input, cutoffHz, hpfHz; // the lane's arguments at the poisoned sample
    };
    const Case cases[] = {
        // A non-finite result: the record resets and gives 0, then starts again from rest.
        { "NaN high-pass integrator", 1, 0, false, 0.5, 1000.0, 300.0 },
        { "NaN low-pass solution", 0, 7, false, 0.5, 1000.0, 300.0 },
        { "NaN tanh memo", 1, -1, true, 0.5, 1000.0, 300.0 },
        // Arguments the entry point replaces before the lanes see them.
        { "infinite input", 0, -1, false, inf, 1000.0, 300.0 },
        { "NaN input, cutoff and high-pass cutoff", 1, -1, false, nan, nan, nan },
    };
    constexpr int kPoisoned = 700;
    for (const auto& c : cases)
        for (const auto variant : kThreeOhSevens)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run (variant, variant, 0.5, 0.5, threeOhSevenStatesAgree);
            const Drive drive { 2.0, 1.0, 0.0 };
            bool recovered = false;
            for (int i = 0; i < 2000; ++i)
            {
                LanePair input { drive.input (i), 0.7 * drive.input (i + 50) };
                LanePair cutoff { drive.cutoff (i), drive.cutoff (i + 900) };
                const HighPass highPass { 300.0, 0.6 };
                highPass.apply (run, 0, cutoff[0]);
                highPass.apply (run, 1, cutoff[1]);
                if (i == kPoisoned)
                {
                    for (VaCore* core : { &run.pair[c.lane], &run.alone[c.lane] })
                    {
                        if (c.poisonedState >= 0)
                            core->suginami307State[c.poisonedState] = nan;
                        if (c.poisonMemo)
                            core->suginami307Carry.lowPass.coupling.t = nan;
                        core->hpfCutoffHz = c.hpfHz;
                    }
                    input.set (c.lane, c.input);
                    cutoff.set (c.lane, c.cutoffHz);
                }
                const LanePair y = run.step (input, cutoff, 0.9, 96000.0, 0.3);
                if (i == kPoisoned && c.poisonedState >= 0)
                {
                    EXPECT_EQ (y[c.lane], 0.0) << where;
                }
                if (i > kPoisoned + 100 && y[c.lane] != 0.0 && std::isfinite (y[c.lane]))
                    recovered = true;
            }
            expectLanesAsAlone (run, where);
            EXPECT_TRUE (recovered) << where;
        }
}
} // namespace
} // namespace qel
