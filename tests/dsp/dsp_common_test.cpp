#include "dsp_common.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel
{
// Engines rely on a NaN surviving the clamp so their non-finite check sees it.
TEST (DspCommon, ClampTestsUpperBoundFirstAndLetsNanThrough)
{
    EXPECT_EQ (clamp (3.0, 0.0, 1.0), 1.0);
    EXPECT_EQ (clamp (-3.0, 0.0, 1.0), 0.0);
    EXPECT_EQ (clamp (0.25, 0.0, 1.0), 0.25);
    EXPECT_EQ (clamp (0.5, 1.0, 0.0), 0.0); // inverted bounds: upper wins
    EXPECT_TRUE (std::isnan (clamp (NAN, 0.0, 1.0)));
}
} // namespace qel
