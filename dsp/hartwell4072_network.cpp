/*
 * Builds and calibrates the shared static model of the cascade. buildHartwell4072Network seeds the
 * trims, solves the five bias nodes, then calibrate solves the exponential scale, the three trims,
 * the resonance setting and the four control tables. The trim searches write trimBiasVoltage,
 * trimPotPosition and trimTailVoltage straight into the network, and responseAt reads those fields
 * live, so the order of searches inside calibrate matters. computeTrimConstants runs only after
 * the last trim is final, and resonanceGain needs inputPairCurrentMicroamps from the step just
 * before it. Each variant is built once, on first request, into a function-local static.
 */
#include "hartwell4072_network.h"

#include "dsp_common.h"
#include "root_finding.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
// Passed by pointer as the current injected at bias node 2, where nortonBiasResiduals subtracts it
// in f[2].
constexpr double kInjectedBiasCurrent = 0.0083;
constexpr double kTrimPotResistance = 100000.0;

// Two resistances in parallel, product over sum: 220 and 100000 give about 219.5.
double parallel (double a, double b) noexcept { return a * b / (a + b); }

// Every pair solve in this file goes through here, so all pairs share the PNP model and the fixed
// trailing arguments.
InputPairSolution pairAt (double baseA, double baseB, double supply, double tailResistance, double temperature) noexcept
{
    return solveInputPair (baseA, baseB, supply, tailResistance, pairPnp, 0.0, 0.0, temperature, 1e9);
}

double pairInputResistance (const InputPairSolution& pair, double temperature) noexcept
{
    // The 1e-12 floor keeps the division finite when collector1 is zero or negative.
    return 254.1 * thermalVoltage (temperature) / std::max (pair.collector1, 1e-12);
}

double inputTailSupplyFor (const Hartwell4072Parts& p, double supplyNodeVoltage, double trimTailVoltage) noexcept
{
    const double r15 = p.inputTailResistanceA, r16 = p.inputTailResistanceB;
    // Weighted mean of the two source voltages, each weighted by the opposite resistor. With
    // defaults, a 2.05 V trim and a 14.8 V supply node give (56000·2.05 + 270000·14.8) / 326000 ≈
    // 12.61 V.
    return (r15 * trimTailVoltage + r16 * supplyNodeVoltage) / (r15 + r16);
}

double trimUpperFor (const Hartwell4072Parts& p, double position) noexcept
{
    // At position 0.575 the upper leg is 57500 + 100000 = 157500 Ω.
    return position * kTrimPotResistance + p.trimEndResistanceUpper;
}

double trimLowerFor (const Hartwell4072Parts& p, double position) noexcept
{
    // The same position gives a lower leg of 42500 + 100000 = 142500 Ω, so with defaults the two
    // legs always sum to 300 kΩ.
    return (1.0 - position) * kTrimPotResistance + p.trimEndResistanceLower;
}

// Everything the searches read that no trim moves: set before the first search.
void computeFixedConstants (Hartwell4072Network& n) noexcept
{
    const auto& p = n.parts;
    const double vRef = n.referenceVoltage();
    // The same 15 mV offset as stage 0's entry in calibrate's pairInputs.
    n.firstStageReference = vRef + 0.015;
    n.inputTailResistance = p.inputTailResistanceA * p.inputTailResistanceB
                            / (p.inputTailResistanceA + p.inputTailResistanceB);
    // The input divider's source resistance and gain: with 100 kΩ and 220 Ω, about 219.5 Ω and
    // 220/100220 ≈ 0.002195.
    n.inputSourceResistance = parallel (p.inputDividerSeries, p.inputDividerShunt);
    n.inputDividerGain = p.inputDividerShunt / (p.inputDividerSeries + p.inputDividerShunt);
    n.feedbackShuntConductance = 1.0 / p.feedbackShuntResistance;
    // 100000/13000 ≈ 7.69. The output amplifier's gain is this plus one.
    n.outputAmpGainMinusOne = p.outputGainFeedback / p.outputGainShunt;
    // 100000/113000 ≈ 0.885.
    n.outputDividerRatio = p.outputDividerShunt / (p.outputDividerShunt + p.outputDividerSeries);
    n.integratorInputVoltage = n.railVoltage() + 0.56;
    n.openLoopConductance = 1.0 / 2.8e9;
    // Stage 0 has no interstage resistor. Its node values depend on the trim pot and are set in
    // computeTrimConstants.
    n.interstageConductance[0] = 0.0;
    for (int i = 1; i < 4; ++i)
    {
        const double rIs = p.interstageResistance[i - 1];
        // With defaults, 12100 ∥ 220 ∥ 12100 ≈ 212.3 Ω. That gives a feedback coefficient of about
        // 212.3/12100 ≈ 0.0175 and a node offset of about 0.965·vRef.
        n.nodeResistanceA[i] = parallel (parallel (rIs, p.stageNodeResistanceA[i]), p.stageFeedbackResistance[i]);
        n.nodeResistanceB[i] = p.stageNodeResistanceB[i];
        n.feedbackCoefficient[i] = n.nodeResistanceA[i] / p.stageFeedbackResistance[i];
        n.interstageConductance[i] = 1.0 / rIs;
        n.nodeOffsetA[i] = vRef / p.stageNodeResistanceA[i] * n.nodeResistanceA[i];
    }
}

