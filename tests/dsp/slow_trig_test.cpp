#include "slow_trig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel
{
namespace
{
// Error against the library in ulp of the larger of the result and the
// anchor's value, which lies within 1/32 of the argument: (scale) bounds it.
double ulpsOff (double value, double exact, double scale)
{
    return std::abs (value - exact) / (std::numeric_limits<double>::epsilon() * scale);
}

double tanUlps (double value, double x)
{
    const double t = std::tan (x);
    return ulpsOff (value, t, std::abs (t) + 0.04 * (1.0 + t * t));
}

double sinCosUlps (SlowSinCos::Value value, double x)
{
    const double s = std::sin (x), c = std::cos (x);
    return std::max (ulpsOff (value.sin, s, std::abs (s) + 0.04), ulpsOff (value.cos, c, std::abs (c) + 0.04));
}

// Each glide runs far past the anchor's reach, so the anchor moves many times,
// and back again; then jumps, which must re-anchor at once.
TEST (SlowTrig, GlidesAndJumpsStayWithinAFewUlpOfTheLibrary)
{
    struct Glide
    {
        double from, to, step;
    };
    const Glide glides[] = {
        { 1e-4, 1.42, 7.7e-6 },     // a cutoff's prewarp angle sweeping up
        { 1.42, 1e-4, -3.1e-5 },    // and faster down
        { 0.0, 3.3, 5.7e-4 },       // drift time, sped up, past the peak and the zero
        { -2.0, -0.5, 0.0009 },
    };
    SlowTan tan;
    SlowSinCos sinCos;
    double worstTan = 0.0, worstSinCos = 0.0;
    for (const auto& g : glides)
    {
        const int n = static_cast<int> ((g.to - g.from) / g.step);
        for (int i = 0; i <= n; ++i)
        {
            const double x = g.from + g.step * i;
            if (std::abs (x) < 1.45)
                worstTan = std::max (worstTan, tanUlps (tan (x), x));
            worstSinCos = std::max (worstSinCos, sinCosUlps (sinCos (x), x));
        }
    }
    EXPECT_LT (worstTan, 8.0);
    EXPECT_LT (worstSinCos, 8.0);

    for (const double x : { 0.3, 1.2, 0.01, 1.4, 0.3 })
    {
        EXPECT_LT (tanUlps (tan (x), x), 8.0) << x;
        EXPECT_LT (sinCosUlps (sinCos (10.0 * x), 10.0 * x), 8.0) << x;
    }
}

// A repeated argument, and the first call after forget(), give the library's value itself.
TEST (SlowTrig, RepeatedAndForgottenArgumentsGiveTheLibraryValue)
{
    SlowTan tan;
    SlowSinCos sinCos;
    EXPECT_EQ (tan (0.7), std::tan (0.7));
    EXPECT_EQ (tan (0.7), std::tan (0.7));
    EXPECT_EQ (sinCos (2.5).sin, std::sin (2.5));
    EXPECT_EQ (sinCos (2.5).cos, std::cos (2.5));
    tan (0.71);
    sinCos (2.51);
    tan.forget();
    sinCos.forget();
    EXPECT_EQ (tan (0.72), std::tan (0.72));
    EXPECT_EQ (sinCos (2.52).sin, std::sin (2.52));
    EXPECT_EQ (sinCos (2.52).cos, std::cos (2.52));
}
} // namespace
} // namespace qel
