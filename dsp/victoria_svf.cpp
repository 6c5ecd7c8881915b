/*
 * Runs two state-variable filters over one sample at a time: a linear trapezoidal filter
 * (processVictoriaSvf) and a nonlinear stage whose tanh integrators are solved by a short Newton
 * iteration and then soft-limited (eeStage). Both read and overwrite a VictoriaSvfState holding
 * the previous band and low values, so each state must see its samples in order.
 * Victoria8VSvfEe::process scales the input, may shape it with buzzShape, and runs two stages,
 * either one per channel or in series on the mono sum. It then mixes wet with dry and undoes the
 * input scaling.
 */
#include "victoria_svf.h"

#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
// Any mode other than 1, 2 or 3 falls back to low-pass; notch adds low and high, which is the
// input minus the damped band term.
double svfTap (int mode, double lp, double bp, double hp) noexcept
{
    switch (mode)
    {
        case bandPass: return bp;
        case highPass: return hp;
        case notch:    return lp + hp;
        default:       return lp;
    }
}

// Prewarped integrator gain; the cutoff is held to [10, maxHz] and below a
// share of the rate so the tangent stays finite.
double integratorGain (double cutoffHz, double period, double maxHz, double rateShare) noexcept
{
    // Example: at 48 kHz with rateShare 0.45 the cap is 21600 Hz, so a 30000 Hz request with maxHz
    // 40000 gives tan(0.45π), about 6.31.
    const double f = std::min (rateShare / period, clamp (cutoffHz, 10.0, maxHz));
    return std::tan (kPi * f * period);
}

// Damping 1.25 at resonance 0, reaching 0 at resonance 0.82.
double svfDamping (double resonance) noexcept
{
    // Example: resonance 0.41 gives 0.625, and resonance 1 gives about -0.274; processVictoriaSvf
    // floors the result at 0.012, while the EE path passes it on as is.
    return (0.82 - clamp (resonance, 0.0, 1.0)) * 1.25 / 0.82;
}

// One OTA stage: trapezoidal tanh integrators, solved by a 2-D Newton on the
// new band and low nodes, then limited to the node swing.
double eeStage (VictoriaSvfState& state, double x, double g, double k, int mode, double sc, double limit,
                double gainA, double gainB) noexcept
{
    const double gA = g * gainA;
    const double gB = g * gainB;
    const double s1 = state.band;
    const double s2 = state.low;

    // The Newton starts at the previous nodes, so its first pass reuses these.
    double ta = fastTanh ((x - 2.0 * k * s1 - s2) / sc);
    double tb = fastTanh (s1 / sc);
    // These are the explicit halves of the trapezoidal updates, fixed for the whole solve; the
    // residuals below add the implicit half at the current guess.
    const double c1 = s1 + sc * gA * ta;
    const double c2 = s2 + sc * gB * tb;

    double b = s1;
    double l = s2;
    // At most three passes; the loop stops early on a near-singular Jacobian or once the step
    // falls below 1e-9.
    for (int pass = 0; pass < 3; ++pass)
    {
        if (pass > 0)
        {
            ta = fastTanh ((x - 2.0 * k * b - l) / sc);
            tb = fastTanh (b / sc);
        }
        const double r1 = b - c1 - sc * gA * ta;
        const double r2 = l - c2 - sc * gB * tb;
        const double slopeA = 1.0 - ta * ta;
        // Jacobian of the two residuals: the band residual depends on b through the -2k feedback
        // and on l with slope gA, the low residual on b through tb. Its low-by-low entry is 1,
        // which is why det and the steps below are Cramer's rule without a fourth term.
        const double j11 = 1.0 + 2.0 * k * gA * slopeA;
        const double j12 = gA * slopeA;
        const double j21 = -gB * (1.0 - tb * tb);
        const double det = j11 - j12 * j21;
        if (std::abs (det) < 1e-12)
            break;
        const double db = (r1 - j12 * r2) / det;
        const double dl = (j11 * r2 - j21 * r1) / det;
        b -= db;
        l -= dl;
        if (std::abs (db) + std::abs (dl) < 1e-9)
            break;
    }

    // The limited values are both returned and stored, so the state stays within plus or minus
    // limit.
    const double bp = limit * fastTanh (b / limit);
    const double lp = limit * fastTanh (l / limit);
    state.band = bp;
    state.low = lp;
    return svfTap (mode, lp, bp, x - 2.0 * k * bp - lp);
}

