// The K35 pair of Sallen-Key sections with diode clippers (variants 9-11):
// a high-pass section chained into a low-pass one.

#include "dsp_common.h"
#include "fast_math.h"
#include "va_core.h"
#include "va_soft_knee.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
double softClip (double v, double limit) noexcept
{
    return vaSoftKnee (v, limit).value;
}

// Trapezoidal one-pole whose state stays within the rails.
double onePoleStep (double& state, double coefficient, double v) noexcept
{
    const double y = state + coefficient * (v - state);
    state = clamp (2.0 * y - state, -16.0, 16.0);
    return y;
}

double tanOfCorner (double hz, double rate) noexcept
{
    return std::tan (std::min (kPi * std::min (0.45 * rate, hz) / rate, 1.42));
}

// What depends only on the rate and the revision (ten tangents and two
// powers a sample if formed afresh), and what depends only on those and the
// high-pass section's cutoff, kept in the record: two sets, so that a moving
// high-pass cutoff forms only its own terms again.
const K35PoleTerms& k35PolesFor (K35PoleTerms& t, double rate, bool studio) noexcept
{
    const double studioKey = studio ? 1.0 : 0.0;
    if (t.rate == rate && t.studio == studioKey)
        return t;
    const double tH = tanOfCorner (studio ? 906807.0 : 51328.7, rate);
    const double tJ = tanOfCorner (28420.5, rate);
    const double tI = tanOfCorner (723431.6, rate);
    t.rate = rate;
    t.studio = studioKey;
    t.aH = tH / (1.0 + tH);
    t.aI = tI / (1.0 + tI);
    t.jm = (tJ > 1e-6 ? tI / tJ : 1.0) - 1.0;
    t.aKHigh = onePoleCoefficient (std::min (0.4 * rate, 2.68), rate);
    t.aKLow = onePoleCoefficient (std::min (0.4 * rate, 1.42), rate);
    t.vcaPole[0] = onePoleCoefficient (std::min (0.44 * rate, 8841.94), rate);
    t.vcaPole[1] = onePoleCoefficient (std::min (0.44 * rate, 26525.2), rate);
    t.vcaPole[2] = onePoleCoefficient (std::min (0.4 * rate, 14.47), rate);
    t.halfRateRoot = std::sqrt (rate * 0.5);
    return t;
}

// The studio revision has its own cutoff ceiling; the other two share one.
const K35HighPassTerms& k35HighPassFor (K35HighPassTerms& t, double rate, double hpfCutoffHz, EngineVariant variant) noexcept
{
    const double studioKey = variant == inagiK35StudioMod ? 1.0 : 0.0;
    if (t.rate == rate && t.hpfCutoffHz == hpfCutoffHz && t.studio == studioKey)
        return t;
    const double sectionLimit = 0.44 * rate;
    const double fh = clamp (hpfCutoffHz, 5.0, sectionLimit);
    t.rate = rate;
    t.hpfCutoffHz = hpfCutoffHz;
    t.studio = studioKey;
    t.tanSection = std::tan (kPi * clamp (vaCutoffCeiling (variant, hpfCutoffHz), 5.0, sectionLimit) / rate);
    t.noiseRoot = std::sqrt (2.0 * clamp (std::tan (kPi * fh / rate), 1e-4, 4.0));
    return t;
}

// Smooth inputs settle in two or three passes; the edge of a loud saw takes
// up to twelve.
constexpr int kClipperPasses = 16;

struct K35Tolerance
{
    double p6, p7, P;
};

