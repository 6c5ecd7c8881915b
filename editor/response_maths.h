#pragma once

// Small complex-arithmetic helpers the response functions share.

#include "dsp/device_primitives.h"

#include <cmath>
#include <complex>

namespace qel::response
{
using Complex = std::complex<double>;

constexpr Complex j { 0.0, 1.0 };

// Angular frequency of a plotted frequency; below `lowest` Hz the curve is flat.
inline double angularFrequency (double hz, double lowest = 1.0) noexcept
{
    return kTwoPi * (hz > lowest ? hz : lowest);
}

inline double parallel (double a, double b) noexcept { return a * b / (a + b); }
inline Complex parallel (Complex a, Complex b) noexcept { return a * b / (a + b); }

// Small-signal transconductance of a degenerated pair (current gain 80) at
// zero input; 0 for a pair without bias.
inline double pairTransconductance (double current, double degeneration, double temperature) noexcept
{
    return otaTanhStage (0.0, current, degeneration, 80.0, 0.0, temperature).slope;
}

// Lifts a denominator to magnitude m, keeping its phase, so a loop at the
// edge of oscillation shows a tall but finite peak.
inline Complex floorMagnitude (Complex d, double m) noexcept
{
    const double magnitude = std::abs (d);
    if (magnitude < m)
        return std::polar (m, std::atan2 (d.imag(), d.real()));
    return d;
}

// 20 log10 of a magnitude, never below the floor. A magnitude that is not a
// finite number (a quotient by an exact zero) reads as the floor too, so
// every curve value is finite.
inline double decibels (double magnitude, double floor) noexcept
{
    if (! (magnitude > floor) || ! std::isfinite (magnitude))
        return 20.0 * std::log10 (floor);
    return 20.0 * std::log10 (magnitude);
}

// The same for a power ratio.
inline double powerDecibels (double power, double floor) noexcept
{
    if (! (power > floor) || ! std::isfinite (power))
        return 10.0 * std::log10 (floor);
    return 10.0 * std::log10 (power);
}
} // namespace qel::response
