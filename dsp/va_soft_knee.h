#pragma once

// The output limiter the VA topologies share: linear up to 78 % of the limit,
// then a tanh knee that approaches the limit.

#include "fast_math.h"

#include <cmath>

namespace qel
{
struct KneeResult
{
    double value;
    double slope; // d value / d input
};

inline KneeResult vaSoftKnee (double v, double limit) noexcept
{
    const double knee = limit * 0.78;
    const double width = limit - knee;
    const double magnitude = std::abs (v);
    if (! (magnitude > knee))
        return { v, 1.0 };
    const double w = fastTanh ((magnitude - knee) / width);
    return { std::copysign (knee + width * w, v), 1.0 - w * w };
}
} // namespace qel