// Diode-like input shaper; the squared term adds even harmonics.
double buzzShape (double x, double b) noexcept
{
    return 1.8 * fastTanh ((0.14 * b * x * x + (1.0 + 9.0 * b) * x) / 1.8);
}
} // namespace

double processVictoriaSvf (VictoriaSvfState& state, double x, double cutoffHz, double resonance, int mode,
                           double period, double maxHz) noexcept
{
    const double g = integratorGain (cutoffHz, period, maxHz, 0.45);
    const double r = std::max (svfDamping (resonance), 0.012);
    // Normalises the zero-delay solve. Example: g = 1, r = 0.5 gives a = 1/3.
    const double a = 1.0 / (1.0 + 2.0 * r * g + g * g);

    const double band = state.band;
    const double low = state.low;
    const double bp = a * band + a * g * (x - low);
    const double lp = low + a * g * band + a * g * g * (x - low);
    // Trapezoidal integrator update: each new state is twice the output minus the old state.
    state.band = 2.0 * bp - band;
    state.low = 2.0 * lp - low;
    return svfTap (mode, lp, bp, x - 2.0 * r * bp - lp);
}

double victoriaSvfEeStage (VictoriaSvfState& state, double x, double cutoffHz, double resonance, int mode,
                           double period, const Victoria8VSvfEe& engine, double gainA, double gainB,
                           double maxHz) noexcept
{
    return eeStage (state, x, integratorGain (cutoffHz, period, maxHz, 0.44), svfDamping (resonance), mode,
                    std::max (engine.integratorScale, 0.1), engine.outputLimit, gainA, gainB);
}

void Victoria8VSvfEe::process (double& left, double& right, double cutoffHz, double resonance, int mode,
                               bool fourPoleMono, double buzz, double mix, double sampleRate, double driftTime,
                               bool compact) noexcept
{
    const double xL = 0.475 * left;
    const double xR = 0.475 * right;
    // A non-positive rate uses fallbackRate, and any rate is held to at least 8000.
    const double rate = std::max (sampleRate > 0.0 ? sampleRate : fallbackRate, 8000.0);
    const double period = 1.0 / rate;
    const double maxHz = compact ? 20000.0 : 40000.0;

    // Compact mode adds 0.08, so the shaper always runs there.
    const double b = clamp (buzz + (compact ? 0.08 : 0.0), 0.0, 1.0);
    double yL = xL;
    double yR = xR;
    if (b > 1e-4)
    {
        yL = buzzShape (xL, b);
        yR = buzzShape (xR, b);
    }

    const double t = tolerance;
    // With tolerance 0, all four stage gains are exactly 1 whatever driftTime is.
    const double h = 1.0 + 0.0025 * t * std::sin (driftTime);
    const double gain1A = h * (1.0 + 0.022 * t);
    const double gain1B = h * (1.0 - 0.018 * t);
    const double gain2A = h * (1.0 - 0.026 * t);
    const double gain2B = h * (1.0 + 0.02 * t);

    // Both stages share the cutoff, so the tangent is taken once.
    const double g = integratorGain (cutoffHz, period, maxHz, 0.44);
    const double k = svfDamping (resonance);
    const double sc = std::max (integratorScale, 0.1);

    double wetL, wetR;
    if (fourPoleMono)
    {
        // In series mode, svfStates[1] is driven by the first stage's output, not by the input.
        const double o = eeStage (svfStates[0], (yL + yR) * 0.5, g, k, mode, sc, outputLimit, gain1A, gain1B);
        wetL = wetR = eeStage (svfStates[1], o, g, k, mode, sc, outputLimit, gain2A, gain2B);
    }
    else
    {
        wetL = eeStage (svfStates[0], yL, g, k, mode, sc, outputLimit, gain1A, gain1B);
        wetR = eeStage (svfStates[1], yR, g, k, mode, sc, outputLimit, gain2A, gain2B);
    }

    // The dry share is taken before the buzz; the factor undoes the 0.475.
    const double m = clamp (mix, 0.0, 1.0);
    // With mix 0 the output is the unshaped input, up to rounding.
    left = (m * wetL + (1.0 - m) * xL) * 2.1052631578947367;
    right = (m * wetR + (1.0 - m) * xR) * 2.1052631578947367;
}
} // namespace qel
