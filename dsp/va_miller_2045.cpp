// The two-integrator OTA filter with diode-limited feedback, solved by a
// two-dimensional Newton per sample, and the staggered pair of two-pole
// sections with resonance feedback and optional VCA.

#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "near_tanh.h"
#include "newton_settled.h"
#include "va_soft_knee.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
// ---- Miller biquad ---------------------------------------------------------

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

// ---- 2045 ------------------------------------------------------------------

constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kSettledFeedbackStep = 1e-7;
constexpr double kFeedbackDrive = 1.9149751053236308; // 1/0.5222

struct SectionResult
{
    double q;    // leaky-integrator node
    double z;    // band output
    double dzdu; // d z / d u
};

// Gains of one section and what the solve derives from them once per sample.
struct SectionGains
{
    double gb, ga;
    double inverseOnePlusGb; // 1 / (1 + gb)
    double follow;           // gb / (1 + gb): d q / d z
    double loop;             // ga gb / (1 + gb): the small-signal loop gain
    double swing;            // 1.4 ga
    double curvature;        // half the largest |f''| of the section's solve

    SectionGains (double gbIn, double gaIn) noexcept
        : gb (gbIn), ga (gaIn), inverseOnePlusGb (1.0 / (1.0 + gbIn)), follow (gbIn * inverseOnePlusGb),
          loop (gaIn * follow), swing (1.4 * gaIn), curvature (0.28 * loop * follow)
    {
    }
};

constexpr double kInverseLimit = 0.7142857142857143; // 1 / 1.4

double limitedQ (double q) noexcept { return clamp (q * kInverseLimit, -12.0, 12.0); }

// A section's solution from the previous feedback pass of the same sample:
// the next solve starts there, moved along dz/du and dq/du. The stop rule
// reaches the same solution from any start near it, only in fewer steps.
struct SectionStart
{
    double u = 0.0, z = 0.0, q = 0.0, dzdu = 0.0, dqdu = 0.0;
    bool known = false;
};

// One section: the leaky integrator q = gb / (1 + gb) z + (gb u + sv) /
// (1 + gb) follows u + z, the integrator z takes the limited q. Each sample
// solves it several times one after the other, so the steps are arranged
// for the shortest chain from u to z: q moves along with z instead of being
// formed again, and the last step's change of tanh follows from the step.
SectionResult london2045StageSolve (double u, const SectionGains& g, double sv, double sz,
                                    SectionStart& start, TanhMemo& tanhQ) noexcept
{
    double z, q;
    if (start.known)
    {
        const double du = u - start.u;
        z = start.z + start.dzdu * du;
        q = start.q + start.dqdu * du;
    }
    else
    {
        // The first pass of a sample starts where tanh's cubic about the
        // memo's point (0 while none) puts the solution: the solve at the
        // tangent, then the square and cube terms at that point. At high
        // resonance q moves far between samples and the tangent alone would
        // leave a third of these solves a second step.
        const double t0 = tanhQ.t, x0 = tanhQ.x;
        const double s0 = 1.0 - t0 * t0;
        const double r0 = 1.0 / (1.0 + s0 * g.loop);
        const double b = (u * g.gb + sv) * g.inverseOnePlusGb;
        z = (sz - g.ga * (1.4 * (t0 - s0 * x0) + s0 * b)) * r0;
        const double d = (g.follow * z + b) * kInverseLimit - x0;
        z += g.swing * s0 * d * d * (t0 - (t0 * t0 - 1.0 / 3.0) * d) * r0;
        q = g.follow * z + b;
    }
    double T = 0.0, slope = 0.0, step = 0.0, qLast = q;
    bool converged = false;
    for (int i = 0; i < 5 && ! converged; ++i)
    {
        qLast = q;
        T = nearTanh (tanhQ, limitedQ (q));
        slope = 1.0 - T * T;
        step = (z - sz + g.swing * T) / (1.0 + slope * g.loop);
        z -= step;
        q -= g.follow * step;
        converged = newtonSettled (step, g.curvature);
    }
    // After convergence q moved by a last step too small for the third-order
    // term of tanh to reach rounding (unless the limit clamps either end).
    // The next pass starts from the z returned; once settled, q belongs to it
    // to rounding, else q is moved to it.
    double qStart = q;
    if (converged && std::abs (limitedQ (qLast)) < 12.0 && std::abs (limitedQ (q)) < 12.0)
    {
        const double d = step * (-kInverseLimit * g.follow);
        T += slope * d * (1.0 - T * d);
    }
    else
    {
        T = tanhQ (limitedQ (q));
        qStart += g.follow * (sz - g.swing * T - z);
    }
    const double c = (1.0 - T * T) * g.loop;
    const double dzdu = -c / (1.0 + c);
    const SectionResult r { q, sz - g.swing * T, dzdu };
    start = { u, r.z, qStart, dzdu, g.follow * (1.0 + dzdu), true };
    return r;
}

struct FeedbackPass
{
    double T;
    double du;  // d (section 1 input) / dJ
    SectionResult first, second;

    // The same pass at J + delta to first order.
    FeedbackPass movedBy (double delta, const SectionGains& g1, const SectionGains& g2) const noexcept
    {
        FeedbackPass p = *this;
        const double du1 = du * delta;
        const double dz1 = first.dzdu * du1;
        const double dz2 = second.dzdu * dz1;
        p.first.z += dz1;
        p.first.q += g1.follow * (dz1 + du1);
        p.second.z += dz2;
        p.second.q += g2.follow * (dz2 + dz1);
        return p;
    }
};

