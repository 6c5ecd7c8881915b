#pragma once

// Standard normal noise: xorshift64* feeding Box-Muller (cosine branch only).
// Deterministic for a seed; a zero state stays zero.

#include <cmath>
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
inline double nextGaussian (std::uint64_t& state) noexcept
{
    const std::uint64_t s1 = xorshiftStep (state);
    const std::uint64_t s2 = xorshiftStep (s1);
    state = s2;
    constexpr std::uint64_t multiplier = 0x2545F4914F6CDD1DULL;
    double u1 = static_cast<double> ((s1 * multiplier) >> 11) * 0x1.0p-53;
    double u2 = static_cast<double> ((s2 * multiplier) >> 11) * 0x1.0p-53;
    u1 = u1 > 1e-12 ? u1 : 1e-12;
    u2 = u2 > 1e-12 ? u2 : 1e-12;
    return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * std::numbers::pi * u2);
}
} // namespace qel
