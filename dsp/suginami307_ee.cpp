#include "suginami307_ee.h"

#include "dsp_common.h"
#include "fast_math.h"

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
// A joint pass whose steps sum below this ends the solve. The iteration
// converges quadratically; the sharpest curvature, the diode string's
// 1 / (2 nV), leaves at most about four times the step's square.
constexpr double kSettledStep = 1e-5;

// What both stages' solves derive from the parts alone.
struct StageConstants
{
    double veff, invVeff;
    double maxStep, limit; // bounds of the nested solve's steps and nodes
    double invNV, g, i2, i2PerNV, invRin, invRail; // the clipper's diode string and resistors
};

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
             1.0 / parts.railVoltage };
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

// The diode string's junction voltage w as a third unknown next to the
// stage's nodes: one Newton pass then costs two exponentials and three tanh,
// all independent, where solving the clipper inside every pass put its own
// iteration on the pass's critical path. w is eliminated first, leaving the
// nested solve's 2x2 system with the clipper's slope in its corner. Returns
// false on a step the nested solve would bound or after six passes without
// settling; the nested solve then starts afresh.
bool solveStageJointly (Suginami307StageState& s, double in1, double in2, double h1, double h2, double k,
                        const StageConstants& constants, const Suginami307Parts& parts) noexcept
{
    const auto [veff, invVeff, maxStep, limit, invNV, g, i2, i2PerNV, invRin, invRail] = constants;
    const double nV = 1.0 / invNV;

    double u = s.lastU;
    double v = s.lastV;
    // The string voltage starts on the tangent at the last clipper solution.
    // Without resonance the clipper has no input, and the string stays at
    // 0 V, where its terms below vanish: the pass skips them.
    const bool clipping = k != 0.0;
    const double x0 = k * v;
    const auto& start = s.clipper;
    double w = start.valid && clipping
                   ? std::copysign (std::max (start.junction + start.slope * (std::abs (x0) - start.input), 0.0), x0)
                   : 0.0;
    double invGw = 1.0 / (i2PerNV + g);

    // Predicts the solution by a step of the last solve's linearisation from
    // its solution, against this sample's inputs and histories: no tanh or
    // exponential, and the first full pass then starts close enough to be
    // the last.
    auto& memo = s.linearisation;
    if (memo.valid)
    {
        const double d1 = (1.0 - memo.t1 * memo.t1) * invVeff;
        const double f1 = u - memo.clip + h1 * (memo.t1 - d1 * (in1 - memo.in1)) - s.integratorA;
        const double f2 = v - in2 - h2 * memo.t2 - s.integratorB;
        const double du = (memo.j22 * f1 - memo.j12 * f2) * memo.invDet;
        const double dv = (memo.j11 * f2 - memo.j21 * f1) * memo.invDet;
        if (std::abs (du) <= maxStep && std::abs (dv) <= maxStep)
        {
            u -= du;
            v -= dv;
            w = clipping ? memo.w - memo.dwdv * dv : 0.0;
        }
    }
    memo.valid = false;

    for (int i = 0; i < 6; ++i)
    {
        const double x = k * v;
        const double t1 = fastTanh ((u - in1) * invVeff);
        const double t2 = fastTanh ((u - v) * invVeff);
        double tc = 0.0, dw0 = 0.0, dwdv = 0.0; // dw = dw0 + dwdv dv
        if (clipping)
        {
            const double a = w * invNV;
            if (! (std::abs (a) < 38.0))
                return false;
            // sinh and cosh from two exponentials side by side, not one and a division after it.
            const double e = fastExp (std::abs (a));
            const double inv = fastExp (-std::abs (a));
            const double sinhA = std::copysign (0.5 * (e - inv), a);
            const double coshA = 0.5 * (e + inv);
            tc = fastTanh ((w + x) * invRail);
            const double rw = i2 * sinhA + g * w - x * invRin;
            invGw = 1.0 / (i2PerNV * coshA + g);
            dw0 = rw * invGw;
            dwdv = k * invRin * invGw;
        }
        const double tcSlope = 1.0 - tc * tc;
        const double f1 = u - parts.railVoltage * tc + h1 * t1 - s.integratorA + tcSlope * dw0;
        const double f2 = v - in2 - h2 * t2 - s.integratorB;
        const double d1 = (1.0 - t1 * t1) * invVeff;
        const double d2 = (1.0 - t2 * t2) * invVeff;
        const double j11 = 1.0 + h1 * d1;
        const double j12 = -tcSlope * (k + dwdv);
        const double j21 = -h2 * d2;
        const double j22 = 1.0 + h2 * d2;
        const double det = j11 * j22 - j12 * j21;
        if (! (std::abs (det) > 1e-12))
            return false;
        const double invDet = 1.0 / det;
        const double du = (j22 * f1 - j12 * f2) * invDet;
        const double dv = (j11 * f2 - j21 * f1) * invDet;
        const double dw = dw0 + dwdv * dv;
        if (! (std::abs (du) <= maxStep && std::abs (dv) <= maxStep))
            return false;
        u -= du;
        v -= dv;
        w = limitedStringVoltage (w, w - dw, nV);
        if (! (std::abs (u) <= limit && std::abs (v) <= limit))
            return false;
        if (! (std::abs (du) + std::abs (dv) + std::abs (dw) < kSettledStep))
            continue;

        // The last step carried to the clipper and the two OTAs by their slopes.
        const double clip = parts.railVoltage * tc - tcSlope * (dw + k * dv);
        const double t1n = t1 - (1.0 - t1 * t1) * invVeff * du;
        const double t2n = t2 - (1.0 - t2 * t2) * invVeff * (du - dv);
        s.integratorA = clamp (u - clip - h1 * t1n, -limit, limit);
        s.integratorB = clamp (v - in2 + h2 * t2n, -limit, limit);
        s.lastU = u;
        s.lastV = v;
        s.clipper = { true, std::abs (k * v), std::abs (w), invRin * invGw };
        memo = { true, in1, clip, t1n, t2n, w, j11, j12, j21, j22, invDet, dwdv };
        return true;
    }
    return false;
}

