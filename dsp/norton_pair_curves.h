#pragma once

// The two curves of the closed-form pair that the Norton stages evaluate a
// dozen times a sample, read from a table instead of worked out from an
// exponential, two divisions and a series: with t = |x| (x the normalised
// differential input), the smaller share sigma(t) = y / (1 + y) and the
// ln cosh remainder lambda(t) = ln cosh t - t, y = exp(-2t), both exactly as
// solveOtaPairAt forms them (its exponential polynomial, its series).
//
// Cells run over s = 2 t log2(e) in quarters, so every boundary where the
// exponential's range reduction switches is a cell boundary and each cell
// holds one smooth piece; a degree-6 fit then stays within about 1e-11.

#include "device_primitives.h"
#include "fast_math.h"
#include "ota_pair_lanes.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace qel
{
struct NortonPairCurves
{
    static constexpr int kCellsPerUnit = 4;
    static constexpr int kCells = 32 * kCellsPerUnit; // s below 32: y above 2^-32
    static constexpr int kDegree = 6;

    // Monomial coefficients in w = 2 u - 1, u the position inside the cell.
    double share[kCells][kDegree + 1];
    double lnCoshRemainder[kCells][kDegree + 1];
};

const NortonPairCurves& getNortonPairCurves() noexcept;

template <typename T>
struct NortonPairSharesOf
{
    MaskOf<T> valid;  // t inside the table (and x not NaN)
    T share1;         // of the side on the first base
    T t;              // |x|
    T remainder;      // ln cosh x = t + remainder

    T lnCosh() const noexcept { return t + remainder; }
};
using NortonPairShares = NortonPairSharesOf<double>;

template <typename T, typename Coefficients>
[[gnu::always_inline]] inline T nortonCurvePolynomial (const Coefficients& c, T w) noexcept
{
    const T w2 = w * w;
    const T w4 = w2 * w2;
    return ((c[0] + c[1] * w) + w2 * (c[2] + c[3] * w)) + w4 * ((c[4] + c[5] * w) + w2 * c[6]);
}

inline NortonPairShares nortonPairShares (double x, const NortonPairCurves& curves) noexcept
{
    const double t = std::abs (x);
    // The cell by rounding position - 1/2 in the low bits of a shifted sum:
    // quicker than a conversion to integer and back.
    const double position = t * (2.0 * 1.4426950408889634 * NortonPairCurves::kCellsPerUnit) - 0.5;
    if (! (position < NortonPairCurves::kCells - 0.5))
        return { false, 0.0, t, 0.0 };
    const double shifted = position + fastmath::kRoundingShift;
    const double w = 2.0 * (position - (shifted - fastmath::kRoundingShift));
    const auto cell = static_cast<std::uint32_t> (std::bit_cast<std::uint64_t> (shifted));
    const double sigma = nortonCurvePolynomial (curves.share[cell], w);
    const double remainder = nortonCurvePolynomial (curves.lnCoshRemainder[cell], w);
    return { true, x >= 0.0 ? 1.0 - sigma : sigma, t, remainder };
}

// Both lanes, each reading its own cell. A lane outside the table (or NaN)
// is marked invalid; what it reads is not used.
[[gnu::always_inline]] inline NortonPairSharesOf<LanePair> nortonPairShares (LanePair x,
                                                                             const NortonPairCurves& curves) noexcept
{
    const LanePair t = laneAbs (x);
    const LanePair position = t * (2.0 * 1.4426950408889634 * NortonPairCurves::kCellsPerUnit) - 0.5;
    const LaneMask valid = position < NortonPairCurves::kCells - 0.5;
    const LanePair shifted = position + fastmath::kRoundingShift;
    const LanePair w = 2.0 * (position - (shifted - fastmath::kRoundingShift));
    // An invalid lane's bits may name any cell: it reads the last one instead.
    const auto cellOf = [] (double s) {
        return std::min (static_cast<std::uint32_t> (std::bit_cast<std::uint64_t> (s)),
                         static_cast<std::uint32_t> (NortonPairCurves::kCells - 1));
    };
    const auto cell0 = cellOf (shifted[0]);
    const auto cell1 = cellOf (shifted[1]);
    LanePair share[NortonPairCurves::kDegree + 1], remainder[NortonPairCurves::kDegree + 1];
    for (int k = 0; k <= NortonPairCurves::kDegree; ++k)
    {
        share[k] = { curves.share[cell0][k], curves.share[cell1][k] };
        remainder[k] = { curves.lnCoshRemainder[cell0][k], curves.lnCoshRemainder[cell1][k] };
    }
    const LanePair sigma = nortonCurvePolynomial (share, w);
    return { valid, select (x >= 0.0, 1.0 - sigma, sigma), t, nortonCurvePolynomial (remainder, w) };
}

// solveOtaPairAt with the shares and ln cosh from the table (solveOtaPairAt
// itself outside it).
inline InputPairSolution nortonPairAt (OtaPairInput in, double vB1, double vB2, const OtaPairConstants& k,
                                       const NortonPairCurves& curves) noexcept
{
    const auto shares = nortonPairShares (in.x, curves);
    if (! shares.valid)
        return solveOtaPairAt (in, vB1, vB2, k);
    return otaPairFromShares (shares.share1, shares.lnCosh(), in.drive, vB1, vB2, k);
}

// The pair at two base voltages, for one record or both. A lane outside the
// closed form takes the scalar long way alone.
inline InputPairSolution nortonPairAtBases (double vB1, double vB2, const OtaPairConstants& k,
                                            const NortonPairCurves& curves) noexcept
{
    return nortonPairAt (otaPairInput (vB1, vB2, k), vB1, vB2, k, curves);
}

[[gnu::noinline]] inline void nortonPairAtBasesPerLane (OtaPairCurrentsLanes& pair, LanePair vB1, LanePair vB2,
                                                         const OtaPairLanes& k, const NortonPairCurves& curves) noexcept
{
    for (int lane = 0; lane < 2; ++lane)
    {
        if (pair.valid[lane])
            continue;
        const auto one = nortonPairAtBases (vB1[lane], vB2[lane], pairOfLane (k, lane), curves);
        pair.collector1.set (lane, one.collector1);
        pair.collector2.set (lane, one.collector2);
        pair.base1.set (lane, one.base1);
        pair.base2.set (lane, one.base2);
        pair.transconductance.set (lane, one.transconductance);
    }
}

[[gnu::always_inline]] inline OtaPairCurrentsLanes nortonPairAtBases (LanePair vB1, LanePair vB2, const OtaPairLanes& k,
                                                                      const NortonPairCurves& curves) noexcept
{
    const auto in = otaPairInput (vB1, vB2, k);
    const auto shares = nortonPairShares (in.x, curves);
    auto pair = otaPairFromShares (shares.share1, shares.lnCosh(), in.drive, k);
    pair.valid = pair.valid & shares.valid;
    if (! allLanes (pair.valid))
        nortonPairAtBasesPerLane (pair, vB1, vB2, k, curves);
    return pair;
}
} // namespace qel