FeedbackPass london2045Sections (double J, double xin, double k, const SectionGains& first,
                                 const SectionGains& second, const double (&s)[4],
                                 SectionStart (&starts)[2], London2045Carry& carry) noexcept
{
    const double T = nearTanh (carry.feedback, clamp (J * kFeedbackDrive, -12.0, 12.0));
    const double u1 = xin - 0.5222 * k * T;
    const SectionResult one = london2045StageSolve (u1, first, s[0], s[1], starts[0], carry.sections[0]);
    // Section 2 is driven by section 1's band output.
    const SectionResult two = london2045StageSolve (one.z, second, s[2], s[3], starts[1], carry.sections[1]);
    return { T, (1.0 - T * T) * kFeedbackDrive * (-0.5222 * k), one, two };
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

double VaCore::processLondon2045 (double x, double res, double cutoffHz, double rate, double spread,
                                  double driftTime, bool vcaIn) noexcept
{
    const double r = spread;

    // Input DC blocker at 1.5915 Hz sees the input before the sections' clamp.
    London2045Carry& carry = london2045Carry;
    const double dcTan = carry.dcBlockTan (kPi * std::min (0.4 * rate, 1.5915) / rate);
    const double a = dcTan / (1.0 + dcTan);
    const double sd = london2045InputDcBlock;
    const double lp = sd + a * (x - sd);
    const double xh = x - lp;
    london2045InputDcBlock = clamp (2.0 * lp - sd, -16.0, 16.0);
    const double xin = clamp (xh, -9.75, 9.75);

    const double w = clamp (carry.cutoffTan (kPi * cutoffHz / rate), 1e-5, 14.0);
    // Without tolerance the drift terms vanish: no sine or cosine needed.
    const double Bt = r == 0.0 ? 1.0 : 1.0 - 1.1 * r + 0.12 * r * carry.drift (driftTime).sin;
    const double At = r == 0.0 ? 1.0 : 1.0 + 0.9 * r - 0.12 * r * carry.fastDrift (1.2 * driftTime).cos;
    // Section 1 resonates lightly near 0.77 fc, section 2 more strongly near 1.66 fc.
    const SectionGains first (std::min (14.0, 1.435259 * w * Bt), std::min (14.0, 0.412644 * w / Bt));
    const SectionGains second (std::min (14.0, 1.435259 * w * At), std::min (14.0, 1.918795 * w / At));
    const double k = london2045ResonanceGain (res);

    // Newton on the feedback signal J = 2/3 z1 + z2, then the sections at the
    // final J. Once the loop has converged its last step is below 1e-10, so
    // the last pass moved along its tangent is that pass to rounding.
    SectionStart starts[2];
    // It starts where the last four samples' J extrapolate to (a cubic): from
    // the last J alone a third of the samples at high resonance took a third
    // pass; from the cubic a fifth of all samples settle in the first.
    const double lastJ = kTwoThirds * london2045Last[0] + london2045Last[1];
    double (&history)[3] = carry.feedbackBefore;
    double J = clamp (4.0 * (lastJ + history[1]) - 6.0 * history[0] - history[2], -14.0, 14.0);
    history[2] = history[1];
    history[1] = history[0];
    history[0] = lastJ;
    FeedbackPass p {};
    bool converged = false;
    for (int i = 0; i < 7 && ! converged; ++i)
    {
        p = london2045Sections (J, xin, k, first, second, london2045Integrators, starts, carry);
        const double F = J - (kTwoThirds * p.first.z + p.second.z);
        const double slope = 1.0 - (kTwoThirds + p.second.dzdu) * p.first.dzdu * p.du;
        const bool newton = isFinite (slope) && std::abs (slope) > 0.05;
        const double step = newton ? clamp (F / slope, -2.5, 2.5) : clamp (0.5 * F, -0.5, 0.5);
        const double evaluatedAt = J;
        J = clamp (J - step, -14.0, 14.0);
        converged = (std::abs (F) < 1e-10 && std::abs (step) < 1e-10) || (newton && std::abs (step) < kSettledFeedbackStep);
        if (converged)
            p = p.movedBy (J - evaluatedAt, first, second);
    }
    if (! converged)
        p = london2045Sections (J, xin, k, first, second, london2045Integrators, starts, carry);

    double (&s)[4] = london2045Integrators;
    s[0] = clamp (2.0 * p.first.q - s[0], -16.0, 16.0);
    s[1] = clamp (2.0 * p.first.z - s[1], -16.0, 16.0);
    s[2] = clamp (2.0 * p.second.q - s[2], -16.0, 16.0);
    s[3] = clamp (2.0 * p.second.z - s[3], -16.0, 16.0);
    london2045Last[0] = p.first.z;
    london2045Last[1] = p.second.z;

    const double z2 = p.second.z;
    double y = z2 - 0.006 * z2 * std::abs (z2);
    if (vcaIn)
        y = fastTanh (clamp (y / 1.955, -12.0, 12.0)) * vcaGain * 0.9842 * 1.955;
    return vaSoftKnee (y, 9.75).value;
}
} // namespace qel
