// The two-lane type's operations against their scalar overloads, which in
// turn keep the scalar code's semantics (std::min, std::max, qel::clamp).

#include "dsp_common.h"
#include "lane_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel
{
namespace
{
using namespace lanetest;

// Both zeros, a subnormal, the negated smallest normal, a huge finite value, both infinities and
// NaNs of both signs, so min, max and clamp meet every tie and ordering whose result their
// semantics pin down.
const std::vector<double> kValues = { 0.0, -0.0, 1.0, -1.0, 0.5, -2.5, kDenormMin, -kNormalMin, 1e300, kInf, -kInf, kNan,
                                      -kNan };

TEST (LanePair, ScalarOverloadsKeepTheScalarCodesSemantics)
{
    for (const double a : kValues)
        for (const double b : kValues)
        {
            EXPECT_TRUE (sameBits (laneMin (a, b), std::min (a, b))) << a << " " << b;
            EXPECT_TRUE (sameBits (laneMax (a, b), std::max (a, b))) << a << " " << b;
            EXPECT_TRUE (sameBits (laneCopySign (a, b), std::copysign (a, b))) << a << " " << b;
            for (const double v : kValues)
            {
                // Clamp is compared only for lo <= hi, its contract. NaN bounds still pass this
                // guard, since any comparison with NaN is false.
                if (! (b < a)) // qel::clamp's contract: lo <= hi
                {
                    EXPECT_TRUE (sameBits (laneClamp (v, a, b), clamp (v, a, b))) << v << " " << a << " " << b;
                }
            }
        }
    // Which zero and which NaN come out is part of the semantics.
    EXPECT_TRUE (std::signbit (laneMin (0.0, -0.0)) == false);
    // std::max(a, b) returns a unless a < b, and -0.0 < 0.0 is false, so the first zero, the
    // negative one, comes back.
    EXPECT_TRUE (std::signbit (laneMax (-0.0, 0.0)));
    // std::min(a, b) returns a unless b < a: NaN < 1 is false, so this gives 1, while min(NaN, 1)
    // gives the NaN.
    EXPECT_EQ (laneMin (1.0, kNan), 1.0);
    EXPECT_TRUE (std::isnan (laneMin (kNan, 1.0)));
    EXPECT_TRUE (std::isnan (laneClamp (kNan, -1.0, 1.0)));
}

TEST (LanePair, EachLaneGivesTheScalarOverloadsBits)
{
    std::vector<double> values = kValues;
    // sameBits treats any two NaNs as equal, so this only checks that the value stays a NaN in
    // every operation.
    values.push_back (std::bit_cast<double> (0xfff8000000000123ULL)); // a NaN with a payload and its sign
    const auto both = [] (double a, double b) { return LanePair (a, b); };
    int failures = 0;
    const auto expectLane = [&] (double lane, double scalar, const char* what, double a, double b)
    {
        if (! sameBits (lane, scalar) && ++failures <= 8)
            ADD_FAILURE() << what << " at " << a << ", " << b << ": " << lane << " instead of " << scalar;
    };
    for (const double a0 : values)
        for (const double a1 : values)
            for (const double b0 : { 0.0, -0.0, 1.0, kNan, -kInf })
            {
                // Lane 1 of b is lane 0 negated, so for 0 and NaN the lanes differ only in the
                // sign bit. A lane that took the other's sign in copysign, min or max would then
                // show.
                const double b1 = -b0;
                const LanePair a = both (a0, a1), b = both (b0, b1);
                const double as[2] = { a0, a1 }, bs[2] = { b0, b1 };
                const LanePair mins = laneMin (a, b), maxs = laneMax (a, b), signs = laneCopySign (a, b),
                               abs = laneAbs (a), roots = laneSqrt (a);
                // The bounds differ per lane, and lane 1 has a -0.0 lower bound, so clamp's choice
                // of zero is checked in each lane separately.
                const LanePair clamped = laneClamp (a, LanePair (-1.0, -0.0), LanePair (0.0, 2.0));
                const double los[2] = { -1.0, -0.0 }, his[2] = { 0.0, 2.0 };
                // Bounds from b: NaN, infinite and crossed (lo > hi) ones too.
                const LanePair clampedByB = laneClamp (a, b, LanePair (0.5, -0.5));
                const double bHis[2] = { 0.5, -0.5 };
                const LaneMask finite = laneIsFinite (a);
                for (int i = 0; i < 2; ++i)
                {
                    expectLane (mins[i], laneMin (as[i], bs[i]), "min", as[i], bs[i]);
                    expectLane (maxs[i], laneMax (as[i], bs[i]), "max", as[i], bs[i]);
                    expectLane (signs[i], laneCopySign (as[i], bs[i]), "copysign", as[i], bs[i]);
                    expectLane (abs[i], laneAbs (as[i]), "abs", as[i], 0.0);
                    expectLane (roots[i], laneSqrt (as[i]), "sqrt", as[i], 0.0);
                    expectLane (clamped[i], laneClamp (as[i], los[i], his[i]), "clamp", as[i], 0.0);
                    expectLane (clampedByB[i], laneClamp (as[i], bs[i], bHis[i]), "clamp by b", as[i], bs[i]);
                    EXPECT_EQ (finite[i], laneIsFinite (as[i])) << as[i];
                }
            }
    // Every mismatch is counted, but only the first eight are reported, to keep the output short.
    EXPECT_EQ (failures, 0);
}

TEST (LanePair, MasksAndSelectWorkLaneByLane)
{
    // Lane 1 holds a NaN and a -0.0, so select is checked with sameBits, which would catch a lost
    // sign or NaN that == could miss.
    const LanePair a (1.0, kNan), b (2.0, -0.0);
    for (const bool m0 : { false, true })
        for (const bool m1 : { false, true })
        {
            const LaneMask m = laneMask (m0, m1);
            EXPECT_EQ (m[0], m0);
            EXPECT_EQ (m[1], m1);
            EXPECT_EQ (anyLane (m), m0 || m1);
            EXPECT_EQ (allLanes (m), m0 && m1);
            EXPECT_EQ ((! m)[0], ! m0);
            EXPECT_EQ ((m & laneMask (true, false))[0], m0);
            EXPECT_FALSE ((m & laneMask (true, false))[1]);
            EXPECT_TRUE ((m | laneMask (false, true))[1]);
            const LanePair s = select (m, a, b);
            EXPECT_TRUE (sameBits (s[0], m0 ? a[0] : b[0]));
            EXPECT_TRUE (sameBits (s[1], m1 ? a[1] : b[1]));
        }
    // Comparisons are IEEE: a NaN lane is false for every one but !=.
    EXPECT_FALSE ((a == a)[1]);
    EXPECT_TRUE ((a != a)[1]);
    EXPECT_FALSE ((a < b)[1] || (a > b)[1] || (a <= b)[1] || (a >= b)[1]);
    // IEEE equality holds for 0.0 and -0.0 even though their bits differ.
    EXPECT_TRUE ((LanePair (0.0) == LanePair (-0.0))[0]);
}

TEST (LanePair, ArithmeticIsTheScalarArithmeticPerLane)
{
    // Seed 7 makes the arguments repeatable. The raw bit patterns bring in NaNs, infinities and
    // subnormals, and every fourth value is its predecessor's next double.
    const auto values = randomArguments (4000, 1e3, 7);
    // The windows overlap by two. For example, i = 0 uses values 0..3 and i = 2 uses values 2..5,
    // so values 2 and 3 serve first as b and then as a.
    for (std::size_t i = 0; i + 3 < values.size(); i += 2)
    {
        const double a0 = values[i], a1 = values[i + 1], b0 = values[i + 2], b1 = values[i + 3];
        const LanePair a (a0, a1), b (b0, b1);
        // Each compound step rounds just as the scalar expression does, so the bits agree only if
        // the order is ((a * b + a) - b) / a.
        LanePair compound = a;
        compound *= b;
        compound += a;
        compound -= b;
        compound /= a;
        const LanePair results[] = { a + b, a - b, a * b, a / b, -a, compound, laneSqrt (a) };
        const double expected[][2] = { { a0 + b0, a1 + b1 }, { a0 - b0, a1 - b1 }, { a0 * b0, a1 * b1 },
                                       { a0 / b0, a1 / b1 }, { -a0, -a1 },
                                       { (a0 * b0 + a0 - b0) / a0, (a1 * b1 + a1 - b1) / a1 },
                                       { std::sqrt (a0), std::sqrt (a1) } };
        // ASSERT stops at the first mismatch, naming the result's index and lane.
        for (std::size_t k = 0; k < std::size (results); ++k)
            for (int lane = 0; lane < 2; ++lane)
                ASSERT_TRUE (sameBits (results[k][lane], expected[k][lane])) << k << " lane " << lane;
    }
}
} // namespace
} // namespace qel
