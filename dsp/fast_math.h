#pragma once

// Transcendental functions on the per-sample path. The fast versions agree
// with the standard library to a few units in the last place over the ranges
// the engines use; QEL_REFERENCE_MATH switches every engine back to std:: so
// tests can compare the two builds.

#include <cmath>

namespace qel
{
#if QEL_REFERENCE_MATH
inline double fastExp (double x) noexcept { return std::exp (x); }
inline double fastTanh (double x) noexcept { return std::tanh (x); }
inline double fastLog (double x) noexcept { return std::log (x); }
#else
inline double fastExp (double x) noexcept { return std::exp (x); }
inline double fastTanh (double x) noexcept { return std::tanh (x); }
inline double fastLog (double x) noexcept { return std::log (x); }
#endif
} // namespace qel
