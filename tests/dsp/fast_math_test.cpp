/*
 * Measures the scalar fastmath exp, tanh, tanhNear and log against the standard library. Sweep
 * keeps the worst distance in representable doubles and where it occurred. sweepLinear and
 * sweepGeometric feed it jittered-linear or geometric arguments, and each test sets its own ranges
 * and ulp bounds. Special values are compared exactly, sign of zero included, with NaN counting as
 * a match for NaN.
 */
#include "fast_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qel
{
namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Distance in representable doubles; equal signed zeros are 0 apart.
std::int64_t ulpDistance (double a, double b)
{
    // Maps bit patterns onto one ordered integer line. Positive doubles keep their bits, and a
    // negative double maps to INT64_MIN - bits. So -0.0 maps to 0, the same as +0.0, and
    // -denorm_min maps to -1, one step from zero.
    const auto ordered = [] (double v)
    {
        const auto bits = std::bit_cast<std::int64_t> (v);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t d = ordered (a) - ordered (b);
    return d < 0 ? -d : d;
}

// Uses a strict comparison, so for ties worstAt keeps the earliest argument with the largest
// distance.
struct Sweep
{
    std::int64_t worst = 0;
    double worstAt = 0.0;

    template <typename Fast, typename Reference>
    void check (Fast fast, Reference reference, double x)
    {
        const std::int64_t d = ulpDistance (fast (x), reference (x));
        if (d > worst)
        {
            worst = d;
            worstAt = x;
        }
    }
};

// Evenly spaced points plus a pseudo-random jitter so every mantissa pattern shows up.
template <typename Fast, typename Reference>
Sweep sweepLinear (Fast fast, Reference reference, double lo, double hi, int points)
{
    Sweep sweep;
    // A xorshift generator with shifts 13, 7 and 17 from a fixed seed, so every run checks the
    // same points.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const double step = (hi - lo) / points;
    for (int i = 0; i <= points; ++i)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits scaled by 2^-53 give a jitter in [0, 1). Point i then falls in [lo +
        // i*step, lo + (i+1)*step). The last point can pass hi (lo 0, hi 1, 4 points, jitter 0.5
        // gives 1.125), hence the min.
        const double jitter = static_cast<double> (state >> 11) * 0x1p-53;
        sweep.check (fast, reference, std::min (lo + (i + jitter) * step, hi));
    }
    return sweep;
}

// Geometric points from lo to hi (both positive).
template <typename Fast, typename Reference>
Sweep sweepGeometric (Fast fast, Reference reference, double lo, double hi, int points)
{
    Sweep sweep;
    // Chooses the ratio so that lo * ratio^points reaches hi. For 1e-300 to 1 in 20000 points it
    // is 10^0.015, about 1.035. x is built by repeated multiplication, so the last point lands
    // near hi, not exactly on it.
    const double ratio = std::pow (hi / lo, 1.0 / points);
    double x = lo;
    for (int i = 0; i <= points; ++i, x *= ratio)
        sweep.check (fast, reference, x);
    return sweep;
}

// These wrappers give single-overload functions that can be passed as template arguments and
// stored in the double(*)(double) pointers below. std::exp itself is overloaded.
double stdExp (double x) { return std::exp (x); }
double stdTanh (double x) { return std::tanh (x); }
double stdLog (double x) { return std::log (x); }
} // namespace

TEST (FastMath, ExpAgreesWithTheStandardLibraryInUlp)
{
    struct Range { double lo, hi; int points; };
    const Range ranges[] = {
        { -80.0, 40.0, 400000 },     // where the engines call it
        { -745.2, 709.8, 400000 },   // the whole finite range, subnormal results included
        { -1e-3, 1e-3, 100000 },
        { 707.0, 709.78, 20000 },
        { -746.0, -700.0, 20000 },
    };
    for (const auto& r : ranges)
    {
        const auto sweep = sweepLinear (fastmath::exp, stdExp, r.lo, r.hi, r.points);
        EXPECT_LE (sweep.worst, 2) << "range " << r.lo << ".." << r.hi << ", worst at x=" << sweep.worstAt;
    }
    // Arguments from -1 to -1e-300 give results just below 1, which must be within one ulp.
    const auto tiny = sweepGeometric ([] (double x) { return fastmath::exp (-x); }, [] (double x) { return std::exp (-x); },
                                      1e-300, 1.0, 20000);
    EXPECT_LE (tiny.worst, 1) << "worst at x=-" << tiny.worstAt;
}

TEST (FastMath, TanhAgreesWithTheStandardLibraryInUlp)
{
    struct Range { double lo, hi; int points; };
    const Range ranges[] = { { -25.0, 25.0, 400000 }, { -1.0, 1.0, 200000 }, { 18.0, 20.0, 20000 } };
    for (const auto& r : ranges)
    {
        const auto sweep = sweepLinear (fastmath::tanh, stdTanh, r.lo, r.hi, r.points);
        EXPECT_LE (sweep.worst, 3) << "range " << r.lo << ".." << r.hi << ", worst at x=" << sweep.worstAt;
    }
    // Near zero tanh x is x plus a small correction: relative accuracy must hold for tiny inputs too.
    for (double sign : { 1.0, -1.0 })
    {
        // Runs geometrically from 1e-300 to 0.17 in each sign, so the relative bound is checked
        // where tanh x is x itself.
        const auto sweep = sweepGeometric ([sign] (double x) { return fastmath::tanh (sign * x); },
                                           [sign] (double x) { return std::tanh (sign * x); }, 1e-300, 0.17, 100000);
        EXPECT_LE (sweep.worst, 2) << "worst at x=" << sign * sweep.worstAt;
    }
}

// Derived from a neighbour's tanh, the error is measured against the larger
// of the two values: where they nearly cancel the absolute error is what counts.
TEST (FastMath, TanhNearANeighbourAgreesWithTheStandardLibrary)
{
    // Offsets run from ±1e-14 up to ±0.03125 (2^-5), plus one just below that and a far -2.0.
    const double offsets[] = { 1e-14, -1e-14, 1e-7, -1e-7, 1e-3, -1e-3, 0.031, -0.031, 0.03125, -0.03125, 0.05, -2.0 };
    for (const double d : offsets)
    {
        double worst = 0.0, worstAt = 0.0;
        for (int i = 0; i <= 40000; ++i)
        {
            // x0 steps by 0.001 over [-20, 20], across 40001 points. The sine term moves each
            // point by up to 1e-3, so anchors avoid a regular grid.
            const double x0 = -20.0 + i * (40.0 / 40000) + 1e-3 * std::sin (i * 1.7); // jittered, crosses zero
            const double t0 = std::tanh (x0);
            const double x = x0 + d;
            const double reference = std::tanh (x);
            // The error is counted in ulps of the larger magnitude. The 2^-1022 floor keeps the
            // division finite when both are zero.
            const double scale = std::max ({ std::abs (reference), std::abs (t0), 0x1p-1022 });
            const double error = std::abs (fastmath::tanhNear (x, x0, t0) - reference) / (scale * 0x1p-52);
            if (error > worst)
            {
                worst = error;
                worstAt = x0;
            }
        }
        EXPECT_LE (worst, 3.0) << "offset " << d << ", worst at x0=" << worstAt;
    }
    // With x far into saturation and t0 = 1.0 the result must be exactly 1.0. A NaN argument must
    // give NaN even with a valid anchor.
    EXPECT_EQ (fastmath::tanhNear (30.0, 29.99, 1.0), 1.0);
    EXPECT_TRUE (std::isnan (fastmath::tanhNear (kNan, 0.5, std::tanh (0.5))));
}

TEST (FastMath, LogAgreesWithTheStandardLibraryInUlp)
{
    struct Range { double lo, hi; int points; };
    const Range ranges[] = { { 0.5, 2.0, 400000 }, { 0.999, 1.001, 100000 }, { 1e-3, 1e4, 200000 } };
    for (const auto& r : ranges)
    {
        const auto sweep = sweepLinear (fastmath::log, stdLog, r.lo, r.hi, r.points);
        EXPECT_LE (sweep.worst, 2) << "range " << r.lo << ".." << r.hi << ", worst at x=" << sweep.worstAt;
    }
    // 400000 points over the roughly 2046 binades between the smallest normal and the largest
    // double, about 195 per binade.
    const auto normals = sweepGeometric (fastmath::log, stdLog, std::numeric_limits<double>::min(),
                                         std::numeric_limits<double>::max(), 400000);
    EXPECT_LE (normals.worst, 2) << "worst at x=" << normals.worstAt;
    // The 52 binades below the smallest normal get about 385 points each.
    const auto subnormals = sweepGeometric (fastmath::log, stdLog, std::numeric_limits<double>::denorm_min(),
                                            std::numeric_limits<double>::min(), 20000);
    EXPECT_LE (subnormals.worst, 2) << "worst at x=" << subnormals.worstAt;
}

TEST (FastMath, SpecialValuesBehaveLikeTheStandardLibrary)
{
    struct Case { double (*fast) (double); double (*reference) (double); double x; const char* name; };
    const Case cases[] = {
        { fastmath::exp, stdExp, kNan, "exp(nan)" },        { fastmath::exp, stdExp, kInf, "exp(inf)" },
        { fastmath::exp, stdExp, -kInf, "exp(-inf)" },      { fastmath::exp, stdExp, 0.0, "exp(0)" },
        { fastmath::exp, stdExp, -0.0, "exp(-0)" },         { fastmath::exp, stdExp, 709.79, "exp(709.79)" },
        { fastmath::exp, stdExp, 1e300, "exp(1e300)" },     { fastmath::exp, stdExp, -746.0, "exp(-746)" },
        { fastmath::exp, stdExp, -1e300, "exp(-1e300)" },   { fastmath::exp, stdExp, 709.782712893384, "exp(max)" },
        { fastmath::tanh, stdTanh, kNan, "tanh(nan)" },     { fastmath::tanh, stdTanh, kInf, "tanh(inf)" },
        { fastmath::tanh, stdTanh, -kInf, "tanh(-inf)" },   { fastmath::tanh, stdTanh, 0.0, "tanh(0)" },
        { fastmath::tanh, stdTanh, -0.0, "tanh(-0)" },      { fastmath::tanh, stdTanh, 19.1, "tanh(19.1)" },
        { fastmath::tanh, stdTanh, -1e300, "tanh(-1e300)" }, { fastmath::tanh, stdTanh, 5e-324, "tanh(denorm)" },
        { fastmath::log, stdLog, kNan, "log(nan)" },        { fastmath::log, stdLog, kInf, "log(inf)" },
        { fastmath::log, stdLog, 0.0, "log(0)" },           { fastmath::log, stdLog, -0.0, "log(-0)" },
        { fastmath::log, stdLog, -1.0, "log(-1)" },         { fastmath::log, stdLog, -kInf, "log(-inf)" },
        { fastmath::log, stdLog, 1.0, "log(1)" },           { fastmath::log, stdLog, 5e-324, "log(denorm)" },
    };
    for (const auto& c : cases)
    {
        const double fast = c.fast (c.x);
        const double reference = c.reference (c.x);
        // When the library gives NaN, only NaN-ness is required, not the sign or payload.
        // Otherwise the signbit check is needed as well, because EXPECT_EQ treats 0.0 and -0.0 as
        // equal.
        if (std::isnan (reference))
        {
            EXPECT_TRUE (std::isnan (fast)) << c.name;
            continue;
        }
        EXPECT_EQ (fast, reference) << c.name;
        EXPECT_EQ (std::signbit (fast), std::signbit (reference)) << c.name;
    }
}
} // namespace qel
