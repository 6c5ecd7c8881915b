// The two-integrator OTA filter with diode-limited feedback, solved by a
// two-dimensional Newton per sample. The solve is written once over the
// value type: double for one record, LanePair for both channels' records at
// once (lane i record i), each lane doing exactly its record's arithmetic; a
// lane whose solve has stopped is frozen while the other goes on.

#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "lane_pair.h"
#include "slow_trig_lanes.h"

#include <cmath>

namespace qel
{
namespace
{
constexpr double kDiodeVt = 0.045292704;
constexpr double kDiodeIs = 2.52e-9;
constexpr double kDiodeIsOverVt = 5.563810012314566e-08;
constexpr double kFeedbackDivider = 0.05420991926182238; // 47/867
constexpr double kIntegratorDivider = 0.006611905702902188; // 619/93619
constexpr double kOtaSlope = 19.34086337614111; // 1/0.051704
constexpr double kSettledStep = 1e-5;

// A tanh memo held in registers through the solve; only the lanes still
// solving move it.
template <typename T>
struct SolveMemo
{
    T x, t;
    MaskOf<T> known;

    [[gnu::always_inline]] T operator() (T newX, MaskOf<T> solving) noexcept
    {
        const T result = tanhByMemo (known, x, t, newX);
        x = select (solving, newX, x);
        t = select (solving, result, t);
        known = known | solving;
        return result;
    }
};

// What the solve reads from the record and carries to the next sample.
template <typename T>
struct Miller4023BState
{
    T sa, sb;           // integrator states
    T ya, yb;           // last solution, where the solve starts
    T diodeVoltage;     // 0: none yet
    SolveMemo<T> firstOta, secondOta;
};

Miller4023BState<double> stateOf (const VaCore& core) noexcept
{
    const Miller4023BCarry& carry = core.miller4023BCarry;
    return { core.miller4023BIntegrators[0],
             core.miller4023BIntegrators[1],
             core.miller4023BLast[0],
             core.miller4023BLast[1],
             carry.diodeVoltage,
             { carry.firstOta.x, carry.firstOta.t, carry.firstOta.known },
             { carry.secondOta.x, carry.secondOta.t, carry.secondOta.known } };
}

void store (VaCore& core, const Miller4023BState<double>& s) noexcept
{
    Miller4023BCarry& carry = core.miller4023BCarry;
    core.miller4023BIntegrators[0] = s.sa;
    core.miller4023BIntegrators[1] = s.sb;
    core.miller4023BLast[0] = s.ya;
    core.miller4023BLast[1] = s.yb;
    carry.diodeVoltage = s.diodeVoltage;
    carry.firstOta = { s.firstOta.x, s.firstOta.t, s.firstOta.known };
    carry.secondOta = { s.secondOta.x, s.secondOta.t, s.secondOta.known };
}

SolveMemo<LanePair> lanesOf (const SolveMemo<double>& a, const SolveMemo<double>& b) noexcept
{
    return { { a.x, b.x }, { a.t, b.t }, laneMask (a.known, b.known) };
}

SolveMemo<double> laneOf (const SolveMemo<LanePair>& m, int lane) noexcept
{
    return { m.x[lane], m.t[lane], m.known[lane] };
}

Miller4023BState<LanePair> lanesOf (const Miller4023BState<double>& a, const Miller4023BState<double>& b) noexcept
{
    return { { a.sa, b.sa }, { a.sb, b.sb }, { a.ya, b.ya }, { a.yb, b.yb }, { a.diodeVoltage, b.diodeVoltage },
             lanesOf (a.firstOta, b.firstOta), lanesOf (a.secondOta, b.secondOta) };
}

Miller4023BState<double> laneOf (const Miller4023BState<LanePair>& s, int lane) noexcept
{
    return { s.sa[lane], s.sb[lane], s.ya[lane], s.yb[lane], s.diodeVoltage[lane],
             laneOf (s.firstOta, lane), laneOf (s.secondOta, lane) };
}

// One sample's terms: the resonance network's from the resonance both
// records share, the integrator gains and the input from each record's own.
template <typename T>
struct Miller4023BTerms
{
    double o, tq, rs;
    T g, q, xi, asymmetry;
};

template <typename T>
Miller4023BTerms<T> terms (T x, double res, T w, T tol, T spread, T driftSin, T fastDriftCos) noexcept
{
    Miller4023BTerms<T> k;
    // Resonance network.
    const double rq = 12000.0 + 100000.0 * res * (1.0 - res);
    k.o = 1.0 / (1.0 / rq + 0.01001);
    k.tq = k.o * ((1.0 - res) / rq + 1e-5) - 0.0016022388617695125;
    k.rs = k.o + 444.5213379469435; // 385400/867

    const T d = 0.051704 * w;
    const T c = (1.0 + 0.08 * tol * (1.0 + 0.2 * driftSin)) * 1.0248;
    const T e = laneSqrt (c);
    const double b = std::sqrt (1.0664364036939013e-05);
    const T r = spread;
    k.g = d * e / b * ((1.0 - r) + 0.15 * r * driftSin);
    k.q = d / (e * b) * (1.0 + r + 0.15 * r * fastDriftCos);
    k.xi = x * 3.0 * 0.000999000999000999; // 3/1001
    k.asymmetry = 0.015 * tol;
    return k;
}

template <typename T>
struct DiodeFeedback
{
    T current;     // Id
    T conductance; // W: d Id / d yb through the divider and the series resistance
};

// The diode pair across the feedback divider; inactive below 40 mV, the
// tolerance shifting both thresholds upwards. vd + Rs Is (exp(vd / Vt) - 1)
// = m has one solution: the solve starts from the last one found (in
// lastVd), else from the estimate that neglects vd against Rs.
template <typename T>
DiodeFeedback<T> diodeFeedback (T yb, T asymmetry, double rs, T& lastVd, MaskOf<T> solving) noexcept
{
    const T s = yb * kFeedbackDivider;
    const auto positive = s >= 0.0;
    const T m = laneMax (select (positive, s - asymmetry, asymmetry - s), T (0.0));
    const auto on = solving & ! (m < 0.04);
    if (! anyLane (on))
        return { 0.0, 0.0 };
    T vd = laneMin (lastVd, T (0.95));
    const auto cold = on & ! (lastVd > 0.0);
    if (anyLane (cold))
        vd = select (cold, laneClamp (laneMin (kDiodeVt * fastLog (1.0 + m / (rs * kDiodeIs)), m), 0.0, 0.95), vd);
    T e = fastExp (laneMin (vd / kDiodeVt, T (35.0)));
    auto going = on;
    for (int i = 0; i < 7; ++i)
    {
        const T f = vd + rs * kDiodeIs * (e - 1.0) - m;
        const T slope = 1.0 + rs * e * kDiodeIsOverVt;
        const T step = f / slope;
        const T next = laneClamp (vd - step, 0.0, 0.98);
        // f''/f' stays below 1 / Vt, so after this step what is left is
        // below 11 step^2: rounding. exp follows along the step.
        const auto followed = going & (laneAbs (step) < 1e-8) & (next > 0.0) & (next < 0.98) & (vd / kDiodeVt < 35.0);
        const T x = step * (1.0 / kDiodeVt);
        const T eFollowed = e * (1.0 - x * (1.0 - 0.5 * x));
        vd = select (going, next, vd);
        if (allLanes (followed | ! going))
        {
            e = select (followed, eFollowed, e);
            break;
        }
        e = select (followed, eFollowed, select (going, fastExp (laneMin (vd / kDiodeVt, T (35.0))), e));
        going = going & ! followed & ! (laneAbs (step) < 1e-10);
        if (! anyLane (going))
            break;
    }
    lastVd = select (on, vd, lastVd);
    const T gd = e * kDiodeIsOverVt;
    return { select (on, select (positive, T (1.0), T (-1.0)) * kDiodeIs * (e - 1.0), T (0.0)),
             select (on, gd * kFeedbackDivider / (1.0 + rs * gd), T (0.0)) };
}

// Newton on the two integrator nodes from the last solution; the output.
template <typename T>
T solve (Miller4023BState<T>& st, const Miller4023BTerms<T>& k) noexcept
{
    constexpr double n = kOtaSlope;
    auto solving = T (0.0) == T (0.0);
    T ya = st.ya;
    T yb = st.yb;
    for (int i = 0; i < 8; ++i)
    {
        const T r = st.firstOta (n * (yb / 620.0 - k.xi), solving);
        const DiodeFeedback<T> diode = diodeFeedback (yb, k.asymmetry, k.rs, st.diodeVoltage, solving);
        const T x = st.secondOta (n * (ya * kIntegratorDivider - k.tq * yb - k.o * diode.current), solving);
        const T y = ya - st.sa + k.g * r;
        const T z = yb - st.sb - k.q * x;
        solving = solving & ! ((laneAbs (y) < 1e-8) & (laneAbs (z) < 1e-8));
        if (! anyLane (solving))
            break;

        const T j12 = k.g * n * (1.0 - r * r) / 620.0;
        const T j21 = -k.q * n * (1.0 - x * x) * kIntegratorDivider;
        const T j22 = 1.0 + k.q * n * (1.0 - x * x) * (k.tq + diode.conductance * k.o);
        const T det = j22 - j12 * j21;
        solving = solving & laneIsFinite (det) & ! (laneAbs (det) < 1e-12);
        if (! anyLane (solving))
            break;
        const T d1 = (j22 * y - j12 * z) / det;
        const T d2 = (z - j21 * y) / det;
        ya = select (solving, laneClamp (ya - laneClamp (d1, -4.0, 4.0), -13.5, 13.5), ya);
        yb = select (solving, laneClamp (yb - laneClamp (d2, -4.0, 4.0), -13.5, 13.5), yb);
        solving = solving & ! ((laneAbs (d1) < kSettledStep) & (laneAbs (d2) < kSettledStep));
        if (! anyLane (solving))
            break;
    }

    st.sa = laneClamp (2.0 * ya - st.sa, -15.0, 15.0);
    st.sb = laneClamp (2.0 * yb - st.sb, -15.0, 15.0);
    st.ya = ya;
    st.yb = yb;
    return yb * 0.5381720430107526;
}
} // namespace

double VaCore::processNeedham4023B (double x, double res, double cutoffHz, double rate, double spread,
                                    double driftTime) noexcept
{
    Miller4023BCarry& carry = miller4023BCarry;
    const double w = clamp (carry.cutoffTan (kPi * cutoffHz / rate), 1e-5, 10.0);
    // Without tolerance the drift terms vanish: no sine or cosine needed.
    const bool drifts = stageTolerance != 0.0;
    const double driftSin = drifts ? carry.drift (driftTime).sin : 0.0;
    const double fastDriftCos = drifts ? carry.fastDrift (1.3 * driftTime).cos : 0.0;

    Miller4023BState<double> st = stateOf (*this);
    const double y = solve (st, terms (x, res, w, stageTolerance, spread, driftSin, fastDriftCos));
    store (*this, st);
    return y;
}

LanePair VaCore::processNeedham4023BPair (VaCore& left, VaCore& right, LanePair x, double res, LanePair cutoffHz,
                                          double rate, LanePair spread, double driftTime) noexcept
{
    Miller4023BCarry* const carries[2] = { &left.miller4023BCarry, &right.miller4023BCarry };
    const LanePair w = laneClamp (SlowTanPair { carries[0]->cutoffTan, carries[1]->cutoffTan } (kPi * cutoffHz / rate),
                                  1e-5, 10.0);
    const LanePair tol { left.stageTolerance, right.stageTolerance };
    LanePair driftSin = 0.0, fastDriftCos = 0.0;
    if (allLanes (tol != 0.0))
    {
        driftSin = SlowSinCosPair { carries[0]->drift, carries[1]->drift } (driftTime).sin;
        fastDriftCos = SlowSinCosPair { carries[0]->fastDrift, carries[1]->fastDrift } (1.3 * driftTime).cos;
    }
    else
        for (int lane = 0; lane < 2; ++lane)
            if (tol[lane] != 0.0)
            {
                driftSin.set (lane, carries[lane]->drift (driftTime).sin);
                fastDriftCos.set (lane, carries[lane]->fastDrift (1.3 * driftTime).cos);
            }

    Miller4023BState<LanePair> st = lanesOf (stateOf (left), stateOf (right));
    const LanePair y = solve (st, terms (x, res, w, tol, spread, driftSin, fastDriftCos));
    store (left, laneOf (st, 0));
    store (right, laneOf (st, 1));
    return y;
}
} // namespace qel
