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
            return (tanAnchor + td) / (1.0 - tanAnchor * td);
#endif
        anchor = x;
        tanAnchor = std::tan (x);
        known = true;
        return tanAnchor;
    }

    void forget() noexcept { known = false; }

private:
    static constexpr double kReach = 0.03125; // where the series is exact to rounding
    double anchor = 0.0;
    double tanAnchor = 0.0;
    bool known = false;
};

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
            // sin d through d^9 and cos d - 1 through d^8: truncated below 1e-19.
            const double d2 = d * d;
            const double sinD = d + d * d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0 + d2 * (-1.0 / 5040.0 + d2 * (1.0 / 362880.0))));
            const double cosDMinus1 = d2 * (-0.5 + d2 * (1.0 / 24.0 + d2 * (-1.0 / 720.0 + d2 * (1.0 / 40320.0))));
            return { value.sin + (value.sin * cosDMinus1 + value.cos * sinD),
                     value.cos + (value.cos * cosDMinus1 - value.sin * sinD) };
        }
#endif
        anchor = x;
        value = { std::sin (x), std::cos (x) };
        known = true;
        return value;
    }

    void forget() noexcept { known = false; }

private:
    static constexpr double kReach = 0.03125;
    double anchor = 0.0;
    Value value { 0.0, 1.0 };
    bool known = false;
};
} // namespace qel
