#pragma once

// The tanh saturation after some engines, anti-aliased by its first
// antiderivative (ln cosh): the output is the mean of tanh over the step from
// the previous input to this one, which folds far less energy back.
//
// Written over the value type: T = double for one channel's state, LanePair
// for both channels' states in lanes (dsp/lane_pair.h), each lane what the
// double form gives on that channel.

#include "dsp/fast_math.h"
#include "dsp/fast_math_lanes.h"
#include "dsp/lane_pair.h"

#include <cmath>

namespace qel
{
template <typename T>
struct AdaaTanhStateOf
{
    T lastInput = 0.0;
    T lastAntiderivative = 0.0; // ln cosh (lastInput)
};

using AdaaTanhState = AdaaTanhStateOf<double>;

template <typename T>
inline T adaaTanh (AdaaTanhStateOf<T>& state, T v) noexcept
{
    // A non-finite input clears the state and gives 0; in lanes, only in its lane.
    const auto finite = laneIsFinite (v);
    if (! anyLane (finite))
    {
        state = {};
        return T (0.0);
    }
    v = select (finite, v, T (0.0));

    // ln cosh v, written so that large |v| cannot overflow. Rounding 1 + e
    // costs at most an ulp of ln 2, no more than the sum already carries.
    const T a = laneAbs (v);
    const T antiderivative = a + fastLog (1.0 + fastExp (-2.0 * a)) - 0.6931471805599453;
    const T dx = v - state.lastInput;
    // Close inputs: the quotient loses its digits, the midpoint's tanh does not.
    const auto close = laneAbs (dx) < 1e-5;
    T out;
    if (allLanes (close))
        out = fastTanh (0.5 * (v + state.lastInput));
    else if (! anyLane (close))
        out = (antiderivative - state.lastAntiderivative) / dx;
    else
        out = select (close, fastTanh (0.5 * (v + state.lastInput)), (antiderivative - state.lastAntiderivative) / dx);
    state.lastInput = v;
    state.lastAntiderivative = select (finite, antiderivative, T (0.0));
    return select (finite & laneIsFinite (out), out, T (0.0));
}

// Two stages in series: k1 sets where the first bends, k2 the second and the
// output scale.
template <typename T>
inline T adaaSaturatorPair (AdaaTanhStateOf<T>& first, AdaaTanhStateOf<T>& second, T y, double k1, double k2) noexcept
{
    return k2 * adaaTanh (second, adaaTanh (first, k1 * y) / k1 / k2);
}

// The same on both channels' states at once, lane i state i.
inline LanePair adaaSaturatorPair (AdaaTanhState (&first)[2], AdaaTanhState (&second)[2], LanePair y, double k1,
                                   double k2) noexcept
{
    AdaaTanhStateOf<LanePair> a { { first[0].lastInput, first[1].lastInput },
                                  { first[0].lastAntiderivative, first[1].lastAntiderivative } };
    AdaaTanhStateOf<LanePair> b { { second[0].lastInput, second[1].lastInput },
                                  { second[0].lastAntiderivative, second[1].lastAntiderivative } };
    const LanePair out = adaaSaturatorPair (a, b, y, k1, k2);
    for (int lane = 0; lane < 2; ++lane)
    {
        first[lane] = { a.lastInput[lane], a.lastAntiderivative[lane] };
        second[lane] = { b.lastInput[lane], b.lastAntiderivative[lane] };
    }
    return out;
}
} // namespace qel
