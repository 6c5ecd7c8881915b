#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "gaussian_noise.h"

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
    if (! isFinite (sampleRate))
        sampleRate = 48000.0;
    const double rate = std::max (1000.0, sampleRate);
    if (! isFinite (cutoffHz))
        cutoffHz = 1000.0;
    const double fc0 = clamp (cutoffHz, 5.0, 35000.0);
    if (! isFinite (resonance))
        resonance = 0.0;
    const double res = clamp (resonance, 0.0, 1.0);
    const double x = isFinite (input) ? clamp (input, -16.0, 16.0) : 0.0;
    sanitiseKeptSettings (*this);

    const double fcCeil = vaCutoffCeiling (variant, fc0);
    const double spread = stageTolerance * 0.025;
    const double fc = clamp (fcCeil, 5.0, 0.45 * rate);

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
            // Stages spread linearly about the cutoff, each wobbling with the
            // drift at its own phase 1.7 i (by the angle sum: one sine and
            // one cosine serve the four stages).
            constexpr double phaseSin[4] = { 0.0, 0.9916648104524686, -0.2555411020268312, -0.9258146823277325 };
            constexpr double phaseCos[4] = { 1.0, -0.12884449429552464, -0.9667981925794611, 0.37797774271298024 };
            const double driftSin = std::sin (driftTime);
            const double driftCos = std::cos (driftTime);
            // The stage angles lie close to the cutoff's: their tangents
            // follow from its one by the addition theorem.
            const double cutoffAngle = kPi * fc / rate;
            const double cutoffTan = std::tan (cutoffAngle);
            double stageG[4];
            for (int i = 0; i < 4; ++i)
            {
                const double wobble = phaseSin[i] * driftCos + phaseCos[i] * driftSin;
                const double fi = fc * ((1.0 + (i - 1.5) * spread) + 0.12 * spread * wobble);
                stageG[i] = clamp (fastTanNear (kPi * clamp (fi, 5.0, 0.46 * rate) / rate, cutoffAngle, cutoffTan),
                                   1e-5, 16.0);
            }
            if (variant == needham4012L)
                y = processNeedham4012L (x, res, stageG, rate);
            else if (variant == needham4035L)
                y = processNeedham4035L (x, res, stageG, rate);
            else
                y = processHartwellNorton (x, res, stageG, rate, variant == hartwell4075N);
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

double VaCore::nextGaussian() noexcept
{
    return qel::nextGaussian (noiseState);
}

double vaCutoffCeiling (std::uint32_t variant, double hz) noexcept
{
    const double c = clamp (hz, 5.0, 35000.0);
    double p = 0.0, inverseP = 0.0, knee = 0.0;
    switch (variant)
    {
        case hartwell4072N:     p = 3.5; inverseP = 0.2857142857142857; knee = 11500.0; break;
        case hartwell4075N:     p = 3.5; inverseP = 0.2857142857142857; knee = 12600.0; break;
        case hartwell4072MN:    p = 3.5; inverseP = 0.2857142857142857; knee = 25000.0; break;
        case london2045VcaOut:
        case london2045VcaIn:
        case london2045LinkInv:
        {
            const double ratio = c / 26613.44;
            const double squared = ratio * ratio;
            return c / positivePower (1.0 + squared * squared, 0.25);
        }
        case inagiK35VcaIn:
        case inagiK35C32Direct: p = 3.2; inverseP = 0.3125; knee = 15250.0; break;
        case inagiK35StudioMod: p = 3.2; inverseP = 0.3125; knee = 17800.0; break;
        case suginami307Lpf:
        case suginami307Dual:
        case suginami307Hpf:    p = 3.6; inverseP = 0.2777777777777778; knee = 24500.0; break;
        default:
            return c;
    }
    // The Norton cascades' power 3.5 is a cube times a square root.
    const double ratio = c / knee;
    const double raised = p == 3.5 ? ratio * ratio * ratio * std::sqrt (ratio) : positivePower (ratio, p);
    return c / positivePower (1.0 + raised, inverseP);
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
