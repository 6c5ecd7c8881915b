/*
 * Builds the shared 4075-N network description: it solves the bias operating point, derives fixed
 * node constants, calibrates the control voltage for 200 Hz and the volts per octave, trims the
 * bias voltage and then the offset, and fills the control tables the per-sample engine reads.
 * Order matters: the fixed constants, the supply node voltage and the input pair's rest currents
 * must exist before the trim searches, because stageResponse reads them, and the offset trim is
 * searched with the bias trim already in place. Each search bisects over hartwell4075NStageSolve
 * or stageResponse, both small Newton solves with finite-difference derivatives and clamped steps.
 */
#include "hartwell4075n_network.h"

#include "dsp_common.h"
#include "root_finding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel
{
namespace
{
constexpr double kInjectedBiasCurrent = 0.0068;
constexpr double kTrimOffsetScale = 3e-5;
// Bisection settings shared by every calibration search.
constexpr int kSearchMidpoints = 44;
constexpr double kSearchTolerance = 1e-11;

// Two resistances in parallel; a + b must be nonzero.
double parallel (double a, double b) noexcept { return a * b / (a + b); }

InputPairSolution pairAt (double baseA, double baseB, double supply, double tailResistance, double temperature) noexcept
{
    return solveInputPair (baseA, baseB, supply, tailResistance, pairPnp, 0.0, 0.0, temperature, 1e9);
}

// Maps a trim position in [0, 1] to an offset current: 0.5 gives 0, 1.0 gives 1.5e-5 A and 0 gives
// −1.5e-5 A.
double offsetCurrentFor (double position) noexcept { return (position - 0.5) * kTrimOffsetScale; }

// Everything the searches read that no trim moves: set before the first search.
void computeFixedConstants (Hartwell4075NNetwork& n) noexcept
{
    const auto& p = n.parts;
    const double vRef = n.referenceVoltage();
    n.integratorInputVoltage = n.railVoltage() + 0.56;
    n.openLoopConductance = 1.0 / 2.8e9;
    n.cvFilterEffectiveResistance = parallel (parallel (p.cvInputResistanceA, p.cvFilterResistance),
                                              p.cvInputResistanceB);
    // Stage 0 has no interstage resistor, so its interstage conductance is zero and its node A is
    // only the feedback and node resistors in parallel.
    n.interstageConductance[0] = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        if (i == 0)
            n.nodeResistanceA[0] = parallel (p.stageFeedbackResistance[0], p.stageNodeResistanceA[0]);
        else
        {
            const double rIs = p.interstageResistance[i - 1];
            n.nodeResistanceA[i] = parallel (parallel (p.stageNodeResistanceA[i], rIs), p.stageFeedbackResistance[i]);
            n.interstageConductance[i] = 1.0 / rIs;
        }
        n.nodeResistanceB[i] = p.stageNodeResistanceB[i];
        // Fraction of a stage's output that reaches its node A through the feedback resistor.
        n.feedbackCoefficient[i] = n.nodeResistanceA[i] / p.stageFeedbackResistance[i];
        // The reference voltage seen through node resistor A, as a source at the node.
        n.nodeOffsetA[i] = vRef / p.stageNodeResistanceA[i] * n.nodeResistanceA[i];
    }
}

} // namespace

void initHartwell4075NParts (Hartwell4075NParts& p) noexcept
{
    // Starts from the shared cascade parts, then sets this variant's input, feedback, coupling and
    // resonance parts.
    initNortonCascadeParts (p);
    p.cvInputResistanceB = 100000.0;
    p.inputPairTailResistance = 56000.0;
    p.inputShuntResistance = 3300.0;
    p.feedbackShuntResistance = 3300.0;
    p.outputCouplingCapacitance = 10e-6;
    p.inputSeriesResistance = 680000.0;
    p.inputCouplingCapacitance = 0.22e-6;
    p.resonancePotResistance = 100000.0;
    p.resonanceSeriesResistance = 22000.0;
}

