// Two records' anchored trigonometry advanced as a pair against each record
// advanced alone: every value bit for bit, through glides that re-anchor at
// different samples in the two lanes, jumps, forgetting, and NaN.
// Built twice: with the fast maths and with QEL_REFERENCE_MATH.

#include "lane_checks.h"
#include "slow_trig_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel
{
namespace
{
using namespace lanetest;

constexpr double kForget = 12345.0; // in a sequence: forget the anchor, then take the next argument

std::vector<std::vector<double>> sequences()
{
    std::vector<std::vector<double>> out;
    const auto glide = [] (double from, double step, int n)
    {
        std::vector<double> s;
        for (int i = 0; i < n; ++i)
            s.push_back (from + step * i);
        return s;
    };
    out.push_back (glide (1e-4, 7.7e-6, 600));        // slow: re-anchors rarely
    out.push_back (glide (0.3, 1.1e-3, 600));         // re-anchors every ~28 samples
    out.push_back (glide (1.5, -2.9e-3, 600));        // from past pi/2 down, where tan's guard trips
    out.push_back (glide (1.56, 3e-5, 600));          // across pi/2
    out.push_back (std::vector<double> (600, -0.0));   // a held -0: the exact-anchor shortcut
    out.push_back (glide (-2.0, 0.04, 600));          // every sample beyond the reach
    auto jumps = glide (0.2, 1e-3, 600);
    for (std::size_t i = 37; i < jumps.size(); i += 53)
        jumps[i] = -jumps[i] * 3.0;
    out.push_back (jumps);
    auto faults = glide (0.7, -2e-4, 600);
    for (std::size_t i = 11; i + 40 < faults.size(); i += 97)
    {
        faults[i] = kNan;
        faults[i + 1] = kNan;
        faults[i + 5] = i % 2 ? kInf : -kInf;
        faults[i + 40] = kForget;
    }
    out.push_back (faults);
    return out;
}

template <class Scalar, class Pair, class Compare>
void expectPairAdvancesAsAlone (Compare compare)
{
    const auto all = sequences();
    int failures = 0;
    for (std::size_t a = 0; a < all.size(); ++a)
        for (std::size_t b = 0; b < all.size(); ++b)
        {
            Scalar alone[2], paired[2];
            const std::vector<double>* seq[2] = { &all[a], &all[b] };
            for (std::size_t i = 0; i < all[a].size(); ++i)
            {
                double x[2];
                for (int k = 0; k < 2; ++k)
                {
                    x[k] = (*seq[k])[i];
                    if (x[k] == kForget)
                    {
                        alone[k].forget();
                        paired[k].forget();
                        x[k] = 0.4;
                    }
                }
                const auto lanes = Pair { paired[0], paired[1] } (LanePair (x[0], x[1]));
                for (int k = 0; k < 2; ++k)
                    if (! compare (lanes, k, alone[k] (x[k])) && ++failures <= 8)
                        ADD_FAILURE() << "sequences " << a << ", " << b << " sample " << i << " lane " << k;
            }
        }
    EXPECT_EQ (failures, 0);
}

TEST (SlowTrigLanes, TanPairAdvancesEachRecordAsAlone)
{
    expectPairAdvancesAsAlone<SlowTan, SlowTanPair> ([] (LanePair lanes, int k, double alone)
                                                     { return sameBits (lanes[k], alone); });
}

TEST (SlowTrigLanes, SinCosPairAdvancesEachRecordAsAlone)
{
    expectPairAdvancesAsAlone<SlowSinCos, SlowSinCosPair> (
        [] (SinCosLanes lanes, int k, SlowSinCos::Value alone)
        { return sameBits (lanes.sin[k], alone.sin) && sameBits (lanes.cos[k], alone.cos); });
}
} // namespace
} // namespace qel
