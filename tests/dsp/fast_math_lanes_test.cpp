// Two-lane fast maths against the scalar functions, bit for bit, lane by lane.
// Built twice: with the fast maths and with QEL_REFERENCE_MATH.

#include "fast_math_lanes.h"
#include "lane_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel
{
namespace
{
using namespace lanetest;

std::vector<double> signedBoth (std::vector<double> magnitudes)
{
    std::vector<double> out;
    for (const double m : magnitudes)
    {
        out.push_back (m);
        out.push_back (-m);
    }
    return out;
}

// Concatenates the lists, a's elements first and then b's. a is taken by value, so the caller's
// list is left alone.
std::vector<double> joined (std::vector<double> a, const std::vector<double>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Edge arguments that every function's table shares, each in both signs: zeros, two subnormals
// (0x1.8p-1050 lies below the smallest normal), the smallest normal, ordinary magnitudes, huge
// values up to kMax, infinities and NaN.
const std::vector<double> kCommon = signedBoth (
    { 0.0, kDenormMin, 0x1.8p-1050, kNormalMin, 1e-300, 1e-17, 1e-8, 0.1, 0.5, 1.0, 2.0, 10.0, 100.0, 1e300, kMax,
      kInf, kNan });

TEST (FastMathLanes, ExpMatchesTheScalarFunctionInEachLane)
{
    // Adds arguments around fastExp's overflow and underflow constants and near 709 and 745, all
    // in both signs. Because signedBoth negates -kExpUnderflow too, both signs of that constant
    // appear.
    const auto table = joined (kCommon, signedBoth (joined (withNeighbours ({ 708.0, fastmath::kExpOverflow, 745.0,
                                                                             -fastmath::kExpUnderflow, 0x1.62e42fefa39efp-8 }),
                                                            { 700.0, 707.9, 709.0, 740.0, 1000.0 })));
    // Each lambda calls fastExp. Overload resolution on LanePair or double picks the two-lane form
    // or the scalar form, and the lane result is expected to match the scalar bit for bit.
    expectLanewise ("exp", table, randomArguments (40000, 800.0, 1),
                    [] (LanePair x) { return fastExp (x); }, [] (double x) { return fastExp (x); });
}

TEST (FastMathLanes, TanhMatchesTheScalarFunctionInEachLane)
{
    const auto table = joined (kCommon, signedBoth (joined (withNeighbours ({ fastmath::kTanhSaturation,
                                                                             fastmath::kQuarterLn2 }),
                                                            { 0.17, 0.18, 0.3466, 0.35, 5.0, 18.0, 20.0, 40.0 })));
    expectLanewise ("tanh", table, randomArguments (40000, 25.0, 2),
                    [] (LanePair x) { return fastTanh (x); }, [] (double x) { return fastTanh (x); });
}

TEST (FastMathLanes, LogMatchesTheScalarFunctionInEachLane)
{
    // Reinterprets the bits of kLogOffset as a double. The table then probes that value, its
    // double and its half, together with the arguments around them.
    const double tableStart = std::bit_cast<double> (fastmath::kLogOffset);
    const auto table = joined (kCommon, withNeighbours ({ kNormalMin, kDenormMin, tableStart, 2.0 * tableStart,
                                                          0.5 * tableStart, 1.0, 2.0, 0.75, 1.3711, kMax, 1e-310 }));
    auto sweep = randomArguments (40000, 1e12, 3);
    // Makes every third swept argument non-negative (indices 0, 3, 6, ...). This way many lanes
    // reach log's finite branch, while the rest keep whatever sign they came with.
    for (std::size_t i = 0; i < sweep.size(); i += 3)
        sweep[i] = std::abs (sweep[i]);
    expectLanewise ("log", table, sweep, [] (LanePair x) { return fastLog (x); },
                    [] (double x) { return fastLog (x); });
}

// (x, x0, t0) for tanh's near form: offsets on both sides of the reach,
// anchor values exact and not.
struct Near
{
    // The argument, the neighbour it is derived from, and the tanh supplied for that neighbour.
    double x, x0, t0;
};

// Builds the cross product of arguments and offsets, with x0 = x - d. Each pair gets four t0
// values: the true tanh(x0), 0.25, -3.0 (outside tanh's range) and NaN. The random tail pairs
// consecutive sweep values: x0 sits sweep[i+1]/32 below x, and t0 is tanh(sweep[i+1]), not
// tanh(x0).
std::vector<Near> nearCases()
{
    const auto offsets = joined (signedBoth (joined (withNeighbours ({ fastmath::kNearReach }),
                                                     { 0.0, 1e-12, 1e-5, 0.01, 0.05, 1.0 })),
                                 { kNan, kInf, -kInf });
    const auto xs = joined (signedBoth ({ 0.0, 1e-9, 0.2, 0.7, 1.2, 1.5, 3.0, 19.09, 19.2, 1e6, kInf }), { kNan });
    std::vector<Near> cases;
    for (const double x : xs)
        for (const double d : offsets)
        {
            const double x0 = x - d;
            for (const double t0 : { std::tanh (x0), 0.25, -3.0, kNan })
                cases.push_back ({ x, x0, t0 });
        }
    const auto sweep = randomArguments (4000, 2.0, 5);
    for (std::size_t i = 0; i + 1 < sweep.size(); ++i)
        cases.push_back ({ sweep[i], sweep[i] - std::ldexp (sweep[i + 1], -5), std::tanh (sweep[i + 1]) });
    return cases;
}

// Pairs case i with later cases, with j stepping by 1 + j % 7 to thin the quadratic count. For i =
// 0, j runs 1, 3, 7, 8, 10, 14, and so on. Every mismatch is counted, but only the first eight are
// reported; the final EXPECT_EQ then shows the total.
template <class Lane, class Scalar>
void expectNearLanewise (const char* name, const std::vector<Near>& cases, Lane lane, Scalar scalar)
{
    int failures = 0;
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t j = i + 1; j < cases.size(); j += 1 + j % 7)
        {
            const Near& a = cases[i];
            const Near& b = cases[j];
            const LanePair y = lane ({ a.x, b.x }, { a.x0, b.x0 }, { a.t0, b.t0 });
            const double expected[2] = { scalar (a.x, a.x0, a.t0), scalar (b.x, b.x0, b.t0) };
            for (int k = 0; k < 2; ++k)
                if (! sameBits (y[k], expected[k]) && ++failures <= 8)
                    ADD_FAILURE() << name << " lane " << k << " cases " << i << ", " << j << ": " << y[k]
                                  << " instead of " << expected[k];
        }
    EXPECT_EQ (failures, 0) << name;
}

TEST (FastMathLanes, NearFormsMatchTheScalarFunctionsInEachLane)
{
    expectNearLanewise (
        "tanhNear", nearCases(), [] (LanePair x, LanePair x0, LanePair t0) { return fastTanhNear (x, x0, t0); },
        [] (double x, double x0, double t0) { return fastTanhNear (x, x0, t0); });
}

// Two memos advanced as a pair end where each, advanced alone, ends: result,
// remembered argument and tanh, whether known or not, near or far.
TEST (FastMathLanes, MemoPairAdvancesEachMemoAsAlone)
{
    // A memo is stored by value, so every pairing below starts from its own copy of the same
    // state.
    struct Case
    {
        TanhMemo memo;
        double x;
    };
    std::vector<Case> cases;
    const auto offsets = joined (signedBoth (joined (withNeighbours ({ kNearTanhReach, fastmath::kNearReach }),
                                                     { 0.0, 1e-7, 4e-4, 0.1, 2.0 })),
                                 { kNan });
    // For each anchor and offset this adds two cases: a default-constructed memo, and a memo
    // already called once at x0. The second probes near and far follow-up arguments.
    for (const double x0 : { -19.5, -3.0, -0.4, -0.1, 0.0, 1e-300, 0.05, 0.9, 7.0, kNan })
        for (const double d : offsets)
        {
            cases.push_back ({ TanhMemo {}, x0 + d });
            TanhMemo memo;
            memo (x0);
            cases.push_back ({ memo, x0 + d });
        }

    int failures = 0;
    const auto expectSame = [&] (double lane, double alone, std::size_t i, std::size_t j, const char* what)
    {
        if (! sameBits (lane, alone) && ++failures <= 8)
            ADD_FAILURE() << what << " cases " << i << ", " << j << ": " << lane << " instead of " << alone;
    };
    // Covers both entry points, nearTanh on a pair and the pair's call operator. It runs every
    // ordered pair with i != j, so each case is tried in both lanes.
    for (const bool viaNearTanh : { true, false })
        for (std::size_t i = 0; i < cases.size(); ++i)
            for (std::size_t j = 0; j < cases.size(); ++j)
            {
                if (i == j)
                    continue;
                // alone and paired start as identical copies. The checks read the state back from
                // paired[k].memo, so the pair is expected to advance those memos in place.
                Case alone[2] = { cases[i], cases[j] };
                Case paired[2] = { cases[i], cases[j] };
                const TanhMemoPair pair { paired[0].memo, paired[1].memo };
                const LanePair x { paired[0].x, paired[1].x };
                const LanePair y = viaNearTanh ? nearTanh (pair, x) : TanhMemoPair { pair } (x);
                for (int k = 0; k < 2; ++k)
                {
                    const double expected = viaNearTanh ? nearTanh (alone[k].memo, alone[k].x) : alone[k].memo (alone[k].x);
                    expectSame (y[k], expected, i, j, "result");
                    expectSame (paired[k].memo.x, alone[k].memo.x, i, j, "memo x");
                    expectSame (paired[k].memo.t, alone[k].memo.t, i, j, "memo t");
                    // known is compared directly, because a flag has no bit pattern to compare
                    // with sameBits.
                    EXPECT_EQ (paired[k].memo.known, alone[k].memo.known);
                }
            }
    EXPECT_EQ (failures, 0);
}
} // namespace
} // namespace qel
