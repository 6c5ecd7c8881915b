#pragma once

// The output limiter the VA topologies share: linear up to 78 % of the limit,
// then a tanh knee that approaches the limit. Written over the value type
// (double, or LanePair for two records at once; lane_pair.h).

#include "fast_math.h"
#include "lane_pair.h"

#include <cmath>

namespace qel
{
template <typename T>
struct KneeResultOf
{
    T value;
    T slope; // d value / d input
};

using KneeResult = KneeResultOf<double>;

template <typename T, typename Limit>
inline KneeResultOf<T> vaSoftKnee (T v, Limit limit) noexcept
{
    const Limit knee = limit * 0.78;
    const Limit width = limit - knee;
    const T magnitude = laneAbs (v);
    const auto over = magnitude > knee;
    if (! anyLane (over))
        return { v, 1.0 };
    const T w = fastTanh ((magnitude - knee) / width);
    return { select (over, laneCopySign (knee + width * w, v), v), select (over, 1.0 - w * w, T (1.0)) };
}
} // namespace qel