// Newton solve of the five bias node voltages from fixed starting guesses, with a
// forward-difference Jacobian and steps limited to ±0.4 V; it stops when every residual is under
// 1e-12, when the linear solve fails, or after 20 passes.
Hartwell4075NBias hartwell4075NOperatingPoint (const Hartwell4075NParts& p) noexcept
{
    const double injected = kInjectedBiasCurrent;
    const NortonBiasContext context { p.supplyNegative, p.temperature, p.biasBaseResistance, p.biasDividerLower,
                                      p.biasDividerUpper, p.biasLoadResistance,
                                      std::numeric_limits<double>::infinity(), &injected };
    double b[5] = { -14.35, -14.1, -13.35, -6.65, -5.95 };
    for (int pass = 0; pass < 20; ++pass)
    {
        double f[5], shifted[5], jacobian[25], minusF[5], dx[5];
        nortonBiasResiduals (context, b, f);
        if (largestMagnitude (f, 5) < 1e-12)
            break;
        for (int k = 0; k < 5; ++k)
        {
            const double saved = b[k];
            b[k] = saved + 1e-6;
            nortonBiasResiduals (context, b, shifted);
            b[k] = saved;
            // Column k of the Jacobian holds each residual's change per volt of node k.
            for (int i = 0; i < 5; ++i)
                jacobian[i * 5 + k] = (shifted[i] - f[i]) / 1e-6;
        }
        for (int i = 0; i < 5; ++i)
            minusF[i] = -f[i];
        // A vanishing or non-finite pivot ends the solve at the last point.
        if (! solveLinear5x5 (jacobian, minusF, dx))
            break;
        for (int k = 0; k < 5; ++k)
            b[k] += clamp (dx[k], -0.4, 0.4);
    }

    Hartwell4075NBias bias {};
    // The supply node sits below the positive supply by 0.0004 times the drop resistance.
    bias.supplyNodeVoltage = p.supplyPositive - 0.0004 * p.supplyDropResistance;
    std::copy (b, b + 5, bias.biasNodeVoltages);
    return bias;
}

double Hartwell4075NNetwork::controlVoltageFor (double cutoffHz) const noexcept
{
    return nortonControlVoltage (controlVoltageAt200Hz, voltsPerOctave, cutoffHz);
}

Hartwell4075NTableRead Hartwell4075NNetwork::lookupTables (double controlVoltage) const noexcept
{
    // One index serves all four tables, so their entries stay matched at the same control voltage.
    const auto at = controlTableIndex (controlVoltage);
    return { readControlTable (tailVoltageTable, at), readControlTable (stageCurrentTableA, at),
             readControlTable (stageCurrentTableB, at), readControlTable (cutoffTable, at) };
}