// The constants that follow the calibrated trims.
void computeTrimConstants (Hartwell4072Network& n) noexcept
{
    const auto& p = n.parts;
    const double vRef = n.referenceVoltage();
    const double vMinus = p.supplyNegative;
    n.inputTailSupply = inputTailSupplyFor (p, n.supplyNodeVoltage, n.trimTailVoltage);
    n.trimUpperResistance = trimUpperFor (p, n.trimPotPosition);
    n.trimLowerResistance = trimLowerFor (p, n.trimPotPosition);
    // Stage 0's A node has the upper trim leg where later stages have an interstage resistor.
    n.nodeResistanceA[0] = parallel (parallel (p.stageFeedbackResistance[0], p.stageNodeResistanceA[0]),
                                     n.trimUpperResistance);
    n.nodeResistanceB[0] = parallel (n.trimLowerResistance, p.stageNodeResistanceB[0]);
    n.feedbackCoefficient[0] = n.nodeResistanceA[0] / p.stageFeedbackResistance[0];
    // Norton-to-Thevenin step: each source voltage over its resistor, summed, times the node's
    // parallel resistance.
    n.nodeOffsetA[0] = (vMinus / n.trimUpperResistance + vRef / p.stageNodeResistanceA[0]) * n.nodeResistanceA[0];
    n.nodeOffsetB = (vRef / p.stageNodeResistanceB[0] + vMinus / n.trimLowerResistance) * n.nodeResistanceB[0];
    for (int i = 0; i < 4; ++i)
        n.stageBiasCurrent[i] = (n.trimBiasVoltage - n.integratorInputVoltage) / p.stageBiasResistance[i];
}

} // namespace

void initHartwell4072Parts (Hartwell4072Parts& p) noexcept
{
    // Shared values go first. The assignments below and buildWithStageTails's tail override come
    // after, so they win.
    initNortonCascadeParts (p);
    p.cvInputResistanceB = 220000.0;
    p.expoDividerLower = 1300.0;
    p.expoDividerUpper = 13000.0;
    p.inputTailResistanceA = 56000.0;
    p.inputTailResistanceB = 270000.0;
    p.inputDividerShunt = 220.0;
    p.feedbackShuntResistance = 2200.0;
    p.trimEndResistanceUpper = 100000.0;
    p.trimEndResistanceLower = 100000.0;
    p.outputGainShunt = 13000.0;
    p.outputGainFeedback = 100000.0;
    p.outputDividerShunt = 100000.0;
    p.outputDividerSeries = 13000.0;
    p.outputSeriesResistance = 1000.0;
    p.inputDividerSeries = 100000.0;
    p.resonancePotResistance = 100000.0;
    p.resonanceFeedbackResistance = 150000.0;
    p.resonanceFeedbackCapacitance = 50e-12;
}

