// The 307 pair of OTA stages with a diode-limited feedback path (variants
// 12-14): a high-pass pair chained into a low-pass one.

#include "dsp_common.h"
#include "fast_math.h"
#include "near_tanh.h"
#include "va_core.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
constexpr double kOtaScale = 0.41613262979176724; // 1 / 2.40308
constexpr double kOtaGain = 2.40308;
constexpr double kFeedbackSwing = 13.5;

// Where the feedback slope outweighs the integrators the Jacobian turns
// singular or negative and a plain Newton step is unbounded: it throws the
// pair onto a far solution where every tanh is saturated and the stage holds
// there for good. Below this fraction of the diagonal product the solver
// takes a damped step along the diagonal instead. Healthy signals keep the
// determinant above 0.3 of the diagonal, so they never take that branch.
constexpr double kSafeDeterminant = 0.1;

// Voltages and integrator states stay within the rails; healthy signals at
// the loudest input stay below 18.
constexpr double kRail = 27.0;

// Diode-limited feedback: value and slope (scaled by the swing) of A(p).
struct Limiter
{
    double value, slope;
};

Limiter feedbackLimiter (double p, TanhMemo& tanhA) noexcept
{
    // No feedback (resonance 0, the usual case of the high-pass pair): the
    // values below at p = 0, without the roots.
    if (p == 0.0)
        return { 0.0, 1.0 + 3.0303030303030303 };
    const double q = 3.0303030303030303 * p;
    const double t = q * (1.0 / 1.52);
    const double t2 = t * t;
    const double sq = t2 * t2 + 1.0;
    const double root4 = std::sqrt (std::sqrt (sq));
    const double A = nearTanh (tanhA, (q / root4 + p) * (1.0 / kFeedbackSwing));
    return { A, (1.0 + 3.0303030303030303 / (root4 * sq)) * (1.0 - A * A) };
}

// One OTA pair: two coupled trapezoidal integrators, the resonance fed back
// through the limiter onto the first. The high-pass stage takes its input on
// the second integrator, the low-pass stage on the first; otherwise the
// equations are the same. u, v start from the previous sample's solution.
struct OtaPair
{
    double t1, t2;      // integrator tangents
    double k;           // resonance feedback
};

// Newton converges quadratically here: after a step this small what is left
// is of the order of its square times the tanh curvature, some 1e-12, below
// anything the output shows. The solve ends there without a confirming pass,
// and the tanh values at the new point follow from the last ones to first order.
constexpr double kSettledStep = 1e-6;

void solveOtaPair (const OtaPair& pair, double inFirst, double inSecond, double& u, double& v,
                   double& s1, double& s2, OtaPairTanh& tanh) noexcept
{
    const double g1 = kOtaGain * pair.t1;
    const double g2 = kOtaGain * pair.t2;
    for (int pass = 0; pass < 3; ++pass)
    {
        const Limiter lim = feedbackLimiter (pair.k * v, tanh.limiter);
        const double b = nearTanh (tanh.input, kOtaScale * (inFirst - u));
        const double c = nearTanh (tanh.coupling, kOtaScale * (u - v));
        const double R1 = u - kFeedbackSwing * lim.value - g1 * b - s1;
        const double R2 = v - inSecond - g2 * c - s2;
        const double bSlope = 1.0 - b * b;
        const double cSlope = 1.0 - c * c;
        const double J11 = 1.0 + pair.t1 * bSlope;
        const double J12 = -lim.slope * pair.k;
        const double J21 = -pair.t2 * cSlope;
        const double J22 = 1.0 + pair.t2 * cSlope;
        const double det = J11 * J22 - J12 * J21;
        if (det > kSafeDeterminant * J11 * J22)
        {
            const double inverseDet = 1.0 / det;
            const double du = (R1 * J22 - J12 * R2) * inverseDet;
            const double dv = (R2 * J11 - R1 * J21) * inverseDet;
            const double uNext = u - du;
            const double vNext = v - dv;
            if (std::abs (du) + std::abs (dv) < kSettledStep && std::abs (uNext) < kRail && std::abs (vNext) < kRail)
            {
                const double a = lim.value - lim.slope * pair.k * dv * (1.0 / kFeedbackSwing);
                const double bNext = b + kOtaScale * bSlope * du;
                const double cNext = c + kOtaScale * cSlope * (dv - du);
                u = uNext;
                v = vNext;
                s1 = clamp (u - kFeedbackSwing * a + g1 * bNext, -kRail, kRail);
                s2 = clamp (v - inSecond + g2 * cNext, -kRail, kRail);
                return;
            }
            u = clamp (uNext, -kRail, kRail);
            v = clamp (vNext, -kRail, kRail);
        }
        else
        {
            u = clamp (u - clamp (0.5 * R1 / J11, -1.0, 1.0), -kRail, kRail);
            v = clamp (v - clamp (0.5 * R2 / J22, -1.0, 1.0), -kRail, kRail);
        }
    }
    const double a = feedbackLimiter (pair.k * v, tanh.limiter).value;
    const double b = nearTanh (tanh.input, kOtaScale * (inFirst - u));
    const double c = nearTanh (tanh.coupling, kOtaScale * (u - v));
    s1 = clamp (u - kFeedbackSwing * a + g1 * b, -kRail, kRail);
    s2 = clamp (v - inSecond + g2 * c, -kRail, kRail);
}

