// The division-free tanh near a memo's point against the standard library.

#include "near_tanh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel
{
namespace
{
// Within reach the polynomial stands in for the full evaluation: it must be
// as exact, across the curve's straight part, its bend and its saturation.
TEST (NearTanh, MatchesTanhWithinReach)
{
    for (const double x0 : { -6.0, -1.5, -0.66, -0.1, 0.0, 0.02, 0.4, 0.66, 1.1, 3.0 })
        for (const double d : { -1e-3, -6e-4, -1e-5, 0.0, 3e-9, 2e-4, 7e-4, 1e-3 })
        {
            TanhMemo memo;
            memo (x0);
            const double x = x0 + d;
            EXPECT_NEAR (nearTanh (memo, x), std::tanh (x), 4e-16) << "x0 " << x0 << " d " << d;
            EXPECT_EQ (memo.x, x);
        }
}

// Beyond reach, or with nothing memorised yet, the memo's own route serves.
TEST (NearTanh, FarArgumentsTakeTheMemosRoute)
{
    TanhMemo fresh, viaMemo;
    EXPECT_EQ (nearTanh (fresh, 0.37), viaMemo (0.37));
    for (const double x : { 0.3715, 0.5, -2.0 })
        EXPECT_EQ (nearTanh (fresh, x), viaMemo (x)) << x;
}
} // namespace
} // namespace qel