// Kirchhoff current sums at the five bias nodes, driven to zero by solveNortonBias. Node 2 becomes
// railVoltage and node 4 becomes referenceVoltage.
void nortonBiasResiduals (const NortonBiasContext& c, const double* b, double* f) noexcept
{
    const auto q1 = solveBjt (b[1], b[0], b[2], networkPnp, c.temperature);
    const auto q2 = solveBjt (b[3], b[2], b[4], networkPnp, c.temperature);
    const auto d = solveDiode (b[0] - c.supplyNegative, signalDiode, c.temperature);
    f[0] = q1.collector + d.current + (b[0] - b[1]) / c.biasBaseResistance;
    f[1] = (b[1] - b[0]) / c.biasBaseResistance + q1.base;
    // The injected current enters here as the only external source.
    f[2] = (b[2] - b[3]) / c.biasDividerUpper + q2.collector + q1.emitter - *c.injectedCurrent;
    f[3] = (b[3] - b[2]) / c.biasDividerUpper + b[3] / c.biasDividerLower + q2.base;
    f[4] = b[4] / c.outputLoadResistance + b[4] / c.biasLoadResistance + q2.emitter;
}

// Four converter nodes. The control voltage drives the first device, and x[3] feeds all four stage
// tails.
void nortonDcResiduals (const NortonControlContext& c, const double* x, double* f) noexcept
{
    const auto& n = *c.network;
    const auto& p = n.parts;
    const double vRail = *c.railVoltage;
    const auto e = solveBjt (*c.controlVoltage, 0.0, x[0], networkNpn, p.temperature);
    const auto r = solveBjt (x[0], x[1], 0.0, networkPnp, p.temperature);
    const auto s = solveBjt (x[2], x[3], x[1], networkPnp, p.temperature);
    double tail = 0.0;
    // Each stage pair is solved with both bases at its pairInputs entry, and their summed tail
    // currents balance s.collector in f[3].
    for (int k = 0; k < 4; ++k)
        tail += pairAt (c.pairInputs[k], c.pairInputs[k], x[3], p.stageTailResistance[k], p.temperature).totalCurrent;
    f[0] = (x[0] - vRail) / p.expoEmitterResistance + r.base + e.emitter;
    f[1] = s.emitter + r.collector;
    f[2] = x[2] / p.expoDividerLower + s.base + (x[2] - vRail) / p.expoDividerUpper;
    f[3] = tail + s.collector;
}

// Stage i's A node is a Thevenin source sA/gA. Stage 0 adds the trim legs and the input pair's
// collectors; later stages take the previous stage's output through the interstage resistor.
void nortonStageResiduals (const NortonStageContext& c, const double* v, double* f) noexcept
{
    const auto& n = *c.network;
    const auto& p = n.parts;
    const double vRef = n.referenceVoltage();
    const double vMinus = p.supplyNegative;
    for (int i = 0; i < 4; ++i)
    {
        double gA, sA, gB, vB;
        if (i == 0)
        {
            const double rUp = *c.trimUpperResistance, rDown = *c.trimLowerResistance;
            gA = 1.0 / p.stageNodeResistanceA[0] + 1.0 / p.stageFeedbackResistance[0] + 1.0 / rUp;
            sA = v[0] / p.stageFeedbackResistance[0] + vRef / p.stageNodeResistanceA[0] + vMinus / rUp
                 + c.inputPair->collector1;
            gB = 1.0 / rDown + 1.0 / p.stageNodeResistanceB[0];
            vB = (vMinus / rDown + vRef / p.stageNodeResistanceB[0] + c.inputPair->collector2) / gB;
        }
        else
        {
            const double rIs = p.interstageResistance[i - 1];
            gA = 1.0 / p.stageNodeResistanceA[i] + 1.0 / rIs + 1.0 / p.stageFeedbackResistance[i];
            sA = v[i - 1] / rIs + vRef / p.stageNodeResistanceA[i] + v[i] / p.stageFeedbackResistance[i];
            vB = vRef;
            gB = 1.0 / p.stageNodeResistanceB[i];
        }
        const double rT = p.stageTailResistance[i];
        // The pair is solved twice. The second pass shifts both bases by base current over node
        // conductance, one fixed-point correction for base loading.
        const auto p1 = pairAt (sA / gA, vB, c.tailVoltage, rT, p.temperature);
        const auto p2 = pairAt (sA / gA + p1.base1 / gA, vB + p1.base2 / gB, c.tailVoltage, rT, p.temperature);
        const double mirrored = nortonMirror (p2.collector1, c.amp.mirrorRatio, c.amp);
        // Scaled by 1e6 so the residual, and a solve tolerance such as responseAt's 1e-10, are in
        // microamperes.
        f[i] = 1e6 * (p2.collector2 + (n.trimBiasVoltage - c.integratorInputVoltage) / p.stageBiasResistance[i]
                      - mirrored - c.amp.inputBiasCurrent
                      + (v[i] + 7.0) / (c.amp.openLoopGain * c.amp.inputResistance));
    }
}

