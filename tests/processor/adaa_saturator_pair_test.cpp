// The saturator on both channels' states in lanes: each lane what the one
// channel's saturator gives, bit for bit, whatever the other lane is fed.

#include "processor/adaa_saturator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
bool sameBits (double a, double b) { return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b); }

TEST (AdaaSaturatorPair, EachLaneIsItsChannelAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Rows of (left, right): one lane steps by less than the quotient's
    // threshold while the other does not; one lane non-finite (its state
    // clears, it gives 0) while the other goes on; both large.
    const std::vector<std::pair<double, double>> inputs {
        { 0.3, -0.2 }, { 0.3 + 1e-7, 0.9 }, { 0.31, 0.9 + 2e-6 }, { nan, 1.4 },   { 2.0, inf },
        { -1.5, -inf }, { 40.0, 1e-300 }, { 40.0, -3.0 },      { 0.0, nan },    { -0.0, 0.5 },
        { 1e6, -1e6 },  { 0.7, 0.7 },     { 0.7, 0.7 },        { -2.5, 2.5 },   { 0.1, 0.1 + 1e-9 },
    };
    for (const auto& [k1, k2] : { std::pair { 0.21, 2.7 }, std::pair { 0.127, 2.2 } })
    {
        qel::AdaaTanhState first[2], second[2], aloneFirst[2], aloneSecond[2];
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            const double in[2] = { inputs[i].first, inputs[i].second };
            const qel::LanePair y = qel::adaaSaturatorPair (first, second, qel::LanePair (in[0], in[1]), k1, k2);
            for (int lane = 0; lane < 2; ++lane)
            {
                const double alone = qel::adaaSaturatorPair (aloneFirst[lane], aloneSecond[lane], in[lane], k1, k2);
                EXPECT_TRUE (sameBits (y[lane], alone)) << "row " << i << " lane " << lane << ": " << y[lane] << " vs " << alone;
                EXPECT_TRUE (sameBits (first[lane].lastInput, aloneFirst[lane].lastInput)
                             && sameBits (first[lane].lastAntiderivative, aloneFirst[lane].lastAntiderivative)
                             && sameBits (second[lane].lastInput, aloneSecond[lane].lastInput)
                             && sameBits (second[lane].lastAntiderivative, aloneSecond[lane].lastAntiderivative))
                    << "row " << i << " lane " << lane;
            }
        }
    }
}
} // namespace
