#pragma once

// Checks that a two-lane function gives, in each lane, the scalar function's
// bits for that lane's argument; the two lanes always hold different
// arguments, so a lane cannot borrow the other's branch.

#include "lane_pair.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace qel::lanetest
{
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
constexpr double kNormalMin = std::numeric_limits<double>::min();
constexpr double kMax = std::numeric_limits<double>::max();

// Equal bits; any NaN equals any NaN (payloads aside).
inline bool sameBits (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
}

// Both neighbours of each value, and the value.
inline std::vector<double> withNeighbours (std::initializer_list<double> values)
{
    std::vector<double> out;
    for (const double v : values)
        for (const double w : { std::nextafter (v, -kInf), v, std::nextafter (v, kInf) })
            out.push_back (w);
    return out;
}

// Doubles from random bit patterns (every class: NaN payloads, subnormals,
// infinities, both signs) and from random magnitudes within [-range, range].
inline std::vector<double> randomArguments (int count, double range, unsigned seed)
{
    std::mt19937_64 random (seed);
    std::uniform_real_distribution<double> within (-range, range);
    std::uniform_real_distribution<double> exponent (-30.0, std::log2 (range));
    std::vector<double> out;
    for (int i = 0; i < count; ++i)
    {
        switch (i % 4)
        {
            case 0: out.push_back (std::bit_cast<double> (random())); break;
            case 1: out.push_back (within (random)); break;
            case 2: out.push_back ((random() & 1 ? -1.0 : 1.0) * std::exp2 (exponent (random))); break;
            default: out.push_back (std::nextafter (out.back(), kInf)); break;
        }
    }
    return out;
}

// Every ordered pair of the table's arguments, and each sweep argument with
// its successor (so neighbouring arguments also meet in different lanes).
template <class Lane, class Scalar>
void expectLanewise (const char* name, const std::vector<double>& table, const std::vector<double>& sweep,
                     Lane lane, Scalar scalar)
{
    int failures = 0;
    const auto check = [&] (double a, double b)
    {
        const LanePair y = lane (LanePair (a, b));
        const double expected[2] = { scalar (a), scalar (b) };
        for (int i = 0; i < 2; ++i)
            if (! sameBits (y[i], expected[i]) && ++failures <= 8)
                ADD_FAILURE() << name << " lane " << i << " at (" << a << ", " << b << "): " << y[i]
                              << " instead of " << expected[i];
    };
    for (const double a : table)
        for (const double b : table)
            check (a, b);
    for (std::size_t i = 0; i + 1 < sweep.size(); ++i)
        check (sweep[i], sweep[i + 1]);
    EXPECT_EQ (failures, 0) << name;
}
} // namespace qel::lanetest