bool solveNortonBias (const NortonBiasContext& context, double* v, double tolerance, double maxStep) noexcept
{
    // Iteration caps differ per solver: 50 here, 60 for the converter and 35 for the stages. No
    // caller in this file reads the returned flag.
    return solveDampedNewton<5> ([&] (const double* x, double* f) { nortonBiasResiduals (context, x, f); }, v,
                                 tolerance, maxStep, 50);
}

bool solveNortonControl (const NortonControlContext& context, double* v, double tolerance, double maxStep) noexcept
{
    return solveDampedNewton<4> ([&] (const double* x, double* f) { nortonDcResiduals (context, x, f); }, v,
                                 tolerance, maxStep, 60);
}

bool solveNortonStages (const NortonStageContext& context, double* v, double tolerance, double maxStep) noexcept
{
    return solveDampedNewton<4> ([&] (const double* x, double* f) { nortonStageResiduals (context, x, f); }, v,
                                 tolerance, maxStep, 35);
}

double nortonStageGain (double pairInput, double tailVoltage, double tailResistance, double nodeResistanceA,
                        double interstageResistance, double feedbackResistance, double temperature) noexcept
{
    // Both bases are equal, so the pair sits at its balanced point.
    const auto pair = pairAt (pairInput, pairInput, tailVoltage, tailResistance, temperature);
    double r = parallel (pairInputResistance (pair, temperature), nodeResistanceA);
    // A non-positive interstageResistance skips the term; nortonCascadeCutoff passes 0 for stage
    // 0.
    if (interstageResistance > 0.0)
        r = parallel (r, interstageResistance);
    return r / (r + feedbackResistance) * pair.transconductance;
}

double nortonCascadeCutoff (const double* pairInputs, double tailVoltage, const double* tailResistance,
                            const double* nodeResistanceA, const double* interstageResistance,
                            const double* feedbackResistance, const double* capacitance, double temperature) noexcept
{
    double product = 1.0;
    for (int k = 0; k < 4; ++k)
    {
        const double gain = nortonStageGain (pairInputs[k], tailVoltage, tailResistance[k], nodeResistanceA[k],
                                             k == 0 ? 0.0 : interstageResistance[k - 1], feedbackResistance[k],
                                             temperature);
        // The 1e-6 floor keeps every factor positive, so the fourth root is defined. Corners of
        // 100, 200, 400 and 800 Hz multiply to 6.4e9, whose fourth root is about 282.8 Hz.
        product *= std::max (gain / (kTwoPi * capacitance[k]), 1e-6);
    }
    return std::pow (product, 0.25);
}

double Hartwell4072Network::controlVoltageFor (double cutoffHz) const noexcept
{
    // Valid only after calibrate has set controlVoltageAt200Hz and voltsPerOctave.
    return nortonControlVoltage (controlVoltageAt200Hz, voltsPerOctave, cutoffHz);
}

NortonTableRead Hartwell4072Network::lookupTables (double controlVoltage) const noexcept
{
    // One index serves all three tables, so the values come from the same control voltage.
    const auto at = controlTableIndex (controlVoltage);
    return { readControlTable (tailVoltageTable, at), readControlTable (stageCurrentTableA, at),
             readControlTable (stageCurrentTableB, at) };
}

double Hartwell4072Network::estimatedCutoff (double cutoffHz) const noexcept
{
    // This returns the tabulated cascade cutoff, not the requested one, so it reflects the model's
    // tracking.
    return readControlTable (cutoffTable, controlTableIndex (controlVoltageFor (cutoffHz)));
}

