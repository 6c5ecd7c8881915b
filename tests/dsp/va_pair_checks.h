/*
 * Helpers for tests that run two VaCore records through VaCore::processPair beside two copies run
 * one at a time with process, and count every sample where a lane differs. PairAgainstAlone holds
 * the four records and takes them one sample at a time. It compares each lane's output and carried
 * state with a pluggable predicate; the cascade one is the default. Drive makes a wobbling saw and
 * a swept cutoff. runWithPoisonedLane plays 2000 samples, spoils one lane of both copies at sample
 * 700, and reports that lane's output there and whether it sounds again later.
 */
#pragma once

// Two VA records run by VaCore::processPair next to copies run alone: each
// lane must give, to the bit, what its record gives processed alone.

#include "va_core.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace qel::test
{
// Compares bit patterns rather than using ==, so 0.0 and -0.0 count as different, and two NaNs
// with identical bits count as equal.
inline bool sameBits (double a, double b) { return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b); }

// The x and t fields are compared even when known is false, so stale values left in an unknown
// memo still have to match.
inline bool sameMemo (const TanhMemo& m, const TanhMemo& n)
{
    return m.known == n.known && sameBits (m.x, n.x) && sameBits (m.t, n.t);
}

inline bool sameAnchor (const SlowTan& a, const SlowTan& b)
{
    const auto p = a.anchorPoint(), q = b.anchorPoint();
    return p.known == q.known && sameBits (p.x, q.x) && sameBits (p.value, q.value);
}

inline bool sameAnchor (const SlowSinCos& a, const SlowSinCos& b)
{
    const auto p = a.anchorPoint(), q = b.anchorPoint();
    return p.known == q.known && sameBits (p.x, q.x) && sameBits (p.value.sin, q.value.sin)
           && sameBits (p.value.cos, q.value.cos);
}

// Both binomial series must match in all five coefficients, as well as the variant and every
// scalar term of the anchor.
inline bool sameAnchor (const CeilingAnchor& a, const CeilingAnchor& b)
{
    const auto sameSeries = [] (const BinomialSeries& s, const BinomialSeries& t) {
        return sameBits (s.a, t.a) && sameBits (s.c2, t.c2) && sameBits (s.c3, t.c3) && sameBits (s.c4, t.c4)
               && sameBits (s.c5, t.c5);
    };
    return a.variant == b.variant && sameBits (a.c0, b.c0) && sameBits (a.inverseC0, b.inverseC0)
           && sameBits (a.u0, b.u0) && sameBits (a.inverseOnePlusU0, b.inverseOnePlusU0) && sameBits (a.h0, b.h0)
           && sameSeries (a.power, b.power) && sameSeries (a.root, b.root);
}

inline bool sameResonance (const ResonanceMemo& a, const ResonanceMemo& b)
{
    return sameBits (a.resonance, b.resonance) && sameBits (a.value, b.value);
}

// The loop state each cascade carries to the next sample, bit for bit, and the
// anchors its preparation keeps.
inline bool cascadeStatesAgree (const VaCore& a, const VaCore& b)
{
    for (int j = 0; j < 4; ++j)
        if (! sameBits (a.ladder4012L[j], b.ladder4012L[j]) || ! sameBits (a.ladder4035L[j], b.ladder4035L[j])
            || ! sameBits (a.nortonStages[j], b.nortonStages[j]))
            return false;
    for (int i = 0; i < 6; ++i)
        if (! sameBits (a.cascadeStart.last[i], b.cascadeStart.last[i])
            || ! sameBits (a.cascadeStart.change[i], b.cascadeStart.change[i]))
            return false;
    const CascadeStageAnchors& sa = a.cascadeCarry.stages;
    const CascadeStageAnchors& sb = b.cascadeCarry.stages;
    for (int j = 0; j < 4; ++j)
        if (! sameBits (sa.angle[j], sb.angle[j]) || ! sameBits (sa.tan[j], sb.tan[j]))
            return false;
    if (! sameAnchor (a.cascadeCarry.drift, b.cascadeCarry.drift) || ! sameAnchor (a.ceilingAnchor, b.ceilingAnchor)
        || a.cascadeCarry.feedbackVariant != b.cascadeCarry.feedbackVariant
        || ! sameResonance (a.cascadeCarry.feedback, b.cascadeCarry.feedback))
        return false;
    const CascadeTanhCache& p = a.cascadeTanh;
    const CascadeTanhCache& q = b.cascadeTanh;
    // Stages are compared at all four indices, but drives only at indices 0 to 2.
    for (int j = 0; j < 4; ++j)
        if (! sameMemo (p.stages[j], q.stages[j]) || (j < 3 && ! sameMemo (p.drives[j], q.drives[j])))
            return false;
    return sameMemo (p.input, q.input) && sameMemo (p.firstDrive, q.firstDrive) && sameMemo (p.output, q.output)
           && sameBits (a.ladder4012LOutputPole, b.ladder4012LOutputPole)
           && sameBits (a.nortonFeedbackPole, b.nortonFeedbackPole)
           && sameBits (a.nortonOutputDcBlock, b.nortonOutputDcBlock)
           && sameBits (a.ladder4035LOutputHighPass, b.ladder4035LOutputHighPass);
}

struct PairAgainstAlone
{
    using StatesAgree = std::function<bool (const VaCore&, const VaCore&)>;

