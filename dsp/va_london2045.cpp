// The staggered pair of two-pole sections with resonance feedback and
// optional VCA.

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
