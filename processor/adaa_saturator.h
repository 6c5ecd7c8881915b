#pragma once

// The tanh saturation after some engines, anti-aliased by its first
// antiderivative (ln cosh): the output is the mean of tanh over the step from
// the previous input to this one, which folds far less energy back.

#include "dsp/fast_math.h"

#include <cmath>

namespace qel
{
struct AdaaTanhState
{
    double lastInput = 0.0;
    double lastAntiderivative = 0.0; // ln cosh (lastInput)
};

inline double adaaTanh (AdaaTanhState& state, double v) noexcept
{
    if (! std::isfinite (v))
    {
        state = {};
        return 0.0;
    }

    // ln cosh v, written so that large |v| cannot overflow. Rounding 1 + e
    // costs at most an ulp of ln 2, no more than the sum already carries.
    const double a = std::abs (v);
    const double antiderivative = a + fastLog (1.0 + fastExp (-2.0 * a)) - 0.6931471805599453;
    const double dx = v - state.lastInput;
    // Close inputs: the quotient loses its digits, the midpoint's tanh does not.
    const double out = std::abs (dx) < 1e-5 ? fastTanh (0.5 * (v + state.lastInput))
                                            : (antiderivative - state.lastAntiderivative) / dx;
    state.lastInput = v;
    state.lastAntiderivative = antiderivative;
    return std::isfinite (out) ? out : 0.0;
}

// Two stages in series: k1 sets where the first bends, k2 the second and the
// output scale.
inline double adaaSaturatorPair (AdaaTanhState& first, AdaaTanhState& second, double y, double k1,
                                 double k2) noexcept
{
    return k2 * adaaTanh (second, adaaTanh (first, k1 * y) / k1 / k2);
}
} // namespace qel
