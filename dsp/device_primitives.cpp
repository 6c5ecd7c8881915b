/*
 * Holds the device parameter sets for the circuit models and the solvers for their primitives. A
 * diode with series resistance is solved by Newton on its junction voltage, from a cold start or
 * warm-started from the caller's DiodeStart. A transistor with base, emitter and collector
 * resistances is solved by a two-variable Newton on its internal junction voltages. An
 * emitter-coupled pair is solved in one normalised variable. OTA pair constants are prepared once
 * per temperature and mismatch, and retuneOtaPair updates only the supply-, tail- and
 * current-dependent part. The remaining helpers are a degenerated tanh stage, soft-clamp wrappers
 * and a log-taper pot law.
 */
#include "device_primitives.h"

#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace qel
{
//                                         Is         bF     bR      VA     knee    pol  RB    RE   RC    XTI  Eg    gmin
const BjtModel ladderBiasPnp { 2.2e-15,   160.0, 2.0,    55.0,  0.12,   -1, 12.0, 0.7, 2.0,  3.0, 1.11, 1e-12 };
const BjtModel ladderBiasNpn { 5.9e-15,   180.0, 1.5,    65.0,  0.12,   +1, 12.0, 0.6, 2.0,  3.0, 1.11, 1e-12 };
const BjtModel pairPnp       { 6.734e-15, 254.1, 2.683,  45.7,  0.1962, -1, 10.0, 0.5, 1.67, 3.0, 1.11, 1e-12 };
const BjtModel networkPnp    { 1.41e-15,  204.7, 1.1,    33.6,  0.3287, -1, 10.0, 0.6, 16.0, 3.0, 1.11, 1e-12 };
const BjtModel networkNpn    { 6.734e-15, 300.0, 0.7371, 74.03, 0.06678, +1, 10.0, 0.5, 1.0, 3.0, 1.11, 1e-12 };
const BjtModel k35Npn        { 5.2e-15,   206.7, 4.21,   80.0,  0.09,   +1, 15.0, 1.2, 2.5,  3.0, 1.11, 1e-12 };

//                                             Is       n      Rs     Cj       gmin
const DiodeModel signalDiode  { 2.52e-9, 1.752, 0.568, 4e-12,   1e-12 };
const DiodeModel clipperDiode { 2.52e-9, 1.752, 0.62,  3.5e-12, 1e-12 };

namespace
{
// Lowest exponent fed to fastExp in solveInputPair, so a far-off base difference gives a tiny
// factor rather than underflow.
constexpr double kExpFloor = -80.0;
constexpr double kExpLimit = 40.0;
// Same as pairPnp's forward beta; the OTA constants use it for their alphas.
constexpr double kPairBeta = 254.1;

// For example, beta 254.1 gives alpha 254.1 / 255.1 ≈ 0.99608.
double alphaOf (double beta) noexcept { return beta / (beta + 1.0); }
} // namespace

double limitedExpSlope (double x) noexcept
{
    return limitedExpWithSlope (x).slope;
}

// Example: lo = −1, hi = 1, knee = 0.2 gives half 1, mid 0, kneeFraction 0.2, inner 0.8 and
// inverseKneeFraction 5. A knee at or beyond the half-width, or near zero, marks the shape hard.
SoftClampShape prepareSoftClamp (double lo, double hi, double knee) noexcept
{
    SoftClampShape s;
    s.lo = lo;
    s.hi = hi;
    s.half = (hi - lo) / 2.0;
    s.hard = knee <= 1e-9 || knee >= s.half;
    s.mid = (lo + hi) / 2.0;
    s.inverseHalf = 1.0 / s.half;
    s.kneeFraction = knee / s.half;
    s.inner = 1.0 - s.kneeFraction;
    s.inverseKneeFraction = 1.0 / s.kneeFraction;
    return s;
}

// Rebuilds the shape on every call. Callers with fixed bounds can prepare it once and call
// softClampWithSlope.
double softClamp (double x, double lo, double hi, double knee) noexcept
{
    return softClampWithSlope (x, prepareSoftClamp (lo, hi, knee)).value;
}

double softClampSlope (double x, double lo, double hi, double knee) noexcept
{
    return softClampWithSlope (x, prepareSoftClamp (lo, hi, knee)).slope;
}

namespace
{
// The series diode's junction equation Is Rs (exp(x / nVt) - 1) + x = v.
struct DiodeJunctionNewton
{
    // nVt is the emission coefficient times the thermal voltage; isRs is Is times Rs, in volts.
    double nVt, isRs;

    // One Newton step from x; returns the residual at the old x, whose
    // exponential is left in es, its argument x / nVt in argument.
    double step (double& x, double v, LimitedExpAndSlope& es, double& argument) const noexcept
    {
        argument = x / nVt;
        es = limitedExpWithSlope (argument);
        const double r = isRs * (es.value - 1.0) + x - v;
        const double dx = -r / (isRs * es.slope / nVt + 1.0);
        // A full step up the exponential overshoots by volts once Rs carries
        // most of v; take its logarithm instead so the current grows by at
        // most the factor the linear step asked for.
        x += (dx > 2.0 * nVt && x > 0.0) ? nVt * fastLog (1.0 + dx / nVt) : dx;
        return r;
    }
};
} // namespace

// Runs up to 8 Newton steps, stopping once the residual is below 1e-12. The exponential is then
// recomputed at the final x. The conductance returned is the junction in series with Rs, 1/(1/gj +
// Rs), plus gmin.
DiodeSolution solveDiode (double v, const DiodeModel& model, double temperature) noexcept
{
    const DiodeJunctionNewton newton { model.emissionCoefficient * thermalVoltage (temperature),
                                       model.saturationCurrent * model.seriesResistance };
    const double nVt = newton.nVt;

    double x = v > 0.0 ? std::min (v, 0.85) : v;
    LimitedExpAndSlope es;
    double argument;
    for (int iteration = 0; iteration < 8; ++iteration)
        if (std::abs (newton.step (x, v, es, argument)) < 1e-12)
            break;

    const auto [e, slope] = limitedExpWithSlope (x / nVt);
    const double gj = model.saturationCurrent * slope / nVt;
    return { model.saturationCurrent * (e - 1.0) + model.minimumConductance * v,
             gj / (gj * model.seriesResistance + 1.0) + model.minimumConductance };
}

// The DiodeStart holds the previous terminal voltage, junction voltage and dx/dv. dx/dv equals
// 1/(gj·Rs + 1), which is why inverse is stored as the slope.
DiodeSolution solveDiode (double v, const DiodeModel& model, double temperature, DiodeStart& start) noexcept
{
    const DiodeJunctionNewton newton { model.emissionCoefficient * thermalVoltage (temperature),
                                       model.saturationCurrent * model.seriesResistance };
    const double nVt = newton.nVt;

    // The junction voltage is concave in v, so the tangent lies above it, as
    // does v itself for v > 0: the iteration runs down the exponential
    // without overshoot. Far above 0.85 V it would crawl down by about nVt a
    // step, so it starts no higher than the cold start does.
    double x = v > 0.0 ? std::min (v, 0.85) : v;
    // Tangent extrapolation from the last call, capped by the cold start. Example: junction 0.6 at
    // terminal 0.7 with slope 0.2 gives 0.62 at v = 0.8.
    if (start.valid)
        x = std::min (start.junction + start.slope * (v - start.terminal), v > 0.0 ? x : 0.85);
    LimitedExpAndSlope es;
    // from holds x before the final step, so t measures only that step.
    double from = x, argument = 0.0;
    for (int iteration = 0; iteration < 8; ++iteration)
    {
        from = x;
        if (std::abs (newton.step (x, v, es, argument)) < 1e-12)
            break;
    }

    // The last step is tiny once converged: carry its exponential over by
    // the series of exp (t) to the third order, below rounding for |t| < 1e-6.
    const double invNVt = 1.0 / nVt;
    const double t = (x - from) * invNVt;
    const auto expRegion = [] (double a) { return a >= -80.0 && a <= 40.0; };
    // Only inside the exponential's unclamped range [−80, 40], where its slope equals its value;
    // elsewhere the exponential is recomputed.
    if (std::abs (t) < 1e-6 && expRegion (argument) && expRegion (argument + t))
    {
        const double e = es.value * (1.0 + t * (1.0 + 0.5 * t));
        es = { e, e };
    }
    else
    {
        es = limitedExpWithSlope (x / nVt);
    }
    const double gj = model.saturationCurrent * es.slope * invNVt;
    const double inverse = 1.0 / (gj * model.seriesResistance + 1.0);
    // The start is overwritten on every call, even when 8 steps did not reach the tolerance.
    start = { true, v, x, inverse };
    return { model.saturationCurrent * (es.value - 1.0) + model.minimumConductance * v,
             gj * inverse + model.minimumConductance };
}

// Returns the model's Is at the reference temperature. Elsewhere it scales Is by (T/T0)^XTI ·
// exp(Eg·q/k·(1/T0 − 1/T)).
double saturationCurrentAt (const BjtModel& model, double temperature) noexcept
{
    if (std::abs (temperature - kReferenceTemperature) < 1e-6)
        return model.saturationCurrent;
    return model.saturationCurrent * std::pow (temperature / kReferenceTemperature, model.temperatureExponent)
           * fastExp ((1.0 / kReferenceTemperature - 1.0 / temperature) * model.bandGap * kElectronCharge / kBoltzmann);
}

// Polarity p flips the terminal voltages and the returned currents, so PNP models run through the
// NPN equations.
BjtCurrents solveBjt (double vB, double vC, double vE, const BjtModel& model, double temperature) noexcept
{
    const double p = static_cast<double> (model.polarity);
    const double is = saturationCurrentAt (model, temperature);
    const double vt = thermalVoltage (temperature);
    const double gmin = model.minimumConductance;

    const double vBE = p * (vB - vE);
    const double vBC = p * (vB - vC);
    double xBE = std::min (vBE, 0.82);
    double xBC = std::min (vBC, 0.8);

    double iF = 0.0, iR = 0.0, iB = 0.0, iC = 0.0;
    const auto evaluate = [&]
    {
        iF = is * (limitedExp (xBE / vt, kExpLimit) - 1.0);
        iR = is * (limitedExp (xBC / vt, kExpLimit) - 1.0);
        // Knee factor. For example, iF equal to the knee current gives qb = (1 + √5)/2 ≈ 1.618,
        // which divides the transport current.
        const double qb = (1.0 + std::sqrt (1.0 + 4.0 * std::max (iF, 0.0) / model.kneeCurrent)) / 2.0;
        // Early factor, floored at 0.25 once xBC reaches 0.75 of the Early voltage.
        const double early = std::max (1.0 - xBC / model.earlyVoltage, 0.25);
        const double iBC = iR / model.reverseBeta + gmin * xBC;
        iB = iF / model.forwardBeta + gmin * xBE + iBC;
        iC = (iF - iR) * early / qb - iBC;
    };

    const double rB = model.baseResistance, rE = model.emitterResistance, rC = model.collectorResistance;
    bool evaluated = false; // at the current xBE, xBC
    // Without terminal resistance, or with both junctions weakly forward, the currents come
    // straight from the clipped terminal voltages.
    if (rB + rE + rC > 1e-6 && (vBE > 0.45 || vBC > 0.4))
    {
        for (int iteration = 0; iteration < 5; ++iteration)
        {
            evaluate();
            evaluated = true;
            // Kirchhoff voltage residuals around the base–emitter and base–collector loops, with
            // emitter current iC + iB.
            const double r1 = xBE + rB * iB + rE * (iC + iB) - vBE;
            const double r2 = xBC + rB * iB - rC * iC - vBC;
            if (std::abs (r1) < 1e-11 && std::abs (r2) < 1e-11)
                break;

            // Jacobian from the junction conductances alone; qb and the Early factor are left out
            // of the derivatives.
            const double gF = (iF + is) / vt;
            const double gR = (iR + is) / vt;
            const double gbe = gF / model.forwardBeta + gmin;
            const double gbc = gR / model.reverseBeta + gmin;
            const double j11 = 1.0 + rB * gbe + rE * (gbe + gF);
            const double j12 = rB * gbc + rE * (gbc - gR);
            const double j21 = rB * gbe - rC * gF;
            const double j22 = 1.0 + rB * gbc + rC * (gbc + gR);
            const double det = j11 * j22 - j12 * j21;
            if (std::abs (det) < 1e-18)
                break;

            // Each step is limited to ±0.2 V per junction.
            xBE -= clamp ((j22 * r1 - j12 * r2) / det, -0.2, 0.2);
            xBC -= clamp ((j11 * r2 - j21 * r1) / det, -0.2, 0.2);
            evaluated = false;
        }
    }

    // After a step, the currents are stale until they are evaluated again at the updated voltages.
    if (! evaluated)
        evaluate();
    const double base = p * iB;
    const double collector = p * iC;
    // The emitter current closes the sum of the three terminal currents to zero.
    return { base, collector, -(base + collector) };
}

// Caches the reciprocals for one model and temperature; a new temperature needs a new call.
BjtJunctionConstants prepareBjtJunctions (const BjtModel& model, double temperature) noexcept
{
    BjtJunctionConstants k;
    k.polarity = static_cast<double> (model.polarity);
    k.saturationCurrent = saturationCurrentAt (model, temperature);
    k.inverseThermalVoltage = 1.0 / thermalVoltage (temperature);
    k.inverseForwardBeta = 1.0 / model.forwardBeta;
    k.inverseReverseBeta = 1.0 / model.reverseBeta;
    k.baseResistance = model.baseResistance;
    k.emitterResistance = model.emitterResistance;
    k.collectorResistance = model.collectorResistance;
    k.inverseEarlyVoltage = 1.0 / model.earlyVoltage;
    k.fourOverKnee = 4.0 / model.kneeCurrent;
    k.minimumConductance = model.minimumConductance;
    return k;
}

// Two transistors share a tail resistor to vSupply. With u = (node − vRef)/Vt, the tail equation
// becomes d·e^u + u = o, meaning the summed emitter currents equal (vSupply − node)/rTail.
InputPairSolution solveInputPair (double vB1, double vB2, double vSupply, double rTail, const BjtModel& model,
                                  double vOffset, double mismatch, double temperature, double startHint) noexcept
{
    const double vt = thermalVoltage (temperature);
    const double is = saturationCurrentAt (model, temperature);
    // Mismatch splits beta by ±half, floored at 10. For example, mismatch 0.1 on 254.1 gives 266.8
    // and 241.4.
    const double alpha1 = alphaOf (std::max ((1.0 + mismatch / 2.0) * model.forwardBeta, 10.0));
    const double alpha2 = alphaOf (std::max ((1.0 - mismatch / 2.0) * model.forwardBeta, 10.0));
    const double is1 = is / alpha1, is2 = is / alpha2;

    const double b1 = vB1 + vOffset / 2.0;
    const double b2 = vB2 - vOffset / 2.0;
    double vRef, e1, e2;
    // vRef is the lower offset base. Its factor is 1 and the other is at most 1, so neither
    // exponential factor overflows.
    if (b2 >= b1)
    {
        vRef = b1;
        e1 = 1.0;
        e2 = fastExp (std::max ((b1 - b2) / vt, kExpFloor));
    }
    else
    {
        vRef = b2;
        e2 = 1.0;
        e1 = fastExp (std::max ((b2 - b1) / vt, kExpFloor));
    }

    const double g = 1.0 / std::max (rTail, 1.0);
    const double d = (is1 * e1 + is2 * e2) / (g * vt);
    const double o = ((is1 + is2) / g + vSupply - vRef) / vt;

    double u;
    // A hint below 1e8 is a starting node voltage, clamped to [vRef − 0.5, vSupply]. A larger hint
    // selects the closed-form starts: a logarithmic estimate when o > 2, and a linear one
    // otherwise.
    if (startHint < 1e8)
    {
        const double vStart = startHint > vSupply ? vSupply : std::max (startHint, vRef - 0.5);
        u = (vStart - vRef) / vt;
    }
    else if (o > 2.0)
    {
        const double w = fastLog (std::max (o / d, 1e-30));
        u = w - fastLog (std::max (w / o + 1.0, 0.1));
    }
    else
    {
        u = o - d * limitedExp (std::min (o, 0.0), kExpLimit);
    }

    for (int iteration = 0; iteration < 4; ++iteration)
    {
        const auto [e, slope] = limitedExpWithSlope (u);
        const double r = d * e + u - o;
        if (std::abs (r) < 1e-13)
            break;
        u -= r / (d * slope + 1.0);
    }

    const double e = limitedExp (u, kExpLimit);
    // Emitter currents are floored at zero, as are the collector and base currents taken from
    // them.
    const double i1 = std::max ((e * e1 - 1.0) * is1, 0.0);
    const double i2 = std::max ((e * e2 - 1.0) * is2, 0.0);

    InputPairSolution s;
    s.nodeVoltage = vRef + u * vt;
    s.totalCurrent = i1 + i2;
    s.collector1 = alpha1 * i1;
    s.collector2 = alpha2 * i2;
    s.base1 = i1 - s.collector1;
    s.base2 = i2 - s.collector2;
    // For an equal split of 1 mA with alpha near 1, this gives 2·0.5e-3·0.5e-3/(0.026·1e-3) ≈
    // 0.0192 S, which is I/(2Vt).
    s.transconductance = s.totalCurrent > 1e-12 ? 2.0 * s.collector1 * s.collector2 / (vt * s.totalCurrent) : 0.0;
    return s;
}

// Prepares the constants on every call; loops should call prepareOtaPair once and then
// solveOtaPairPrepared.
InputPairSolution solveOtaPairFast (double vB1, double vB2, double vSupply, double rTail, double vCm,
                                    double iNominal, double mismatch, double temperature) noexcept
{
    return solveOtaPairPrepared (vB1, vB2, prepareOtaPair (vSupply, rTail, vCm, iNominal, mismatch, temperature));
}

// Fixes the temperature- and mismatch-dependent terms here; retuneOtaPair then fills in the rest.
OtaPairConstants prepareOtaPair (double vSupply, double rTail, double vCm, double iNominal, double mismatch,
                                 double temperature) noexcept
{
    OtaPairConstants k;
    k.commonModeVoltage = vCm;
    k.mismatch = mismatch;
    k.temperature = temperature;
    k.thermalVoltage = thermalVoltage (temperature);
    k.halfThermalVoltage = 0.5 * k.thermalVoltage;
    k.halfInverseThermalVoltage = 1.0 / (2.0 * k.thermalVoltage);
    k.alpha1 = alphaOf (std::max ((1.0 + mismatch / 2.0) * kPairBeta, 10.0));
    k.alpha2 = alphaOf (std::max ((1.0 - mismatch / 2.0) * kPairBeta, 10.0));
    // Zero when the alphas are equal; with mismatch it takes the sign of alpha2 − alpha1.
    k.alphaSkew = (k.alpha2 - k.alpha1) / (k.alpha2 + k.alpha1);
    k.transconductanceScale = 2.0 * k.alpha1 * k.alpha2 / k.thermalVoltage;
    retuneOtaPair (k, vSupply, rTail, iNominal);
    return k;
}

// Leaves the thermal voltage and alphas untouched and floors the nominal current at 1e-12 A. For
// example, Vt 0.026, I = 1 mA and rTail = 0 give a drive conductance of 1/26 S.
void retuneOtaPair (OtaPairConstants& k, double vSupply, double rTail, double iNominal) noexcept
{
    k.supplyVoltage = vSupply;
    k.tailResistance = rTail;
    k.nominalCurrent = std::max (iNominal, 1e-12);
    const double inverseNominal = 1.0 / k.nominalCurrent;
    k.driveConductance = 1.0 / (k.thermalVoltage * inverseNominal + rTail);
    k.lnCoshCurrent = k.thermalVoltage * k.driveConductance;
    k.driveRelative = k.driveConductance * inverseNominal;
    k.lnCoshRelative = k.lnCoshCurrent * inverseNominal;
}

// Full solve with pairPnp, no offset and the closed-form start (hint 1e9); the common-mode voltage
// and nominal current are not used.
InputPairSolution solveOtaPairFallback (double vB1, double vB2, const OtaPairConstants& k) noexcept
{
    return solveInputPair (vB1, vB2, k.supplyVoltage, k.tailResistance, pairPnp, 0.0, k.mismatch, k.temperature, 1e9);
}

// Output current is iMax·tanh(u), where u + k·tanh(u) = x, x = (vIn + offset)/(2Vt) and k =
// I·R/(2Vt). A bias at or below 1e-15 A returns zero current and zero slope.
OtaStageOutput otaTanhStage (double vIn, double iBias, double rDeg, double beta, double vOffset,
                             double temperature) noexcept
{
    if (iBias <= 1e-15)
        return { 0.0, 0.0 };

    const double vt2 = 2.0 * thermalVoltage (temperature);
    const double x = (vIn + vOffset) / vt2;
    const double k = iBias * rDeg / vt2;
    const double iMax = beta / (beta + 1.0) * iBias;

    if (k <= 1e-9)
    {
        const double t = fastTanh (clamp (x, -20.0, 20.0));
        return { iMax * t, (1.0 - t * t) * iMax / vt2 };
    }

    // Solve u + k tanh(u) = x for the internal differential voltage u.
    double u = x / (k + 1.0);
    // For large |x|, u starts at atanh(x/(k + 1)), with the argument kept inside ±0.9999.
    if (std::abs (x) > k + 1.5)
    {
        const double c = clamp (x / (k + 1.0), -0.9999, 0.9999);
        u = 0.5 * fastLog ((1.0 + c) / (1.0 - c));
    }

    double o = 0.0;
    for (int iteration = 0; iteration < 6; ++iteration)
    {
        const double t = fastTanh (clamp (u, -18.0, 18.0));
        const double sech2 = 1.0 - t * t;
        const double r = k * t + u - x;
        const double step = r / (sech2 * k + 1.0);
        if (std::abs (r) < 1e-12)
        {
            // On convergence, tanh is carried one step on to first order, t − step·sech². After
            // six steps without convergence, the tanh of the last u is used.
            o = clamp (t - step * sech2, -1.0, 1.0);
            break;
        }
        u -= step;
        if (iteration == 5)
            o = fastTanh (clamp (u, -18.0, 18.0));
    }

    const double sech2 = 1.0 - o * o;
    // The slope with respect to vIn is iMax·sech²/(1 + k·sech²)/(2Vt).
    return { iMax * o, sech2 / (sech2 * k + 1.0) / vt2 * iMax };
}

// Position 1 gives 0 and position 0 gives the total. At the midpoint the result is taper × total.
// For example, taper 0.1 gives e = 9 and big = 81, so (9 − 1)/80 = 0.1.
double logTaperPot (double position, double total, double taper) noexcept
{
    const double p = clamp (position, 0.0, 1.0);
    if (p >= 1.0)
        return 0.0;
    if (p <= 0.0)
        return total;
    const double a = clamp (taper, 0.02, 0.45);
    const double e = (1.0 - a) / a;
    const double big = e * e;
    return total * (std::pow (big, 1.0 - p) - 1.0) / (big - 1.0);
}
} // namespace qel
