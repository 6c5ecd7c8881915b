#pragma once

// A circuit step's engine call written once for one channel's record
// (T = double) and for both channels' records in lanes (T = LanePair).
// With T = LanePair, records<T> views records 0 and 1 together and
// runEngine calls the engine's pair function:
//     static LanePair Record::processPair (Record& lane0, Record& lane1, args...)
// or, found by argument-dependent lookup, a free
//     LanePair processPair (Record& lane0, Record& lane1, args...)
// where args are process()'s, those that differ between the channels as
// LanePair. Each lane must be what process() gives on that record alone.

#include "dsp/lane_pair.h"

#include <cstddef>
#include <type_traits>

namespace qel
{
template <class Record>
struct BothRecords
{
    Record& lane0;
    Record& lane1;
};

template <class R>
constexpr bool isBothRecords = false;
template <class Record>
constexpr bool isBothRecords<BothRecords<Record>> = true;

// One record, not a view of both.
template <class R>
concept SingleRecord = ! isBothRecords<std::remove_cvref_t<R>>;

// Record e of an engine's two (T = double), or both (T = LanePair).
template <class T, class Record, std::size_t N>
decltype (auto) records (Record (&all)[N], int e) noexcept
{
    static_assert (N == 2);
    if constexpr (std::is_same_v<T, LanePair>)
        return BothRecords<Record> { all[0], all[1] };
    else
        return (all[e]);
}

// A lane of a two-lane value (lane_pair.h); other values are the same in
// every lane.
template <class V>
V laneOf (V x, int) noexcept
{
    return x;
}

// f (record, lane) for the record, or for each of both.
template <SingleRecord Record, class F>
void forEachRecord (Record& record, F f) noexcept
{
    f (record, 0);
}
template <class Record, class F>
void forEachRecord (BothRecords<Record> both, F f) noexcept
{
    f (both.lane0, 0);
    f (both.lane1, 1);
}

// f (record) of the record, or of each of both in its lane.
template <SingleRecord Record, class F>
double perRecord (Record& record, F f) noexcept
{
    return f (record);
}
template <class Record, class F>
LanePair perRecord (BothRecords<Record> both, F f) noexcept
{
    return { f (both.lane0), f (both.lane1) };
}

template <SingleRecord Record, class... Args>
double runEngine (Record& record, Args... args) noexcept
{
    return record.process (args...);
}
// Both records through process(), one after the other: where a pair
// function has no lane form for some case of its engine (a variant, say).
template <class Record, class... Args>
LanePair processByRecords (Record& lane0, Record& lane1, Args... args) noexcept
{
    const double left = lane0.process (laneOf (args, 0)...);
    return { left, lane1.process (laneOf (args, 1)...) };
}

template <class Record, class... Args>
LanePair runEngine (BothRecords<Record> both, Args... args) noexcept
{
    if constexpr (requires { Record::processPair (both.lane0, both.lane1, args...); })
        return Record::processPair (both.lane0, both.lane1, args...);
    else
        return processPair (both.lane0, both.lane1, args...);
}
} // namespace qel