// One Sallen-Key section: the diode clipper in the feedback loop is solved by
// Newton on a scaled diode voltage; the clipper's gain terms are linearised
// around the previous sample's drive. tanG is tan(pi fcs / rate) with the
// section cutoff already limited to 0.44 rate.
double inagiK35VaCore (double u, double tanG, double amount, bool isHighPass, bool studio,
                       const K35Tolerance& tol, const K35PoleTerms& poles, K35SectionState& s,
                       K35VaSectionCarry& carry, double nz1, double nz2) noexcept
{
    const double sc = studio ? 4.7 : 1.0;
    const double O = 5.04e-9 * 4700.0 / sc;
    const double Plin = 0.0453153048 * (4700.0 / sc) / (270000.0 / sc);
    constexpr double nVt = 0.0453153048;

    const double inHP = isHighPass ? 0.002344490447448496 * u : 0.0;
    const double inLP = isHighPass ? 0.0 : 0.02091677792612372 * u;

    const double g = clamp (tanG, 1e-5, 14.0);
    const double Bq = 3.3 * tol.p6 / tol.p7;

    constexpr double gainScale = 1.0 / (0.0517298 * 1.2);
    const double w = 1.2 * carry.inputGain (-(s.lastDrive + inLP) * gainScale);
    const double a = 1.2 * carry.couplingGain (-(s.lastDrive + s.lastDiff) * gainScale);
    // sqrt (P / Bq) = P / sqrt (Bq P): one root serves both gains.
    const double inverseRoot = 1.0 / std::sqrt (Bq * tol.P);
    const double vg = tol.P * inverseRoot * g * (1.0 + w + w * w / 2.0);
    const double cg = g * inverseRoot * (1.0 + a + a * a / 2.0);
    const double Bc = std::max (cg * Bq, 1e-6);
    const double inverseBc = 1.0 / Bc;

    const double aH = poles.aH;
    const double aI = poles.aI;
    const double Jm = poles.jm;
    const double aK = isHighPass ? poles.aKHigh : poles.aKLow;

    const double L = carry.feedback (amount, inagiK35ResonanceFeedback);
    const double J3 = (1.0 - aI) * Jm;
    const double as = (1.0 + J3) * L * aH * (1.0 - aK);

    const double Ap = (1.0 + vg + cg) * inverseBc;
    const double ar = Ap + 1.0 + vg;
    const double ao = s.capB + inHP;
    const double M = ((1.0 - aH) * s.poleH - s.poleK) * (1.0 - aK);

    const double rhs = vg * inLP + s.capA + Ap * ao + nz1 + ar * nz2 + L * ((M - s.poleI) * J3 + M);

    // sinh and cosh from one exponential. The solve starts from the previous
    // sample's point, so at a saw's edge it must cross the clipper's whole
    // swing: up to a dozen passes, the studio revision's lighter diodes
    // lying further out. It must get there: a residual left in Vd reaches drive
    // multiplied by 1 / Bc (thousands at a low cutoff), and through the next
    // sample's gains makes the section chaotic. The clipper may also have more
    // than one solution, and the start decides which: it stays the previous
    // sample's point, whose exponential the record carries.
    const double slopeTerm = as * nVt;
    const double gain = ar - as;
    double x = clamp (s.lastDiode, -18.0, 18.0);
    double ex = carry.ex > 0.0 && carry.x == x ? carry.ex : fastExp (x);
    double inv = 1.0 / ex;
    for (int pass = 0; pass < kClipperPasses; ++pass)
    {
        const double sinhX = 0.5 * (ex - inv);
        const double coshX = 0.5 * (ex + inv);
        const double F = (O * sinhX + Plin * x) * gain - slopeTerm * x - rhs;
        if (std::abs (F) < 1e-9)
            break;
        const double dF = (O * coshX + Plin) * gain - slopeTerm;
        const bool newton = std::isfinite (dF) && std::abs (dF) > 1e-12;
        const double step = newton ? clamp (F / dF, -4.0, 4.0) : clamp (F, -1.0, 1.0);
        const double next = clamp (x - step, -22.0, 22.0);
        // After a Newton step the residual is about F'' step^2 / 2: once that
        // is a hundredth of the stop tolerance the solve ends without a
        // confirming pass, the exponentials carried along the step.
        if (newton && std::abs (step) < 1e-4 && O * std::abs (sinhX) * gain * step * step < 2e-11
            && std::abs (next) < 22.0)
        {
            x = next;
            ex *= 1.0 - step * (1.0 - step * (0.5 - step * (1.0 / 6.0)));
            inv *= 1.0 + step * (1.0 + step * (0.5 + step * (1.0 / 6.0)));
            break;
        }
        x = next;
        ex = fastExp (x);
        inv = fastExp (-x); // alongside, where a division would wait for ex
        if (std::abs (step) < 1e-9)
            break;
    }

    const double xf = x;
    const double Vd = O * 0.5 * (ex - inv) + Plin * xf;
    carry.x = xf;
    carry.ex = ex;
    const double Wv = softClip (nVt * xf + Vd, studio ? 13.5 : 13.05);
    const double diff = Vd - nz2;
    const double drive = (inverseBc + 1.0) * diff - ao * inverseBc;

    const double H = s.poleH + aH * (Wv - s.poleH);
    const double Kp = s.poleK + aK * (H - s.poleK);
    const double d = H - Kp;
    const double Ip = s.poleI + aI * (d - s.poleI);

    s.capA = clamp (2.0 * (drive - L * ((d - Ip) * Jm + d)) - s.capA, -1.0, 1.0);
    s.capB = clamp (2.0 * (diff - inHP) - s.capB, -1.0, 1.0);
    s.poleH = clamp (2.0 * H - s.poleH, -16.0, 16.0);
    s.poleK = clamp (2.0 * Kp - s.poleK, -16.0, 16.0);
    s.poleI = clamp (2.0 * Ip - s.poleI, -16.0, 16.0);
    s.lastDiode = xf;
    s.lastDrive = clamp (drive, -0.35, 0.35);
    s.lastDiff = clamp (diff, -0.35, 0.35);
    return d;
}
} // namespace

