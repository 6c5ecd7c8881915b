// The 307 pair of OTA stages with a diode-limited feedback path (variants
// 12-14): a high-pass pair chained into a low-pass one.
//
// One tick is written once over the value type: double for one record,
// LanePair for both channels' records at once (lane i record i), each lane
// doing exactly the one record's arithmetic.

#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "flatten.h"
#include "lane_pair.h"
#include "near_tanh.h"
#include "ota_pair_lanes.h"
#include "slow_trig_lanes.h"
#include "va_core.h"
#include "va_records.h"

#include <cmath>
#include <type_traits>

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

// ---- one record or both ---------------------------------------------------------

template <typename T>
constexpr bool kBothRecords = std::is_same_v<T, LanePair>;

// A record's memo or anchor, or both records' advanced together in lanes.
template <typename T, typename Scalar, typename Lanes>
using LanesOr = std::conditional_t<kBothRecords<T>, Lanes, Scalar&>;
template <typename T>
using MemoOf = LanesOr<T, TanhMemo, TanhMemoPair>;
template <typename T>
using SlowTanOf = LanesOr<T, SlowTan, SlowTanPair>;

template <typename T>
struct OtaPairMemos
{
    MemoOf<T> limiter, input, coupling;
};

// The record a tick runs on, or both, with its 307 fields.
template <typename T>
struct ThreeOhSevenRecords : VaRecords<T>
{
    using VaRecords<T>::cores;
    using VaRecords<T>::each;

    T state (int i) const noexcept
    {
        return each ([i] (const VaCore& core) { return core.suginami307State[i]; });
    }

    T dcBlock (int i) const noexcept
    {
        return each ([i] (const VaCore& core) { return core.suginami307DcBlock[i]; });
    }

    void setState (int i, T v) noexcept
    {
        for (int lane = 0; lane < kLanes; ++lane)
            cores[lane]->suginami307State[i] = laneOf (v, lane);
    }

    void setDcBlock (int i, T v) noexcept
    {
        for (int lane = 0; lane < kLanes; ++lane)
            cores[lane]->suginami307DcBlock[i] = laneOf (v, lane);
    }

    template <typename Pick>
    MemoOf<T> memo (Pick pick) const noexcept
    {
        if constexpr (kBothRecords<T>)
            return { pick (cores[0]->suginami307Carry), pick (cores[1]->suginami307Carry) };
        else
            return pick (cores[0]->suginami307Carry);
    }

    OtaPairMemos<T> otaMemos (OtaPairTanh ThreeOhSevenCarry::*stage) const noexcept
    {
        return { memo ([stage] (ThreeOhSevenCarry& c) -> TanhMemo& { return (c.*stage).limiter; }),
                 memo ([stage] (ThreeOhSevenCarry& c) -> TanhMemo& { return (c.*stage).input; }),
                 memo ([stage] (ThreeOhSevenCarry& c) -> TanhMemo& { return (c.*stage).coupling; }) };
    }

    SlowTanOf<T> tan (SlowTan ThreeOhSevenCarry::*anchor) const noexcept
    {
        if constexpr (kBothRecords<T>)
            return { cores[0]->suginami307Carry.*anchor, cores[1]->suginami307Carry.*anchor };
        else
            return cores[0]->suginami307Carry.*anchor;
    }

private:
    static constexpr int kLanes = VaRecords<T>::kCount;
};

// nearTanh where the lanes asked for read the result; the memo of a lane
// that has left its solve stays as it was. One record is always asked for.
inline double nearTanhWhere (TanhMemo& memo, double x, bool) noexcept { return nearTanh (memo, x); }
inline LanePair nearTanhWhere (TanhMemoPair memo, LanePair x, LaneMask lanes) noexcept
{
    if (allLanes (lanes))
        return nearTanh (memo, x);
    LanePair t = x; // no lane reads the others
    if (lanes[0])
        t.set (0, nearTanh (memo.lane0, x[0]));
    if (lanes[1])
        t.set (1, nearTanh (memo.lane1, x[1]));
    return t;
}

// The value a memo last gave.
inline double lastTanh (const TanhMemo& memo) noexcept { return memo.t; }
inline LanePair lastTanh (const TanhMemoPair& memo) noexcept { return memo.t(); }

// ---- the OTA pair solve ----------------------------------------------------------

// Diode-limited feedback: value, slope and bend (first and second
// derivatives, scaled by the swing) of A(p).
template <typename T>
struct Limiter
{
    T value, slope, bend;
};

