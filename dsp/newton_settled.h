#pragma once

// Stop rule of the VA stage solves: a step below 1e-11 ends the solve. In
// these solves f' >= 1 and |f''| <= 2 x curvature, so Newton converges
// quadratically: after a step d the remaining error is below
// curvature x d^2. Once that is below 1e-17 the step the 1e-11 rule would
// still take is below rounding, and the solve can end one step earlier.

#include "lane_pair.h"

#include <cmath>

namespace qel
{
inline bool newtonSettled (double step, double curvature) noexcept
{
    return std::abs (step) < 1e-11 || curvature * step * step < 1e-17;
}

inline LaneMask newtonSettled (LanePair step, LanePair curvature) noexcept
{
    return (laneAbs (step) < 1e-11) | (curvature * step * step < 1e-17);
}
} // namespace qel