double VaCore::processInagiK35 (double x, double res, double cutoffHz, double rate, double spread,
                                double driftTime) noexcept
{
    const double fc = cutoffHz;
    const double r = spread;
    const double xin = softClip (-3.75 * x, 13.05);

    const bool studio = variant == inagiK35StudioMod;
    // Without tolerance the drift terms vanish: no sine or cosine needed.
    const double tol = r * 40.0; // r / 0.025
    const double m = r == 0.0 ? 0.0 : 0.16 * r * k35Carry.drift (driftTime).sin;
    const double P = r == 0.0 ? 1.48 : 1.48 * (1.0 + 0.04 * tol * k35Carry.slowDrift (0.7 * driftTime).cos);
    const K35PoleTerms& poles = k35PolesFor (k35PoleTerms, rate, studio);
    const K35HighPassTerms& high = k35HighPassFor (k35HighPassTerms, rate, hpfCutoffHz, variant);
    const double Sr = poles.halfRateRoot;

    // The low-pass section's tangent doubles as the noise bandwidth of its
    // input whenever the cutoff is within the section's own limit.
    const double sectionLimit = 0.44 * rate;
    const double tanLow = k35Carry.lowPassTan (kPi * std::min (fc, sectionLimit) / rate);
    const double tanLowNoise = fc > sectionLimit ? std::tan (kPi * fc / rate) : tanLow;

    const double un = std::sqrt (4.765620669525e-21 / ((studio ? 4.7 : 1.0) * 1e-9));
    const double nA = nextGaussian() * high.noiseRoot * un;
    const double nB = nextGaussian() * std::sqrt (2.0 * clamp (tanLowNoise, 1e-4, 4.0)) * un;
    const double s1 = studio ? 6.2e-9 : 2.4e-8;
    const double nC = nextGaussian() * Sr * s1;
    const double nD = nextGaussian() * Sr * s1;
    const double nE = nextGaussian() * Sr * (studio ? 9.5e-8 : 1.6e-6);

    ++sampleCounter;

    const double yh = inagiK35VaCore (xin, high.tanSection, hpfAmount, true, studio,
                                      { 1.0 - 1.3 * r + m, 1.0 + 1.3 * r - m, P }, poles, k35HighPass, k35Carry.highPass,
                                      nA, nC);
    double y = inagiK35VaCore (yh, tanLow, res, false, studio,
                               { 1.0 + 1.1 * r - 0.7 * m, 1.0 - 1.1 * r + 0.7 * m, P }, poles, k35LowPass,
                               k35Carry.lowPass, nB, nD);

    if (variant == inagiK35VcaIn)
    {
        const double volts = std::max ((5.0 - 0.56) * vcaGain + 0.56, 0.0);
        const double I0 = std::max ((volts * 10.0 / 11.0 - 0.56) / 1090909.0, 0.0);
        double o = 0.01 * nE;
        if (I0 > 1e-10)
        {
            const double I = 4.21 * I0;
            const double re = 0.0258649 / I;
            const double G = 0.03426791277258567 * y / ((212.46105919003116 / re + 1.0) * 0.0258649);
            o = softClip (nE - (1.0 - fastExp (-clamp (G, -2.0, 2.0))) * I * 180000.0, 13.05);
        }
        const double o1 = onePoleStep (k35VcaPoles[0], poles.vcaPole[0], o);
        const double o2 = onePoleStep (k35VcaPoles[1], poles.vcaPole[1], o1);
        const double o3 = onePoleStep (k35VcaPoles[2], poles.vcaPole[2], o2);
        y = (o2 - o3) * 10.0 / 11.0;
    }
    else if (studio)
    {
        const double o = softClip (nE - 3.491 * y, 13.5);
        const double fo = clamp (2.1 * fc, 65.0, std::min (15600.0, sectionLimit));
        const double t = k35Carry.studioPoleTan (kPi * fo / rate);
        y = onePoleStep (k35StudioPole, t / (1.0 + t), o);
    }
    else
    {
        y = softClip (-3.491 * y, 13.05);
    }
    return y / 2.1930370687462566;
}
} // namespace qel
