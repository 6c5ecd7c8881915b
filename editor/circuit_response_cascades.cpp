// EE responses of the Norton-amplifier cascades, the two-section K35 and the
// state-variable filter.

#include "editor/circuit_response.h"
#include "editor/response_maths.h"
#include "editor/response_memo.h"

#include "dsp/dsp_common.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qel
{
using namespace response;

namespace
{
// Loop gain above which the resonance setting is replaced by a held value: the 4072 takes the
// network's resonanceForLoopGain, the 4075-N a fixed 0.828.
constexpr double kCriticalLoopGain = 3.92;

// The Norton amplifier's open-loop gain: 2800 with its pole at 2.5 MHz / 2800.
Complex nortonOpenLoopGain (double w) noexcept
{
    // One pole: 2800 / (1 + jω/ωp) with ωp = 2π·2.5 MHz / 2800 ≈ 5610 rad/s, so the gain is about
    // 1980 at ωp and reaches 1 near 2π·2.5 MHz.
    return 2800.0 / Complex (1.0, w / 5609.986881410345);
}

struct InputPair
{
    double transconductance;
    double inputResistance; // of one side
};

// The cascade's input pair at its bias current.
InputPair nortonInputPair (double current, double vt) noexcept
{
    // For 100 µA at vt = 25.85 mV: transconductance ≈ 0.99608 × 1e-4 / 0.0517 ≈ 1.93 mS, input
    // resistance ≈ 13.14 / 4.98e-5 ≈ 264 kΩ. The 1e-12 floor keeps the resistance finite at zero
    // current.
    return { 0.9960799686397491 * current / (2.0 * vt),
             2.0 * 254.1 * vt / std::max (0.49803998431987456 * current, 1e-12) };
}

// The four integrator stages. Stage 0 is fed differentially at both of its
// nodes; stages 1..3 through their interstage resistors. A stage whose pair
// carries no current passes nothing: its quotient by zero ends in the floor.
struct NortonStage
{
    // gain is the stage's inverting gain n; corner is k·gm/C in rad/s, used directly as ω/corner.
    double gain, corner;
};

template <typename Parts>
struct NortonStageInputs
{
    // The memo key holds the whole part set and all three voltages, so a change to any of them
    // recomputes the constants.
    Parts parts;
    double referenceVoltage, firstStageOffset, tailVoltage;
};

// The stages' gains and corners: the operating point alone sets them.
template <typename Parts>
std::array<NortonStage, 4> nortonStageConstants (const Parts& p, double referenceVoltage, double firstStageOffset,
                                                 double tailVoltage) noexcept
{
    const double vt = thermalVoltage (p.temperature);
    std::array<NortonStage, 4> stages {};
    for (int i = 0; i < 4; ++i)
    {
        // Both bases sit at the same voltage; only stage 0 adds firstStageOffset (0.015 on the
        // 4072, 0 on the 4075-N).
        const double base = referenceVoltage + (i == 0 ? firstStageOffset : 0.0);
        const auto pair = solveInputPair (base, base, tailVoltage, p.stageTailResistance[i], pairPnp, 0.0, 0.0,
                                          p.temperature, 1e9);
        // Floored so a pair with no collector current gives a huge but finite resistance.
        const double rPi = 254.1 * vt / std::max (pair.collector1, 1e-12);
        const double rA = p.stageNodeResistanceA[i];
        const double rFb = p.stageFeedbackResistance[i];
        double k, n;
        if (i == 0)
        {
            const double rP = parallel (rPi, rA);
            k = rP / (rP + rFb);
            // n is the negated mean of the two node impedances with rPi across them, divided by k;
            // the corner below multiplies k back in.
            n = -0.5 * (parallel (parallel (rFb, rA), rPi) + parallel (p.stageNodeResistanceB[0], rPi)) / k;
        }
        else
        {
            const double rIs = p.interstageResistance[i - 1];
            const double rP = 1.0 / (1.0 / rIs + 1.0 / rA + 1.0 / rFb + 1.0 / rPi);
            k = rP / rFb;
            // n reduces to −rFb / rIs because rP cancels, so only the corner depends on rA and
            // rPi.
            n = -(rP / rIs) / k;
        }
        stages[(size_t) i] = { n, k * pair.transconductance / p.stageCapacitance[i] };
    }
    return stages;
}

template <typename Parts>
Complex nortonStages (const Parts& p, double referenceVoltage, double firstStageOffset, double tailVoltage,
                      double w) noexcept
{
    // The constants do not depend on ω, so a curve swept over frequency at one setting reuses
    // them; each thread keeps its own memo.
    thread_local LastCallMemo<NortonStageInputs<Parts>, std::array<NortonStage, 4>> memo;
    NortonStageInputs<Parts> inputs {};
    inputs.parts = p;
    inputs.referenceVoltage = referenceVoltage;
    inputs.firstStageOffset = firstStageOffset;
    inputs.tailVoltage = tailVoltage;
    const auto& stages = memo.get (inputs, [&] {
        return nortonStageConstants (p, referenceVoltage, firstStageOffset, tailVoltage);
    });

    // Finite open-loop gain divides each stage by 1 + 1/A(ω): about 1.000357 at low frequency,
    // growing as A rolls off.
    const Complex openLoop = 1.0 + 1.0 / nortonOpenLoopGain (w);
    Complex h = 1.0;
    for (const auto& stage : stages)
        h *= stage.gain / (openLoop * Complex (1.0, w / stage.corner));
    return h;
}

// A section's corner holds for a whole curve: each section keeps its own.
double k35SectionCorner (double x, bool highPass, bool studio) noexcept
{
    // inagiK35Response evaluates the high-pass and then the low-pass section at every frequency;
    // separate memos keep those alternating calls from evicting each other's corner.
    thread_local LastCallMemo<std::array<double, 2>, double> memos[2];
    return memos[highPass ? 1 : 0].get ({ x, studio ? 1.0 : 0.0 }, [&] { return inagiK35CutoffCeiling (x, studio); });
}

double nortonTailVoltage (const auto& network, double fc) noexcept
{
    // The cutoff is clamped to 5..35000 Hz before it sets the control voltage.
    return network.lookupTables (network.controlVoltageFor (clamp (fc, 5.0, 35000.0))).tailVoltage;
}
} // namespace

double hartwell4072Response (const Hartwell4072Network& network, double f, double fc, double resonance) noexcept
{
    const auto& p = network.parts;
    const double w = angularFrequency (f);
    const double vt = thermalVoltage (p.temperature);
    const double tail = nortonTailVoltage (network, fc);

    // This network's current is in microamps; the 4075-N passes its current as it stands.
    const auto pair = nortonInputPair (network.inputPairCurrentMicroamps * 1e-6, vt);
    const double shunt = parallel (pair.inputResistance, p.inputDividerShunt);
    const double inputDivider = shunt / (shunt + p.inputDividerSeries);

    const double outputGain = p.outputGainFeedback / p.outputGainShunt;
    // The output amplifier's pole is 1 MHz over its noise gain 1 + gain: for a gain of 2, about
    // 333 kHz.
    const Complex output = outputGain / Complex (1.0, w * (1.0 + outputGain) / (kTwoPi * 1e6));

    double r = clamp (resonance, 0.0, 1.0);
    if (network.resonanceGain (r) > kCriticalLoopGain)
        r = network.resonanceForLoopGain;
    const Complex feedback = p.resonanceFeedbackResistance
                             / Complex (1.0, w * p.resonanceFeedbackResistance * p.resonanceFeedbackCapacitance);
    const double rShunt = parallel (p.feedbackShuntResistance, pair.inputResistance);
    const double pot = p.resonancePotResistance;
    Complex beta = 0.0;
    Complex potNetwork = pot;
    // At zero resonance beta stays 0 and the whole pot loads the output, giving the open cascade.
    if (r > 1e-9)
    {
        const Complex series = feedback + rShunt;
        // Below full resonance the feedback branch is shunted by r·pot; at r = 1 the wiper is the
        // branch itself and beta is rShunt / series alone.
        const Complex wiper = r < 1.0 ? parallel (series, Complex (r * pot)) : series;
        potNetwork = pot * (1.0 - r) + wiper;
        beta = (r < 1.0 ? wiper / potNetwork : Complex (1.0)) * rShunt / series;
    }
    // The output is taken through the pot network.
    const Complex outputDivider = potNetwork / (potNetwork + p.outputSeriesResistance);

    const Complex loop = outputDivider * output * pair.transconductance
                         * nortonStages (p, network.referenceVoltage(), 0.015, tail, w);
    // Closed loop H = divider · L / (1 + βL), floored at 1e-6, the −120 dB the header gives.
    return decibels (std::abs (inputDivider * loop / (1.0 + beta * loop)), 1e-6);
}

double hartwell4075NResponse (const Hartwell4075NNetwork& network, double f, double fc, double resonance) noexcept
{
    const auto& p = network.parts;
    const double w = angularFrequency (f);
    const double vt = thermalVoltage (p.temperature);
    const double tail = nortonTailVoltage (network, fc);

    const auto pair = nortonInputPair (network.inputPairCurrent, vt);
    const double rGround = parallel (pair.inputResistance, p.inputShuntResistance);
    const Complex input = rGround
                          / (rGround + p.inputSeriesResistance + 1.0 / Complex (0.0, w * p.inputCouplingCapacitance));

    const double rShunt = parallel (pair.inputResistance, p.feedbackShuntResistance);
    const double rSeries = p.resonanceSeriesResistance;
    const double pot = p.resonancePotResistance;
    double r = clamp (resonance, 0.0, 1.0);
    // A DC estimate of the loop gain, the feedback divider over the input divider times
    // cascadeGain; above kCriticalLoopGain the resonance is held at 0.828.
    if (r > 1e-9
        && (r * rShunt / ((1.0 - r) * r * pot + rSeries + rShunt)) / (rGround / (rGround + p.inputSeriesResistance))
                   * network.cascadeGain
               > kCriticalLoopGain)
        r = 0.828;
    double beta = 0.0;
    double potNetwork = pot;
    if (r > 1e-9)
    {
        // The same pot network as the 4072's, with a purely resistive feedback branch.
        const double wiper = r < 1.0 ? parallel (r * pot, rShunt + rSeries) : rShunt + rSeries;
        potNetwork = pot * (1.0 - r) + wiper;
        beta = rShunt / (rShunt + rSeries) * (r < 1.0 ? wiper / potNetwork : 1.0);
    }

    // The output coupling capacitor into the pot network and a 1 MOhm load.
    const double load = parallel (potNetwork, 1e6);
    const double rc = load * p.outputCouplingCapacitance;
    // High pass from the coupling capacitor into the load: with load·C = 1 ms the corner is about
    // 159 Hz.
    const Complex output = Complex (0.0, w * rc) / Complex (1.0, w * rc);

    const Complex loop = output * pair.transconductance * nortonStages (p, network.referenceVoltage(), 0.0, tail, w);
    return decibels (std::abs (input * loop / (1.0 + beta * loop)) / network.cascadeGain, 1e-6);
}

Complex inagiK35StageResponse (const InagiK35Parts& set, Complex s, double x, double y, bool highPass,
                               bool studio) noexcept
{
    const double scale = studio ? set.studioCapacitorScale : 1.0;
    const double c1 = scale * set.coreCapacitorA;
    const double c2 = scale * set.coreCapacitorB;

    // The tuning transistors' resistances at the section frequency.
    const double corner = std::max (k35SectionCorner (x, highPass, studio), 5.0);
    const double rx = 1.0 / (kTwoPi * corner * std::sqrt (c1 * c2));
    const double q = std::sqrt (std::max (set.transistorRatio, 0.5));
    const double ry = rx / q;
    // ry·rz = rx², so p = rx²·c1·c2 = 1/(2π·corner)²: the natural frequency is the corner whatever
    // the ratio, which only shifts the damping and numerator terms.
    const double rz = rx * q;

    // The clipper amplifier, its DC tracking and the resonance network's lead.
    const Complex coupling = s / (s + 1.0 / (set.clipperInputResistance * set.clipperInputCapacitance));
    const double amplifierPole = studio ? set.studioOpAmpPoleHz : set.opAmpPoleHz;
    const Complex amplifier = (1.0 + (set.clipperGain - 1.0) * coupling) / (1.0 + s / (kTwoPi * amplifierPole));
    // Tracking removes gain below 2.68 Hz in the high-pass section and below 1.42 Hz in the
    // low-pass one.
    const Complex tracking = s / (s + kTwoPi * (highPass ? 2.68 : 1.42));
    const Complex feedback = set.resonanceDivider (y) * (1.0 + s / (kTwoPi * set.leadLowHz))
                             / (1.0 + s / (kTwoPi * set.leadHighHz));

    // Feedback through the amplifier lowers the first-order term, which is how resonance peaks the
    // section.
    const Complex damping = ry * c1 * (1.0 - amplifier * tracking * feedback) + (rz + ry) * c2;
    const double p = rz * ry * c1 * c2;
    // Keeps |d| at least 3.5% of the second-order term's size (and at least 0.035), so the peak
    // stays finite when the damping cancels.
    const Complex d = floorMagnitude (1.0 + s * damping + p * s * s, 0.035 * std::max (std::abs (p * s * s), 1.0));
    const Complex numerator = highPass ? p * s * s + (ry + rz) * c2 * s : Complex (1.0);
    const double attenuation = highPass ? set.highPassInputAttenuation : set.lowPassInputAttenuation;
    return attenuation * amplifier * tracking * numerator / d;
}

double inagiK35Response (const InagiK35Parts& set, double f, double fc, double resonance, int revision, double hpfHz,
                         double hpfResonance) noexcept
{
    const double w = angularFrequency (f);
    const Complex s (0.0, w);
    const bool studio = revision == 2;
    // The high-pass section takes hpfHz and hpfResonance, the low-pass section fc and resonance;
    // their product is negated.
    const Complex sections = -inagiK35StageResponse (set, s, hpfHz, hpfResonance, true, studio)
                             * inagiK35StageResponse (set, s, fc, resonance, false, studio);

    Complex h;
    if (revision == 0)
    {
        // Through the VCA: the output coupling capacitor into the 11 kOhm
        // divider is a high-pass (1 + s R C in the denominator, not a
        // differentiator), then the VCA load and output poles.
        const double rc = (set.outputDividerUpper + set.outputDividerLower) * set.outputCouplingCapacitance;
        h = sections * (s * rc / (1.0 + s * rc)) * set.directOutputGain
            / ((1.0 + s / (kTwoPi * set.vcaLoadPoleHz)) * (1.0 + s / (kTwoPi * set.outputPoleHz)));
    }
    else if (revision == 1)
    {
        h = sections * set.directOutputGain;
    }
    else
    {
        // Any revision other than 0 or 1 takes this path: one extra pole at 2.1 × the studio
        // ceiling for fc, clamped to 65..15600 Hz.
        const double corner = clamp (2.1 * inagiK35CutoffCeiling (fc, true), 65.0, 15600.0);
        h = sections * set.directOutputGain / (1.0 + s / (kTwoPi * corner));
    }
    // Normalised by circuitGain (at least 1e-9), then floored at 1e-8, which is −160 dB.
    return decibels (std::abs (h) / std::max (set.circuitGain, 1e-9), 1e-8);
}

double victoriaSvfResponse (double f, double fc, double resonance, int mode, bool fourPole, bool compact) noexcept
{
    const double w = angularFrequency (f);
    const double wc = kTwoPi * (compact ? clamp (fc, 20.0, 20000.0) : clamp (fc, 10.0, 40000.0));
    // Damping falls linearly from 1.25 at resonance 0 (0.625 at 0.41) to the 0.02 floor, which it
    // reaches near 0.807.
    const double d = std::max ((0.82 - clamp (resonance, 0.0, 1.0)) * 1.25 / 0.82, 0.02);
    // ωc² − ω² + j·2dωcω, the second-order denominator shared by every tap.
    const Complex denominator (wc * wc - w * w, 2.0 * d * wc * w);

    Complex numerator;
    switch (mode)
    {
        case 0: numerator = wc * wc; break;
        case 1: numerator = Complex (0.0, w * wc); break;
        case 2: numerator = -w * w; break;
        case 3: numerator = wc * wc - w * w; break;
        // A zero numerator gives the −120 dB floor.
        default: numerator = 0.0; break;
    }
    Complex h = numerator / denominator;
    if (fourPole)
        h *= h;
    return decibels (std::abs (h), 1e-6);
}
} // namespace qel
