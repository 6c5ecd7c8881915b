#pragma once

// Standard normal noise: xorshift64* feeding Box-Muller (cosine branch only).
// Deterministic for a seed; a zero state stays zero.

#include "fast_math.h"
#include "fast_math_lanes.h"
#include "lane_pair.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace qel
{
inline std::uint64_t xorshiftStep (std::uint64_t s) noexcept
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

// cos (2 pi u) for u in [0, 1] as -sin (2 pi t), t = 1/4 - |u - 1/2| in
// [-1/4, 1/4] and exact; sin (2 pi t) = t P (t^2) with P the minimax
// polynomial of degree 8 for the relative error (2.6e-19), so the result is
// within rounding of the library's cosine, at a fraction of its cost.
// T is double, or LanePair for two generators' draws at once.
template <typename T>
inline T cosTwoPi (T u) noexcept
{
    const T t = 0.25 - laneAbs (u - 0.5);
    const T z = t * t;
    T p = 0x1.9d1b869195c75p-4;
    p = p * z - 0x1.6f79770c2d50fp-1;
    p = p * z + 0x1.e8f35e9d58319p+1;
    p = p * z - 0x1.e3074ddd1d695p+3;
    p = p * z + 0x1.50783485190cap+5;
    p = p * z - 0x1.32d2cce627543p+6;
    p = p * z + 0x1.466bc6775aa6ep+6;
    p = p * z - 0x1.4abbce625be52p+5;
    p = p * z + 0x1.921fb54442d18p+2; // 2 pi
    return -(t * p);
}

// One Gaussian's two uniform draws, kept off zero.
struct GaussianUniforms
{
    double u1, u2;
};

inline GaussianUniforms nextGaussianUniforms (std::uint64_t& state) noexcept
{
    const std::uint64_t s1 = xorshiftStep (state);
    const std::uint64_t s2 = xorshiftStep (s1);
    state = s2;
    constexpr std::uint64_t multiplier = 0x2545F4914F6CDD1DULL;
    const double u1 = static_cast<double> ((s1 * multiplier) >> 11) * 0x1.0p-53;
    const double u2 = static_cast<double> ((s2 * multiplier) >> 11) * 0x1.0p-53;
    return { u1 > 1e-12 ? u1 : 1e-12, u2 > 1e-12 ? u2 : 1e-12 };
}

namespace gaussian
{
inline std::uint64_t bitsOf (double x) noexcept { return std::bit_cast<std::uint64_t> (x); }
inline double fromBits (std::uint64_t b) noexcept { return std::bit_cast<double> (b); }
using fastmath::lanes::bitsOf;
using fastmath::lanes::fromBits;
} // namespace gaussian

// log u for a draw (a positive normal number), without the general log's
// tables, whose lookups cost most in lanes: u = 2^k (1 + f) with 1 + f in
// [sqrt 1/2, sqrt 2), s = f / (2 + f), log (1 + f) = 2 s + s R (s^2), R
// the minimax polynomial z P (z) of degree 7, and the terms summed so that
// the division's rounding touches only the small ones. Within an ulp.
template <typename T>
inline T logOfDraw (T u) noexcept
{
#if QEL_REFERENCE_MATH
    return fastLog (u);
#else
    using gaussian::bitsOf;
    using gaussian::fromBits;
    constexpr std::uint64_t rootHalf = 0x3fe6a09e667f3bcdULL;
    const auto bits = bitsOf (u);
    const auto fromRoot = bits - rootHalf;
    // The signed exponent, exactly, as a double: biased into the mantissa of
    // 2^52 and the bias taken off again.
    const T k = fromBits (((fromRoot >> 52) ^ 0x800) | std::bit_cast<std::uint64_t> (0x1p52)) - (0x1p52 + 2048.0);
    const T f = fromBits (bits - (fromRoot & (0xfffULL << 52))) - 1.0;
    const T s = f / (2.0 + f);
    const T z = s * s;
    const T w = z * z;
    const T odd = w * (0x1.999999999529cp-2 + w * (0x1.c71c62dd6bbfcp-3 + w * 0x1.39fe1f2d19f7ap-3));
    const T even = z * (0x1.5555555555558p-1 + w * (0x1.2492492df8420p-2 + w * (0x1.7462b6c858cc6p-3 + w * 0x1.2b5b3cd07f765p-3)));
    const T halfSquare = 0.5 * f * f;
    return k * fastmath::kLn2Hi - ((halfSquare - (s * (halfSquare + (even + odd)) + k * fastmath::kLn2Lo)) - f);
#endif
}

// The transform of the draws; with LanePair two generators' Gaussians at
// once, each lane the double result.
template <typename T>
inline T gaussianOf (T u1, T u2) noexcept
{
    return laneSqrt (-2.0 * logOfDraw (u1)) * cosTwoPi (u2);
}

inline double nextGaussian (std::uint64_t& state) noexcept
{
    const auto u = nextGaussianUniforms (state);
    return gaussianOf (u.u1, u.u2);
}
} // namespace qel