// One stage: node u integrates the clipped feedback against the first OTA,
// driven by (u - in1); node v integrates the second OTA's (u - v) on top of
// in2. The high-pass stage has in1 = 0, in2 = x; the low-pass in1 = x, in2 = 0.
double solveStage (Suginami307StageState& s, double in1, double in2, double h1, double h2, double k,
                   const StageConstants& constants, const Suginami307Parts& parts) noexcept
{
    if (solveStageJointly (s, in1, in2, h1, h2, k, constants, parts))
        return s.lastV;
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

double Suginami307Ee::process (double input, double highPassHz, double highPassResonance, double lowPassHz,
                               double lowPassResonance, double sampleRate, double driftTime) noexcept
{
    const double rate = std::max (sampleRate > 0.0 ? sampleRate : fallbackRate, 8000.0);
    const double period = 1.0 / rate;
    const double c = parts.integratorCapacitance;
    const double hT = 0.5 * period / c;
    const double tol = tolerance;
    // No tolerance, no drift: the sine would only be multiplied by zero.
    const double wob = tol == 0.0 ? 1.0 : 1.0 + 0.002 * tol * driftSine (driftTime).sin;
    const auto constants = stageConstants (parts);
    const double veff = constants.veff;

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

    const double x = input;
    const double hp = solveStage (highPassStage, 0.0, x, hA1, hA2, kH, constants, parts);
    const double y1 = dcBlock (highPassDcBlock, hp, pole);
    const double lp = solveStage (lowPassStage, y1, 0.0, hC1, hC2, kL, constants, parts);
    const double y2 = dcBlock (lowPassDcBlock, lp, pole);

    const double y = shapeOutput (y2);
    if (! std::isfinite (y))
    {
        reset();
        return 0.0;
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
    return 12.0 * fastTanh ((y + 0.004 * y * y) / 12.0);
}
} // namespace qel