double Hartwell4072Network::resonanceGain (double resonance) const noexcept
{
    // Resonance is clamped to 0..1, and values at or below 1e-9 short-circuit to zero gain.
    const double r = clamp (resonance, 0.0, 1.0);
    if (r <= 1e-9)
        return 0.0;
    // Reads inputPairCurrentMicroamps, which calibrate sets just before bisecting on this
    // function.
    const double sideCurrent = inputPairCurrentMicroamps * 1e-6 * (0.5 * 254.1 / 255.1);
    const double rIn = 2.0 * 254.1 * thermalVoltage (parts.temperature) / std::max (sideCurrent, 1e-12);
    const double e = parallel (rIn, parts.feedbackShuntResistance);
    const double g = parallel (rIn, parts.inputDividerShunt);
    const double h = e + parts.resonanceFeedbackResistance;
    const double pot = parts.resonancePotResistance;
    const double rOut = parts.outputSeriesResistance;
    // l is the wiper-loaded pot seen from the output. Dividing by the unloaded pot ratio and the
    // input divider gain refers the path's fraction to the signal input.
    const double l = parallel (r * pot, h) + (1.0 - r) * pot;
    return (r * e / ((1.0 - r) * r * pot + h)) / (g / (g + parts.inputDividerSeries)) * (l / (l + rOut))
           / (pot / (pot + rOut));
}

NortonOperatingPoint Hartwell4072Network::stageOperatingPoint (double controlVoltage, const double* pairInputs,
                                                               double* warmStart) const noexcept
{
    const auto& p = parts;
    const double vRail = railVoltage();
    const double vRef = referenceVoltage();
    double c[4];
    // A warm start replaces the heuristic guess entirely.
    if (warmStart != nullptr)
        std::copy (warmStart, warmStart + 4, c);
    else
    {
        const double vt = thermalVoltage (p.temperature);
        // The exponent clamp keeps exp finite at extreme control voltages, and the current is
        // capped at 0.012 before it sets the tail-node guess.
        double g = std::min (7e-5 * std::exp (clamp ((-0.0008 - controlVoltage) / vt, -10.0, 6.5)), 0.012) * 0.25
                       * p.stageTailResistance[0]
                   + vRef + 0.58;
        // Keeps the starting tail-node guess between the two fixed bounds.
        if (g > -0.35)
            g = -0.35;
        else if (g < vRef + 0.55)
            g = vRef + 0.55;
        c[0] = controlVoltage - 0.635;
        c[1] = -0.53;
        c[2] = p.expoDividerLower / (p.expoDividerLower + p.expoDividerUpper) * vRail;
        c[3] = g;
    }

    const NortonControlContext context { &controlVoltage, this, pairInputs, &vRail };
    solveNortonControl (context, c, 1e-12, 0.4);
    // Writing the solution back lets the next, neighbouring table point start from it.
    if (warmStart != nullptr)
        std::copy (c, c + 4, warmStart);

    // Converter node x[3] is the shared stage tail voltage, and the cutoff is evaluated there.
    return { c[3], nortonCascadeCutoff (pairInputs, c[3], p.stageTailResistance, p.stageNodeResistanceA,
                                        p.interstageResistance, p.stageFeedbackResistance, p.stageCapacitance,
                                        p.temperature) };
}

