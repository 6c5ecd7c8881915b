#pragma once

// The record a VA tick works on, or both channels' records in lanes (lane i
// record i), for the topologies written once over double and LanePair.

#include "lane_pair.h"

#include <type_traits>

namespace qel
{
struct VaCore;

template <typename T>
struct VaRecords
{
    static constexpr int kCount = std::is_same_v<T, LanePair> ? 2 : 1;
    VaCore* cores[kCount];

    // f (record), each record's in its lane.
    template <typename F>
    T each (F f) const noexcept
    {
        if constexpr (kCount == 2)
            return { f (*cores[0]), f (*cores[1]) };
        else
            return f (*cores[0]);
    }
};
} // namespace qel
