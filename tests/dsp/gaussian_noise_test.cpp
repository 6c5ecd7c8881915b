#include "gaussian_noise.h"

#include "fast_math_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qel
{
namespace
{
TEST (GaussianNoise, CosineAgreesWithTheLibraryOverTheWholePeriod)
{
    for (int i = 0; i <= 100000; ++i)
    {
        const double u = i / 100000.0;
        ASSERT_NEAR (cosTwoPi (u), std::cos (2.0 * std::numbers::pi * u), 1e-15) << "u " << u;
    }
    EXPECT_EQ (cosTwoPi (0.25), 0.0);
    EXPECT_EQ (cosTwoPi (0.5), -1.0);
}

// The draw's log over every range a draw can take (down to the floor 1e-12,
// up to the last double below 1, both sides of the reduction's edge at
// sqrt 1/2 and of each power of two), within two ulp of the library's.
TEST (GaussianNoise, LogOfDrawAgreesWithTheLibrary)
{
    const auto expectWithinTwoUlp = [] (double u) {
        const double expected = std::log (u);
        const double ulp = std::abs (std::nextafter (expected, 0.0) - expected);
        ASSERT_LE (std::abs (logOfDraw (u) - expected), 2.0 * ulp) << "u " << u;
    };
    for (int decade = 0; decade < 12; ++decade)
        for (int i = 1; i <= 20000; ++i)
            expectWithinTwoUlp (std::pow (10.0, -decade) * (i / 20000.0) + 1e-12);
    for (const double edge : { std::sqrt (0.5), 0.5, 0.25, 1.0 / 1024.0, 1.0 - 0x1p-53 })
        for (int k = -40; k <= 40; ++k)
            expectWithinTwoUlp (std::min (edge * (1.0 + k * 0x1p-52), 1.0 - 0x1p-53));
    EXPECT_EQ (logOfDraw (0.5), std::log (0.5));
    EXPECT_EQ (logOfDraw (1e-12), std::log (1e-12));
}

// Standard normal and white: moments and the first lags' correlations over
// a long run, within a few standard errors.
TEST (GaussianNoise, IsStandardNormalAndWhite)
{
    constexpr int n = 200000;
    std::uint64_t state = 0x4B333533313632ULL;
    std::vector<double> x (n);
    for (auto& v : x)
        v = nextGaussian (state);

    double mean = 0.0, second = 0.0, fourth = 0.0, beyondTwo = 0.0;
    for (const double v : x)
    {
        mean += v;
        second += v * v;
        fourth += v * v * v * v;
        beyondTwo += std::abs (v) > 2.0 ? 1.0 : 0.0;
    }
    mean /= n;
    second /= n;
    fourth /= n;
    const double se = 1.0 / std::sqrt (static_cast<double> (n));
    EXPECT_NEAR (mean, 0.0, 4.0 * se);
    EXPECT_NEAR (second, 1.0, 4.0 * std::sqrt (2.0) * se);
    EXPECT_NEAR (fourth, 3.0, 4.0 * std::sqrt (96.0) * se);
    EXPECT_NEAR (beyondTwo / n, 0.0455, 4.0 * std::sqrt (0.0455 * 0.9545) * se);

    for (int lag = 1; lag <= 8; ++lag)
    {
        double c = 0.0;
        for (int i = lag; i < n; ++i)
            c += x[static_cast<std::size_t> (i)] * x[static_cast<std::size_t> (i - lag)];
        EXPECT_NEAR (c / (n - lag) / second, 0.0, 4.0 * se) << "lag " << lag;
    }
}
// Two generators' transforms in lanes: each lane is, bit for bit, what that
// generator's own nextGaussian gives, its sequence of draws unchanged.
TEST (GaussianNoise, LanesGiveEachGeneratorItsOwnSequence)
{
    std::uint64_t left = 0x4B333533313632ULL, right = 0x4B333533313633ULL;
    std::uint64_t leftAlone = left, rightAlone = right;
    for (int i = 0; i < 100000; ++i)
    {
        const auto a = nextGaussianUniforms (left);
        const auto b = nextGaussianUniforms (right);
        const LanePair g = gaussianOf (LanePair (a.u1, b.u1), LanePair (a.u2, b.u2));
        const double expectedLeft = nextGaussian (leftAlone), expectedRight = nextGaussian (rightAlone);
        ASSERT_EQ (std::bit_cast<std::uint64_t> (g[0]), std::bit_cast<std::uint64_t> (expectedLeft)) << "draw " << i;
        ASSERT_EQ (std::bit_cast<std::uint64_t> (g[1]), std::bit_cast<std::uint64_t> (expectedRight)) << "draw " << i;
    }
    EXPECT_EQ (left, leftAlone);
    EXPECT_EQ (right, rightAlone);
}
} // namespace
} // namespace qel