// What depends only on the rate and the high-pass pair's cutoff, kept in the
// record as for the K35; the three 307 revisions share one cutoff ceiling.
const ThreeOhSevenTerms& threeOhSevenFor (ThreeOhSevenTerms& t, double rate, double hpfCutoffHz) noexcept
{
    if (t.rate == rate && t.hpfCutoffHz == hpfCutoffHz)
        return t;
    t.rate = rate;
    t.hpfCutoffHz = hpfCutoffHz;
    t.dcBlock = fastExp (-3.7699111843077517 / rate);
    t.highCutoff = clamp (vaCutoffCeiling (suginami307Lpf, hpfCutoffHz), 8.0, 0.44 * rate);
    return t;
}

// First-order DC blocker at 0.6 Hz on (previous input, previous output).
double blockDc (double v, double& lastIn, double& lastOut, double e) noexcept
{
    const double y = v - lastIn + e * lastOut;
    lastIn = v;
    lastOut = y;
    return y;
}
} // namespace

double VaCore::processSuginami307 (double x, double res, double cutoffHz, double rate, double spread,
                                   double driftTime) noexcept
{
    const double r = spread;
    const double xd = (sampleCounter % 2 == 0) ? x + 1e-9 : x - 1e-9;
    ++sampleCounter;

    // Each pair's two corners lie within a few per cent of each other: both
    // tangents come from the pair's one anchor.
    const double angle = kPi / rate;
    const auto c8 = [rate] (double f) { return clamp (f, 8.0, 0.44 * rate); };
    const double fdr = r == 0.0 ? 1.0 : 1.0 + 0.08 * r * suginami307Carry.drift (driftTime).sin;
    const ThreeOhSevenTerms& terms = threeOhSevenFor (threeOhSevenTerms, rate, hpfCutoffHz);
    const double fh = fdr * terms.highCutoff;
    const double fl = fdr * cutoffHz;
    ThreeOhSevenCarry& carry = suginami307Carry;
    const OtaPair high { carry.highPassTan (angle * c8 ((1.0 + 0.72 * r) * fh)),
                         carry.highPassTan (angle * c8 ((1.0 - 0.6 * r) * fh)),
                         carry.highPassFeedback (hpfAmount, suginami307ResonanceFeedback) };
    const OtaPair low { carry.lowPassTan (angle * c8 ((1.0 - 0.8 * r) * fl)),
                        carry.lowPassTan (angle * c8 ((1.0 + 0.64 * r) * fl)),
                        carry.lowPassFeedback (res, suginami307ResonanceFeedback) };

    double* st = suginami307State;
    double* dc = suginami307DcBlock;
    const double e = terms.dcBlock;

    solveOtaPair (high, 0.0, xd, st[4], st[5], st[0], st[1], carry.highPass);
    const double hp = blockDc (st[5], dc[0], dc[1], e);
    solveOtaPair (low, hp, 0.0, st[6], st[7], st[2], st[3], carry.lowPass);
    const double lp = blockDc (st[7], dc[2], dc[3], e);

    return 12.0 * carry.output ((lp + 0.004 * lp * lp) * (1.0 / 12.0));
}
} // namespace qel
