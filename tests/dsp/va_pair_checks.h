#pragma once

// Two VA records run by VaCore::processPair next to copies run alone: each
// lane must give, to the bit, what its record gives processed alone.

#include "va_core.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

namespace qel::test
{
inline bool sameBits (double a, double b) { return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b); }

inline bool sameMemo (const TanhMemo& m, const TanhMemo& n)
{
    return m.known == n.known && sameBits (m.x, n.x) && sameBits (m.t, n.t);
}

// The loop state each cascade carries to the next sample, bit for bit.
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
    const CascadeTanhCache& p = a.cascadeTanh;
    const CascadeTanhCache& q = b.cascadeTanh;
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

    VaCore pair[2], alone[2];
    int mismatches[2] {};      // samples whose output differs
    int stateMismatches[2] {}; // samples after which the carried state differs
    StatesAgree statesAgree;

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
        const LanePair y = VaCore::processPair (pair[0], pair[1], input, cutoffHz, resonance, rate, drift);
        for (int lane = 0; lane < 2; ++lane)
        {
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
        if (level == 0.0)
            return offset;
        const double saw = 2.0 * std::fmod (i * 0.0037, 1.0) - 1.0;
        return level * (saw + 0.05 * std::sin (i * 1.7)) + offset;
    }

    double cutoff (int i) const { return cutoffScale * (300.0 + 2500.0 * (1.0 + std::sin (i * 0.0011))); }
};
} // namespace qel::test