// Solves two unknowns for a control voltage, d and e, with e used as the tail voltage of all four
// stage pairs; returns e and the cascade cutoff it gives.
NortonOperatingPoint hartwell4075NStageSolve (const Hartwell4075NNetwork& n, double cv, double* warmStart) noexcept
{
    const auto& p = n.parts;
    const double vRef = n.referenceVoltage();
    const double vRail = n.railVoltage();
    double d, e;
    // A warm start replaces the estimate, so a sweep over control voltages starts each point from
    // the previous solution.
    if (warmStart != nullptr)
    {
        d = warmStart[0];
        e = warmStart[1];
    }
    else
    {
        const double vt = thermalVoltage (p.temperature);
        // Initial tail estimate: an exponential in cv with its exponent limited to [−10, 7],
        // capped at 0.014, scaled by a quarter of stage 0's tail resistance, then kept within
        // [vRef + 0.55, −0.08].
        double g = std::min (7e-5 * std::exp (clamp ((-0.005 - cv) / vt, -10.0, 7.0)), 0.014) * 0.25
                       * p.stageTailResistance[0]
                   + vRef + 0.58;
        if (g > -0.08)
            g = -0.08;
        else if (g < vRef + 0.55)
            g = vRef + 0.55;
        d = cv - 0.635;
        e = g;
    }

    const auto residuals = [&] (double dd, double ee, double& f0, double& f1) {
        const auto emitter = solveBjt (cv, 0.0, dd, networkNpn, p.temperature);
        const auto pnp = solveBjt (dd, ee, 0.0, networkPnp, p.temperature);
        double tail = 0.0;
        for (int k = 0; k < 4; ++k)
            tail += pairAt (vRef, vRef, ee, p.stageTailResistance[k], p.temperature).totalCurrent;
        // f0 is the current balance at node d; f1 requires the PNP collector current to cancel the
        // four pairs' total tail current.
        f0 = (dd - vRail) / p.expoEmitterResistance + pnp.base + emitter.emitter;
        f1 = pnp.collector + tail;
    };

    for (int pass = 0; pass < 30; ++pass)
    {
        double f0, f1;
        residuals (d, e, f0, f1);
        if (std::abs (f0) < 1e-12 && std::abs (f1) < 1e-12)
            break;
        double a0, a1, b0, b1;
        residuals (d + 1e-6, e, a0, a1);
        residuals (d, e + 1e-6, b0, b1);
        const double j00 = (a0 - f0) / 1e-6, j10 = (a1 - f1) / 1e-6;
        const double j01 = (b0 - f0) / 1e-6, j11 = (b1 - f1) / 1e-6;
        const double det = j00 * j11 - j01 * j10;
        // Written as not-greater-or-equal so a NaN determinant also stops the loop at the last
        // point.
        if (! (std::abs (det) >= 1e-18))
            break;
        // Cramer's rule for the 2×2 Newton step, each component limited to ±0.35 V.
        d += clamp ((-f0 * j11 + f1 * j01) / det, -0.35, 0.35);
        e += clamp ((-j00 * f1 + j10 * f0) / det, -0.35, 0.35);
    }

    if (warmStart != nullptr)
    {
        warmStart[0] = d;
        warmStart[1] = e;
    }
    // The cutoff is evaluated with every pair input at the reference.
    const double pairInputs[4] = { vRef, vRef, vRef, vRef };
    return { e, nortonCascadeCutoff (pairInputs, e, p.stageTailResistance, p.stageNodeResistanceA,
                                     p.interstageResistance, p.stageFeedbackResistance, p.stageCapacitance,
                                     p.temperature) };
}

