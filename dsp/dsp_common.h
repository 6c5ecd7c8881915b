#pragma once

// Small helpers every circuit model shares.

#include <cmath>
#include <numbers>

namespace qel
{
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Upper bound tested first: a NaN passes through unchanged, which the
// engines' non-finite checks rely on.
constexpr double clamp (double v, double lo, double hi) noexcept
{
    return v > hi ? hi : (v < lo ? lo : v);
}

// Trapezoidal one-pole coefficient t / (1 + t), t = tan(pi f / rate).
inline double onePoleCoefficient (double hz, double rate) noexcept
{
    const double t = std::tan (kPi * hz / rate);
    return t / (1.0 + t);
}

inline bool isFinite (double v) noexcept { return std::isfinite (v); }
} // namespace qel