template <typename T>
Limiter<T> feedbackLimiter (T p, MemoOf<T> tanhA, MaskOf<T> lanes) noexcept
{
    // No feedback (resonance 0, the usual case of the high-pass pair): the
    // values below at p = 0, without the roots, and the memo untouched.
    constexpr double kSlopeAtZero = 1.0 + 3.0303030303030303;
    const MaskOf<T> none = p == T (0.0);
    if (allLanes (none))
        return { 0.0, kSlopeAtZero, 0.0 };
    const T q = 3.0303030303030303 * p;
    const T t = q * (1.0 / 1.52);
    const T t2 = t * t;
    const T sq = t2 * t2 + 1.0;
    const T root4 = laneSqrt (laneSqrt (sq));
    const T A = nearTanhWhere (tanhA, (q / root4 + p) * (1.0 / kFeedbackSwing), lanes & ! none);
    // The argument's slope and bend (times the swing) from sq^(-5/4).
    const T inverseRoot = 1.0 / (root4 * sq);
    const T argumentSlope = 1.0 + 3.0303030303030303 * inverseRoot;
    const T argumentBend = (-5.0 * 3.0303030303030303 * 3.0303030303030303 / 1.52) * t2 * t * inverseRoot
                           * inverseRoot * root4;
    const T tanhSlope = 1.0 - A * A;
    const Limiter<T> limiter { A, argumentSlope * tanhSlope,
                               tanhSlope * (argumentBend - (2.0 / kFeedbackSwing) * A * argumentSlope * argumentSlope) };
    if (! anyLane (none))
        return limiter;
    return { select (none, T (0.0), limiter.value), select (none, T (kSlopeAtZero), limiter.slope),
             select (none, T (0.0), limiter.bend) };
}

// One OTA pair: two coupled trapezoidal integrators, the resonance fed back
// through the limiter onto the first. The high-pass stage takes its input on
// the second integrator, the low-pass stage on the first; otherwise the
// equations are the same. u, v start from the previous sample's solution.
template <typename T>
struct OtaPair
{
    T t1, t2; // integrator tangents
    T k;      // resonance feedback
};

// Each pass takes the Newton step and then the step that removes what the
// curvature of the tanh terms and of the limiter leaves of the residuals
// (their second derivatives at the pass's point, no further tanh), so the
// error left is of third order in the step. The solve ends as soon as a bound
// on it falls below kSettledError, which for the step from one sample to the
// next is mostly the first pass.
constexpr double kSettledError = 3e-9;

// Over all arguments: |tanh''| and |tanh'''| at most, and the limiter's third
// derivative (scaled by the swing) at most.
constexpr double kTanhBendBound = 0.7698003589195010; // 4 / (3 sqrt 3)
constexpr double kTanhKinkBound = 2.0;
constexpr double kLimiterKinkBound = 33.4;

