/*
 * Derives the 4023-B's circuit constants once and integrates its two-integrator loop per sample.
 * process() prepares rate constants and keeps the cutoff's bias currents and prewarp while cutoff
 * and rate repeat. It steps the input coupling capacitor explicitly, then solves the band node a
 * and the low-pass node b with up to eight clamped Newton steps. Inside each step the limiter
 * diodes get their own solve, from a start carried between calls. The nodes are then slew-limited,
 * soft-clipped near the rails and committed to the trapezoidal capacitor states, and a non-finite
 * node resets everything.
 */
#include "needham4023b_ee.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel
{
Needham4023BParts deriveNeedham4023BParts (const Needham4023BParts& values) noexcept
{
    auto p = values;
    const double r = p.followerResistor;
    p.followerGain = r / (r + 1.0 / (2.0 * std::sqrt (0.001 * std::max (14.5 / r, 1e-7))));
    // The Miller capacitor adds (Cm/C + 1) / 160000 of C: with 1 nF on 100 pF that is 11/160000,
    // about 6.9e-5.
    p.integratorCapacitance1 = p.integratorCapacitor1
                               * (1.0 + (p.millerCapacitor1 / p.integratorCapacitor1 + 1.0) / 160000.0);
    p.integratorCapacitance2 = p.integratorCapacitor2
                               * (1.0 + (p.millerCapacitor2 / p.integratorCapacitor2 + 1.0) / 160000.0);
    p.inputRatio = p.inputDividerLower / (p.inputDividerLower + p.inputSeriesResistor);
    p.feedbackRatio = p.feedbackDividerLower / (p.feedbackDividerLower + p.feedbackDividerUpper);
    // stage2Parallel is 100 || 15000 || 61900, about 99.2 ohm, which gives stage2Gain about 0.0066
    // and stage2Offset about 0.0016. With feedbackRatio 100/62000, about 0.00161, currentSplit
    // comes to about 1.025.
    p.stage2Parallel = 1.0 / (1.0 / p.stage2DividerLower + 1.0 / p.stage2Feedback + 1.0 / p.stage2DividerUpper);
    p.stage2Gain = p.stage2Parallel / p.stage2Feedback;
    p.stage2Offset = p.stage2Parallel / p.stage2DividerUpper;
    p.inputToFeedbackRatio = p.inputRatio / p.feedbackRatio;
    p.outputNormalisation = 3.0 * p.inputRatio / p.feedbackRatio;
    p.limiterResistance = p.limiterUpper * p.limiterLower / (p.limiterUpper + p.limiterLower);
    p.limiterRatio = p.limiterLower / (p.limiterLower + p.limiterUpper);
    p.currentSplit = p.stage2Gain / p.feedbackRatio * 0.25;
    const double vt = thermalVoltage (p.temperature);
    // 1256.637... is 2 pi x 200. This is the current at which the OTA gain 0.992 followerGain I /
    // (2 vt), through sqrt(feedbackRatio stage2Gain), equals 2 pi 200 C1.
    p.controlCurrentAt200Hz = 2.0 * vt * 1256.6370614359173 * p.integratorCapacitor1
                              / (std::sqrt (p.feedbackRatio * p.stage2Gain) * 0.992 * p.followerGain);
    return p;
}

const Needham4023BParts& getNeedham4023BParts()
{
    // A function-local static is initialised on the first call, and the language makes that
    // initialisation happen once even when first calls are concurrent.
    static const Needham4023BParts parts = deriveNeedham4023BParts (Needham4023BParts {});
    return parts;
}

Needham4023BParts::ControlCurrents Needham4023BParts::controlCurrentsForCutoff (double cutoffHz) const noexcept
{
    // i0 is linear in the clamped cutoff, so 400 Hz asks for twice controlCurrentAt200Hz.
    const double i0 = clamp (cutoffHz, 5.0, 35000.0) / 200.0 * controlCurrentAt200Hz;
    const double vt = thermalVoltage (temperature);
    const double i0Floor = std::max (i0, 1e-15);
    double i = i0;
    // Two Newton passes on vt ln(i/i0) + 0.8 i = 0. At i about 1 mA, 0.8 mV against vt about 25.9
    // mV lowers i by about 3%. The floors keep the logarithm's argument and the result positive.
    for (int pass = 0; pass < 2; ++pass)
    {
        const double m = std::max (i, 1e-15);
        i -= (vt * fastLog (m / i0Floor) + 0.8 * i) / (vt / m + 0.8);
        i = std::max (i, 1e-10);
    }
    // Scaling by sqrt(currentSplit) each way keeps the product at i^2 and the ratio current1 /
    // current2 at currentSplit.
    const double s = std::sqrt (currentSplit);
    return { s * i, i / s };
}

void Needham4023BEe::reset() noexcept
{
    // Clearing prepared and preparedRate makes the next process() rebuild its rate constants.
    capacitor1Voltage = capacitor1Current = 0.0;
    capacitor2Voltage = capacitor2Current = 0.0;
    couplingVoltage = couplingCurrent = 0.0;
    bandNode = lowNode = 0.0;
    preparedRate = 0.0;
    prepared = false;
    prewarpTangent.forget();
    driftSine.forget();
    driftCosine.forget();
    limiterStart = {};
}

namespace
{
constexpr double kLimiterDiodeIs = 2.52e-9;

struct LimiterCurrent
{
    double current;     // A through the conducting diode, signed like the node
    double conductance; // its slope against the low-pass node
};

// Anti-parallel diodes behind the limiter divider: solves
// y + rd Is (exp(y / nVt) - 1) = vd for the diode voltage y. y is concave in
// vd, so the tangent at the last solution lies above the root and the
// iteration comes down to it without overshoot, in a step or two where the
// cold start from the logarithm takes three or four.
LimiterCurrent limiterDiodes (double w, double vd, double rd, double nVt, double ratio,
                              Needham4023BLimiterStart& start) noexcept
{
    const double is = kLimiterDiodeIs;
    const double isOverNVt = is / nVt;
    // The min with vd keeps y within the drive, since rd Is (e - 1) is never negative for y >= 0.
    // The cold start is the diode voltage at which the diode carries vd / rd, the current it would
    // have if the whole drive fell across rd.
    double y = start.valid ? clamp (std::min (vd, start.diodeVoltage + start.slope * (vd - start.drive)), 0.0, 0.95)
                           : clamp (std::min (vd, nVt * fastLog (vd / (rd * is) + 1.0)), 0.0, 0.95);
    // Up to seven Newton steps. The divisor is the residual's derivative, 1 + rd Is e / nVt, which
    // is always above 1, and y stays within 0 to 0.98 V.
    for (int step = 0; step < 7; ++step)
    {
        const double e = limitedExp (y / nVt, 35.0);
        const double residual = y + rd * is * (e - 1.0) - vd;
        const double delta = residual / (isOverNVt * e * rd + 1.0);
        y = clamp (y - delta, 0.0, 0.98);
        if (std::abs (delta) < 1e-10)
            break;
    }
    const double e = limitedExp (y / nVt, 35.0);
    // The stored slope is dy/dvd = 1 / (1 + rd Is e / nVt) by implicit differentiation, which
    // gives the next call its tangent start.
    start = { true, vd, y, 1.0 / (isOverNVt * e * rd + 1.0) };
    const double sign = w >= 0.0 ? 1.0 : -1.0;
    // The current takes the sign of the node. The conductance is dI/dvd times ratio, by the chain
    // rule through vd = |ratio b| - threshold, and it is positive on both sides of zero.
    return { sign * is * (e - 1.0), (isOverNVt * e) * ratio / (rd * isOverNVt * e + 1.0) };
}
} // namespace

double Needham4023BEe::process (double input, double cutoffHz, double resonance, double sampleRate,
                                double driftTime) noexcept
{
    const auto& p = *parts;
    const double fs = std::max (1000.0, sampleRate);
    if (! prepared || std::abs (fs - preparedRate) > 1.0)
    {
        samplePeriod = 1.0 / fs;
        couplingConductance = 2.0 * p.couplingCapacitor * fs;
        couplingSeriesConductance = 1.0 / (1.0 / couplingConductance + p.inputSeriesResistor);
        maxStepPerSample = 5000000.0 * samplePeriod;
        // reset() zeroes preparedRate and prepared, so it must run after the conductances are set
        // and before prepared is set again. A NaN cutoff never compares equal, which forces the
        // tuning below to be recomputed.
        reset();
        tuning.cutoffHz = std::numeric_limits<double>::quiet_NaN();
        preparedRate = fs;
        prepared = true;
    }

    const double vt = thermalVoltage (p.temperature);
    // nVt is the limiter diodes' emission coefficient times vt, and k scales a differential pair's
    // input into tanh.
    const double nVt = 1.752 * vt;
    const double k = 1.0 / (2.0 * vt);

    // Keyed on the raw cutoff before clamping, so two cutoffs that clamp to the same value still
    // retune.
    if (! (cutoffHz == tuning.cutoffHz && fs == tuning.rate))
    {
        tuning.cutoffHz = cutoffHz;
        tuning.rate = fs;
        const auto currents = p.controlCurrentsForCutoff (cutoffHz);
        tuning.current1 = currents.current1;
        tuning.current2 = currents.current2;
        const double w = kTwoPi * clamp (cutoffHz, 5.0, 0.44 * fs);
        // prewarp = w / tan(wT/2), which approaches 2 fs at low cutoffs: 1 kHz at 48 kHz gives
        // about 95860 against 96000. g = prewarp C then serves as the trapezoidal companion
        // conductance.
        tuning.prewarp = w / prewarpTangent (std::min (w * 0.5 * samplePeriod, 1.42));
    }
    double i1 = tuning.current1;
    double i2 = tuning.current2;
    const double tau = tolerance;
    // No tolerance, no drift: the sine and cosine would only be multiplied by zero.
    const double sinDrift = tau == 0.0 ? 0.0 : driftSine (driftTime).sin;
    const double cosDrift = tau == 0.0 ? 0.0 : driftCosine (1.3 * driftTime).cos;
    // Tolerance pushes the two OTA currents apart. At tau 1 with no drift, s = 0.03, so i1 rises
    // 3% and i2 falls 3%, and the drift sine moves s by up to +-20%.
    if (tau > 1e-6)
    {
        const double s = (1.0 + 0.2 * sinDrift) * 0.06 * tau * 0.5;
        i1 = i1 * (1.0 + s);
        i2 = i2 * (1.0 - s);
    }

    const double kPrewarp = tuning.prewarp;
    // Each integrator's conductance is offset by -+2.5% per unit of tolerance. A drift of 0.15 of
    // that follows the sine for the first integrator and the cosine for the second.
    const double g1 = kPrewarp * p.integratorCapacitance1
                      * (1.0 - 0.025 * tau + 0.025 * tau * 0.15 * sinDrift);
    const double g2 = kPrewarp * p.integratorCapacitance2
                      * (1.0 + 0.025 * tau + 0.025 * tau * 0.15 * cosDrift);
    // These history currents of the trapezoidal companions, g v + i, stay fixed for the whole
    // Newton solve.
    const double j1 = g1 * capacitor1Voltage + capacitor1Current;
    const double j2 = g2 * capacitor2Voltage + capacitor2Current;

    const double gm1 = 0.992 * p.followerGain * i1;
    const double gm2 = 0.992 * p.followerGain * i2;
    // A load conductance proportional to the bias, floored at 1e-8 A so it never vanishes.
    const double gL1 = std::max (1e-8, i1) / 7500.0;
    const double gL2 = std::max (1e-8, i2) / 7500.0;

    const double rho = clamp (resonance, 0.0, 1.0);
    // rp runs from 12 kohm at rho 0 and 1 to 37 kohm at rho 0.5.
    const double rp = rho * (1.0 - rho) * p.resonancePot + p.resonanceSeries;
    const double gs = 1.0 / p.resonanceShunt + 1.0 / p.resonanceResistor + 1.0 / rp;
    const double rPar = 1.0 / gs;
    const double kFb = ((1.0 - rho) / rp + 1.0 / p.resonanceResistor) / gs - p.stage2Offset;
    // rd is rPar (shunt, resistor and rp in parallel) plus the limiter divider's resistance, the
    // series resistance in the diode equation.
    const double rd = rPar + p.limiterResistance;

    const double x = std::isfinite (input) ? clamp (input, -60.0, 60.0) : 0.0;

    // The coupling capacitor moves before the loop is solved.
    const double jc = couplingConductance * couplingVoltage + couplingCurrent;
    // Trapezoidal step of the capacitor in series with the input resistor. The current is the
    // series conductance times the share (1 - inputRatio) of the input less the history voltage.
    couplingCurrent = couplingSeriesConductance * (1.0 - p.inputRatio) * (x - jc / couplingConductance);
    couplingVoltage = (jc + couplingCurrent) / couplingConductance;
    const double u = x - couplingVoltage;
    const double drive1 = p.inputRatio * u;
    // With zero tolerance the threshold is zero, and the diodes see all of |ratio b|.
    const double limiterThreshold = 0.015 * tau;

    const double aPrev = bandNode;
    const double bPrev = lowNode;
    double a = bandNode;
    double b = lowNode;
    for (int iteration = 0; iteration < 8; ++iteration)
    {
        // The first OTA compares feedbackRatio b with the input drive, and d1 is tanh's slope for
        // the Jacobian. Arguments are held to +-20, where tanh is flat.
        const double t1 = fastTanh (clamp ((p.feedbackRatio * b - drive1) * k, -20.0, 20.0));
        const double d1 = (1.0 - t1 * t1) * k;

        const double wl = b * p.limiterRatio;
        const double vd = std::max (std::abs (wl) - limiterThreshold, 0.0);
        LimiterCurrent limiter { 0.0, 0.0 };
        // Below 0.04 V the diodes contribute neither current nor conductance. limiterStart is
        // updated on every solve, within iterations too, so each warm start uses the previous
        // root.
        if (vd >= 0.04)
            limiter = limiterDiodes (wl, vd, rd, nVt, p.limiterRatio, limiterStart);

        const double t2 = fastTanh (clamp ((p.stage2Gain * a - kFb * b - rPar * limiter.current) * k, -20.0, 20.0));
        const double d2 = (1.0 - t2 * t2) * k;

        // Current sums at the two integrator nodes; their zero is the trapezoidal step.
        const double r1 = g1 * a - j1 + gm1 * t1 + gL1 * a;
        const double r2 = g2 * b - j2 - gm2 * t2 + gL2 * b;
        // A quiet signal at a low cutoff moves the integrators by less than
        // this residual per sample, so the first step is always taken.
        if (iteration > 0 && std::abs (r1) < 1e-11 && std::abs (r2) < 1e-11)
            break;

        // t1 depends only on b, while t2 depends on both a and b. The limiter adds its conductance
        // through rPar only to the b-on-b term.
        const double jac11 = g1 + gL1;
        const double jac12 = gm1 * d1 * p.feedbackRatio;
        const double jac21 = -gm2 * d2 * p.stage2Gain;
        const double jac22 = g2 + gL2 + gm2 * d2 * (kFb + rPar * limiter.conductance);
        const double det = jac11 * jac22 - jac12 * jac21;
        if (! std::isfinite (det) || std::abs (det) < 1e-24)
            break;

        // Steps are held to +-3 V and nodes to +-14 V, so one step moves a node by at most 3 V.
        const double da = clamp ((jac22 * r1 - jac12 * r2) / det, -3.0, 3.0);
        const double db = clamp ((jac11 * r2 - jac21 * r1) / det, -3.0, 3.0);
        a = clamp (a - da, -14.0, 14.0);
        b = clamp (b - db, -14.0, 14.0);
        if (std::abs (da) < 1e-9 && std::abs (db) < 1e-9)
            break;
    }

    const double railLow = p.supplyNegative + 1.45;
    const double railHigh = p.supplyPositive - 1.45;
    // A slew limit of 5e6 V/s (about 104 V per sample at 48 kHz), then a soft clip 1.45 V inside
    // the rails. The capacitors advance from these limited values, not from the solved a and b.
    const double aOut = softClamp (aPrev + clamp (a - aPrev, -maxStepPerSample, maxStepPerSample), railLow, railHigh, 0.2);
    const double bOut = softClamp (bPrev + clamp (b - bPrev, -maxStepPerSample, maxStepPerSample), railLow, railHigh, 0.2);
    bandNode = aOut;
    lowNode = bOut;

    // A non-finite node clears all state, prepared included, so the next call rebuilds its rate
    // constants and retunes.
    if (! std::isfinite (aOut) || ! std::isfinite (bOut))
    {
        reset();
        return 0.0;
    }

    // Trapezoidal companion update, i' = g (v' - v) - i, held to +-50 mA.
    capacitor1Current = clamp ((aOut - capacitor1Voltage) * g1 - capacitor1Current, -0.05, 0.05);
    capacitor1Voltage = aOut;
    capacitor2Current = clamp ((bOut - capacitor2Voltage) * g2 - capacitor2Current, -0.05, 0.05);
    capacitor2Voltage = bOut;
    return bOut;
}
} // namespace qel
