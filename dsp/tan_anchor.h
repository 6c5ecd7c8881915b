#pragma once

// tan of an angle that moves little from one sample to the next (a cutoff):
// one exact tangent kept as an anchor, the angles near it from the addition
// theorem. Every result comes from an exact anchor, so rounding never builds
// up; the anchor moves only when an angle strays beyond the series' reach.

#include "fast_math.h"

#include <cmath>

namespace qel
{
struct TanAnchor
{
    double angle = 0.0;
    double tan = 0.0; // tan 0: a cleared anchor is a valid one

    double operator() (double x) noexcept
    {
        const double d = x - angle;
        // Inside fastTanNear's own limits, so it never falls back to std::tan.
        if (std::abs (d) <= 0.03125 && std::abs (tan * d) < 0.25)
            return d == 0.0 ? tan : fastTanNear (x, angle, tan);
        angle = x;
        tan = std::tan (x);
        return tan;
    }
};
} // namespace qel