// Each lane stops where its record's solve alone stops: a lane that has
// settled is frozen, its memos too, while the other goes on.
template <typename T>
void solveOtaPair (const OtaPair<T>& pair, T inFirst, T inSecond, T& u, T& v, T& s1, T& s2,
                   const OtaPairMemos<T>& tanh) noexcept
{
    using Mask = MaskOf<T>;
    const T g1 = kOtaGain * pair.t1;
    const T g2 = kOtaGain * pair.t2;
    const T k2 = pair.k * pair.k;
    // The residuals' second derivatives from the tanh terms, and their third
    // derivatives, at most these times the step squared and cubed.
    const T tangents = pair.t1 + pair.t2;
    const T tanhBend = (kOtaScale * kTanhBendBound) * tangents;
    const T kink = (kOtaScale * kOtaScale * kTanhKinkBound / 6.0) * tangents
                   + (kLimiterKinkBound / 6.0) * k2 * pair.k;

    // The second variable starts from its own equation with the coupling at
    // its last value: that takes up the input's jump and the integrator's
    // advance, and leaves the first pass a step of the order of the tangent.
    const T cLast = lastTanh (tanh.coupling);
    v = laneClamp (v - (v - inSecond - g2 * cLast - s2) / (1.0 + pair.t2 * (1.0 - cLast * cLast)), -kRail, kRail);

    Mask active = allTrue<T>();
    for (int pass = 0; pass < 3; ++pass)
    {
        const Limiter<T> lim = feedbackLimiter<T> (pair.k * v, tanh.limiter, active);
        const T b = nearTanhWhere (tanh.input, kOtaScale * (inFirst - u), active);
        const T c = nearTanhWhere (tanh.coupling, kOtaScale * (u - v), active);
        const T R1 = u - kFeedbackSwing * lim.value - g1 * b - s1;
        const T R2 = v - inSecond - g2 * c - s2;
        const T bSlope = 1.0 - b * b;
        const T cSlope = 1.0 - c * c;
        const T J11 = 1.0 + pair.t1 * bSlope;
        const T J12 = -lim.slope * pair.k;
        const T J21 = -pair.t2 * cSlope;
        const T J22 = 1.0 + pair.t2 * cSlope;
        const T det = J11 * J22 - J12 * J21;
        const Mask newton = det > kSafeDeterminant * J11 * J22;
        const T inverseDet = 1.0 / det;
        const T du = (R1 * J22 - J12 * R2) * inverseDet;
        const T dv = (R2 * J11 - R1 * J21) * inverseDet;

        // tanh'' over the arguments, which move by K du and K (dv - du).
        const T bBend = -2.0 * b * bSlope;
        const T cBend = -2.0 * c * cSlope;
        const T dc = dv - du;
        const T r1 = -0.5 * (lim.bend * k2 * dv * dv + kOtaScale * pair.t1 * bBend * du * du);
        const T r2 = -0.5 * kOtaScale * pair.t2 * cBend * dc * dc;
        const T du2 = (r1 * J22 - J12 * r2) * inverseDet;
        const T dv2 = (r2 * J11 - r1 * J21) * inverseDet;
        const T Du = du + du2;
        const T Dv = dv + dv2;
        const T uNext = u - Du;
        const T vNext = v - Dv;

        const T step = laneAbs (du) + laneAbs (dv);
        const T bend = laneAbs (lim.bend) * k2 + tanhBend;
        const T left = step * (bend * (laneAbs (du2) + laneAbs (dv2)) + kink * step * step);
        const Mask settles = active & newton & (left < T (kSettledError)) & (laneAbs (uNext) < T (kRail))
                             & (laneAbs (vNext) < T (kRail));
        if (anyLane (settles))
        {
            // The integrators advance by their trapezoidal increments, from
            // the tanh values at the new point to second order: what is left
            // of the solve's error then reaches them only through the tangents.
            const T Dc = Dv - Du;
            const T bNext = b + kOtaScale * Du * (bSlope + 0.5 * kOtaScale * Du * bBend);
            const T cNext = c + kOtaScale * Dc * (cSlope + 0.5 * kOtaScale * Dc * cBend);
            s1 = select (settles, laneClamp (s1 + 2.0 * g1 * bNext, -kRail, kRail), s1);
            s2 = select (settles, laneClamp (s2 + 2.0 * g2 * cNext, -kRail, kRail), s2);
            u = select (settles, uNext, u);
            v = select (settles, vNext, v);
            active = active & ! settles;
            if (! anyLane (active))
                return;
        }
        T uOn = laneClamp (u - du, -kRail, kRail);
        T vOn = laneClamp (v - dv, -kRail, kRail);
        const Mask damped = ! newton;
        if (anyLane (damped)) [[unlikely]]
        {
            uOn = select (damped, laneClamp (u - laneClamp (0.5 * R1 / J11, -1.0, 1.0), -kRail, kRail), uOn);
            vOn = select (damped, laneClamp (v - laneClamp (0.5 * R2 / J22, -1.0, 1.0), -kRail, kRail), vOn);
        }
        u = whereActive (active, uOn, u);
        v = whereActive (active, vOn, v);
    }
    const T a = feedbackLimiter<T> (pair.k * v, tanh.limiter, active).value;
    const T b = nearTanhWhere (tanh.input, kOtaScale * (inFirst - u), active);
    const T c = nearTanhWhere (tanh.coupling, kOtaScale * (u - v), active);
    s1 = whereActive (active, laneClamp (u - kFeedbackSwing * a + g1 * b, -kRail, kRail), s1);
    s2 = whereActive (active, laneClamp (v - inSecond + g2 * c, -kRail, kRail), s2);
}

// ---- the tick ----------------------------------------------------------------------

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

// The drift's factor on both pairs' cutoffs; without tolerance there is no
// drift and its anchor is left alone.
double driftFactor (VaCore& core, double r, double driftTime) noexcept
{
    return r == 0.0 ? 1.0 : 1.0 + 0.08 * r * core.suginami307Carry.drift (driftTime).sin;
}

template <typename T>
T driftFactor (ThreeOhSevenRecords<T> records, T r, double driftTime) noexcept
{
    if constexpr (kBothRecords<T>)
    {
        const LaneMask still = r == LanePair (0.0);
        if (allLanes (still))
            return 1.0;
        if (anyLane (still))
            return { driftFactor (*records.cores[0], r[0], driftTime), driftFactor (*records.cores[1], r[1], driftTime) };
        const SinCosLanes drift =
            SlowSinCosPair { records.cores[0]->suginami307Carry.drift, records.cores[1]->suginami307Carry.drift } (
                driftTime);
        return 1.0 + 0.08 * r * drift.sin;
    }
    else
        return driftFactor (*records.cores[0], r, driftTime);
}

