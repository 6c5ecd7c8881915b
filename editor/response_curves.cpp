/*
 * Computes the response plot's magnitude in decibels for 21 filter models, numbered lineage × 3 +
 * revision, together with the frequency of each plot point and an estimate of each model's cutoff.
 * vaResponseDb builds closed-form complex transfer functions for each lineage and evaluates them
 * at one frequency. eeResponseDb uses part-based response functions for the ladder, cascade,
 * London and Inagi models and passes the Tama, Victoria and Suginami lineages back to
 * vaResponseDb. Cutoff ceilings are the same for every point of one curve, so each caller keeps a
 * thread_local memo of them.
 */
#include "editor/response_curves.h"

#include "editor/circuit_response.h"
#include "editor/response_maths.h"
#include "editor/response_memo.h"

#include "dsp/device_primitives.h"
#include "dsp/dsp_common.h"
#include "dsp/hartwell4072_network.h"
#include "dsp/hartwell4075n_network.h"
#include "dsp/inagi_k35_ee.h"
#include "dsp/ota_ladder.h"
#include "dsp/post_vcf_high_pass.h"
#include "dsp/tama2069.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qel
{
using namespace response;

namespace
{
// Each value equals a model index divided by 3.
enum Lineage
{
    ladders = 0,
    cascades = 1,
    tama = 2,
    victoria = 3,
    london = 4,
    inagi = 5,
    suginami = 6,
};

struct Circuit
{
    int index, lineage, revision;
};

Circuit circuitFor (int index) noexcept
{
    // Out-of-range indices are clamped, so -3 becomes model 0 and 13 becomes lineage 4 revision 1.
    const int i = std::clamp (index, 0, 20);
    return { i, i / 3, i % 3 };
}

// A curve's cutoff ceiling holds for all its points: each caller keeps its own.
using CeilingMemo = LastCallMemo<std::array<double, 2>, double>;

double cutoffCeiling (CeilingMemo& memo, EngineVariant t, double hz) noexcept
{
    return memo.get ({ static_cast<double> (t), hz }, [&] { return vaCutoffCeiling (t, hz); });
}

// The high-pass section's resonance follows the main one as the high-pass
// knob rises from 24 to 80 Hz.
double highPassResonance (double hpf, double resonance, double share) noexcept
{
    // Zero at or below 24 Hz and the full share from 80 Hz; for example, hpf 52, resonance 0.8 and
    // share 0.6 give 0.5 × 0.6 × 0.8 = 0.24.
    return hpf > 24.0 ? clamp ((hpf - 24.0) / 56.0, 0.0, 1.0) * share * resonance : 0.0;
}

// First-order high-pass jf / c / (1 + jf / c).
Complex highPassPole (double f, double corner) noexcept
{
    // At f = corner the magnitude is 1/√2, about −3 dB.
    const Complex s (0.0, f / corner);
    return s / (1.0 + s);
}

Complex lowPassPole (double f, double corner) noexcept
{
    return 1.0 / Complex (1.0, f / corner);
}

double tamaResponse (const Circuit&, double f, double fc, double resonance, int slopeTap, int capBank) noexcept
{
    // The capacitor bank changes the effective cutoff before the frequency is normalised.
    const double wc = kTwoPi * tama2069CutoffForCap (fc, capBank == 1);
    const double w = angularFrequency (f) / wc;
    const Complex p = (1.0 + j * w) * (1.0 + j * w);
    // Feedback of 4.9 × resonance, capped at 3.92, which is reached at resonance 0.8.
    const double k = std::min (4.9 * clamp (resonance, 0.0, 1.0), 3.92);
    // Tap 0 gives the four-pole 1/((1+jw)⁴ + k); any other tap multiplies by (1+jw)², which leaves
    // a two-pole slope.
    const Complex numerator = slopeTap == 0 ? Complex (1.0) : p;
    return decibels (std::abs (numerator / (p * p + k)), 1e-6);
}

// The 307: a resonant high-pass section A and a resonant low-pass section B,
// combined as power.
double suginamiResponse (const Circuit& c, double f, double fc, double resonance, double hpf) noexcept
{
    double fA, rA, fB, rB;
    switch (c.revision)
    {
        case 0:  fA = hpf; rA = highPassResonance (hpf, resonance, 0.45); fB = fc; rB = resonance; break;
        case 1:  fA = hpf; rA = clamp (0.92 * resonance, 0.0, 0.96); fB = fc; rB = resonance; break;
        // Revisions 0 and 1 put section A at the high-pass knob; revision 2 moves A to the cutoff
        // and puts B at twice the high-pass value but no lower than 1200 Hz, with fixed resonance
        // 0.12.
        default: fA = fc; rA = resonance; fB = std::max (2.0 * hpf, 1200.0); rB = 0.12; break;
    }
    // The loop gain is capped at 1.965, so the damping 2 − k stays at 0.035 or above.
    const auto loopGain = [] (double r) { return std::min (4.03030303030303 * suginami307ResonanceFeedback (r), 1.965); };
    const auto section = [] (double w, double k) {
        // This is |(1 − w²) + j(2 − k)w|², the power of a two-pole denominator, floored so it
        // never divides by zero.
        return std::max ((2.0 - k) * w * (2.0 - k) * w + (1.0 - w * w) * (1.0 - w * w), 1e-10);
    };
    // Both corners are floored at 8 Hz before the frequency is normalised.
    const double wA = f / std::max (fA, 8.0);
    const double wB = f / std::max (fB, 8.0);
    // The numerator wA⁴ + wA² equals |jwA(1 + jwA)|².
    const double power = (wA * wA * wA * wA + wA * wA) / section (wA, loopGain (rA)) / section (wB, loopGain (rB));
    return powerDecibels (power, 1e-12);
}

double k35VaResponse (EngineVariant t, double f, double cutoff, double resonance, double hpf) noexcept
{
    const bool studio = t == inagiK35StudioMod;
    // This memo is keyed on the high-pass frequency and coreVaResponse's on the cutoff, so they
    // are kept apart.
    thread_local CeilingMemo highMemo;
    const double highCutoff = cutoffCeiling (highMemo, t, hpf);
    const Complex sections = inagiK35VaSectionsResponse (studio, f, cutoff, resonance, false)
                             * inagiK35VaSectionsResponse (studio, f, highCutoff,
                                                           highPassResonance (hpf, resonance, 0.6), true);
    if (t == inagiK35VcaIn)
        return std::abs (sections * highPassPole (f, 14.47) * lowPassPole (f, 26525.2) * lowPassPole (f, 8841.94));
    if (t == inagiK35StudioMod)
        return std::abs (sections * lowPassPole (f, clamp (2.1 * cutoff, 65.0, 15600.0)));
    // The result is a linear magnitude; coreVaResponse converts it to decibels.
    return std::abs (sections);
}

Complex millerBiquadVa (double w, double resonance) noexcept
{
    const double r = clamp (resonance, 0.0, 1.0);
    // The wiper value peaks at 37000 when r = 0.5 and falls to 12000 at both ends.
    const double wiper = 100000.0 * r * (1.0 - r) + 12000.0;
    // Damping is floored at 0.025, so the peak at w = 1 is at most 1/0.025 = 40, about 32 dB.
    const double d = std::max ((((1.0 - r) / wiper + 1e-5) / (1.0 / wiper + 0.01001) - 0.0016022388617695125)
                                   / std::sqrt (1.09288402650551e-05),
                               0.025);
    return 1.0 / Complex (1.0 - w * w, d * w);
}

Complex london2045Va (EngineVariant t, Complex s, double f, double resonance) noexcept
{
    const Complex a1 = -0.5922510147960001 / (s * s + 1.435259 * s + 0.5922510147960001);
    const Complex a2 = -2.753967792905 / (s * s + 1.435259 * s + 2.753967792905);
    // The resonance gain is capped at 3.01.
    const double k = std::min (london2045ResonanceGain (resonance), 3.01);
    Complex h = a1 * a2 * highPassPole (f, 1.5915) / (1.0 + k * a1 * (a2 + 2.0 / 3.0));
    if (t == london2045VcaIn)
        h *= 0.9842;
    return h;
}

Complex ladderVa (EngineVariant t, Complex s, double f, double resonance) noexcept
{
    // The ladder's feedback gain is capped at 3.92.
    const double m = std::min (needhamResonanceGain (static_cast<std::int32_t> (t), resonance), 3.92);
    double u = 1.0;
    if (t == hartwell4072N || t == hartwell4072MN)
        u = getHartwell4072NNetwork().stageGainRatio;
    else if (t == hartwell4075N)
        u = 1.0179;
    const Complex onePole = 1.0 + s;
    // Three identical poles plus a fourth whose corner is scaled by u; these poles use the
    // normalised s, while the extra poles below take f in hertz.
    Complex loop = 1.0 / (onePole * onePole * onePole * (1.0 + s / u));
    Complex feedback = 1.0;
    if (t == needham4012L || t == hartwell4072N || t == hartwell4072MN)
    {
        loop *= lowPassPole (f, t == needham4012L ? 105750.0 : 115044.0);
        feedback = (1.0 + j * (f / 21220.0)) / (1.0 + j * (f / 84900.0));
    }
    else if (t == needham4035L)
    {
        loop *= highPassPole (f, 14.87);
    }
    return loop / (1.0 + m * feedback * loop);
}

double coreVaResponse (const Circuit& c, double f, double fc, double resonance, double hpf) noexcept
{
    const EngineVariant t = vaCircuitTypeForModel (c.index);
    thread_local CeilingMemo memo;
    const double cutoff = cutoffCeiling (memo, t, fc);
    // The three K35 variants are sent to k35VaResponse, which keeps its own high-pass ceiling.
    if (t == inagiK35VcaIn || t == inagiK35C32Direct || t == inagiK35StudioMod)
        return decibels (k35VaResponse (t, f, cutoff, resonance, hpf), 1e-6);

    // The cutoff is floored at 1 Hz, so w stays finite.
    const double w = f / std::max (cutoff, 1.0);
    const Complex s (0.0, w);
    Complex h;
    if (t == needham4023B)
        h = millerBiquadVa (w, resonance);
    else if (t == london2045VcaOut || t == london2045VcaIn || t == london2045LinkInv)
        h = london2045Va (t, s, f, resonance);
    else
        h = ladderVa (t, s, f, resonance);

    // Models 3–5 are followed by a post-filter high-pass, and the second pole applies only when
    // its corner is positive.
    if (c.index >= 3 && c.index <= 5)
    {
        const auto corners = postHpfCorners (c.index == 3, hpf);
        h *= highPassPole (f, std::max (corners.mainHz, 1.0));
        if (corners.secondHz > 0.0)
            h *= highPassPole (f, corners.secondHz);
    }
    return decibels (std::abs (h), 1e-6);
}

// The post-filter high-pass network of the 4023/35/75 lineage as the EE
// engine runs it: two poles on the 4023-B, one on the others.
double postHighPassDb (int index, double f, double hpf) noexcept
{
    const double w = angularFrequency (f, 0.5);
    // Only model 3, the 4023-B, takes the two-pole branch.
    const bool twoPole = index == 3;
    // The pot's log-taper position over its range, plus a 1800 Ω series resistance.
    const double pot = logTaperPot (postHpfPotPosition (twoPole, hpf), 1e6, 0.1) + 1800.0;
    Complex h;
    if (twoPole)
    {
        const double bias = 1003056.2879567894;
        const Complex z1 = bias + 1.0 / Complex (0.0, w * 5e-8);
        const Complex a = Complex (0.0, w * 1e-8) / (1.0 / z1 + 1.0 / pot + Complex (0.0, w * 1e-8));
        h = a * bias / z1;
    }
    else
    {
        const double rc = parallel (pot, 1018359.7314151843) * 2e-8;
        h = Complex (0.0, w * rc) / Complex (1.0, w * rc);
    }
    return decibels (std::abs (h), 1e-12);
}
} // namespace

float responsePlotFrequency (int point) noexcept
{
    // Logarithmic from 20 Hz at point 0 to 20 kHz at the last point; the midpoint lands at 20√1000
    // ≈ 632 Hz.
    return 20.0f * std::pow (1000.0f, static_cast<float> (point) / static_cast<float> (responsePlotPoints - 1));
}

EngineVariant vaCircuitTypeForModel (int index) noexcept
{
    switch (index)
    {
        case 1:  return hartwell4072N;
        case 2:  return hartwell4072MN;
        case 3:  return needham4023B;
        case 4:  return needham4035L;
        case 5:  return hartwell4075N;
        case 12: return london2045VcaOut;
        case 13: return london2045VcaIn;
        case 14: return london2045LinkInv;
        case 15: return inagiK35VcaIn;
        case 16: return inagiK35C32Direct;
        case 17: return inagiK35StudioMod;
        // Model 0 and any model not listed fall to needham4012L.
        default: return needham4012L;
    }
}

std::complex<double> inagiK35VaSectionsResponse (bool studio, double f, double x, double y, bool highPass) noexcept
{
    const double poleHz = studio ? 906807.0 : 51328.7;
    // The frequency is normalised to the cutoff x, floored at 1 Hz; y is the resonance.
    const double l = f / std::max (x, 1.0);
    const Complex s (0.0, l);
    const Complex lead = (1.0 + j * (f / 28420.5)) / (1.0 + j * (f / 723431.6));
    const Complex feedback = 58.4468085 * inagiK35ResonanceFeedback (y) / (1.0 + j * (f / poleHz));
    const double damping = 2.48 / std::sqrt (4.884);
    const Complex q = std::sqrt (2.22972972972973) * (1.0 - feedback * lead) + damping;
    // The denominator's magnitude is floored at 0.035 × max(|s²|, 1), which bounds the peak.
    const Complex d = floorMagnitude (1.0 + s * q + s * s, 0.035 * std::max (std::abs (s * s), 1.0));
    // The high-pass output takes s² + damping·s as its numerator, and the low-pass takes 1.
    const Complex numerator = highPass ? s * s + damping * s : Complex (1.0);
    return numerator / d / (1.0 + j * (f / poleHz));
}

float vaResponseDb (int index, float f, float fc, float resonance, float hpf, int svfMode, int slopeTap,
                    int capBank) noexcept
{
    const Circuit c = circuitFor (index);
    switch (c.lineage)
    {
        case tama:
            return static_cast<float> (tamaResponse (c, f, fc, resonance, slopeTap, capBank));
        case victoria:
            return static_cast<float> (
                victoriaSvfResponse (f, fc, resonance, std::clamp (svfMode, 0, 3), c.revision == 1, c.revision == 2));
        case suginami:
            return static_cast<float> (suginamiResponse (c, f, fc, resonance, hpf));
        default:
            return static_cast<float> (coreVaResponse (c, f, fc, resonance, hpf));
    }
}

float eeResponseDb (int index, float f, float fc, float resonance, float hpf, int svfMode, int slopeTap,
                    int capBank) noexcept
{
    const Circuit c = circuitFor (index);
    // These three lineages have only one model of their response, so both paths return the same
    // curve.
    if (c.lineage == tama || c.lineage == victoria || c.lineage == suginami)
        return vaResponseDb (index, f, fc, resonance, hpf, svfMode, slopeTap, capBank);
    if (c.lineage == inagi)
        return static_cast<float> (inagiK35Response (getInagiK35Parts(), f, fc, resonance, c.revision, hpf,
                                                     highPassResonance (hpf, resonance, 0.6)));

    double db;
    switch (c.index)
    {
        case 0:  db = needham4012LResponse (getNeedham4012LParts(), f, fc, resonance); break;
        case 1:  db = hartwell4072Response (getHartwell4072NNetwork(), f, fc, resonance); break;
        case 2:  db = hartwell4072Response (getHartwell4072MNNetwork(), f, fc, resonance); break;
        case 3:  db = needham4023BResponse (getNeedham4023BParts(), f, fc, resonance); break;
        case 4:  db = needham4035LResponse (getNeedham4035LParts(), f, fc, resonance); break;
        case 5:  db = hartwell4075NResponse (getHartwell4075NNetwork(), f, fc, resonance); break;
        default: db = london2045Response (getLondon2045QParts(), f, fc, resonance, c.index == 13); break;
    }
    if (c.index >= 3 && c.index <= 5)
        db += postHighPassDb (c.index, f, hpf);
    return static_cast<float> (db);
}

float estimateCutoffHz (int index, float fc, int capBank) noexcept
{
    const Circuit c = circuitFor (index);
    switch (c.lineage)
    {
        case tama:
            return static_cast<float> (tama2069CutoffForCap (fc, capBank == 1));
        case victoria:
            return static_cast<float> (c.revision == 2 ? clamp (fc, 20.0, 20000.0) : clamp (fc, 10.0, 40000.0));
        case inagi:
            getInagiK35Parts();
            return static_cast<float> (inagiK35CutoffCeiling (fc, c.revision == 2));
        case suginami:
            return static_cast<float> (clamp (fc, 10.0, 20000.0));
        default:
            break;
    }

    // Accepts any parts set that has these members, and turns a control current into a ladder
    // cutoff at the set's temperature.
    const auto ladderCutoff = [fc] (const auto& set) {
        return otaLadderCutoffHz (set.controlCurrentForCutoff (fc), set.ladderEmitterResistance, set.ladderCapacitor1,
                                  thermalVoltage (set.temperature));
    };
    switch (c.index)
    {
        case 0: return static_cast<float> (ladderCutoff (getNeedham4012LParts()));
        case 1: return static_cast<float> (getHartwell4072NNetwork().estimatedCutoff (fc));
        case 2: return static_cast<float> (getHartwell4072MNNetwork().estimatedCutoff (fc));
        case 3:
        {
            const auto& set = getNeedham4023BParts();
            const auto currents = set.controlCurrentsForCutoff (fc);
            const double vt = thermalVoltage (set.temperature);
            const double g1 = 0.992 * currents.current1 * set.followerGain / (2.0 * vt);
            const double g2 = 0.992 * currents.current2 * set.followerGain / (2.0 * vt);
            // f = √(g1 · g2 · ratio · gain) / (2π √(C1 · C2)), a two-integrator loop's natural
            // frequency.
            return static_cast<float> (std::sqrt (g1 * g2 * set.feedbackRatio * set.stage2Gain)
                                       / (kTwoPi * std::sqrt (set.integratorCapacitance1 * set.integratorCapacitance2)));
        }
        case 4: return static_cast<float> (ladderCutoff (getNeedham4035LParts()));
        case 5:
        {
            const auto& network = getHartwell4075NNetwork();
            return static_cast<float> (network.lookupTables (network.controlVoltageFor (fc)).cutoffHz);
        }
        default:
        {
            const auto& set = getLondon2045QParts();
            // The ceiling is divided by the set's cutoff scale, then multiplied by 1000.
            return static_cast<float> (set.cutoffCeiling (fc) / set.cutoffScale * 1000.0);
        }
    }
}
} // namespace qel
