#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "gaussian_noise.h"
#include "lane_pair.h"
#include "slow_trig_lanes.h"
#include "va_records.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace qel
{
namespace
{
constexpr VaCore kConstructed {};

// The processor copies and clears records as plain data.
static_assert (std::is_trivially_copyable_v<VaCore>);

// The processor writes these fields; a non-finite value would otherwise make
// every sample non-finite, and the reset that follows keeps them, so the
// engine would stay silent for good. Written back so every topology,
// including those that read the fields themselves, sees the clean value.
void sanitiseKeptSettings (VaCore& core) noexcept
{
    if (! isFinite (core.stageTolerance))
        core.stageTolerance = kConstructed.stageTolerance;
    if (! isFinite (core.vcaGain))
        core.vcaGain = kConstructed.vcaGain;
    if (! isFinite (core.hpfCutoffHz))
        core.hpfCutoffHz = kConstructed.hpfCutoffHz;
    if (! isFinite (core.hpfAmount))
        core.hpfAmount = kConstructed.hpfAmount;
}

// x^p for x > 0.
double positivePower (double x, double p) noexcept { return fastExp (p * fastLog (x)); }

double resonanceDivider (double resonance, double scale, double damping) noexcept
{
    const double r = clamp (resonance, 0.0, 1.0);
    return r * scale / (1.0 + damping * r * (1.0 - r));
}

// The arguments of a sample as the topologies see them.
double sanitisedRate (double sampleRate) noexcept { return std::max (1000.0, isFinite (sampleRate) ? sampleRate : 48000.0); }
double sanitisedResonance (double resonance) noexcept { return clamp (isFinite (resonance) ? resonance : 0.0, 0.0, 1.0); }

template <typename T>
T sanitisedInput (T input) noexcept
{
    return select (laneIsFinite (input), laneClamp (input, T (-16.0), T (16.0)), T (0.0));
}

// The record's ceiling of the cutoff c from its anchor, or both records'.
double anchoredCeiling (VaRecords<double> records, double c) noexcept
{
    VaCore& core = *records.cores[0];
    return core.ceilingAnchor (core.variant, c);
}

LanePair anchoredCeiling (VaRecords<LanePair> records, LanePair c) noexcept
{
    VaCore& left = *records.cores[0];
    return CeilingAnchor::pair (left.ceilingAnchor, records.cores[1]->ceilingAnchor, left.variant, c);
}

// The cutoff the topology runs at, the record's ceiling applied.
template <typename T>
T ceiledCutoff (VaRecords<T> records, T cutoffHz, double rate) noexcept
{
    const T c = laneClamp (select (laneIsFinite (cutoffHz), cutoffHz, T (1000.0)), T (5.0), T (35000.0));
    return laneClamp (anchoredCeiling (records, c), T (5.0), T (0.45 * rate));
}

// ---- the cascades' stage coefficients ------------------------------------------

// The drift's sine and cosine from each record's anchor.
SlowSinCos::Value driftSinCos (VaRecords<double> records, double driftTime) noexcept
{
    return records.cores[0]->cascadeCarry.drift (driftTime);
}

SinCosLanes driftSinCos (VaRecords<LanePair> records, double driftTime) noexcept
{
    return SlowSinCosPair { records.cores[0]->cascadeCarry.drift, records.cores[1]->cascadeCarry.drift } (driftTime);
}

// tan of stage i's angle from its anchor (CascadeStageAnchors) by the
// addition theorem. A stage angle moves far less than 2^-7 in a sample: an
// anchor with that reach still serves hundreds of samples of a glide, and
// tan d needs its series through d^7 alone (the next term stays below 3e-19
// of d), not SlowTan's through d^11 for a reach of 1/32. The angles lie in
// (0, 0.46 pi], where tan stays below 7.92: the denominator 1 - t0 tan(d)
// stays above 0.93, so SlowTan's guard on it is never needed. A lane that
// leaves the reach (or has no anchor yet) anchors at its angle with the
// library's tangent.
template <typename T>
T stageTangent (VaRecords<T> records, int i, T angle) noexcept
{
    const T anchor = records.each ([i] (const VaCore& c) { return c.cascadeCarry.stages.angle[i]; });
    const T d = angle - anchor;
#if QEL_REFERENCE_MATH
    const MaskOf<T> near {}; // every tangent from the library
#else
    const MaskOf<T> near = laneAbs (d) <= T (0x1p-7); // false for a NaN anchor
#endif
    const T d2 = d * d;
    const T tanD = d + d * d2 * (1.0 / 3.0 + d2 * (2.0 / 15.0 + d2 * (17.0 / 315.0)));
    T t = fastmath::tanOfSum (records.each ([i] (const VaCore& c) { return c.cascadeCarry.stages.tan[i]; }), tanD);
    if (! allLanes (near)) [[unlikely]]
        for (int lane = 0; lane < records.kCount; ++lane)
            if (! laneOf (near, lane))
            {
                CascadeStageAnchors& anchors = records.cores[lane]->cascadeCarry.stages;
                anchors.angle[i] = laneOf (angle, lane);
                anchors.tan[i] = std::tan (anchors.angle[i]);
                setLane (t, lane, anchors.tan[i]);
            }
    return t;
}

// The resonance's feedback gain, needhamResonanceGain of the record's
// variant, from its memo.
double cascadeFeedbackGain (VaCore& core, double res) noexcept
{
    CascadeCarry& carry = core.cascadeCarry;
    const std::uint32_t v = core.variant;
    if (carry.feedbackVariant != v)
    {
        carry.feedbackVariant = v;
        carry.feedback = {}; // every variant's gain is 0 at resonance 0
    }
    return carry.feedback (res, [v] (double r) { return needhamResonanceGain (static_cast<std::int32_t> (v), r); });
}

// The cascades' four stage coefficients: stages spread linearly about the
// cutoff angle, each wobbling with the drift at its own phase 1.7 i (by the
// angle sum: one sine and one cosine serve the four stages), each kept
// within 5 Hz and 0.46 x rate.
template <typename T>
void cascadeStageG (VaRecords<T> records, T cutoffAngle, T spread, double rate, double driftTime,
                    T (&stageG)[4]) noexcept
{
    constexpr double phaseSin[4] = { 0.0, 0.9916648104524686, -0.2555411020268312, -0.9258146823277325 };
    constexpr double phaseCos[4] = { 1.0, -0.12884449429552464, -0.9667981925794611, 0.37797774271298024 };
    const auto drift = driftSinCos (records, driftTime);
    const T lowest = 5.0 * kPi / rate;
    const T highest = 0.46 * kPi;
    const T wobbleScale = 0.12 * spread;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
    {
        const T wobble = phaseSin[i] * drift.cos + phaseCos[i] * drift.sin;
        const T offset = (1.0 + (i - 1.5) * spread) + wobbleScale * wobble;
        const T angle = laneMin (laneMax (cutoffAngle * offset, lowest), highest);
        stageG[i] = laneMin (laneMax (stageTangent (records, i, angle), T (1e-5)), T (16.0));
    }
}
} // namespace

void VaCore::reset() noexcept
{
    VaCore cleared;
    cleared.hpfCutoffHz = hpfCutoffHz;
    cleared.hpfAmount = hpfAmount;
    cleared.noiseState = noiseState;
    cleared.stageTolerance = stageTolerance;
    cleared.vcaGain = vcaGain;
    cleared.variant = variant;
    cleared.k35PoleTerms = k35PoleTerms;
    cleared.k35HighPassTerms = k35HighPassTerms;
    cleared.threeOhSevenTerms = threeOhSevenTerms;
    *this = cleared;
}

double VaCore::process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept
{
    const double rate = sanitisedRate (sampleRate);
    const double res = sanitisedResonance (resonance);
    const double x = sanitisedInput (input);
    sanitiseKeptSettings (*this);

    const double fc = ceiledCutoff (VaRecords<double> { this }, cutoffHz, rate);
    const double spread = stageTolerance * 0.025;

    double y = 0.0;
    switch (variant)
    {
        case needham4023B:
            y = processNeedham4023B (x, res, fc, rate, spread, driftTime);
            break;
        case london2045VcaOut:
        case london2045VcaIn:
        case london2045LinkInv:
            y = processLondon2045 (x, res, fc, rate, spread, driftTime, variant == london2045VcaIn);
            break;
        case inagiK35VcaIn:
        case inagiK35C32Direct:
        case inagiK35StudioMod:
            y = processInagiK35 (x, res, fc, rate, spread, driftTime);
            break;
        case suginami307Lpf:
        case suginami307Dual:
        case suginami307Hpf:
            y = processSuginami307 (x, res, fc, rate, spread, driftTime);
            break;
        default:
        {
            double stageG[4];
            cascadeStageG (VaRecords<double> { this }, fc * (kPi / rate), spread, rate, driftTime, stageG);
            const double k = cascadeFeedbackGain (*this, res);
            if (variant == needham4012L)
                y = processNeedham4012L (x, k, stageG, rate);
            else if (variant == needham4035L)
                y = processNeedham4035L (x, k, stageG, rate);
            else
                y = processHartwellNorton (x, k, stageG, rate, variant == hartwell4075N);
            break;
        }
    }

    if (! isFinite (y))
    {
        reset();
        return 0.0;
    }
    return y;
}

LanePair VaCore::processPair (VaCore& left, VaCore& right, LanePair input, LanePair cutoffHz, double resonance,
                             double sampleRate, double driftTime) noexcept
{
    const auto cascade = [] (std::uint32_t v) {
        return v == needham4012L || v == hartwell4072N || v == hartwell4075N || v == needham4035L || v == hartwell4072MN;
    };
    const auto london2045 = [] (std::uint32_t v) {
        return v == london2045VcaOut || v == london2045VcaIn || v == london2045LinkInv;
    };
    const auto k35 = [] (std::uint32_t v) { return v == inagiK35VcaIn || v == inagiK35C32Direct || v == inagiK35StudioMod; };
    const auto threeOhSeven = [] (std::uint32_t v) {
        return v == suginami307Lpf || v == suginami307Dual || v == suginami307Hpf;
    };
    const std::uint32_t variant = left.variant;
    const bool inLanes = cascade (variant) || london2045 (variant) || k35 (variant) || threeOhSeven (variant)
                         || variant == needham4023B;
    if (variant != right.variant || ! inLanes)
        return { left.process (input[0], cutoffHz[0], resonance, sampleRate, driftTime),
                 right.process (input[1], cutoffHz[1], resonance, sampleRate, driftTime) };

    const double rate = sanitisedRate (sampleRate);
    const double res = sanitisedResonance (resonance);
    const LanePair x = sanitisedInput (input);
    sanitiseKeptSettings (left);
    sanitiseKeptSettings (right);
    const LanePair fc = ceiledCutoff (VaRecords<LanePair> { &left, &right }, cutoffHz, rate);
    const LanePair spread = LanePair (left.stageTolerance, right.stageTolerance) * 0.025;

    LanePair y;
    if (london2045 (variant))
        y = VaCore::processLondon2045Pair (left, right, x, res, fc, rate, spread, driftTime, variant == london2045VcaIn);
    else if (k35 (variant))
        y = VaCore::processInagiK35Pair (left, right, x, res, fc, rate, spread, driftTime);
    else if (threeOhSeven (variant))
        y = VaCore::processSuginami307Pair (left, right, x, res, fc, rate, spread, driftTime);
    else if (variant == needham4023B)
        y = VaCore::processNeedham4023BPair (left, right, x, res, fc, rate, spread, driftTime);
    else
    {
        LanePair stageG[4];
        cascadeStageG (VaRecords<LanePair> { &left, &right }, fc * (kPi / rate), spread, rate, driftTime, stageG);
        const double k = cascadeFeedbackGain (left, res);
        cascadeFeedbackGain (right, res); // the same gain: one variant, one resonance
        y = VaCore::processCascadePair (left, right, x, k, stageG, rate);
    }
    VaCore* const records[2] = { &left, &right };
    for (int lane = 0; lane < 2; ++lane)
        if (! isFinite (y[lane]))
        {
            records[lane]->reset();
            y.set (lane, 0.0);
        }
    return y;
}

double VaCore::nextGaussian() noexcept
{
    return qel::nextGaussian (noiseState);
}

namespace
{
// c / (1 + (c / knee)^p)^(1/p); p = 0 for the variants without a ceiling.
struct CeilingShape
{
    double p, inverseP, knee;
};

CeilingShape ceilingShape (std::uint32_t variant) noexcept
{
    switch (variant)
    {
        case hartwell4072N:     return { 3.5, 0.2857142857142857, 11500.0 };
        case hartwell4075N:     return { 3.5, 0.2857142857142857, 12600.0 };
        case hartwell4072MN:    return { 3.5, 0.2857142857142857, 25000.0 };
        case london2045VcaOut:
        case london2045VcaIn:
        case london2045LinkInv: return { 4.0, 0.25, 26613.44 };
        case inagiK35VcaIn:
        case inagiK35C32Direct: return { 3.2, 0.3125, 15250.0 };
        case inagiK35StudioMod: return { 3.2, 0.3125, 17800.0 };
        case suginami307Lpf:
        case suginami307Dual:
        case suginami307Hpf:    return { 3.6, 0.2777777777777778, 24500.0 };
        default:                return { 0.0, 0.0, 0.0 };
    }
}

// (c / knee)^p: the 2045's power 4 by squaring twice, the Norton cascades'
// 3.5 as a cube times a square root.
double raisedRatio (double c, const CeilingShape& shape) noexcept
{
    const double ratio = c / shape.knee;
    if (shape.p == 4.0)
    {
        const double squared = ratio * ratio;
        return squared * squared;
    }
    return shape.p == 3.5 ? ratio * ratio * ratio * std::sqrt (ratio) : positivePower (ratio, shape.p);
}

// (1 + x)^a by its binomial series through x^5: below 1e-19 for |x| <= 1e-3
// and |a| <= 4.
BinomialSeries binomialSeries (double a) noexcept
{
    BinomialSeries s;
    s.a = a;
    s.c2 = a * (a - 1.0) * 0.5;
    s.c3 = s.c2 * (a - 2.0) * (1.0 / 3.0);
    s.c4 = s.c3 * (a - 3.0) * 0.25;
    s.c5 = s.c4 * (a - 4.0) * 0.2;
    return s;
}

double binomialPower (double x, const BinomialSeries& s) noexcept
{
    return 1.0 + x * (s.a + x * (s.c2 + x * (s.c3 + x * (s.c4 + x * s.c5))));
}
} // namespace

double vaCutoffCeiling (std::uint32_t variant, double hz) noexcept
{
    const double c = clamp (hz, 5.0, 35000.0);
    const CeilingShape shape = ceilingShape (variant);
    if (shape.p == 0.0)
        return c;
    return c / positivePower (1.0 + raisedRatio (c, shape), shape.inverseP);
}

// The cutoff moves little from one sample to the next: within 2.5e-4 of the
// anchor's, c = c0 (1 + rho) gives (c / knee)^p = u0 (1 + rho)^p and the
// ceiling c h0 (1 + eps)^(-1/p), eps = (u - u0) / (1 + u0), |eps| <= 1e-3,
// both powers by their series: a few products instead of two exponentials
// and two logarithms. The anchor itself is formed exactly as
// vaCutoffCeiling forms the ceiling.
double CeilingAnchor::moved (std::uint32_t v, double c) noexcept
{
    // Only a variant with a ceiling is ever anchored.
    if (v == variant && c0 > 0.0)
    {
        const double rho = (c - c0) * inverseC0;
        if (std::abs (rho) <= 2.5e-4)
        {
            const double u = u0 * binomialPower (rho, power);
            return c * h0 * binomialPower ((u - u0) * inverseOnePlusU0, root);
        }
    }
    const CeilingShape shape = ceilingShape (v);
    if (shape.p == 0.0)
        return c;
    // The series' coefficients depend on the variant alone.
    if (v != variant || c0 == 0.0)
    {
        variant = v;
        power = binomialSeries (shape.p);
        root = binomialSeries (-shape.inverseP);
    }
    c0 = c;
    inverseC0 = 1.0 / c;
    u0 = raisedRatio (c, shape);
    inverseOnePlusU0 = 1.0 / (1.0 + u0);
    const double ceiling = c / positivePower (1.0 + u0, shape.inverseP);
    h0 = ceiling * inverseC0;
    return ceiling;
}

// Anchors formed alike given the same cutoff (the usual stereo case) take
// one call: an anchor is a function of its variant and its cutoff alone, so
// the second becomes what the first is, as its own call would leave it.
LanePair CeilingAnchor::pair (CeilingAnchor& lane0, CeilingAnchor& lane1, std::uint32_t v, LanePair hz) noexcept
{
    // Without a ceiling no anchor is formed: each call gives the cutoff.
    if (ceilingShape (v).p == 0.0)
        return laneClamp (hz, LanePair (5.0), LanePair (35000.0));
    if (hz[0] == hz[1] && lane0.variant == lane1.variant && lane0.c0 == lane1.c0)
    {
        const double ceiling = lane0 (v, hz[0]);
        if (lane1.c0 != lane0.c0 || lane1.variant != lane0.variant)
            lane1 = lane0;
        return ceiling;
    }
    return { lane0 (v, hz[0]), lane1 (v, hz[1]) };
}

double needhamResonanceGain (std::int32_t variant, double resonance) noexcept
{
    switch (variant)
    {
        case needham4012L:   return resonanceDivider (resonance, 6.643, 0.657);
        case hartwell4072N:
        case hartwell4072MN: return resonanceDivider (resonance, 6.585, 0.657);
        case needham4035L:   return resonanceDivider (resonance, 7.27, 3.9526);
        default:             return resonanceDivider (resonance, 7.82, 3.9526);
    }
}

double london2045ResonanceGain (double resonance) noexcept
{
    const double a = clamp (resonance, 0.0, 1.0) * 5.34;
    return a <= 0.625 ? 0.0 : (a - 0.625) * 0.867414705882353;
}

// 10 kOhm pot: the upper leg shunted by 5.82 kOhm, the lower by 2.2 kOhm.
double inagiK35ResonanceFeedback (double resonance) noexcept
{
    const double r = clamp (resonance, 0.0, 1.0);
    if (r <= 1e-9)
        return 0.0;
    const double lower = 10000.0 * (1.0 - r);
    const double lowerShunted = lower > 1e-6 ? lower * 2200.0 / (lower + 2200.0) : 0.0;
    const double upper = 10000.0 * r;
    const double upperShunted = upper * 5820.0 / (upper + 5820.0);
    return upperShunted / (upperShunted + lowerShunted) * 0.037800687285223365;
}

// 10 kOhm pot, 2.2 kOhm across the lower leg, 8.2 kOhm in series.
double suginami307ResonanceFeedback (double resonance) noexcept
{
    const double r = clamp (resonance, 0.0, 1.0);
    if (r <= 1e-9)
        return 0.0;
    const double lower = std::max (10000.0 * (1.0 - r), 0.001);
    return (10000.0 * r) / (lower * 2200.0 / (lower + 2200.0) + 8200.0 + 10000.0 * r);
}
} // namespace qel