// First-order DC blocker at 0.6 Hz on state i (previous input) and i + 1
// (previous output).
template <typename T>
T blockDc (ThreeOhSevenRecords<T>& records, int i, T v, T e) noexcept
{
    const T y = v - records.dcBlock (i) + e * records.dcBlock (i + 1);
    records.setDcBlock (i, v);
    records.setDcBlock (i + 1, y);
    return y;
}

template <typename T>
T threeOhSevenTick (ThreeOhSevenRecords<T> records, T x, double res, T cutoffHz, double rate, T spread,
                    double driftTime) noexcept
{
    const T r = spread;
    // The ±1e-9 dither alternates with each record's own sample count.
    const T xd = x + records.each ([] (VaCore& core) { return core.sampleCounter++ % 2 == 0 ? 1e-9 : -1e-9; });

    // Each pair's two corners lie within a few per cent of each other: both
    // tangents come from the pair's one anchor.
    const double angle = kPi / rate;
    const auto c8 = [rate] (T f) { return laneClamp (f, T (8.0), T (0.44 * rate)); };
    const T fdr = driftFactor (records, r, driftTime);
    T e, highCutoff;
    if constexpr (kBothRecords<T>)
    {
        const ThreeOhSevenTerms& left = threeOhSevenFor (records.cores[0]->threeOhSevenTerms, rate,
                                                         records.cores[0]->hpfCutoffHz);
        const ThreeOhSevenTerms& right = threeOhSevenFor (records.cores[1]->threeOhSevenTerms, rate,
                                                          records.cores[1]->hpfCutoffHz);
        e = { left.dcBlock, right.dcBlock };
        highCutoff = { left.highCutoff, right.highCutoff };
    }
    else
    {
        const ThreeOhSevenTerms& terms = threeOhSevenFor (records.cores[0]->threeOhSevenTerms, rate,
                                                          records.cores[0]->hpfCutoffHz);
        e = terms.dcBlock;
        highCutoff = terms.highCutoff;
    }
    const T fh = fdr * highCutoff;
    const T fl = fdr * cutoffHz;
    SlowTanOf<T> highPassTan = records.tan (&ThreeOhSevenCarry::highPassTan);
    SlowTanOf<T> lowPassTan = records.tan (&ThreeOhSevenCarry::lowPassTan);
    const OtaPair<T> high {
        highPassTan (angle * c8 ((1.0 + 0.72 * r) * fh)), highPassTan (angle * c8 ((1.0 - 0.6 * r) * fh)),
        records.each ([] (VaCore& core)
                      { return core.suginami307Carry.highPassFeedback (core.hpfAmount, suginami307ResonanceFeedback); })
    };
    const OtaPair<T> low { lowPassTan (angle * c8 ((1.0 - 0.8 * r) * fl)), lowPassTan (angle * c8 ((1.0 + 0.64 * r) * fl)),
                           records.each ([res] (VaCore& core) {
                               return core.suginami307Carry.lowPassFeedback (res, suginami307ResonanceFeedback);
                           }) };

    // suginami307State: [0], [1] the high-pass integrators, [2], [3] the
    // low-pass ones, [4], [5] and [6], [7] the two pairs' solutions.
    T st[8];
    for (int i = 0; i < 8; ++i)
        st[i] = records.state (i);
    solveOtaPair (high, T (0.0), xd, st[4], st[5], st[0], st[1], records.otaMemos (&ThreeOhSevenCarry::highPass));
    const T hp = blockDc (records, 0, st[5], e);
    solveOtaPair (low, hp, T (0.0), st[6], st[7], st[2], st[3], records.otaMemos (&ThreeOhSevenCarry::lowPass));
    const T lp = blockDc (records, 2, st[7], e);
    for (int i = 0; i < 8; ++i)
        records.setState (i, st[i]);

    MemoOf<T> output = records.memo ([] (ThreeOhSevenCarry& c) -> TanhMemo& { return c.output; });
    return 12.0 * output ((lp + 0.004 * lp * lp) * (1.0 / 12.0));
}
} // namespace

QEL_FLATTEN double VaCore::processSuginami307 (double x, double res, double cutoffHz, double rate, double spread,
                                   double driftTime) noexcept
{
    return threeOhSevenTick<double> ({ { { this } } }, x, res, cutoffHz, rate, spread, driftTime);
}

QEL_FLATTEN LanePair VaCore::processSuginami307Pair (VaCore& left, VaCore& right, LanePair x, double res, LanePair cutoffHz,
                                         double rate, LanePair spread, double driftTime) noexcept
{
    return threeOhSevenTick<LanePair> ({ { { &left, &right } } }, x, res, cutoffHz, rate, spread, driftTime);
}
} // namespace qel
