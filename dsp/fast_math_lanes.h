#pragma once

// The per-sample maths of fast_math.h and near_tanh.h on two lanes at once,
// each lane bit-identical to the scalar function on that lane's argument.
// The common path runs in both lanes with vector arithmetic (a table lookup
// is two scalar loads); a lane that needs an edge path (NaN, infinity, a
// saturated or out-of-range argument) is recomputed by the scalar function.
// No float-to-integer conversion runs on a lane's value: integers come from
// the bits, so an edge lane's garbage cannot trap or upset a sanitizer.

#include "fast_math.h"
#include "lane_pair.h"
#include "near_tanh.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace qel
{
namespace fastmath::lanes
{
using Bits = std::uint64_t __attribute__ ((vector_size (16)));

inline Bits bitsOf (LanePair x) noexcept { return reinterpret_cast<Bits> (x.v); }
inline LanePair fromBits (Bits b) noexcept { return reinterpret_cast<LaneVector> (b); }

// The lanes of m recomputed by the scalar f.
template <class Scalar>
inline LanePair patched (LaneMask m, LanePair result, LanePair x, Scalar f) noexcept
{
    if (m[0])
        result.set (0, f (x[0]));
    if (m[1])
        result.set (1, f (x[1]));
    return result;
}

// The integer a rounding-shifted double holds, read from its bits.
inline Bits shiftedInteger (LanePair shifted) noexcept
{
    return bitsOf (shifted) - bitsOf (LanePair (kRoundingShift));
}

[[gnu::always_inline]] inline LanePair exp (LanePair x) noexcept
{
    const LaneMask edge = ! (laneAbs (x) < LanePair (708.0));
    const LanePair xs = select (edge, LanePair (0.0), x);

    const LanePair shifted = xs * kInvLn2Over128 + kRoundingShift;
    const LanePair nd = shifted - kRoundingShift;
    const Bits n = shiftedInteger (shifted);
    const LanePair r = (xs - nd * kLn2HiOver128) - nd * kLn2LoOver128;
    const LanePair q = expm1Short (r);
    const Bits table = { std::bit_cast<std::uint64_t> (kExp2Table[n[0] & 127]),
                         std::bit_cast<std::uint64_t> (kExp2Table[n[1] & 127]) };
    // (n >> 7) << 52 without an arithmetic vector shift: the same bits.
    const Bits exponent = (n << 45) & (0xfffULL << 52);
    const LanePair s = fromBits (table + exponent);
    const LanePair result = s + s * q;

    if (anyLane (edge)) [[unlikely]]
        return patched (edge, result, x, [] (double v) { return fastmath::exp (v); });
    return result;
}

// expm1 for |y| < 2^51 ln 2 with 2^k normal.
[[gnu::always_inline]] inline LanePair expm1 (LanePair y) noexcept
{
    const LanePair shifted = y * kInvLn2 + kRoundingShift;
    const LanePair kd = shifted - kRoundingShift;
    const LanePair r = (y - kd * kLn2Hi) - kd * kLn2Lo;
    const LanePair scale = fromBits ((shiftedInteger (shifted) + 1023) << 52);
    return scale * (r + expm1Tail (r)) + (scale - 1.0);
}

[[gnu::always_inline]] inline LanePair tanh (LanePair x) noexcept
{
    const LanePair a = laneAbs (x);
    const LaneMask edge = ! (a <= LanePair (kTanhSaturation));
    const LanePair as = select (edge, LanePair (0.0), a);
    const LaneMask small = as < LanePair (kQuarterLn2);

    LanePair magnitude;
    if (allLanes (small))
        magnitude = tanhOfSmall (as);
    else if (! anyLane (small))
        magnitude = tanhFromExpm1 (expm1 (-2.0 * as));
    else
        magnitude = select (small, tanhOfSmall (as), tanhFromExpm1 (expm1 (-2.0 * as)));
    const LanePair result = laneCopySign (magnitude, x);

    if (anyLane (edge)) [[unlikely]]
        return patched (edge, result, x, [] (double v) { return fastmath::tanh (v); });
    return result;
}

[[gnu::always_inline]] inline LanePair tanhNear (LanePair x, LanePair x0, LanePair t0) noexcept
{
    const LanePair d = x - x0;
    const LaneMask near = laneAbs (d) <= LanePair (kNearReach);
    if (! anyLane (near))
        return tanh (x);
    const LanePair result = tanhOfSum (t0, tanhSeries (d, d * d));
    if (allLanes (near))
        return result;
    return select (near, result, tanh (x));
}

[[gnu::always_inline]] inline LanePair log (LanePair x) noexcept
{
    // The scalar test (bits - 2^52 >= 0x7fe << 52, unsigned) on doubles: a
    // positive normal number, not NaN.
    const LaneMask normal = (x >= LanePair (std::numeric_limits<double>::min()))
                            & (x <= LanePair (std::numeric_limits<double>::max()));
    const Bits bits = bitsOf (select (normal, x, LanePair (1.0)));

    const Bits fromOffset = bits - kLogOffset;
    const Bits index = (fromOffset >> 45) & 127;
    const auto& row0 = kLogTable[index[0]];
    const auto& row1 = kLogTable[index[1]];
    const LanePair z = fromBits (bits - (fromOffset & (0xfffULL << 52)));
    const LanePair r = (z - LanePair (row0.c, row1.c)) * LanePair (row0.invC, row1.invC);
    // The signed top 12 bits of fromOffset, exactly, as a double: biased
    // into the mantissa of 2^52 and the bias taken off again.
    const Bits biased = ((fromOffset >> 52) ^ 0x800) | std::bit_cast<std::uint64_t> (0x1p52);
    const LanePair kd = fromBits (biased) - (0x1p52 + 2048.0);
    const LanePair result = logFromParts (kd, r, LanePair (row0.logCHigh, row1.logCHigh),
                                          LanePair (row0.logCLow, row1.logCLow));

    if (! allLanes (normal)) [[unlikely]]
        return patched (! normal, result, x, [] (double v) { return fastmath::log (v); });
    return result;
}
} // namespace fastmath::lanes

#if QEL_REFERENCE_MATH
inline LanePair fastExp (LanePair x) noexcept { return { fastExp (x[0]), fastExp (x[1]) }; }
inline LanePair fastTanh (LanePair x) noexcept { return { fastTanh (x[0]), fastTanh (x[1]) }; }
inline LanePair fastLog (LanePair x) noexcept { return { fastLog (x[0]), fastLog (x[1]) }; }
inline LanePair fastTanhNear (LanePair x, LanePair, LanePair) noexcept { return fastTanh (x); }
#else
[[gnu::always_inline]] inline LanePair fastExp (LanePair x) noexcept { return fastmath::lanes::exp (x); }
[[gnu::always_inline]] inline LanePair fastTanh (LanePair x) noexcept { return fastmath::lanes::tanh (x); }
[[gnu::always_inline]] inline LanePair fastLog (LanePair x) noexcept { return fastmath::lanes::log (x); }
[[gnu::always_inline]] inline LanePair fastTanhNear (LanePair x, LanePair x0, LanePair tanhX0) noexcept
{
    return fastmath::lanes::tanhNear (x, x0, tanhX0);
}
#endif

// TanhMemo's route from a memo's parts (known, x0, tanh x0), the memo left as
// it is: one memo, or two in lanes.
inline double tanhByMemo (bool known, double x0, double t0, double x) noexcept
{
    return known ? fastTanhNear (x, x0, t0) : fastTanh (x);
}

[[gnu::always_inline]] inline LanePair tanhByMemo (LaneMask known, LanePair x0, LanePair t0, LanePair x) noexcept
{
    if (allLanes (known))
        return fastTanhNear (x, x0, t0);
    if (! anyLane (known))
        return fastTanh (x);
    return select (known, fastTanhNear (x, x0, t0), fastTanh (x));
}

// Two records' tanh memos advanced together; the memos stay in the records.
struct TanhMemoPair
{
    TanhMemo& lane0;
    TanhMemo& lane1;

    LanePair x() const noexcept { return { lane0.x, lane1.x }; }
    LanePair t() const noexcept { return { lane0.t, lane1.t }; }
    LaneMask known() const noexcept { return laneMask (lane0.known, lane1.known); }

    void store (LanePair newX, LanePair newT) noexcept
    {
        lane0 = { newX[0], newT[0], true };
        lane1 = { newX[1], newT[1], true };
    }

    // TanhMemo's route in both lanes, the memos left as they are.
    LanePair route (LanePair newX) const noexcept { return tanhByMemo (known(), x(), t(), newX); }

    LanePair operator() (LanePair newX) noexcept
    {
        const LanePair result = route (newX);
        store (newX, result);
        return result;
    }
};

inline LanePair nearTanh (TanhMemoPair memo, LanePair x) noexcept
{
#if QEL_REFERENCE_MATH
    return memo (x);
#else
    const LanePair d = x - memo.x();
    const LaneMask near = memo.known() & (laneAbs (d) <= LanePair (kNearTanhReach));
    if (! anyLane (near))
        return memo (x);
    LanePair result = nearTanhStep (memo.t(), d);
    if (! allLanes (near))
        result = select (near, result, memo.route (x));
    memo.store (x, result);
    return result;
#endif
}
} // namespace qel
