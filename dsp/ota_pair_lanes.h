#pragma once

// The closed-form pair and the soft output clamp for two channel records at
// once: each lane does the IEEE operations of the scalar forms in
// device_primitives.h in the same order, so a lane's result is the scalar
// one bit for bit. A lane the closed form does not cover is handed back to
// the caller, which takes the scalar long way on that lane alone.

#include "device_primitives.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "lane_pair.h"

namespace qel
{
// Where a lane is still iterating it takes the update; a scalar loop leaves
// as soon as it stops, so while it runs it always takes it.
inline double whereActive (bool, double updated, double) noexcept { return updated; }
[[gnu::always_inline]] inline LanePair whereActive (LaneMask active, LanePair updated, LanePair held) noexcept
{
    // Both lanes mostly run together: a blend only when one has stopped,
    // so the common case adds no latency to the Newton chain.
    return allLanes (active) ? updated : select (active, updated, held);
}

// select (m, ifTrue, ifFalse) where m is rarely set in any lane.
inline double selectRarely (bool m, double ifTrue, double ifFalse) noexcept { return m ? ifTrue : ifFalse; }
[[gnu::always_inline]] inline LanePair selectRarely (LaneMask m, LanePair ifTrue, LanePair ifFalse) noexcept
{
    return anyLane (m) ? select (m, ifTrue, ifFalse) : ifFalse;
}

// clamp (v, -limit, limit) for a v that rarely reaches the limit.
inline double clampRarely (double v, double limit) noexcept { return v > limit ? limit : (v < -limit ? -limit : v); }
[[gnu::always_inline]] inline LanePair clampRarely (LanePair v, double limit) noexcept
{
    return anyLane (laneAbs (v) > limit) ? laneClamp (v, -limit, limit) : v;
}

// Every lane true.
template <typename T>
MaskOf<T> allTrue() noexcept
{
    if constexpr (std::is_same_v<T, double>)
        return true;
    else
        return LaneMask { LaneBits { -1, -1 } };
}

// OtaPairConstants of two records, field by field.
struct OtaPairLanes
{
    LanePair supplyVoltage, tailResistance, commonModeVoltage;
    LanePair thermalVoltage, halfThermalVoltage, halfInverseThermalVoltage;
    LanePair alpha1, alpha2, alphaSkew, transconductanceScale;
    LanePair nominalCurrent, driveConductance, lnCoshCurrent, driveRelative, lnCoshRelative;
    const OtaPairConstants* lane[2]; // for the scalar long way
};

inline OtaPairLanes loadOtaPairLanes (const OtaPairConstants& a, const OtaPairConstants& b) noexcept
{
    return { { a.supplyVoltage, b.supplyVoltage },
             { a.tailResistance, b.tailResistance },
             { a.commonModeVoltage, b.commonModeVoltage },
             { a.thermalVoltage, b.thermalVoltage },
             { a.halfThermalVoltage, b.halfThermalVoltage },
             { a.halfInverseThermalVoltage, b.halfInverseThermalVoltage },
             { a.alpha1, b.alpha1 },
             { a.alpha2, b.alpha2 },
             { a.alphaSkew, b.alphaSkew },
             { a.transconductanceScale, b.transconductanceScale },
             { a.nominalCurrent, b.nominalCurrent },
             { a.driveConductance, b.driveConductance },
             { a.lnCoshCurrent, b.lnCoshCurrent },
             { a.driveRelative, b.driveRelative },
             { a.lnCoshRelative, b.lnCoshRelative },
             { &a, &b } };
}

// The scalar constants of one lane (a scalar pair is its own).
inline const OtaPairConstants& pairOfLane (const OtaPairConstants& k, int) noexcept { return k; }
inline const OtaPairConstants& pairOfLane (const OtaPairLanes& k, int lane) noexcept { return *k.lane[lane]; }

struct OtaPairInputLanes
{
    LanePair x, drive;
};

template <typename T>
using OtaPairInputOf = std::conditional_t<std::is_same_v<T, double>, OtaPairInput, OtaPairInputLanes>;

[[gnu::always_inline]] inline OtaPairInputLanes otaPairInput (LanePair vB1, LanePair vB2,
                                                              const OtaPairLanes& k) noexcept
{
    return { k.alphaSkew + (vB2 - vB1) * k.halfInverseThermalVoltage, k.commonModeVoltage - 0.5 * (vB1 + vB2) };
}

// The pair's currents the engines read (otaPairFromShares), and where the
// closed form holds.
struct OtaPairCurrentsLanes
{
    LaneMask valid;
    LanePair collector1, collector2, base1, base2, transconductance;
};

[[gnu::always_inline]] inline OtaPairCurrentsLanes otaPairFromShares (LanePair share1, LanePair lnCosh, LanePair drive,
                                               const OtaPairLanes& k) noexcept
{
    const LanePair dI = lnCosh * k.lnCoshCurrent + drive * k.driveConductance;
    const LanePair rel = lnCosh * k.lnCoshRelative + drive * k.driveRelative;
    const LaneMask valid = ! (laneAbs (rel) > 0.3);
    const LanePair i1 = laneMax (k.nominalCurrent + dI, 1e-12);
    const LanePair correction = (k.halfThermalVoltage * rel) * (rel * i1)
                                / ((k.thermalVoltage + k.tailResistance * i1) * (1.0 + rel * (2.0 / 3.0)));
    const LanePair total = laneMax (correction + i1, 1e-12);
    const LanePair side1 = total * share1;
    const LanePair share2 = 1.0 - share1;
    const LanePair side2 = total * share2;
    const LanePair collector1 = total * (share1 * k.alpha1);
    const LanePair collector2 = total * (share2 * k.alpha2);
    return { valid, collector1, collector2, side1 - collector1, side2 - collector2,
             k.transconductanceScale * side1 * share2 };
}

// softClampWithSlope per lane.
struct ClampedValueLanes
{
    LanePair value, slope;
};

inline ClampedValue softClampWithSlopeOf (double x, const SoftClampShape& s) noexcept
{
    return softClampWithSlope (x, s);
}

[[gnu::always_inline]] inline ClampedValueLanes softClampWithSlopeOf (LanePair x, const SoftClampShape& s) noexcept
{
    if (s.hard)
        return { select (x > s.hi, s.hi, select (x < s.lo, s.lo, x)),
                 select ((LanePair (s.lo) < x) & (x < s.hi), 1.0, 0.0) };
    const LanePair g = (x - s.mid) * s.inverseHalf;
    const LanePair a = laneAbs (g);
    const LaneMask inside = a <= s.inner;
    if (allLanes (inside))
        return { x, 1.0 };
    const LanePair t = fastTanh ((a - s.inner) * s.inverseKneeFraction);
    const LanePair bent = s.half * (s.inner + s.kneeFraction * t);
    const LanePair value = select (g >= 0.0, s.mid + bent, s.mid - bent);
    return { select (inside, x, value), select (inside, 1.0, 1.0 - t * t) };
}
} // namespace qel
