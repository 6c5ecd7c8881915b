// The two-integrator OTA filter with diode-limited feedback, solved by a
// two-dimensional Newton per sample.

#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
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

struct DiodeFeedback
{
    double current;     // Id
    double conductance; // W: d Id / d yb through the divider and the series resistance
};

// The diode pair across the feedback divider; inactive below 40 mV, the
// tolerance shifting both thresholds upwards. vd + Rs Is (exp(vd / Vt) - 1)
// = m has one solution: the solve starts from the last one found (in
// lastVd), else from the estimate that neglects vd against Rs.
DiodeFeedback diodeFeedback (double yb, double asymmetry, double rs, double& lastVd) noexcept
{
    const double s = yb * kFeedbackDivider;
    const double m = std::max (s >= 0.0 ? s - asymmetry : asymmetry - s, 0.0);
    if (m < 0.04)
        return { 0.0, 0.0 };
    const double sign = s >= 0.0 ? 1.0 : -1.0;
    double vd = lastVd > 0.0 ? std::min (lastVd, 0.95)
                             : clamp (std::min (kDiodeVt * fastLog (1.0 + m / (rs * kDiodeIs)), m), 0.0, 0.95);
    double e = fastExp (std::min (vd / kDiodeVt, 35.0));
    for (int i = 0; i < 7; ++i)
    {
        const double f = vd + rs * kDiodeIs * (e - 1.0) - m;
        const double slope = 1.0 + rs * e * kDiodeIsOverVt;
        const double step = f / slope;
        const double next = clamp (vd - step, 0.0, 0.98);
        // f''/f' stays below 1 / Vt, so after this step what is left is
        // below 11 step^2: rounding. exp follows along the step.
        if (std::abs (step) < 1e-8 && next > 0.0 && next < 0.98 && vd / kDiodeVt < 35.0)
        {
            const double x = step * (1.0 / kDiodeVt);
            e *= 1.0 - x * (1.0 - 0.5 * x);
            vd = next;
            break;
        }
        vd = next;
        e = fastExp (std::min (vd / kDiodeVt, 35.0));
        if (std::abs (step) < 1e-10)
            break;
    }
    lastVd = vd;
    const double gd = e * kDiodeIsOverVt;
    return { sign * kDiodeIs * (e - 1.0), gd * kFeedbackDivider / (1.0 + rs * gd) };
}
} // namespace

double VaCore::processNeedham4023B (double x, double res, double cutoffHz, double rate, double spread,
                                    double driftTime) noexcept
{
    const double tol = stageTolerance;
    const double r = spread;

    // Resonance network.
    const double Rq = 12000.0 + 100000.0 * res * (1.0 - res);
    const double o = 1.0 / (1.0 / Rq + 0.01001);
    const double tq = o * ((1.0 - res) / Rq + 1e-5) - 0.0016022388617695125;
    const double Rs = o + 444.5213379469435; // 385400/867

    Miller4023BCarry& carry = miller4023BCarry;
    const double w = clamp (carry.cutoffTan (kPi * cutoffHz / rate), 1e-5, 10.0);
    const double D = 0.051704 * w;
    // Without tolerance the drift terms vanish: no sine or cosine needed.
    const bool drifts = tol != 0.0;
    const double driftSin = drifts ? carry.drift (driftTime).sin : 0.0;
    const double C = (1.0 + 0.08 * tol * (1.0 + 0.2 * driftSin)) * 1.0248;
    const double E = std::sqrt (C);
    const double B = std::sqrt (1.0664364036939013e-05);
    const double G = D * E / B * ((1.0 - r) + 0.15 * r * driftSin);
    const double Q = D / (E * B) * (1.0 + r + 0.15 * r * (drifts ? carry.fastDrift (1.3 * driftTime).cos : 0.0));
    const double xi = x * 3.0 * 0.000999000999000999; // 3/1001
    const double N = kOtaSlope;
    const double asymmetry = 0.015 * tol;

    double& sa = miller4023BIntegrators[0];
    double& sb = miller4023BIntegrators[1];
    double ya = miller4023BLast[0];
    double yb = miller4023BLast[1];
    for (int i = 0; i < 8; ++i)
    {
        const double R = carry.firstOta (N * (yb / 620.0 - xi));
        const DiodeFeedback diode = diodeFeedback (yb, asymmetry, Rs, carry.diodeVoltage);
        const double X = carry.secondOta (N * (ya * kIntegratorDivider - tq * yb - o * diode.current));
        const double Y = ya - sa + G * R;
        const double Z = yb - sb - Q * X;
        if (std::abs (Y) < 1e-8 && std::abs (Z) < 1e-8)
            break;

        const double J12 = G * N * (1.0 - R * R) / 620.0;
        const double J21 = -Q * N * (1.0 - X * X) * kIntegratorDivider;
        const double J22 = 1.0 + Q * N * (1.0 - X * X) * (tq + diode.conductance * o);
        const double det = J22 - J12 * J21;
        if (! isFinite (det) || std::abs (det) < 1e-12)
            break;
        const double d1 = (J22 * Y - J12 * Z) / det;
        const double d2 = (Z - J21 * Y) / det;
        ya = clamp (ya - clamp (d1, -4.0, 4.0), -13.5, 13.5);
        yb = clamp (yb - clamp (d2, -4.0, 4.0), -13.5, 13.5);
        if (std::abs (d1) < kSettledStep && std::abs (d2) < kSettledStep)
            break;
    }

    sa = clamp (2.0 * ya - sa, -15.0, 15.0);
    sb = clamp (2.0 * yb - sb, -15.0, 15.0);
    miller4023BLast[0] = ya;
    miller4023BLast[1] = yb;
    return yb * 0.5381720430107526;
}
} // namespace qel