// DC rest voltages of the four stages for a constant input at the tail voltage of a given cutoff,
// solved in order since each stage's node A reads the previous stage's output.
Hartwell4075NStageVoltages Hartwell4075NNetwork::stageResponse (double inputVoltage, double frequencyHz) const noexcept
{
    const auto& p = parts;
    const double vRef = referenceVoltage();
    const double tail = hartwell4075NStageSolve (*this, controlVoltageFor (frequencyHz)).tailVoltage;

    // Input divider and its source resistance: 680 kΩ over 3.3 kΩ gives u ≈ 0.00483 · input and a
    // source of about 3.28 kΩ.
    const double u = inputVoltage * p.inputShuntResistance / (p.inputSeriesResistance + p.inputShuntResistance);
    const double source = parallel (p.inputSeriesResistance, p.inputShuntResistance);
    double a = 0.0, b = u;
    // Three fixed-point passes settle the input pair's bases against their own base currents: the
    // feedback side sees only the shunt, the signal side the divider.
    for (int k = 0; k < 3; ++k)
    {
        const auto pair = pairAt (a, b, supplyNodeVoltage, p.inputPairTailResistance, p.temperature);
        a = p.feedbackShuntResistance * pair.base1;
        b = u + source * pair.base2;
    }
    const auto inputPair = pairAt (a, b, supplyNodeVoltage, p.inputPairTailResistance, p.temperature);

    NortonAmpModel amp;
    initNortonAmpModel (amp);
    const double w = offsetCurrentFor (trimOffsetPosition);
    Hartwell4075NStageVoltages out { { vRef, vRef, vRef, vRef } };
    for (int i = 0; i < 4; ++i)
    {
        const double rA = p.stageNodeResistanceA[i], rB = p.stageNodeResistanceB[i];
        const double rFb = p.stageFeedbackResistance[i], rT = p.stageTailResistance[i];
        const double gA = i == 0 ? 1.0 / rFb + 1.0 / rA : 1.0 / rA + 1.0 / p.interstageResistance[i - 1] + 1.0 / rFb;
        const double gB = 1.0 / rB;
        // Only stage 0's B node carries the input pair's collector current and the offset trim;
        // the other B nodes sit at the reference.
        const double vB = i == 0 ? (inputPair.collector2 - inputPairSideCurrent + w) * p.stageNodeResistanceB[0] + vRef
                                 : vRef;
        double h = out.v[i];
        // Newton iteration on the stage output h: up to 12 steps of at most 1 V, stopping once a
        // step is under 1e-8 V.
        for (int step = 0; step < 12; ++step)
        {
            const double sA = i == 0 ? vRef / rA + h / rFb + inputPair.collector1 - inputPairSideCurrent - w
                                     : vRef / rA + out.v[i - 1] / p.interstageResistance[i - 1] + h / rFb;
            const auto p1 = pairAt (sA / gA, vB, tail, rT, p.temperature);
            // A second pair evaluation folds the first one's base currents into the node voltages.
            const auto p2 = pairAt (sA / gA + p1.base1 / gA, vB + p1.base2 / gB, tail, rT, p.temperature);
            // f is the current balance at the stage output: the second collector, the bias-trim
            // current, the mirrored first collector, a constant 3e-8 and the 2.8 GΩ open-loop
            // leak.
            const double f = p2.collector2 + (trimBiasVoltage - integratorInputVoltage) / p.stageBiasResistance[i]
                             - nortonMirror (p2.collector1, amp.mirrorRatio, amp) - 3e-8
                             + (h - vRef) / (2800.0 * 1e6);
            // Approximate slope, floored at 1e-12 before the division.
            const double slope = p2.transconductance / (gA * rFb) + 1.0 / 2.8e9;
            const double change = clamp (f / std::max (slope, 1e-12), -1.0, 1.0);
            h -= change;
            if (std::abs (change) < 1e-8)
                break;
        }
        out.v[i] = h;
    }
    return out;
}

// How far stage 1's rest voltage moves between 15 Hz and 2 kHz for a given bias trim; the search
// drives this to zero.
double hartwell4075NTrimA (Hartwell4075NNetwork& network, double trimBiasVoltage) noexcept
{
    network.trimBiasVoltage = trimBiasVoltage;
    return network.stageResponse (0.0, 15.0).v[1] - network.stageResponse (0.0, 2000.0).v[1];
}

// The same measure on stage 3 for a given offset trim position.
double hartwell4075NTrimB (Hartwell4075NNetwork& network, double trimOffsetPosition) noexcept
{
    network.trimOffsetPosition = trimOffsetPosition;
    return network.stageResponse (0.0, 15.0).v[3] - network.stageResponse (0.0, 2000.0).v[3];
}