Hartwell4072Response Hartwell4072Network::responseAt (double inputVoltage, double frequencyHz) const noexcept
{
    const auto& p = parts;
    const double vRef = referenceVoltage();
    const double pairInputs[4] = { vRef + 0.015, vRef, vRef, vRef };
    const auto op = stageOperatingPoint (controlVoltageFor (frequencyHz), pairInputs);

    // Trim-dependent values follow the trim fields as a search moves them.
    const double tailSupply = inputTailSupplyFor (p, supplyNodeVoltage, trimTailVoltage);
    const double trimUpper = trimUpperFor (p, trimPotPosition);
    const double trimLower = trimLowerFor (p, trimPotPosition);

    // For example, a 0.2 V input gives u ≈ 0.2·0.002195 ≈ 0.44 mV.
    const double u = inputVoltage * inputDividerGain;
    const double feedbackBase = parallel (p.resonanceFeedbackResistance, p.feedbackShuntResistance);
    double a = 0.0, b = u;
    // Three fixed-point passes settle the pair's bases against their own base currents. a is the
    // feedback side and b the signal side.
    for (int k = 0; k < 3; ++k)
    {
        const auto pair = pairAt (a, b, tailSupply, inputTailResistance, p.temperature);
        a = feedbackBase * pair.base1;
        b = u + inputSourceResistance * pair.base2;
    }
    const auto inputPair = pairAt (a, b, tailSupply, inputTailResistance, p.temperature);

    NortonStageContext context { this, &trimUpper, &trimLower, &inputPair, op.tailVoltage, integratorInputVoltage, {} };
    initNortonAmpModel (context.amp);
    Hartwell4072Response response { 0.0, { vRef, vRef, vRef, vRef } };
    // The stages start from vRef at all four nodes.
    solveNortonStages (context, response.stageVoltages, 1e-10, 0.5);

    const double g = p.outputGainFeedback / p.outputGainShunt;
    const double v = (1.0 + g) * outputDividerRatio * response.stageVoltages[3] - g * vRef;
    // The swing is soft-limited 1.3 V inside the rail and the supply node. The pot loading then
    // scales it by 100000/101000 ≈ 0.990.
    response.outputVoltage = softClamp (v, railVoltage() + 1.3, supplyNodeVoltage - 1.3, 0.2)
                             * p.resonancePotResistance / (p.resonancePotResistance + p.outputSeriesResistance);
    return response;
}

double hartwell4072TrimLowVsHigh (Hartwell4072Network& network, double trimBiasVoltage) noexcept
{
    // Stage 0's DC voltage at 15 Hz minus that at 2000 Hz, both at zero input. Bisection drives
    // the difference to zero.
    network.trimBiasVoltage = trimBiasVoltage;
    return network.responseAt (0.0, 15.0).stageVoltages[0] - network.responseAt (0.0, 2000.0).stageVoltages[0];
}

double hartwell4072TrimSlope (Hartwell4072Network& network, double trimTailVoltage) noexcept
{
    network.trimTailVoltage = trimTailVoltage;
    // Small-signal gain from ±0.2 V inputs at 2000 Hz, minus one, so zero means unity gain.
    return (network.responseAt (0.2, 2000.0).outputVoltage - network.responseAt (-0.2, 2000.0).outputVoltage) / 0.4
           - 1.0;
}

void Hartwell4072Network::calibrate() noexcept
{
    const auto& p = parts;
    const double vRef = referenceVoltage();
    // Must precede every search, since responseAt and the converter solve read these constants.
    computeFixedConstants (*this);

    const double pairInputs[4] = { vRef + 0.015, vRef, vRef, vRef };
    const auto cutoffAt = [&] (double cv) { return stageOperatingPoint (cv, pairInputs).cutoffHz; };
    // 56 halvings over a 0.4 V bracket.
    const double cv200 = calibrationBisection (cutoffAt, -0.15, 0.25, 200.0, 56);
    const double cv1600 = calibrationBisection (cutoffAt, -0.3, 0.15, 1600.0, 56);
    controlVoltageAt200Hz = cv200;
    // 1600 Hz is three octaves above 200 Hz (200→400→800→1600), hence the division by 3.
    voltsPerOctave = (cv200 - cv1600) / 3.0;

    trimBiasVoltage = calibrationBisection ([&] (double x) { return hartwell4072TrimLowVsHigh (*this, x); },
                                            railVoltage(), 0.0, 0.0, 36);
    // Searches the pot position that gives zero output at 1000 Hz with zero input. The last
    // assignment leaves the bisection result in trimPotPosition.
    const auto zeroOffset = [&] {
        trimPotPosition = calibrationBisection (
            [&] (double x) {
                trimPotPosition = x;
                return responseAt (0.0, 1000.0).outputVoltage;
            },
            0.01, 0.99, 0.0, 36);
    };
    // Run before and after the slope search, because changing trimTailVoltage moves the input tail
    // supply and so the output offset.
    zeroOffset();
    trimTailVoltage = calibrationBisection ([&] (double x) { return hartwell4072TrimSlope (*this, x); }, -15.0, 15.0,
                                            0.0, 36);
    zeroOffset();

    // Rest voltages use the final trims.
    const auto rest = responseAt (0.0, 1000.0);
    std::copy (rest.stageVoltages, rest.stageVoltages + 4, restStageVoltages);
    // Turns the final trim fields into the cached constants the engine reads.
    computeTrimConstants (*this);

    // Both bases at zero.
    inputPairCurrent = pairAt (0.0, 0.0, inputTailSupply, inputTailResistance, p.temperature).totalCurrent;
    inputPairCurrentMicroamps = 1e6 * inputPairCurrent;

    // The resonance position whose resonanceGain equals 3.92.
    resonanceForLoopGain = calibrationBisection ([&] (double x) { return resonanceGain (x); }, 0.0, 1.0, 3.92, 40);

    // 1000 Hz is log2(5) ≈ 2.32 octaves above 200 Hz.
    const double cv1000 = controlVoltageAt200Hz - std::log2 (5.0) * voltsPerOctave;
    const auto op = stageOperatingPoint (cv1000, pairInputs);
    const double gain0 = nortonStageGain (vRef + 0.015, op.tailVoltage, p.stageTailResistance[0],
                                          p.stageNodeResistanceA[0], 0.0, p.stageFeedbackResistance[0], p.temperature);
    const double gain1 = nortonStageGain (vRef, op.tailVoltage, p.stageTailResistance[1], p.stageNodeResistanceA[1],
                                          p.interstageResistance[0], p.stageFeedbackResistance[1], p.temperature);
    // The floor keeps the ratio finite if stage 1's gain vanishes.
    stageGainRatio = gain0 / std::max (gain1, 1e-12);

    // Captured by reference, so the table fill carries the warm start from each point to the next,
    // starting at the top control voltage.
    double warm[4] = { -0.285, -0.53, p.expoDividerLower / (p.expoDividerLower + p.expoDividerUpper) * railVoltage(),
                       vRef + 0.58 };
    fillNortonControlTables (
        *this, [&] (double cv) { return stageOperatingPoint (cv, pairInputs, warm); }, vRef + 0.015, vRef);
}

