/*
 * Builds, once, the table of per-cell polynomials for the Norton pair's two curves: the smaller
 * share and the ln cosh remainder. For each cell, buildCurves samples the exact curves at seven
 * first-kind Chebyshev nodes mapped into that cell. fitCell turns each set of samples into
 * monomial coefficients in w. getNortonPairCurves keeps the result in a function-local static, so
 * the table is built on the first call and then shared by every reader.
 */
#include "norton_pair_curves.h"

#include <cmath>

namespace qel
{
namespace
{
constexpr int kNodes = NortonPairCurves::kDegree + 1;
constexpr double kPi = 3.14159265358979323846;

// The curves as solveOtaPairAt forms them at t = |x|.
void exactCurves (double t, double& sigma, double& remainder) noexcept
{
    // The second argument is the same exponent in base 2, since -2 t log2(e) = log2(exp(-2t)).
    const double y = otaPairExp (-2.0 * t, t * (-2.0 * 1.4426950408889634));
    sigma = y / (1.0 + y);
    // ln(1 + y) = 2 atanh(z) with z = y / (y + 2), so ln cosh t - t = -ln 2 + 2 atanh(z), with
    // atanh(z) cut after its z^7 term.
    const double z = y / (y + 2.0);
    const double z2 = z * z;
    const double series = (1.0 + z2 * (1.0 / 3.0)) + (z2 * z2) * (1.0 / 5.0 + z2 * (1.0 / 7.0));
    remainder = -0.6931471805599453 + (z + z) * series;
}

// Chebyshev interpolation at the first-kind nodes, then the same polynomial
// in monomials of w.
void fitCell (const double (&values)[kNodes], double (&monomial)[kNodes]) noexcept
{
    double chebyshev[kNodes];
    for (int k = 0; k < kNodes; ++k)
    {
        double sum = 0.0;
        for (int m = 0; m < kNodes; ++m)
            sum += values[m] * std::cos (kPi * k * (2 * m + 1) / (2.0 * kNodes));
        // Scaling by 2/N, or 1/N for k = 0, makes the sum of c_k T_k(w) pass through every sampled
        // value.
        chebyshev[k] = sum * (k == 0 ? 1.0 : 2.0) / kNodes;
    }
    // T_k in monomials by T_{k+1} = 2 w T_k - T_{k-1}.
    double previous[kNodes] {}, current[kNodes] {}, next[kNodes] {};
    previous[0] = 1.0;
    current[1] = 1.0;
    for (int j = 0; j < kNodes; ++j)
        monomial[j] = chebyshev[0] * previous[j] + chebyshev[1] * current[j];
    for (int k = 2; k < kNodes; ++k)
    {
        for (int j = 0; j < kNodes; ++j)
            next[j] = (j > 0 ? 2.0 * current[j - 1] : 0.0) - previous[j];
        for (int j = 0; j < kNodes; ++j)
        {
            monomial[j] += chebyshev[k] * next[j];
            previous[j] = current[j];
            current[j] = next[j];
        }
    }
}

NortonPairCurves buildCurves() noexcept
{
    NortonPairCurves curves {};
    for (int cell = 0; cell < NortonPairCurves::kCells; ++cell)
    {
        double sigma[kNodes], remainder[kNodes];
        for (int m = 0; m < kNodes; ++m)
        {
            const double w = std::cos (kPi * (2 * m + 1) / (2.0 * kNodes));
            // The node maps into the cell as u = (w + 1) / 2. For cell 4 and w = 0, position is
            // 4.5, so s = 4.5 / 4 = 1.125.
            const double position = cell + 0.5 * (w + 1.0);
            const double t = position / (2.0 * 1.4426950408889634 * NortonPairCurves::kCellsPerUnit);
            exactCurves (t, sigma[m], remainder[m]);
        }
        fitCell (sigma, curves.share[cell]);
        fitCell (remainder, curves.lnCoshRemainder[cell]);
    }
    return curves;
}
} // namespace

const NortonPairCurves& getNortonPairCurves() noexcept
{
    static const NortonPairCurves curves = buildCurves();
    return curves;
}
} // namespace qel
