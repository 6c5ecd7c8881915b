#pragma once

// Standard normal noise: xorshift64* feeding Box-Muller (cosine branch only).
// Deterministic for a seed; a zero state stays zero.

#include "fast_math.h"
#include "lane_pair.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace qel
{
inline std::uint64_t xorshiftStep (std::uint64_t s) noexcept
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

// Two generator steps per call.
// cos (2 pi u) for u in [0, 1] as -sin (2 pi t), t = 1/4 - |u - 1/2| in
// [-1/4, 1/4] and exact; the sine's series to the 21st power is then within
// rounding of the library's cosine, at a fraction of its cost.
// T is double, or LanePair for two generators' draws at once.
template <typename T>
inline T cosTwoPi (T u) noexcept
{
    const T t = 0.25 - laneAbs (u - 0.5);
    const T x = 2.0 * std::numbers::pi * t;
    const T x2 = x * x;
    // Horner in x^2: 1 - x^2/(2 3) (1 - x^2/(4 5) (1 - ...)), the innermost first.
    static constexpr auto inverses = [] {
        std::array<double, 10> r {};
        for (int k = 0; k < 10; ++k)
            r[static_cast<std::size_t> (k)] = 1.0 / static_cast<double> ((21 - 2 * k) * (20 - 2 * k));
        return r;
    }();
    T s = 1.0;
#pragma GCC unroll 10
    for (const double inverse : inverses)
        s = 1.0 - x2 * inverse * s;
    return -x * s;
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

// The transform of the draws; with LanePair (and fast_math_lanes.h) two
// generators' Gaussians at once, each lane the double result.
template <typename T>
inline T gaussianOf (T u1, T u2) noexcept
{
    return laneSqrt (-2.0 * fastLog (u1)) * cosTwoPi (u2);
}

inline double nextGaussian (std::uint64_t& state) noexcept
{
    const auto u = nextGaussianUniforms (state);
    return gaussianOf (u.u1, u.u2);
}
} // namespace qel