void hartwell4075NBuildTables (Hartwell4075NNetwork& n) noexcept
{
    const auto& p = n.parts;
    computeFixedConstants (n);

    const auto cutoffAt = [&] (double cv) { return hartwell4075NStageSolve (n, cv).cutoffHz; };
    // 1600 Hz is three octaves above 200 Hz, hence the division by 3: control voltages of 0.05 and
    // −0.1 V would give 0.05 V per octave.
    const double cv200 = calibrationBisection (cutoffAt, -0.15, 0.25, 200.0, kSearchMidpoints, kSearchTolerance);
    const double cv1600 = calibrationBisection (cutoffAt, -0.3, 0.15, 1600.0, kSearchMidpoints, kSearchTolerance);
    n.controlVoltageAt200Hz = cv200;
    n.voltsPerOctave = (cv200 - cv1600) / 3.0;

    // Input pair rest currents with both bases at 0 V; the side current is subtracted from each
    // collector in the stage-0 drive.
    const auto pair = pairAt (0.0, 0.0, n.supplyNodeVoltage, p.inputPairTailResistance, p.temperature);
    n.inputPairCurrent = pair.totalCurrent;
    n.inputPairSideCurrent = pair.collector1;

    // The bias trim is searched between the rail and −2 V with the offset trim still at 0.5, zero
    // current; the offset trim is then searched over [0, 1] with that bias in place.
    n.trimBiasVoltage = calibrationBisection ([&] (double x) { return hartwell4075NTrimA (n, x); }, n.railVoltage(),
                                              -2.0, 0.0, kSearchMidpoints, kSearchTolerance);
    n.trimOffsetPosition = calibrationBisection ([&] (double x) { return hartwell4075NTrimB (n, x); }, 0.0, 1.0, 0.0,
                                                 kSearchMidpoints, kSearchTolerance);
    n.trimOffsetCurrent = offsetCurrentFor (n.trimOffsetPosition);

    const auto rest = n.stageResponse (0.0, 1000.0);
    std::copy (rest.v, rest.v + 4, n.restStageVoltages);
    // Stage 3's DC change per input volt, from ±0.3 V at 4 kHz.
    n.cascadeGain = (n.stageResponse (0.3, 4000.0).v[3] - n.stageResponse (-0.3, 4000.0).v[3]) / 0.6;
    n.outputNormalisation = 3.0 * n.cascadeGain;

    // The same bias-trim currents stageResponse computes inline, stored per stage.
    for (int i = 0; i < 4; ++i)
        n.stageBiasCurrent[i] = (n.trimBiasVoltage - n.integratorInputVoltage) / p.stageBiasResistance[i];

    // One warm start serves the whole table fill, carried from each control voltage to the next.
    double warm[2] = { -0.285, n.referenceVoltage() + 0.58 };
    fillNortonControlTables (
        n, [&] (double cv) { return hartwell4075NStageSolve (n, cv, warm); }, n.referenceVoltage(), n.referenceVoltage());
}

void initHartwell4075NNodeVoltages (Hartwell4075NNetwork& network, const Hartwell4075NParts& parts) noexcept
{
    // Resetting the whole network first clears anything left from an earlier build.
    network = Hartwell4075NNetwork {};
    network.parts = parts;
    // 0.5 holds the offset trim at zero current until its search sets it.
    network.trimOffsetPosition = 0.5;
}

Hartwell4075NNetwork buildHartwell4075NNetwork (const Hartwell4075NParts& parts) noexcept
{
    Hartwell4075NNetwork network;
    initHartwell4075NNodeVoltages (network, parts);
    // The operating point comes first because the table build's pair solves read the supply node
    // voltage.
    const auto bias = hartwell4075NOperatingPoint (network.parts);
    network.supplyNodeVoltage = bias.supplyNodeVoltage;
    std::copy (bias.biasNodeVoltages, bias.biasNodeVoltages + 5, network.biasNodeVoltages);
    hartwell4075NBuildTables (network);
    return network;
}

const Hartwell4075NNetwork& getHartwell4075NNetwork()
{
    // Built on the first call and shared by every engine record, which points here by default; C++
    // runs this static initialisation once even under concurrent first calls.
    static const Hartwell4075NNetwork network = [] {
        Hartwell4075NParts parts;
        initHartwell4075NParts (parts);
        return buildHartwell4075NNetwork (parts);
    }();
    return network;
}
} // namespace qel
