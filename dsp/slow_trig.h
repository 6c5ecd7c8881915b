#pragma once

// tan and sin of arguments that move a little from one sample to the next (a
// gliding cutoff, the drift time). Each keeps an anchor argument with its
// library value and derives nearby values from it by the addition theorem: a
// short series and a few multiplications instead of a library call. The
// anchor moves only when the argument leaves its neighbourhood, so the error
// stays that of one derivation however long the argument glides: a few ulp
// of the larger of the result and the anchor's value.

#include "fast_math.h"

#include <cmath>

namespace qel
{
struct SlowTanPair;
struct SlowSinCosPair;

class SlowTan
{
public:
    double operator() (double x) noexcept
    {
        if (known && x == anchor)
            return tanAnchor;
#if ! QEL_REFERENCE_MATH
        const double d = x - anchor;
        const double td = fastmath::tanhSeries (d, -(d * d));
        if (known && std::abs (d) <= kReach && tanAnchor * td < 0.5)
            return fastmath::tanOfSum (tanAnchor, td);
#endif
        return reanchor (x);
    }

    void forget() noexcept { known = false; }

    // Where the anchor stands, for checks that two records keep the same.
    struct Anchor
    {
        double x, value;
        bool known;
    };
    Anchor anchorPoint() const noexcept { return { anchor, tanAnchor, known }; }

private:
    friend SlowTanPair; // slow_trig_lanes.h: two records' anchors in lanes

    static constexpr double kReach = fastmath::kNearReach;

    double reanchor (double x) noexcept
    {
        anchor = x;
        tanAnchor = std::tan (x);
        known = true;
        return tanAnchor;
    }

    double anchor = 0.0;
    double tanAnchor = 0.0;
    bool known = false;
};

// sin and cos at anchor + d from their values at the anchor, |d| <= 1/32:
// sin d through d^9 and cos d - 1 through d^8, truncated below 1e-19.
template <class T>
inline void sinCosAdvanced (T sinAnchor, T cosAnchor, T d, T& sinOut, T& cosOut) noexcept
{
    const T d2 = d * d;
    const T sinD = d + d * d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0 + d2 * (-1.0 / 5040.0 + d2 * (1.0 / 362880.0))));
    const T cosDMinus1 = d2 * (-0.5 + d2 * (1.0 / 24.0 + d2 * (-1.0 / 720.0 + d2 * (1.0 / 40320.0))));
    sinOut = sinAnchor + (sinAnchor * cosDMinus1 + cosAnchor * sinD);
    cosOut = cosAnchor + (cosAnchor * cosDMinus1 - sinAnchor * sinD);
}

// sin and cos together: the addition theorem needs both at the anchor.
class SlowSinCos
{
public:
    struct Value
    {
        double sin, cos;
    };

    Value operator() (double x) noexcept
    {
#if ! QEL_REFERENCE_MATH
        const double d = x - anchor;
        if (known && std::abs (d) <= kReach)
        {
            Value v;
            sinCosAdvanced (value.sin, value.cos, d, v.sin, v.cos);
            return v;
        }
#endif
        return reanchor (x);
    }

    void forget() noexcept { known = false; }

    struct Anchor
    {
        double x;
        Value value;
        bool known;
    };
    Anchor anchorPoint() const noexcept { return { anchor, value, known }; }

private:
    friend SlowSinCosPair;

    static constexpr double kReach = fastmath::kNearReach;

    Value reanchor (double x) noexcept
    {
        anchor = x;
        value = { std::sin (x), std::cos (x) };
        known = true;
        return value;
    }

    double anchor = 0.0;
    Value value { 0.0, 1.0 };
    bool known = false;
};
} // namespace qel
