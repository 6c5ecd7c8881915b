/*
 * Runs the four-stage OTA low-pass cascade one sample at a time, and maps a control cutoff onto
 * the capacitor bank's range. process turns the cutoff into a bilinear gain and spreads it per
 * stage by tolerance and drift. It compresses the inputs into a drive, then solves the four
 * implicit trapezoidal stages, with stage 1 fed back from stage 4, in up to three Newton passes.
 * stageStates is the only state carried between samples; the output taps one stage through a
 * drive-dependent tanh.
 */
#include "tama2069.h"

#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace qel
{
namespace
{
const double kLogControlSpan = std::log (18000.0 / 20.0);
const double kLogAirSpan = std::log (33.333333333333336);

// Twice the thermal voltage at temperature kelvin.
double doubleThermalVoltage (double kelvin) noexcept
{
    // kT/q doubled; at the default 300.15 K this gives about 0.0517 V.
    return 2.0 * kelvin * 1.380649e-23 / 1.602176634e-19;
}

double revisionSpread (int revision) noexcept
{
    // Revision 0 widens the tolerance by 1.35, revision 1 keeps it, and any other value narrows it
    // to 0.8.
    return revision == 0 ? 1.35 : (revision == 1 ? 1.0 : 0.8);
}
} // namespace

double tama2069CutoffForCap (double hz, bool cap82) noexcept
{
    if (! cap82)
        return clamp (hz, 15.0, 22000.0);
    // t is the log position of hz in 20 Hz .. 18 kHz: 20 Hz gives t = 0 and 1200 Hz, while 18 kHz
    // gives t = 1 and 40 kHz.
    const double t = clamp (fastLog (clamp (hz, 20.0, 18000.0) / 20.0) / kLogControlSpan, 0.0, 1.0);
    return 1200.0 * fastExp (t * kLogAirSpan);
}

void Tama2069Ee::reset() noexcept
{
    std::fill (std::begin (stageStates), std::end (stageStates), 0.0);
    std::fill (std::begin (ladderStates), std::end (ladderStates), 0.0);
}

double Tama2069Ee::process (double inputA, double inputB, double cutoffHz, double resonance, bool slope24,
                            double outputScale, double sampleRate, double driftTime, int revision,
                            double driveAmount) noexcept
{
    // A non-positive rate falls back to fallbackRate, and any rate is floored at 8 kHz.
    const double rate = std::max (sampleRate > 0.0 ? sampleRate : fallbackRate, 8000.0);
    const double period = 1.0 / rate;
    // Capping at 0.44 x rate keeps the tangent finite: at 48 kHz the cap is 21120 Hz and g is
    // about 5.2.
    const double f = std::min (0.44 / period, clamp (cutoffHz, 10.0, 40000.0));
    const double g = std::tan (kPi * f * period);

    const double l = integratorScale;
    const double m = feedbackScale;
    const double o = 1.0 / l;
    const double v = 1.0 / m;
    const double r5 = 5.0 * clamp (resonance, 0.0, 1.0);
    const double feedback = r5 * m;

    // With tolerance 0 every stage shares g, and the drift term vanishes.
    const double tol = tolerance * revisionSpread (revision);
    const double base = (1.0 + 0.002 * tol * std::sin (driftTime)) * g;
    const double c[4] = { (1.0 + 0.024 * tol) * base, (1.0 - 0.019 * tol) * base, (1.0 + 0.015 * tol) * base,
                          (1.0 - 0.022 * tol) * base };
    const double k[4] = { c[0] * l, c[1] * l, c[2] * l, c[3] * l };

    // The processor drives only input A; tanh(0) adds nothing.
    const double vt2 = doubleThermalVoltage (temperature);
    const double pairB = inputB == 0.0 ? 0.0 : fastTanh (inputScale * inputB / vt2);
    const double drive = 0.1035 * (fastTanh (inputScale * inputA / vt2) + pairB);

    // Explicit halves from the previous outputs. The Newton starts there, so
    // its first pass reuses these tanh values.
    const double* s = stageStates;
    double tf = fastTanh (v * s[3]);
    double t[4] = { fastTanh (o * (drive - feedback * tf - s[0])), fastTanh (o * (s[0] - s[1])),
                    fastTanh (o * (s[1] - s[2])), fastTanh (o * (s[2] - s[3])) };
    double e[4];
    for (int j = 0; j < 4; ++j)
        e[j] = s[j] + k[j] * t[j];

    double y[4] = { s[0], s[1], s[2], s[3] };
    for (int pass = 0; pass < 3; ++pass)
    {
        if (pass > 0)
        {
            tf = fastTanh (v * y[3]);
            t[0] = fastTanh (o * (drive - feedback * tf - y[0]));
            t[1] = fastTanh (o * (y[0] - y[1]));
            t[2] = fastTanh (o * (y[1] - y[2]));
            t[3] = fastTanh (o * (y[2] - y[3]));
        }
        double residual[4], slope[4];
        for (int j = 0; j < 4; ++j)
        {
            // residual[j] = 0 is stage j's trapezoidal equation y = e + k tanh(...).
            residual[j] = y[j] - e[j] - k[j] * t[j];
            // k_j times o is c_j, because o = 1/l, so this is the derivative of k t with respect
            // to the stage's own input.
            slope[j] = c[j] * (1.0 - t[j] * t[j]);
        }

        // Bidiagonal plus the feedback entry dF1/dy4: eliminate around the loop.
        const double a1 = 1.0 + slope[0];
        // feedback times v is r5, so dF1/dy4 needs no division.
        const double q = slope[0] * r5 * (1.0 - tf * tf);
        const double b2 = -slope[1], a2 = 1.0 + slope[1];
        const double b3 = -slope[2], a3 = 1.0 + slope[2];
        const double b4 = -slope[3], a4 = 1.0 + slope[3];
        const double r2 = -b2 / a1;
        const double r3 = -b3 / a2;
        const double r4 = -b4 / a3;
        const double den = a4 + q * r2 * r3 * r4;
        // A near-singular loop ends the passes, keeping the last y.
        if (std::abs (den) < 1e-12)
            break;

        const double d4 = (residual[3] + r4 * (residual[2] + r3 * (residual[1] + r2 * residual[0]))) / den;
        const double d1 = (residual[0] - q * d4) / a1;
        const double d2 = (residual[1] - b2 * d1) / a2;
        const double d3 = (residual[2] - b3 * d2) / a3;
        y[0] -= d1;
        y[1] -= d2;
        y[2] -= d3;
        y[3] -= d4;
        if (std::abs (d1) + std::abs (d2) + std::abs (d3) + std::abs (d4) < 1e-9)
            break;
    }

    for (int j = 0; j < 4; ++j)
        stageStates[j] = 3.6 * fastTanh (y[j] / 3.6);

    // More drive compresses earlier; the small-signal gain stays 3.12.
    const double tap = slope24 ? stageStates[3] : stageStates[1];
    // dg runs from 0.65 to 2.0. The output ceiling falls from about 1.68 to 0.546 times
    // outputScale.
    const double dg = 0.65 + 1.35 * clamp (driveAmount, 0.0, 1.0);
    return fastTanh (tap * dg / 0.35) * (0.35 / dg) * clamp (outputScale, 0.0, 1.0) * 3.12;
}
} // namespace qel
