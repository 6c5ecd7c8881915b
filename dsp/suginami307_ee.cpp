#include "suginami307_ee.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"

#include <cmath>

namespace qel
{
void initSuginami307Parts (Suginami307Parts& parts) noexcept
{
    parts.integratorCapacitance = 2.2e-9;
    parts.attenuatorLower = 220.0;
    parts.attenuatorUpper = 10000.0;
    parts.inputAttenuation = 0.021526418786692758;
    parts.thermalVoltage = 0.0258649;
    parts.resonanceSeriesResistance = 8200.0;
    parts.resonancePot = 10000.0;
    parts.resonancePotShunt = 2200.0;
    parts.clipperFeedbackResistance = 10000.0;
    parts.clipperInputResistance = 3300.0;
    parts.diodeSaturationCurrent = 2.52e-9;
    parts.diodeStringEmission = 5.256;
    parts.unusedValue = 1.86;
    parts.railVoltage = 13.5;
}

double suginami307ResonancePot (double position, const Suginami307Parts& parts) noexcept
{
    const double b = clamp (position, 0.0, 1.0);
    double lower = std::max ((1.0 - b) * parts.resonancePot, 0.001);
    lower = lower * parts.resonancePotShunt / (lower + parts.resonancePotShunt);
    const double total = lower + parts.resonanceSeriesResistance + b * parts.resonancePot;
    return total > 1e-9 ? b * parts.resonancePot / total : 0.0;
}

Suginami307ClipperOutput suginami307DiodeClipper (double x, const Suginami307Parts& parts) noexcept
{
    Suginami307ClipperStart cold;
    return suginami307DiodeClipper (x, parts, cold);
}

Suginami307ClipperOutput suginami307DiodeClipper (double x, const Suginami307Parts& parts,
                                                  Suginami307ClipperStart& start) noexcept
{
    // Solved on |x| and mirrored, so the two polarities agree to the bit.
    const double ax = std::abs (x);
    const double nV = parts.diodeStringEmission * parts.thermalVoltage;
    const double invNV = 1.0 / nV;
    const double g = 1.0 / parts.clipperFeedbackResistance;
    const double i2 = 2.0 * parts.diodeSaturationCurrent;
    const double i2PerNV = i2 * invNV;
    const double iIn = ax / parts.clipperInputResistance;

    // Without the diodes u would be the linear gain's; the cold start bends
    // that down above 1.65 V.
    const double linear = ax * parts.clipperFeedbackResistance / parts.clipperInputResistance;
    const auto coldStart = [linear] { return linear > 1.65 ? 1.65 + 0.18 * std::log1p (linear - 1.65) : linear; };
    // u is concave in |x|: the tangent at the last solution lies above the
    // root, and the iteration comes down to it without overshoot. It starts
    // no higher than the cold start, from which steps up the exponential
    // stay short (below 1.65 V that is the linear start).
    double u;
    if (start.valid)
    {
        const double tangent = start.junction + start.slope * (ax - start.input);
        u = std::max (std::min (tangent, tangent > 1.65 ? coldStart() : linear), 0.0);
    }
    else
    {
        u = coldStart();
    }

    // sinh and cosh of the string's junction voltage from one exponential.
    double sinhA = 0.0, coshA = 1.0, a = 0.0;
    const auto diodeString = [&] (double uu) {
        a = clamp (uu * invNV, -38.0, 38.0);
        const double e = fastExp (std::abs (a));
        const double inv = 1.0 / e;
        sinhA = std::copysign (0.5 * (e - inv), a);
        coshA = 0.5 * (e + inv);
    };

    double step = 0.0;
    for (int i = 0; i < 5; ++i)
    {
        diodeString (u);
        step = (i2 * sinhA + g * u - iIn) / (i2PerNV * coshA + g);
        u -= step;
        if (std::abs (step) < 1e-9)
            break;
    }
    // After a step below 1e-9 V, cosh moves by its series to the second
    // order, exact to rounding.
    const double d = -step * invNV;
    if (std::abs (d) < 1e-8 && std::abs (a + d) < 38.0 && std::abs (a) < 38.0)
        coshA += d * (sinhA + 0.5 * d * coshA);
    else
        diodeString (u);

    const double t = fastTanh ((u + ax) * (1.0 / parts.railVoltage));
    const double du = (1.0 / parts.clipperInputResistance) / (i2PerNV * coshA + g);
    const double slope = (1.0 + du) * (1.0 - t * t);
    start = { true, ax, u, du };
    const double output = parts.railVoltage * t;
    return { x < 0.0 ? -output : output, slope };
}

Suginami307Ee::Suginami307Ee() noexcept
{
    initSuginami307Parts (parts);
    reset();
}

void Suginami307Ee::reset() noexcept
{
    highPassStage = {};
    lowPassStage = {};
    highPassDcBlock = {};
    lowPassDcBlock = {};
    highPassTangent.forget();
    lowPassTangent.forget();
    driftSine.forget();
}

namespace
{
// The output shaper in use, for one record or two in lanes.
template <class T>
T shapeInUse (T y) noexcept
{
    return 12.0 * fastTanh ((y + 0.004 * y * y) / 12.0);
}

// A joint pass whose steps sum below this ends the solve. The iteration
// converges quadratically; the sharpest curvature, the diode string's
// 1 / (2 nV), leaves at most about four times the step's square.
constexpr double kSettledStep = 1e-5;

// What both stages' solves derive from the parts alone: one record's
// (T = double) or two records' in lanes (T = LanePair).
template <class T>
struct StageConstantsOf
{
    T veff, invVeff;
    T maxStep, limit; // bounds of the nested solve's steps and nodes
    T invNV, g, i2, i2PerNV, invRin, invRail, rail; // the clipper's diode string and resistors, the rail
};
using StageConstants = StageConstantsOf<double>;

StageConstants stageConstants (const Suginami307Parts& parts) noexcept
{
    const double veff = 2.0 * parts.thermalVoltage / parts.inputAttenuation;
    const double invNV = 1.0 / (parts.diodeStringEmission * parts.thermalVoltage);
    const double i2 = 2.0 * parts.diodeSaturationCurrent;
    return { veff,
             1.0 / veff,
             4.0 * veff,
             2.0 * parts.railVoltage,
             invNV,
             1.0 / parts.clipperFeedbackResistance,
             i2,
             i2 * invNV,
             1.0 / parts.clipperInputResistance,
             1.0 / parts.railVoltage,
             parts.railVoltage };
}

StageConstants inLaneOf (const StageConstantsOf<LanePair>& c, int i) noexcept
{
    return { c.veff[i], c.invVeff[i], c.maxStep[i], c.limit[i], c.invNV[i], c.g[i],
             c.i2[i],   c.i2PerNV[i], c.invRin[i], c.invRail[i], c.rail[i] };
}

StageConstantsOf<LanePair> inLanes (const StageConstants& a, const StageConstants& b) noexcept
{
    return { { a.veff, b.veff },       { a.invVeff, b.invVeff }, { a.maxStep, b.maxStep },
             { a.limit, b.limit },     { a.invNV, b.invNV },     { a.g, b.g },
             { a.i2, b.i2 },           { a.i2PerNV, b.i2PerNV }, { a.invRin, b.invRin },
             { a.invRail, b.invRail }, { a.rail, b.rail } };
}

// A step that would open the diode string by more than two nV moves it by
// a logarithm instead: from below, the linearised exponential overshoots far
// past the root, and the way back down takes a pass per nV.
double limitedStringVoltage (double w, double next, double nV) noexcept
{
    const double opening = std::abs (next) - std::abs (w);
    if (opening <= 2.0 * nV || next * w < 0.0)
        return next;
    return std::copysign (std::abs (w) + nV * std::log1p (opening / nV), next);
}

LanePair limitedStringVoltage (LanePair w, LanePair next, LanePair nV) noexcept
{
    const LanePair opening = laneAbs (next) - laneAbs (w);
    const LaneMask asNext = (opening <= 2.0 * nV) | (next * w < LanePair (0.0));
    if (allLanes (asNext))
        return next;
    return { limitedStringVoltage (w[0], next[0], nV[0]), limitedStringVoltage (w[1], next[1], nV[1]) };
}

// The diode string's junction voltage w as a third unknown next to the
// stage's nodes: one Newton pass then costs two exponentials and three tanh,
// all independent, where solving the clipper inside every pass put its own
// iteration on the pass's critical path. w is eliminated first, leaving the
// nested solve's 2x2 system with the clipper's slope in its corner. A step
// the nested solve would bound, or six passes without settling, end it
// unsolved; the nested solve then starts afresh.

// Where the joint solve starts: the last solution moved by a step of the
// last solve's linearisation against this sample's inputs and histories (no
// tanh or exponential; the first full pass then starts close enough to be
// the last), the string voltage on the tangent at the last clipper
// solution. Without resonance the clipper has no input and the string stays
// at 0 V, where its terms in the passes vanish.
struct JointStart
{
    double u, v, w;
};

JointStart jointStart (Suginami307StageState& s, double in1, double in2, double h1, double h2, double k,
                       const StageConstants& constants) noexcept
{
    double u = s.lastU;
    double v = s.lastV;
    const bool clipping = k != 0.0;
    const double x0 = k * v;
    const auto& start = s.clipper;
    double w = start.valid && clipping
                   ? std::copysign (std::max (start.junction + start.slope * (std::abs (x0) - start.input), 0.0), x0)
                   : 0.0;

    auto& memo = s.linearisation;
    if (memo.valid)
    {
        const double d1 = (1.0 - memo.t1 * memo.t1) * constants.invVeff;
        const double f1 = u - memo.clip + h1 * (memo.t1 - d1 * (in1 - memo.in1)) - s.integratorA;
        const double f2 = v - in2 - h2 * memo.t2 - s.integratorB;
        const double du = (memo.j22 * f1 - memo.j12 * f2) * memo.invDet;
        const double dv = (memo.j11 * f2 - memo.j21 * f1) * memo.invDet;
        if (std::abs (du) <= constants.maxStep && std::abs (dv) <= constants.maxStep)
        {
            u -= du;
            v -= dv;
            w = clipping ? memo.w - memo.dwdv * dv : 0.0;
        }
    }
    memo.valid = false;
    return { u, v, w };
}

// One joint pass at (u, v, w) and what the solve keeps from it, for one
// record or two in lanes. Clipping lanes need |w / nV| < 38.
template <class T>
struct JointPass
{
    T t1, t2, tc, tcSlope, dwdv, invGw, j11, j12, j21, j22, det, invDet, du, dv, dw;
};

template <class T, class Mask>
JointPass<T> jointPass (T u, T v, T w, T invGw, Mask clipping, T in1, T in2, T h1, T h2, T k, T integratorA,
                        T integratorB, const StageConstantsOf<T>& c) noexcept
{
    JointPass<T> p;
    const T x = k * v;
    p.t1 = fastTanh ((u - in1) * c.invVeff);
    p.t2 = fastTanh ((u - v) * c.invVeff);
    p.tc = 0.0;
    p.dwdv = 0.0;
    p.invGw = invGw;
    T dw0 = 0.0; // dw = dw0 + dwdv dv
    if (anyLane (clipping))
    {
        const T a = w * c.invNV;
        // sinh and cosh from two exponentials side by side, not one and a division after it.
        const T e = fastExp (laneAbs (a));
        const T inv = fastExp (-laneAbs (a));
        const T sinhA = laneCopySign (0.5 * (e - inv), a);
        const T coshA = 0.5 * (e + inv);
        const T tc = fastTanh ((w + x) * c.invRail);
        const T rw = c.i2 * sinhA + c.g * w - x * c.invRin;
        const T clippingInvGw = 1.0 / (c.i2PerNV * coshA + c.g);
        p.tc = select (clipping, tc, T (0.0));
        p.invGw = select (clipping, clippingInvGw, invGw);
        dw0 = select (clipping, rw * clippingInvGw, T (0.0));
        p.dwdv = select (clipping, k * c.invRin * clippingInvGw, T (0.0));
    }
    p.tcSlope = 1.0 - p.tc * p.tc;
    const T f1 = u - c.rail * p.tc + h1 * p.t1 - integratorA + p.tcSlope * dw0;
    const T f2 = v - in2 - h2 * p.t2 - integratorB;
    const T d1 = (1.0 - p.t1 * p.t1) * c.invVeff;
    const T d2 = (1.0 - p.t2 * p.t2) * c.invVeff;
    p.j11 = 1.0 + h1 * d1;
    p.j12 = -p.tcSlope * (k + p.dwdv);
    p.j21 = -h2 * d2;
    p.j22 = 1.0 + h2 * d2;
    p.det = p.j11 * p.j22 - p.j12 * p.j21;
    p.invDet = 1.0 / p.det;
    p.du = (p.j22 * f1 - p.j12 * f2) * p.invDet;
    p.dv = (p.j11 * f2 - p.j21 * f1) * p.invDet;
    p.dw = dw0 + p.dwdv * p.dv;
    return p;
}

// The last step carried to the clipper and the two OTAs by their slopes,
// and the integrators' next histories.
template <class T>
struct JointFinish
{
    T clip, t1n, t2n, integratorA, integratorB;
};

template <class T>
JointFinish<T> jointFinish (const JointPass<T>& p, T u, T v, T k, T in2, T h1, T h2,
                            const StageConstantsOf<T>& c) noexcept
{
    JointFinish<T> f;
    f.clip = c.rail * p.tc - p.tcSlope * (p.dw + k * p.dv);
    f.t1n = p.t1 - (1.0 - p.t1 * p.t1) * c.invVeff * p.du;
    f.t2n = p.t2 - (1.0 - p.t2 * p.t2) * c.invVeff * (p.du - p.dv);
    f.integratorA = laneClamp (u - f.clip - h1 * f.t1n, -c.limit, c.limit);
    f.integratorB = laneClamp (v - in2 + h2 * f.t2n, -c.limit, c.limit);
    return f;
}

// A lane of a two-lane value, or the value itself.
double lane (double x, int) noexcept { return x; }
double lane (LanePair x, int i) noexcept { return x[i]; }

// Stores a settled solve's lane into the stage's state.
template <class T>
void storeSolved (Suginami307StageState& s, const JointPass<T>& p, const JointFinish<T>& f, T u, T v, T w, T k,
                  T in1, T invRin, int i) noexcept
{
    s.integratorA = lane (f.integratorA, i);
    s.integratorB = lane (f.integratorB, i);
    s.lastU = lane (u, i);
    s.lastV = lane (v, i);
    s.clipper = { true, std::abs (lane (k, i) * lane (v, i)), std::abs (lane (w, i)),
                  lane (invRin, i) * lane (p.invGw, i) };
    s.linearisation = { true,          lane (in1, i),     lane (f.clip, i), lane (f.t1n, i),
                        lane (f.t2n, i), lane (w, i),      lane (p.j11, i),  lane (p.j12, i),
                        lane (p.j21, i), lane (p.j22, i), lane (p.invDet, i), lane (p.dwdv, i) };
}

constexpr int kJointPasses = 6;

bool solveStageJointly (Suginami307StageState& s, double in1, double in2, double h1, double h2, double k,
                        const StageConstants& c) noexcept
{
    const double nV = 1.0 / c.invNV;
    const bool clipping = k != 0.0;
    auto [u, v, w] = jointStart (s, in1, in2, h1, h2, k, c);
    double invGw = 1.0 / (c.i2PerNV + c.g);

    for (int i = 0; i < kJointPasses; ++i)
    {
        if (clipping && ! (std::abs (w * c.invNV) < 38.0))
            return false;
        const auto p = jointPass (u, v, w, invGw, clipping, in1, in2, h1, h2, k, s.integratorA, s.integratorB, c);
        if (! (std::abs (p.det) > 1e-12))
            return false;
        if (! (std::abs (p.du) <= c.maxStep && std::abs (p.dv) <= c.maxStep))
            return false;
        u -= p.du;
        v -= p.dv;
        w = limitedStringVoltage (w, w - p.dw, nV);
        invGw = p.invGw;
        if (! (std::abs (u) <= c.limit && std::abs (v) <= c.limit))
            return false;
        if (! (std::abs (p.du) + std::abs (p.dv) + std::abs (p.dw) < kSettledStep))
            continue;
        storeSolved (s, p, jointFinish (p, u, v, k, in2, h1, h2, c), u, v, w, k, in1, c.invRin, 0);
        return true;
    }
    return false;
}

// Two records' stages solved together, lane by lane as solveStageJointly
// solves each: a lane that settles is stored and then frozen, one that
// fails drops out (its record's nested solve follows); the other lane goes
// on. solved[i] tells which.
void solveStagesJointly (Suginami307StageState& s0, Suginami307StageState& s1, LanePair in1, LanePair in2,
                         LanePair h1, LanePair h2, LanePair k, const StageConstantsOf<LanePair>& c,
                         bool solved[2]) noexcept
{
    Suginami307StageState* const states[2] = { &s0, &s1 };
    const LanePair nV = 1.0 / c.invNV;
    const LaneMask clipping = k != LanePair (0.0);
    const auto start0 = jointStart (s0, in1[0], in2[0], h1[0], h2[0], k[0], inLaneOf (c, 0));
    const auto start1 = jointStart (s1, in1[1], in2[1], h1[1], h2[1], k[1], inLaneOf (c, 1));
    LanePair u (start0.u, start1.u), v (start0.v, start1.v), w (start0.w, start1.w);
    LanePair invGw = 1.0 / (c.i2PerNV + c.g);
    const LanePair integratorA (s0.integratorA, s1.integratorA), integratorB (s0.integratorB, s1.integratorB);

    LaneMask active = laneMask (true, true);
    solved[0] = solved[1] = false;
    for (int i = 0; i < kJointPasses; ++i)
    {
        active = active & ! (clipping & ! (laneAbs (w * c.invNV) < LanePair (38.0)));
        if (! anyLane (active))
            return;
        // Lanes out of the solve go on with harmless values.
        u = select (active, u, LanePair (0.0));
        v = select (active, v, LanePair (0.0));
        w = select (active, w, LanePair (0.0));
        const auto p = jointPass (u, v, w, invGw, clipping, in1, in2, h1, h2, k, integratorA, integratorB, c);
        active = active & (laneAbs (p.det) > LanePair (1e-12)) & (laneAbs (p.du) <= c.maxStep)
                 & (laneAbs (p.dv) <= c.maxStep);
        u -= p.du;
        v -= p.dv;
        w = limitedStringVoltage (w, w - p.dw, nV);
        invGw = p.invGw;
        active = active & (laneAbs (u) <= c.limit) & (laneAbs (v) <= c.limit);
        const LaneMask settled =
            active & (laneAbs (p.du) + laneAbs (p.dv) + laneAbs (p.dw) < LanePair (kSettledStep));
        if (anyLane (settled))
        {
            const auto f = jointFinish (p, u, v, k, in2, h1, h2, c);
            for (int lane = 0; lane < 2; ++lane)
                if (settled[lane])
                {
                    storeSolved (*states[lane], p, f, u, v, w, k, in1, c.invRin, lane);
                    solved[lane] = true;
                }
            active = active & ! settled;
            if (! anyLane (active))
                return;
        }
    }
}

// One stage: node u integrates the clipped feedback against the first OTA,
// driven by (u - in1); node v integrates the second OTA's (u - v) on top of
// in2. The high-pass stage has in1 = 0, in2 = x; the low-pass in1 = x, in2 = 0.
// The nested solve: the clipper solved inside every pass, steps and nodes bounded.
double solveStageNested (Suginami307StageState& s, double in1, double in2, double h1, double h2, double k,
                         const StageConstants& constants, const Suginami307Parts& parts) noexcept
{
    const double veff = constants.veff;
    const double invVeff = constants.invVeff;
    // Near the top of the range a full Newton step can jump from one saturated
    // end of an OTA to the other and back, sample after sample, while the
    // integrators run away. A step of a few Veff already crosses an OTA's whole
    // range, and no node or history may leave the swing between the rails;
    // loud legitimate signals stay well inside both.
    const double maxStep = 4.0 * veff;
    const double limit = 2.0 * parts.railVoltage;
    double u = s.lastU;
    double v = s.lastV;
    Suginami307ClipperOutput clip {};
    double t1 = 0.0, t2 = 0.0, du = 0.0, dv = 0.0;
    bool converged = false;
    for (int i = 0; i < 6 && ! converged; ++i)
    {
        clip = suginami307DiodeClipper (k * v, parts, s.clipper);
        t1 = fastTanh ((u - in1) * invVeff);
        t2 = fastTanh ((u - v) * invVeff);
        const double f1 = u - clip.output + h1 * t1 - s.integratorA;
        const double f2 = v - in2 - h2 * t2 - s.integratorB;
        const double d1 = (1.0 - t1 * t1) * invVeff;
        const double d2 = (1.0 - t2 * t2) * invVeff;
        const double j11 = 1.0 + h1 * d1;
        const double j12 = -k * clip.slope;
        const double j21 = -h2 * d2;
        const double j22 = 1.0 + h2 * d2;
        double det = j11 * j22 - j12 * j21;
        if (std::abs (det) <= 1e-12)
            det = std::copysign (1e-12, det);
        const double invDet = 1.0 / det;
        du = clamp ((j22 * f1 - j12 * f2) * invDet, -maxStep, maxStep);
        dv = clamp ((j11 * f2 - j21 * f1) * invDet, -maxStep, maxStep);
        u = clamp (u - du, -limit, limit);
        v = clamp (v - dv, -limit, limit);
        converged = std::abs (du) + std::abs (dv) < 1e-8;
    }
    if (converged)
    {
        // The last step moved the nodes by under 1e-8 V: the clipper and the
        // two OTAs follow by their slopes, exact to the second order.
        clip.output -= clip.slope * k * dv;
        t1 -= (1.0 - t1 * t1) * invVeff * du;
        t2 -= (1.0 - t2 * t2) * invVeff * (du - dv);
    }
    else
    {
        clip = suginami307DiodeClipper (k * v, parts, s.clipper);
        t1 = fastTanh ((u - in1) * invVeff);
        t2 = fastTanh ((u - v) * invVeff);
    }
    s.integratorA = clamp (u - clip.output - h1 * t1, -limit, limit);
    s.integratorB = clamp (v - in2 + h2 * t2, -limit, limit);
    s.lastU = u;
    s.lastV = v;
    return v;
}

double solveStage (Suginami307StageState& s, double in1, double in2, double h1, double h2, double k,
                   const StageConstants& constants, const Suginami307Parts& parts) noexcept
{
    if (solveStageJointly (s, in1, in2, h1, h2, k, constants))
        return s.lastV;
    return solveStageNested (s, in1, in2, h1, h2, k, constants, parts);
}

// Two records' stages: jointly in lanes, then each unsolved lane by its nested solve.
LanePair solveStages (Suginami307StageState& s0, Suginami307StageState& s1, LanePair in1, LanePair in2, LanePair h1,
                      LanePair h2, LanePair k, const StageConstants& c0, const StageConstants& c1,
                      const Suginami307Parts& parts0, const Suginami307Parts& parts1) noexcept
{
    bool solved[2];
    solveStagesJointly (s0, s1, in1, in2, h1, h2, k, inLanes (c0, c1), solved);
    const double v0 = solved[0] ? s0.lastV : solveStageNested (s0, in1[0], in2[0], h1[0], h2[0], k[0], c0, parts0);
    const double v1 = solved[1] ? s1.lastV : solveStageNested (s1, in1[1], in2[1], h1[1], h2[1], k[1], c1, parts1);
    return { v0, v1 };
}

template <typename Fn>
double memoised (Suginami307Ee::Memo& m, double argument, Fn fn) noexcept
{
    if (argument != m.argument)
    {
        m.value = fn (argument);
        m.argument = argument;
    }
    return m.value;
}

double dcBlock (Suginami307DcBlock& b, double x, double pole) noexcept
{
    const double y = pole * b.previousOutput + (x - b.previousInput);
    b.previousInput = x;
    b.previousOutput = y;
    return y;
}
} // namespace

Suginami307Ee::SampleTerms Suginami307Ee::sampleTerms (double highPassHz, double highPassResonance, double lowPassHz,
                                                       double lowPassResonance, double sampleRate,
                                                       double driftTime, double veff) noexcept
{
    const double rate = std::max (sampleRate > 0.0 ? sampleRate : fallbackRate, 8000.0);
    const double period = 1.0 / rate;
    const double c = parts.integratorCapacitance;
    const double hT = 0.5 * period / c;
    const double tol = tolerance;
    // No tolerance, no drift: the sine would only be multiplied by zero.
    const double wob = tol == 0.0 ? 1.0 : 1.0 + 0.002 * tol * driftSine (driftTime).sin;

    const double fA = clamp (highPassHz, 8.0, 0.44 * rate);
    const double gA = highPassTangent (kPi * fA * period) * (2.0 / period) * c * veff;
    const double hA1 = (1.0 + 0.018 * tol) * wob * gA * hT;
    const double hA2 = (1.0 - 0.015 * tol) * wob * gA * hT;

    const double fC = clamp (lowPassHz, 8.0, 0.44 * rate);
    const double gC = lowPassTangent (kPi * fC * period) * (2.0 / period) * c * veff;
    const double hC1 = (1.0 - 0.02 * tol) * wob * gC * hT;
    const double hC2 = (1.0 + 0.016 * tol) * wob * gC * hT;

    const auto pot = [this] (double r) { return suginami307ResonancePot (r, parts); };
    const double kH = memoised (highPassFeedback, highPassResonance, pot);
    const double kL = memoised (lowPassFeedback, lowPassResonance, pot);
    // The blockers' 0.6 Hz pole, exp (-2 pi 0.6 / rate).
    const double pole = memoised (blockerPole, -3.7699111843077517 / rate, [] (double a) { return std::exp (a); });
    return { hA1, hA2, kH, hC1, hC2, kL, pole };
}

double Suginami307Ee::finish (double y2) noexcept
{
    const double y = shapeOutput (y2);
    if (! std::isfinite (y))
    {
        reset();
        return 0.0;
    }
    return y;
}

double Suginami307Ee::process (double input, double highPassHz, double highPassResonance, double lowPassHz,
                               double lowPassResonance, double sampleRate, double driftTime) noexcept
{
    const auto constants = stageConstants (parts);
    const auto t = sampleTerms (highPassHz, highPassResonance, lowPassHz, lowPassResonance, sampleRate, driftTime,
                                constants.veff);
    const double x = input;
    const double hp = solveStage (highPassStage, 0.0, x, t.hA1, t.hA2, t.kH, constants, parts);
    const double y1 = dcBlock (highPassDcBlock, hp, t.pole);
    const double lp = solveStage (lowPassStage, y1, 0.0, t.hC1, t.hC2, t.kL, constants, parts);
    return finish (dcBlock (lowPassDcBlock, lp, t.pole));
}

LanePair Suginami307Ee::processPair (Suginami307Ee& a, Suginami307Ee& b, LanePair input, LanePair highPassHz,
                                     double highPassResonance, LanePair lowPassHz, double lowPassResonance,
                                     double sampleRate, double driftTime) noexcept
{
    const auto ca = stageConstants (a.parts);
    const auto cb = stageConstants (b.parts);
    const auto ta = a.sampleTerms (highPassHz[0], highPassResonance, lowPassHz[0], lowPassResonance, sampleRate,
                                   driftTime, ca.veff);
    const auto tb = b.sampleTerms (highPassHz[1], highPassResonance, lowPassHz[1], lowPassResonance, sampleRate,
                                   driftTime, cb.veff);
    const LanePair hp = solveStages (a.highPassStage, b.highPassStage, LanePair (0.0), input, { ta.hA1, tb.hA1 },
                                     { ta.hA2, tb.hA2 }, { ta.kH, tb.kH }, ca, cb, a.parts, b.parts);
    const LanePair y1 (dcBlock (a.highPassDcBlock, hp[0], ta.pole), dcBlock (b.highPassDcBlock, hp[1], tb.pole));
    const LanePair lp = solveStages (a.lowPassStage, b.lowPassStage, y1, LanePair (0.0), { ta.hC1, tb.hC1 },
                                     { ta.hC2, tb.hC2 }, { ta.kL, tb.kL }, ca, cb, a.parts, b.parts);
    const LanePair y2 (dcBlock (a.lowPassDcBlock, lp[0], ta.pole), dcBlock (b.lowPassDcBlock, lp[1], tb.pole));
    if (a.outputShaper != 0 || b.outputShaper != 0)
    {
        const double y0 = a.finish (y2[0]);
        return { y0, b.finish (y2[1]) };
    }
    LanePair y = shapeInUse (y2);
    if (! allLanes (laneIsFinite (y))) [[unlikely]]
    {
        Suginami307Ee* const records[2] = { &a, &b };
        for (int i = 0; i < 2; ++i)
            if (! std::isfinite (y[i]))
            {
                records[i]->reset();
                y.set (i, 0.0);
            }
    }
    return y;
}

double Suginami307Ee::shapeOutput (double y) const noexcept
{
    if (outputShaper == 1)
        return 13.5 * fastTanh (y / 13.5);
    if (outputShaper == 2)
    {
        const double z = 1.35 * y;
        return 12.0 * fastTanh ((z + 0.0065 * z * z) / 12.0) / 1.35;
    }
    return shapeInUse (y);
}
} // namespace qel
