// The K35 pair of Sallen-Key sections with diode clippers (variants 9-11):
// a high-pass section chained into a low-pass one.
//
// Written once over the value type T: double for one record, LanePair for
// both channels' records at once (lane 0 left, lane 1 right), each lane
// what its record gives alone, to the bit.

#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "gaussian_noise.h"
#include "lane_pair.h"
#include "slow_trig_lanes.h"
#include "va_core.h"
#include "va_soft_knee.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace qel
{
namespace
{
template <typename T>
T softClip (T v, double limit) noexcept
{
    return vaSoftKnee (v, limit).value;
}

// Trapezoidal one-pole whose state stays within the rails.
template <typename T>
T onePoleStep (T& state, T coefficient, T v) noexcept
{
    const T y = state + coefficient * (v - state);
    state = laneClamp (2.0 * y - state, T (-16.0), T (16.0));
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

// ---- one record, or both in lanes ----

template <typename T>
MaskOf<T> everyLane() noexcept
{
    return T (0.0) == T (0.0);
}

// The record (T = double) or both records (T = LanePair) a tick works on:
// perRecord (f) gives f (record, lane) in each lane; memo (pick) the
// record's anchored tangent or sine and cosine, or both records' in lanes.
template <typename T>
struct K35Records;

template <>
struct K35Records<double>
{
    VaCore& core;

    template <typename F>
    double perRecord (F f) const noexcept
    {
        return f (core, 0);
    }

    template <typename Pick>
    auto& memo (Pick pick) const noexcept
    {
        return pick (core);
    }
};

template <>
struct K35Records<LanePair>
{
    VaCore& lane0;
    VaCore& lane1;

    template <typename F>
    LanePair perRecord (F f) const noexcept
    {
        const double left = f (lane0, 0);
        return { left, f (lane1, 1) };
    }

    template <typename Pick>
    auto memo (Pick pick) const noexcept
    {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype (pick (lane0))>, SlowTan>)
            return SlowTanPair { pick (lane0), pick (lane1) };
        else
            return SlowSinCosPair { pick (lane0), pick (lane1) };
    }
};

// exp (x) and exp (-x) side by side: one two-lane evaluation for one record.
void expBothWays (double x, double& ex, double& inv) noexcept
{
    const LanePair e = fastExp (LanePair (x, -x));
    ex = e[0];
    inv = e[1];
}

void expBothWays (LanePair x, LanePair& ex, LanePair& inv) noexcept
{
    ex = fastExp (x);
    inv = fastExp (-x);
}

// Smooth inputs settle in two or three passes; the edge of a loud saw takes
// up to twelve.
constexpr int kClipperPasses = 16;

// A section's tolerance terms: Bq from the tolerance factors p6 and p7, P,
// and 1 / sqrt (Bq P).
template <typename T>
struct K35Tolerance
{
    T Bq, P, inverseRoot;
};

template <typename T>
struct K35Tolerances
{
    K35Tolerance<T> high, low;
};

template <typename T>
K35Tolerance<T> k35Tolerance (T p6, T p7, T P) noexcept
{
    const T Bq = 3.3 * p6 / p7;
    // sqrt (P / Bq) = P / sqrt (Bq P): one root serves both gains.
    return { Bq, P, 1.0 / laneSqrt (Bq * P) };
}

// Both sections' terms of one record, side by side in lanes.
K35Tolerances<double> k35Tolerances (double highP6, double highP7, double lowP6, double lowP7, double P) noexcept
{
    const auto t = k35Tolerance (LanePair (highP6, lowP6), LanePair (highP7, lowP7), LanePair (P));
    return { { t.Bq[0], P, t.inverseRoot[0] }, { t.Bq[1], P, t.inverseRoot[1] } };
}

K35Tolerances<LanePair> k35Tolerances (LanePair highP6, LanePair highP7, LanePair lowP6, LanePair lowP7,
                                       LanePair P) noexcept
{
    return { k35Tolerance (highP6, highP7, P), k35Tolerance (lowP6, lowP7, P) };
}

template <typename T>
struct K35SectionValues
{
    T capA, capB, lastDrive, lastDiff, lastDiode, poleH, poleI, poleK;
};

K35SectionState& sectionOf (VaCore& core, bool isHighPass) noexcept
{
    return isHighPass ? core.k35HighPass : core.k35LowPass;
}

K35VaSectionCarry& carryOf (VaCore& core, bool isHighPass) noexcept
{
    return isHighPass ? core.k35Carry.highPass : core.k35Carry.lowPass;
}

template <typename T>
K35SectionValues<T> loadSection (const K35Records<T>& rec, bool isHighPass) noexcept
{
    const auto field = [&] (double K35SectionState::* member) {
        return rec.perRecord ([&] (VaCore& c, int) { return sectionOf (c, isHighPass).*member; });
    };
    return { field (&K35SectionState::capA),     field (&K35SectionState::capB),  field (&K35SectionState::lastDrive),
             field (&K35SectionState::lastDiff), field (&K35SectionState::lastDiode), field (&K35SectionState::poleH),
             field (&K35SectionState::poleI),    field (&K35SectionState::poleK) };
}

template <typename T>
void storeSection (const K35Records<T>& rec, bool isHighPass, const K35SectionValues<T>& v) noexcept
{
    rec.perRecord ([&] (VaCore& c, int lane) {
        sectionOf (c, isHighPass) = { laneOf (v.capA, lane),      laneOf (v.capB, lane),
                                      laneOf (v.lastDrive, lane), laneOf (v.lastDiff, lane),
                                      laneOf (v.lastDiode, lane), laneOf (v.poleH, lane),
                                      laneOf (v.poleI, lane),     laneOf (v.poleK, lane) };
        return 0.0;
    });
}

template <typename T>
struct GainTanhs
{
    T input, coupling;
};

// The tanh of a section's two clipper gain terms through the record's memos:
// for one record the two memos side by side in lanes.
GainTanhs<double> gainTanhs (const K35Records<double>& rec, bool isHighPass, double input, double coupling) noexcept
{
    auto& carry = carryOf (rec.core, isHighPass);
    const LanePair t = TanhMemoPair { carry.inputGain, carry.couplingGain } (LanePair (input, coupling));
    return { t[0], t[1] };
}

GainTanhs<LanePair> gainTanhs (const K35Records<LanePair>& rec, bool isHighPass, LanePair input, LanePair coupling) noexcept
{
    auto& left = carryOf (rec.lane0, isHighPass);
    auto& right = carryOf (rec.lane1, isHighPass);
    return { TanhMemoPair { left.inputGain, right.inputGain } (input),
             TanhMemoPair { left.couplingGain, right.couplingGain } (coupling) };
}

// One Sallen-Key section: the diode clipper in the feedback loop is solved by
// Newton on a scaled diode voltage; the clipper's gain terms are linearised
// around the previous sample's drive. tanG is tan(pi fcs / rate) with the
// section cutoff already limited to 0.44 rate.
template <typename T>
T inagiK35VaCore (const K35Records<T>& rec, bool isHighPass, T u, T tanG, T amount, bool studio,
                  const K35Tolerance<T>& tol, const K35PoleTerms& poles, T nz1, T nz2) noexcept
{
    const double sc = studio ? 4.7 : 1.0;
    const double O = 5.04e-9 * 4700.0 / sc;
    const double Plin = 0.0453153048 * (4700.0 / sc) / (270000.0 / sc);
    constexpr double nVt = 0.0453153048;

    K35SectionValues<T> s = loadSection (rec, isHighPass);
    const auto carry = [isHighPass] (VaCore& c) -> K35VaSectionCarry& { return carryOf (c, isHighPass); };

    const T inHP = isHighPass ? 0.002344490447448496 * u : T (0.0);
    const T inLP = isHighPass ? T (0.0) : 0.02091677792612372 * u;

    const T g = laneClamp (tanG, T (1e-5), T (14.0));
    const T Bq = tol.Bq;

    constexpr double gainScale = 1.0 / (0.0517298 * 1.2);
    const auto gains = gainTanhs (rec, isHighPass, -(s.lastDrive + inLP) * gainScale, -(s.lastDrive + s.lastDiff) * gainScale);
    const T w = 1.2 * gains.input;
    const T a = 1.2 * gains.coupling;
    const T inverseRoot = tol.inverseRoot;
    const T vg = tol.P * inverseRoot * g * (1.0 + w + w * w / 2.0);
    const T cg = g * inverseRoot * (1.0 + a + a * a / 2.0);
    const T Bc = laneMax (cg * Bq, T (1e-6));
    const T inverseBc = 1.0 / Bc;

    const double aH = poles.aH;
    const double aI = poles.aI;
    const double Jm = poles.jm;
    const double aK = isHighPass ? poles.aKHigh : poles.aKLow;

    const T L = rec.perRecord ([&] (VaCore& c, int lane) {
        return carry (c).feedback (laneOf (amount, lane), inagiK35ResonanceFeedback);
    });
    const double J3 = (1.0 - aI) * Jm;
    const T as = (1.0 + J3) * L * aH * (1.0 - aK);

    const T Ap = (1.0 + vg + cg) * inverseBc;
    const T ar = Ap + 1.0 + vg;
    const T ao = s.capB + inHP;
    const T M = ((1.0 - aH) * s.poleH - s.poleK) * (1.0 - aK);

    const T rhs = vg * inLP + s.capA + Ap * ao + nz1 + ar * nz2 + L * ((M - s.poleI) * J3 + M);

    // sinh and cosh from one exponential. The solve starts from the previous
    // sample's point, so at a saw's edge it must cross the clipper's whole
    // swing: up to a dozen passes, the studio revision's lighter diodes
    // lying further out. It must get there: a residual left in Vd reaches drive
    // multiplied by 1 / Bc (thousands at a low cutoff), and through the next
    // sample's gains makes the section chaotic. The clipper may also have more
    // than one solution, and the start decides which: it stays the previous
    // sample's point, whose exponential the record carries.
    const T slopeTerm = as * nVt;
    const T gain = ar - as;
    T x = laneClamp (s.lastDiode, T (-18.0), T (18.0));
    const T carriedX = rec.perRecord ([&] (VaCore& c, int) { return carry (c).x; });
    T ex = rec.perRecord ([&] (VaCore& c, int) { return carry (c).ex; });
    const MaskOf<T> carried = (ex > T (0.0)) & (carriedX == x);
    if (! allLanes (carried))
        ex = select (carried, ex, fastExp (x));
    T inv = 1.0 / ex;
    // A lane that has stopped keeps its point while the other goes on.
    MaskOf<T> active = everyLane<T>();
    for (int pass = 0; pass < kClipperPasses; ++pass)
    {
        const T sinhX = 0.5 * (ex - inv);
        const T coshX = 0.5 * (ex + inv);
        const T F = (O * sinhX + Plin * x) * gain - slopeTerm * x - rhs;
        active = active & ! (laneAbs (F) < T (1e-9));
        if (! anyLane (active))
            break;
        const T dF = (O * coshX + Plin) * gain - slopeTerm;
        const MaskOf<T> newton = laneIsFinite (dF) & (laneAbs (dF) > T (1e-12));
        const T step = select (newton, laneClamp (F / dF, T (-4.0), T (4.0)), laneClamp (F, T (-1.0), T (1.0)));
        const T next = laneClamp (x - step, T (-22.0), T (22.0));
        // After a Newton step the residual is about F'' step^2 / 2: once that
        // is a hundredth of the stop tolerance the solve ends without a
        // confirming pass, the exponentials carried along the step.
        const MaskOf<T> close = active & newton & (laneAbs (step) < T (1e-4))
                                & (O * laneAbs (sinhX) * gain * step * step < T (2e-11)) & (laneAbs (next) < T (22.0));
        if (anyLane (close))
        {
            x = select (close, next, x);
            ex = select (close, ex * (1.0 - step * (1.0 - step * (0.5 - step * (1.0 / 6.0)))), ex);
            inv = select (close, inv * (1.0 + step * (1.0 + step * (0.5 + step * (1.0 / 6.0)))), inv);
            active = active & ! close;
            if (! anyLane (active))
                break;
        }
        x = select (active, next, x);
        T nextEx, nextInv;
        expBothWays (x, nextEx, nextInv); // alongside, where a division would wait for ex
        ex = select (active, nextEx, ex);
        inv = select (active, nextInv, inv);
        active = active & ! (laneAbs (step) < T (1e-9));
        if (! anyLane (active))
            break;
    }

    const T xf = x;
    const T Vd = O * 0.5 * (ex - inv) + Plin * xf;
    rec.perRecord ([&] (VaCore& c, int lane) {
        carry (c).x = laneOf (xf, lane);
        carry (c).ex = laneOf (ex, lane);
        return 0.0;
    });
    const T Wv = softClip (nVt * xf + Vd, studio ? 13.5 : 13.05);
    const T diff = Vd - nz2;
    const T drive = (inverseBc + 1.0) * diff - ao * inverseBc;

    const T H = s.poleH + aH * (Wv - s.poleH);
    const T Kp = s.poleK + aK * (H - s.poleK);
    const T d = H - Kp;
    const T Ip = s.poleI + aI * (d - s.poleI);

    s.capA = laneClamp (2.0 * (drive - L * ((d - Ip) * Jm + d)) - s.capA, T (-1.0), T (1.0));
    s.capB = laneClamp (2.0 * (diff - inHP) - s.capB, T (-1.0), T (1.0));
    s.poleH = laneClamp (2.0 * H - s.poleH, T (-16.0), T (16.0));
    s.poleK = laneClamp (2.0 * Kp - s.poleK, T (-16.0), T (16.0));
    s.poleI = laneClamp (2.0 * Ip - s.poleI, T (-16.0), T (16.0));
    s.lastDiode = xf;
    s.lastDrive = laneClamp (drive, T (-0.35), T (0.35));
    s.lastDiff = laneClamp (diff, T (-0.35), T (0.35));
    storeSection (rec, isHighPass, s);
    return d;
}

template <typename T>
struct DriftTerms
{
    T m, P;
};

// Without tolerance the drift terms vanish: no sine or cosine needed, and
// the record's anchors stay where they are.
template <typename T>
DriftTerms<T> driftTerms (const K35Records<T>& rec, T r, double driftTime) noexcept
{
    if constexpr (std::is_same_v<T, LanePair>)
    {
        if (! allLanes (r != LanePair (0.0)))
        {
            const auto left = driftTerms (K35Records<double> { rec.lane0 }, r[0], driftTime);
            const auto right = driftTerms (K35Records<double> { rec.lane1 }, r[1], driftTime);
            return { { left.m, right.m }, { left.P, right.P } };
        }
    }
    else if (r == 0.0)
    {
        return { 0.0, 1.48 };
    }
    const T tol = r * 40.0; // r / 0.025
    const T sine = rec.memo ([] (VaCore& c) -> SlowSinCos& { return c.k35Carry.drift; }) (T (driftTime)).sin;
    const T cosine = rec.memo ([] (VaCore& c) -> SlowSinCos& { return c.k35Carry.slowDrift; }) (T (0.7 * driftTime)).cos;
    return { 0.16 * r * sine, 1.48 * (1.0 + 0.04 * tol * cosine) };
}

// The five Gaussians of a sample in the generator's order. Each record's
// generator steps alone; the transforms run in lanes. The last one feeds the
// output stage only: without output noise its draws are taken, not transformed.

void drawGaussians (const K35Records<double>& rec, double (&g)[5], bool outputNoise) noexcept
{
    GaussianUniforms u[5];
    for (auto& draw : u)
        draw = nextGaussianUniforms (rec.core.noiseState);
    for (int k = 0; k < 4; k += 2)
    {
        const LanePair both = gaussianOf (LanePair (u[k].u1, u[k + 1].u1), LanePair (u[k].u2, u[k + 1].u2));
        g[k] = both[0];
        g[k + 1] = both[1];
    }
    g[4] = outputNoise ? gaussianOf (u[4].u1, u[4].u2) : 0.0;
}

void drawGaussians (const K35Records<LanePair>& rec, LanePair (&g)[5], bool outputNoise) noexcept
{
    const auto draw = [&rec] (bool transform) {
        const auto left = nextGaussianUniforms (rec.lane0.noiseState);
        const auto right = nextGaussianUniforms (rec.lane1.noiseState);
        return transform ? gaussianOf (LanePair (left.u1, right.u1), LanePair (left.u2, right.u2)) : LanePair (0.0);
    };
    for (int k = 0; k < 4; ++k)
        g[k] = draw (true);
    g[4] = draw (outputNoise);
}

VaCore& firstRecord (const K35Records<double>& rec) noexcept { return rec.core; }
VaCore& firstRecord (const K35Records<LanePair>& rec) noexcept { return rec.lane0; }

template <typename T>
T inagiK35Tick (const K35Records<T>& rec, EngineVariant variant, T x, double res, T fc, double rate, T r,
                double driftTime) noexcept
{
    const T xin = softClip (-3.75 * x, 13.05);

    const bool studio = variant == inagiK35StudioMod;
    const DriftTerms<T> drift = driftTerms (rec, r, driftTime);
    const T m = drift.m;
    const T P = drift.P;
    // Keyed by the rate and the revision alone, so the same numbers in every
    // record of the variant: the first record's serve both lanes.
    rec.perRecord ([&] (VaCore& c, int) {
        k35PolesFor (c.k35PoleTerms, rate, studio);
        return 0.0;
    });
    const K35PoleTerms& poles = firstRecord (rec).k35PoleTerms;
    const T tanHigh = rec.perRecord ([&] (VaCore& c, int) {
        return k35HighPassFor (c.k35HighPassTerms, rate, c.hpfCutoffHz, variant).tanSection;
    });
    const T noiseRootHigh = rec.perRecord ([] (VaCore& c, int) { return c.k35HighPassTerms.noiseRoot; });
    const double Sr = poles.halfRateRoot;

    // The low-pass section's tangent doubles as the noise bandwidth of its
    // input whenever the cutoff is within the section's own limit.
    const double sectionLimit = 0.44 * rate;
    const T tanLow = rec.memo ([] (VaCore& c) -> SlowTan& { return c.k35Carry.lowPassTan; }) (
        kPi * laneMin (fc, T (sectionLimit)) / rate);
    T tanLowNoise = tanLow;
    const MaskOf<T> beyond = fc > T (sectionLimit);
    if (anyLane (beyond))
        tanLowNoise = select (beyond, perLane (fc, [rate] (double f) { return std::tan (kPi * f / rate); }), tanLow);

    const double un = studio ? std::sqrt (4.765620669525e-21 / (4.7 * 1e-9))
                             : std::sqrt (4.765620669525e-21 / (1.0 * 1e-9));
    T g[5];
    drawGaussians (rec, g, variant != inagiK35C32Direct);
    const T nA = g[0] * noiseRootHigh * un;
    const T nB = g[1] * laneSqrt (2.0 * laneClamp (tanLowNoise, T (1e-4), T (4.0))) * un;
    const double s1 = studio ? 6.2e-9 : 2.4e-8;
    const T nC = g[2] * Sr * s1;
    const T nD = g[3] * Sr * s1;
    const T nE = g[4] * Sr * (studio ? 9.5e-8 : 1.6e-6);

    const T hpfAmount = rec.perRecord ([] (VaCore& c, int) {
        ++c.sampleCounter;
        return c.hpfAmount;
    });

    const K35Tolerances<T> tol = k35Tolerances (1.0 - 1.3 * r + m, 1.0 + 1.3 * r - m, 1.0 + 1.1 * r - 0.7 * m,
                                                1.0 - 1.1 * r + 0.7 * m, P);
    const T yh = inagiK35VaCore (rec, true, xin, tanHigh, hpfAmount, studio, tol.high, poles, nA, nC);
    T y = inagiK35VaCore (rec, false, yh, tanLow, T (res), studio, tol.low, poles, nB, nD);

    if (variant == inagiK35VcaIn)
    {
        const T vcaGain = rec.perRecord ([] (VaCore& c, int) { return c.vcaGain; });
        const T volts = laneMax ((5.0 - 0.56) * vcaGain + 0.56, T (0.0));
        const T I0 = laneMax ((volts * (10.0 / 11.0) - 0.56) * (1.0 / 1090909.0), T (0.0));
        T o = 0.01 * nE;
        const MaskOf<T> open = I0 > T (1e-10);
        if (anyLane (open))
        {
            const T I = 4.21 * I0;
            // 0.0343 y / ((212.46 / re + 1) Vt) with re = Vt / I: one division,
            // on the control alone, off the signal's path.
            const T G = y * (0.03426791277258567 / (212.46105919003116 * I + 0.0258649));
            o = select (open, softClip (nE - (1.0 - fastExp (-laneClamp (G, T (-2.0), T (2.0)))) * I * 180000.0, 13.05),
                        o);
        }
        T pole[3];
        for (int k = 0; k < 3; ++k)
            pole[k] = rec.perRecord ([k] (VaCore& c, int) { return c.k35VcaPoles[k]; });
        const T o1 = onePoleStep (pole[0], T (poles.vcaPole[0]), o);
        const T o2 = onePoleStep (pole[1], T (poles.vcaPole[1]), o1);
        const T o3 = onePoleStep (pole[2], T (poles.vcaPole[2]), o2);
        rec.perRecord ([&] (VaCore& c, int lane) {
            for (int k = 0; k < 3; ++k)
                c.k35VcaPoles[k] = laneOf (pole[k], lane);
            return 0.0;
        });
        y = (o2 - o3) * (10.0 / 11.0);
    }
    else if (studio)
    {
        const T o = softClip (nE - 3.491 * y, 13.5);
        const T fo = laneClamp (2.1 * fc, T (65.0), T (std::min (15600.0, sectionLimit)));
        const T t = rec.memo ([] (VaCore& c) -> SlowTan& { return c.k35Carry.studioPoleTan; }) (kPi * fo / rate);
        T pole = rec.perRecord ([] (VaCore& c, int) { return c.k35StudioPole; });
        y = onePoleStep (pole, t / (1.0 + t), o);
        rec.perRecord ([&] (VaCore& c, int lane) { return c.k35StudioPole = laneOf (pole, lane); });
    }
    else
    {
        y = softClip (-3.491 * y, 13.05);
    }
    return y * (1.0 / 2.1930370687462566);
}
} // namespace

double VaCore::processInagiK35 (double x, double res, double cutoffHz, double rate, double spread,
                                double driftTime) noexcept
{
    return inagiK35Tick (K35Records<double> { *this }, variant, x, res, cutoffHz, rate, spread, driftTime);
}

LanePair VaCore::processInagiK35Pair (VaCore& lane0, VaCore& lane1, LanePair x, double res, LanePair cutoffHz,
                                      double rate, LanePair spread, double driftTime) noexcept
{
    return inagiK35Tick (K35Records<LanePair> { lane0, lane1 }, lane0.variant, x, res, cutoffHz, rate, spread,
                         driftTime);
}
} // namespace qel