    // Index is the lane. The constructor gives pair[k] and alone[k] the same variant and
    // tolerance, so any difference can only come from running them jointly.
    VaCore pair[2], alone[2];
    int mismatches[2] {};      // samples whose output differs
    int stateMismatches[2] {}; // samples after which the carried state differs
    StatesAgree statesAgree;

    // Other topologies pass their own predicate; the default checks the cascade state only.
    PairAgainstAlone (EngineVariant left, EngineVariant right, double leftTolerance, double rightTolerance,
                      StatesAgree agree = cascadeStatesAgree)
        : statesAgree (std::move (agree))
    {
        pair[0].variant = alone[0].variant = left;
        pair[1].variant = alone[1].variant = right;
        pair[0].stageTolerance = alone[0].stageTolerance = leftTolerance;
        pair[1].stageTolerance = alone[1].stageTolerance = rightTolerance;
    }

    LanePair step (LanePair input, LanePair cutoffHz, double resonance, double rate, double drift)
    {
        // The joint call runs first, then each alone record runs in the loop, so the states are
        // compared once both sides have taken the same sample.
        const LanePair y = VaCore::processPair (pair[0], pair[1], input, cutoffHz, resonance, rate, drift);
        for (int lane = 0; lane < 2; ++lane)
        {
            // The alone record advances inside this condition, so it steps on every sample
            // whatever the comparison gives. The counters are never reset and add up over the
            // whole run.
            if (! sameBits (y[lane], alone[lane].process (input[lane], cutoffHz[lane], resonance, rate, drift)))
                ++mismatches[lane];
            if (! statesAgree (pair[lane], alone[lane]))
                ++stateMismatches[lane];
        }
        return y;
    }
};

// A saw with noise-like wobble, its cutoff swept: the joint solve takes a
// different number of passes from sample to sample.
struct Drive
{
    double level, cutoffScale, offset;

    double input (int i) const
    {
        // At level 0 the offset is returned untouched, so a -0.0 offset reaches the core as -0.0.
        if (level == 0.0)
            return offset;
        // The saw rises from -1 towards 1 and wraps about every 270 samples (1 / 0.0037), with a
        // 0.05 sine wobble added on top.
        const double saw = 2.0 * std::fmod (i * 0.0037, 1.0) - 1.0;
        return level * (saw + 0.05 * std::sin (i * 1.7)) + offset;
    }

    // The cutoff sweeps from 300 to 5300 Hz times cutoffScale; for example, i = 0 gives 2800 ×
    // cutoffScale.
    double cutoff (int i) const { return cutoffScale * (300.0 + 2500.0 * (1.0 + std::sin (i * 0.0011))); }
};

inline void expectLanesAsAlone (const PairAgainstAlone& run, const std::string& where)
{
    for (int lane = 0; lane < 2; ++lane)
    {
        EXPECT_EQ (run.mismatches[lane], 0) << where << ", lane " << lane;
        EXPECT_EQ (run.stateMismatches[lane], 0) << where << ", lane " << lane;
    }
}

// One lane's record spoilt at one sample: `poison` writes into both its
// copies there and the lane takes the given input and cutoff at that sample,
// while both lanes play a loud saw. `beforeEach` writes per-sample settings.
struct PoisonedLane
{
    int lane;
    std::function<void (VaCore&)> poison;
    double input, cutoffHz;
};

struct PoisonOutcome
{
    double atPoison;     // the lane's output at the spoilt sample
    bool recovered;      // sounding again a hundred samples on
};

inline PoisonOutcome runWithPoisonedLane (PairAgainstAlone& run, const PoisonedLane& spoilt, double level = 2.0,
                                          const std::function<void (PairAgainstAlone&, LanePair)>& beforeEach = {})
{
    constexpr int kPoisoned = 700;
    const Drive drive { level, 1.0, 0.0 };
    PoisonOutcome outcome { 0.0, false };
    for (int i = 0; i < 2000; ++i)
    {
        // The right lane reads the drive 50 samples later at 0.7 of the level, and its cutoff 900
        // samples later, so the two lanes never match.
        LanePair input { drive.input (i), 0.7 * drive.input (i + 50) };
        LanePair cutoff { drive.cutoff (i), drive.cutoff (i + 900) };
        // beforeEach runs before the poison, so anything the poison writes, such as a high-pass
        // cutoff, wins at the spoilt sample.
        if (beforeEach)
            beforeEach (run, cutoff);
        if (i == kPoisoned)
        {
            // Both copies get the same damage, so the lanes must still agree bit for bit through
            // the spoilt sample and afterwards.
            spoilt.poison (run.pair[spoilt.lane]);
            spoilt.poison (run.alone[spoilt.lane]);
            input.set (spoilt.lane, spoilt.input);
            cutoff.set (spoilt.lane, spoilt.cutoffHz);
        }
        const LanePair y = run.step (input, cutoff, 0.9, 96000.0, 0.3);
        if (i == kPoisoned)
            outcome.atPoison = y[spoilt.lane];
        // Recovery needs at least one nonzero, finite output from sample 801 onwards.
        if (i > kPoisoned + 100 && y[spoilt.lane] != 0.0 && std::isfinite (y[spoilt.lane]))
            outcome.recovered = true;
    }
    return outcome;
}
} // namespace qel::test