void initHartwell4072NodeVoltages (Hartwell4072Network& network, const Hartwell4072Parts& parts) noexcept
{
    // Value-initialises every field, so trimBiasVoltage starts at zero until its own search sets
    // it.
    network = Hartwell4072Network {};
    network.parts = parts;
    // The two trims responseAt reads during the bias-trim search, which runs before either is
    // searched.
    network.trimPotPosition = 0.575;
    network.trimTailVoltage = 2.05;
}

Hartwell4072Network buildHartwell4072Network (const Hartwell4072Parts& parts) noexcept
{
    Hartwell4072Network network;
    initHartwell4072NodeVoltages (network, parts);
    const auto& p = network.parts;
    // With defaults, 15 − 0.002·100 = 14.8 V.
    network.supplyNodeVoltage = p.supplyPositive - 0.002 * p.supplyDropResistance;

    const double injected = kInjectedBiasCurrent;
    const NortonBiasContext bias { p.supplyNegative, p.temperature, p.biasBaseResistance, p.biasDividerLower,
                                   p.biasDividerUpper, p.biasLoadResistance, p.outputGainShunt + p.outputGainFeedback,
                                   &injected };
    // Starting guesses for the five bias nodes.
    double b[5] = { -14.35, -14.1, -13.35, -6.65, -5.95 };
    solveNortonBias (bias, b, 1e-12, 0.5);
    std::copy (b, b + 5, network.biasNodeVoltages);

    network.calibrate();
    return network;
}

namespace
{
Hartwell4072Network buildWithStageTails (double stageTailResistance) noexcept
{
    Hartwell4072Parts parts;
    initHartwell4072Parts (parts);
    // All four stage tails take the same value.
    for (double& r : parts.stageTailResistance)
        r = stageTailResistance;
    return buildHartwell4072Network (parts);
}
} // namespace

const Hartwell4072Network& getHartwell4072NNetwork()
{
    // Function-local static, so the build runs on first call only; C++ makes this initialisation
    // thread-safe.
    static const Hartwell4072Network network = buildWithStageTails (4700.0);
    return network;
}

const Hartwell4072Network& getHartwell4072MNNetwork()
{
    static const Hartwell4072Network network = buildWithStageTails (2200.0);
    return network;
}
} // namespace qel
