#include "tan_anchor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
// A cutoff's angle creeping, holding, jumping and creeping back, up to the
// 0.45 rate ceiling where the tangent is steep: every value within a few
// rounding steps of the library's tangent, wherever the anchor sits.
TEST (TanAnchor, FollowsTheTangentAsTheAngleMoves)
{
    TanAnchor anchor;
    const double top = 0.45 * 3.141592653589793;
    double angle = 1e-4, step = 1.0007, worst = 0.0;
    for (int i = 0; i < 40000; ++i)
    {
        if (i % 4000 == 3999)
            angle *= 0.2; // a jump far beyond the series' reach
        else if (i % 7 != 0) // held every seventh sample
            angle = std::min (angle * step, top);
        if (angle >= top)
            step = 1.0 / step;
        const double exact = std::tan (angle);
        worst = std::max (worst, std::abs (anchor (angle) - exact) / exact);
    }
    EXPECT_LT (worst, 1e-15);
    EXPECT_EQ (TanAnchor {} (0.0), 0.0);
}
} // namespace
} // namespace qel
