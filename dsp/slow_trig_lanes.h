#pragma once

// Two records' anchored tan or sin/cos advanced together: the anchors stay
// in the records; the pair reads both, derives both values in lanes, and
// re-anchors (with the library call) only the lane that leaves its reach,
// so each lane, and each record's anchor, is what the scalar call gives.

#include "lane_pair.h"
#include "slow_trig.h"

namespace qel
{
struct SlowTanPair
{
    SlowTan& lane0;
    SlowTan& lane1;

    LanePair operator() (LanePair x) noexcept
    {
        const LanePair tanAnchor { lane0.tanAnchor, lane1.tanAnchor };
        const LanePair anchor { lane0.anchor, lane1.anchor };
        const LaneMask known = laneMask (lane0.known, lane1.known);
        const LaneMask same = known & (x == anchor);
        if (allLanes (same))
            return tanAnchor;
#if QEL_REFERENCE_MATH
        const LaneMask kept = same;
        LanePair result = tanAnchor;
#else
        const LanePair d = x - anchor;
        const LanePair td = fastmath::tanhSeries (d, -(d * d));
        const LaneMask near = known & (laneAbs (d) <= LanePair (SlowTan::kReach)) & (tanAnchor * td < LanePair (0.5));
        const LaneMask kept = same | near;
        LanePair result = select (same, tanAnchor, fastmath::tanOfSum (tanAnchor, td));
#endif
        if (! kept[0]) [[unlikely]]
            result.set (0, lane0.reanchor (x[0]));
        if (! kept[1]) [[unlikely]]
            result.set (1, lane1.reanchor (x[1]));
        return result;
    }
};

struct SinCosLanes
{
    LanePair sin, cos;
};

struct SlowSinCosPair
{
    SlowSinCos& lane0;
    SlowSinCos& lane1;

    SinCosLanes operator() (LanePair x) noexcept
    {
        SinCosLanes result;
#if QEL_REFERENCE_MATH
        const LaneMask near = laneMask (false, false);
#else
        const LanePair d = x - LanePair (lane0.anchor, lane1.anchor);
        const LaneMask near = laneMask (lane0.known, lane1.known) & (laneAbs (d) <= LanePair (SlowSinCos::kReach));
        sinCosAdvanced (LanePair (lane0.value.sin, lane1.value.sin), LanePair (lane0.value.cos, lane1.value.cos), d,
                        result.sin, result.cos);
#endif
        SlowSinCos* const records[2] = { &lane0, &lane1 };
        for (int i = 0; i < 2; ++i)
            if (! near[i]) [[unlikely]]
            {
                const auto v = records[i]->reanchor (x[i]);
                result.sin.set (i, v.sin);
                result.cos.set (i, v.cos);
            }
        return result;
    }
};
} // namespace qel
