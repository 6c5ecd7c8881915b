#pragma once

// The bisection every component-set calibration uses.

#include <cmath>

namespace qel
{
// Finds x in [lo, hi] with f(x) = target. f(lo) is evaluated first; each pass
// evaluates the midpoint, which is the result once |f(m) - target| < tolerance.
// A strict sign change against the lower end moves the upper bound, anything
// else (including no sign change at all) moves the lower bound. After
// maxMidpoints passes the result is the midpoint of the last bracket.
template <typename F>
double calibrationBisection (F&& f, double lo, double hi, double target,
                             int maxMidpoints = 52, double tolerance = 1e-12)
{
    double fLo = f (lo) - target;
    for (int pass = 0; pass < maxMidpoints; ++pass)
    {
        const double m = 0.5 * (lo + hi);
        const double fm = f (m) - target;
        if (std::abs (fm) < tolerance)
            return m;
        if ((fm > 0.0 && fLo < 0.0) || (fm < 0.0 && fLo > 0.0))
            hi = m;
        else
        {
            lo = m;
            fLo = fm;
        }
    }
    return 0.5 * (lo + hi);
}
} // namespace qel
