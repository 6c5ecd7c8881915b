#pragma once

// Transcendental functions on the per-sample path. The fast versions agree
// with the standard library to a few units in the last place over the ranges
// the engines use; QEL_REFERENCE_MATH switches every engine back to std:: so
// tests can compare the two builds.
//
// They are inline so a Newton loop keeps them in registers: no call, no errno.
// exp reduces by multiples of ln2/128 and scales a degree-5 polynomial by a
// table entry 2^(j/128); tanh needs expm1 accurate near 0, which a rounded
// table entry would spoil, so it reduces by multiples of ln2 only and uses a
// degree-13 polynomial, and near 0 adds a small correction to x; log divides by a table point c near x and adds
// log c to a degree-7 polynomial. Every polynomial is a Taylor series
// truncated below 1e-17; fast_math_tables.h holds the two tables.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fast_math_tables.h"

namespace qel
{
namespace fastmath
{
constexpr double kLn2Hi = 0x1.62e42feep-1;           // ln 2 with its low 32 bits clear: k * kLn2Hi is exact
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;     // ln 2 - kLn2Hi
constexpr double kInvLn2 = 0x1.71547652b82fep0;
constexpr double kRoundingShift = 0x1.8p52;          // adding it rounds to an integer
constexpr double kExpOverflow = 0x1.62e42fefa39efp9; // largest x with a finite exp(x)
constexpr double kExpUnderflow = -0x1.74910d52d3051p9; // exp(x) rounds to 0 below this (-1075 ln 2)

inline double powerOfTwo (std::int64_t k) noexcept // k in [-1022, 1023]
{
    return std::bit_cast<double> (static_cast<std::uint64_t> (k + 1023) << 52);
}

constexpr double kInvLn2Over128 = 0x1.71547652b82fep7;
constexpr double kLn2HiOver128 = kLn2Hi / 128.0;
constexpr double kLn2LoOver128 = kLn2Lo / 128.0;

// expm1(r) for |r| <= ln2/256. Templates here and below serve double and
// the two-lane type alike (fast_math_lanes.h).
template <class T>
inline T expm1Short (T r) noexcept
{
    const T r2 = r * r;
    return (r + r2 * (1.0 / 2.0 + r * (1.0 / 6.0))) + r2 * r2 * (1.0 / 24.0 + r * (1.0 / 120.0));
}

// exp(x) = 2^(j/128) 2^k (1 + q), |x - (128 k + j) ln2/128| <= ln2/256.
struct ExpParts
{
    std::uint64_t tableBits; // bits of 2^(j/128)
    std::int64_t k;
    double q;
};

inline ExpParts expParts (double x) noexcept
{
    const double shifted = x * kInvLn2Over128 + kRoundingShift;
    const double nd = shifted - kRoundingShift;
    const auto n = static_cast<std::int64_t> (std::bit_cast<std::uint64_t> (shifted)
                                              - std::bit_cast<std::uint64_t> (kRoundingShift));
    const double r = (x - nd * kLn2HiOver128) - nd * kLn2LoOver128;
    return { std::bit_cast<std::uint64_t> (kExp2Table[n & 127]), n >> 7, expm1Short (r) };
}

// 2^(j/128) 2^k (1 + q) for 2^k within the normal range.
inline double scaled (const ExpParts& p, std::int64_t k) noexcept
{
    const double s = std::bit_cast<double> (p.tableBits + (static_cast<std::uint64_t> (k) << 52));
    return s + s * p.q;
}

// exp for |x| >= 708, where 2^k alone may leave the normal range.
[[gnu::cold, gnu::noinline]] inline double expEdge (double x) noexcept
{
    if (x != x)
        return x + x;
    if (x > kExpOverflow)
        return std::numeric_limits<double>::infinity();
    if (x < kExpUnderflow)
        return 0.0;
    const auto p = expParts (x);
    if (p.k > 0)
        return scaled (p, p.k - 1) * 2.0;
    return scaled (p, p.k + 64) * 0x1p-64;
}

inline double exp (double x) noexcept
{
    if (! (std::abs (x) < 708.0))
        return expEdge (x);
    const auto p = expParts (x);
    return scaled (p, p.k);
}

// expm1(r) - r for |r| <= ln2/2, Estrin's scheme to keep the dependency chain short.
template <class T>
inline T expm1Tail (T r) noexcept
{
    const T r2 = r * r;
    const T r4 = r2 * r2;
    const T r8 = r4 * r4;
    const T p23 = 1.0 / 2.0 + r * (1.0 / 6.0);
    const T p45 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const T p67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const T p89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const T p1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const T p1213 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    return r2 * ((p23 + r2 * p45) + r4 * (p67 + r2 * p89) + r8 * (p1011 + r2 * p1213));
}

struct Reduced
{
    double r;        // x - k ln 2
    std::int64_t k;
};

// |x| must stay below 2^51 ln 2 for the rounding shift.
inline Reduced reduce (double x) noexcept
{
    const double kd = (x * kInvLn2 + kRoundingShift) - kRoundingShift;
    return { (x - kd * kLn2Hi) - kd * kLn2Lo, static_cast<std::int64_t> (kd) };
}

// expm1 for finite |y| < 708: 2^k - 1 is exact, so small results keep their precision.
inline double expm1 (double y) noexcept
{
    const auto [r, k] = reduce (y);
    const double scale = powerOfTwo (k);
    return scale * (r + expm1Tail (r)) + (scale - 1.0);
}

constexpr double kTanhSaturation = 19.1; // beyond it, 1 - tanh is below half an ulp of 1
constexpr double kQuarterLn2 = 0x1.62e42fefa39efp-3;

// tanh a for 0 <= a < ln2/4: expm1(-2a) = -2a + w needs no reduction here.
// tanh a = a + d with d = (2a^2 - (1 + a) w) / (2 - 2a + w) of order a^3, so
// its rounding hardly reaches the result.
template <class T>
inline T tanhOfSmall (T a) noexcept
{
    const T w = expm1Tail (-2.0 * a);
    const T d = ((2.0 * a * a - w) - a * w) / ((2.0 - 2.0 * a) + w);
    return a + d;
}

// tanh a from t = expm1(-2a).
template <class T>
inline T tanhFromExpm1 (T t) noexcept
{
    return -t / (2.0 + t);
}

inline double tanh (double x) noexcept
{
    const double a = std::abs (x);
    if (! (a <= kTanhSaturation))
        return a > kTanhSaturation ? std::copysign (1.0, x) : x + x;
    if (a < kQuarterLn2)
        return std::copysign (tanhOfSmall (a), x);
    return std::copysign (tanhFromExpm1 (expm1 (-2.0 * a)), x);
}

// tanh d for |d| <= 1/32 when square = d^2, tan d when square = -d^2 (tan d
// = -i tanh(i d)): the odd Taylor series through d^11, truncated below 4e-21 relative.
template <class T>
inline T tanhSeries (T d, T square) noexcept
{
    const T d2 = square;
    const T d4 = d2 * d2;
    const T p01 = -1.0 / 3.0 + d2 * (2.0 / 15.0);
    const T p23 = -17.0 / 315.0 + d2 * (62.0 / 2835.0);
    const double p4 = -1382.0 / 155925.0;
    return d + d * d2 * (p01 + d4 * (p23 + d4 * p4));
}

constexpr double kNearReach = 0.03125; // where the series is exact to rounding

// (t0 + td) / (1 + t0 td): tanh of a sum from the parts' tanh.
template <class T>
inline T tanhOfSum (T t0, T td) noexcept
{
    return (t0 + td) / (1.0 + t0 * td);
}

// (t0 + td) / (1 - t0 td): tan of a sum from the parts' tan.
template <class T>
inline T tanOfSum (T t0, T td) noexcept
{
    return (t0 + td) / (1.0 - t0 * td);
}

// tanh x from a known t0 = tanh x0 with x near x0, by the addition theorem:
// a short series and one division instead of a full evaluation. The error
// stays within a few ulp of max(|tanh x|, |t0|).
inline double tanhNear (double x, double x0, double t0) noexcept
{
    const double d = x - x0;
    if (! (std::abs (d) <= kNearReach))
        return tanh (x);
    return tanhOfSum (t0, tanhSeries (d, d * d));
}

// k ln2 + log c + log1p(r) for |r| <= 2^-8, log c = logCHigh + logCLow.
template <class T>
inline T logFromParts (T kd, T r, T logCHigh, T logCLow) noexcept
{
    const T r2 = r * r;
    const T tail = r2 * (-1.0 / 2.0 + r * (1.0 / 3.0))
                   + r2 * r2 * ((-1.0 / 4.0 + r * (1.0 / 5.0)) + r2 * (-1.0 / 6.0 + r * (1.0 / 7.0)));
    const T high = kd * kLn2Hi + logCHigh;
    const T sum = high + r;
    const T sumError = (high - sum) + r; // exact: |high| >= |r| or high == 0
    return sum + (sumError + (tail + (kd * kLn2Lo + logCLow)));
}

// log of a positive normal number given by its bits, plus exponentOffset ln 2:
// x = 2^k z, log x = k ln2 + log c + log1p(r), r = (z - c) / c, |r| <= 2^-8.
inline double logOfNormal (std::uint64_t bits, std::int64_t exponentOffset) noexcept
{
    const std::uint64_t fromOffset = bits - kLogOffset;
    const auto& row = kLogTable[(fromOffset >> 45) & 127];
    const std::int64_t k = static_cast<std::int64_t> (fromOffset) >> 52;
    const double z = std::bit_cast<double> (bits - (fromOffset & (0xfffULL << 52)));
    const double r = (z - row.c) * row.invC; // z - c is exact
    return logFromParts (static_cast<double> (k + exponentOffset), r, row.logCHigh, row.logCLow);
}

[[gnu::cold, gnu::noinline]] inline double logEdge (double x) noexcept
{
    if (x != x || x == std::numeric_limits<double>::infinity())
        return x + x;
    if (x == 0.0)
        return -std::numeric_limits<double>::infinity();
    if (x < 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return logOfNormal (std::bit_cast<std::uint64_t> (x * 0x1p54), -54); // subnormal
}

inline double log (double x) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t> (x);
    if (bits - 0x0010000000000000ULL >= 0x7fe0000000000000ULL) // not a positive normal number
        return logEdge (x);
    return logOfNormal (bits, 0);
}
} // namespace fastmath

#if QEL_REFERENCE_MATH
inline double fastExp (double x) noexcept { return std::exp (x); }
inline double fastTanh (double x) noexcept { return std::tanh (x); }
inline double fastLog (double x) noexcept { return std::log (x); }
inline double fastTanhNear (double x, double, double) noexcept { return std::tanh (x); }
#else
inline double fastExp (double x) noexcept { return fastmath::exp (x); }
inline double fastTanh (double x) noexcept { return fastmath::tanh (x); }
inline double fastLog (double x) noexcept { return fastmath::log (x); }
inline double fastTanhNear (double x, double x0, double tanhX0) noexcept { return fastmath::tanhNear (x, x0, tanhX0); }
#endif

// tanh of an argument that moves a little between calls: remembers the last
// argument and its tanh, and derives the next from them.
struct TanhMemo
{
    double x = 0.0;
    double t = 0.0;
    bool known = false;

    double operator() (double newX) noexcept
    {
        t = known ? fastTanhNear (newX, x, t) : fastTanh (newX);
        x = newX;
        known = true;
        return t;
    }
};
} // namespace qel
