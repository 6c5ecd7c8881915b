#include "hartwell4072_ee.h"

#include "dsp_common.h"

#include <algorithm>
#include <cmath>

namespace qel
{
void Hartwell4072Ee::reset() noexcept
{
    resetNortonStages (*this);
    outputVoltage = outputAmpState = 0.0;
    feedbackCapVoltage = feedbackCapCurrent = 0.0;
}

void Hartwell4072Ee::prepare (double fs, double cutoffHz) noexcept
{
    const auto& n = *network;
    const auto& p = n.parts;
    prepareNortonStages (*this, fs, cutoffHz, p.cvFilterResistance * p.cvFilterCapacitance);
    const double w = outputAmpGainBandwidthHz / (n.outputAmpGainMinusOne + 1.0) * kTwoPi * 0.5 * samplePeriod;
    const double g = std::tan (std::min (w, 1.3));
    outputAmpCoefficient = g / (g + 1.0);
    feedbackCapConductance = 2.0 * p.resonanceFeedbackCapacitance * fs;
    feedbackBranchConductance = 1.0 / p.resonanceFeedbackResistance + feedbackCapConductance;
    outputSlewStep = outputAmpSlewRate * samplePeriod;
    outputVoltage = outputAmpState = feedbackCapVoltage = feedbackCapCurrent = 0.0;
}

void Hartwell4072Ee::setUp() noexcept
{
    const auto& n = *network;
    setUpNortonChain (*this, n.firstStageReference, -7.0);
    inputPair = prepareOtaPair (n.inputTailSupply, n.inputTailResistance, 0.0, n.inputPairCurrent, 0.0,
                                n.parts.temperature);
    outputClamp = prepareSoftClamp (n.railVoltage() + outputHeadroomBottom, n.supplyNodeVoltage - outputHeadroomTop, 0.2);
}

Hartwell4072CascadeResult hartwell4072SolveCascade (const Hartwell4072CascadeContext& c, double y, int passes) noexcept
{
    Hartwell4072Ee& e = *c.engine;
    const auto& n = *e.network;
    const double r = c.resonance;

    const double vFeedback = (y * r * c.wiperConductance - c.wiperHistory + e.inputBaseCurrentA)
                             * c.feedbackNodeResistance;
    const double vInput = c.inputVoltage + n.inputSourceResistance * e.inputBaseCurrentB;
    const auto pair = nortonPairAt (otaPairInput (vFeedback, vInput, e.inputPair), vFeedback, vInput, e.inputPair,
                                    *e.chain.curves);
    e.inputBaseCurrentA = pair.base1;
    e.inputBaseCurrentB = pair.base2;
    const double slopeIn = -0.5 * pair.transconductance * c.feedbackSlope;

    const double driveA = pair.collector1 * n.nodeResistanceA[0] + n.nodeOffsetA[0];
    const double driveB = pair.collector2 * n.nodeResistanceB[0] + n.nodeOffsetB;
    const double o = solveNortonStageChain (*c.stages, { c.workingVoltages, e.stageBaseCurrentsA, e.stageBaseCurrentsB },
                                            driveA, driveB, slopeIn, passes);

    const double g = n.outputAmpGainMinusOne;
    const double target = n.outputDividerRatio * c.workingVoltages[3] * (g + 1.0) - g * n.referenceVoltage();
    const double unslewed = e.outputAmpCoefficient * target + (1.0 - e.outputAmpCoefficient) * e.outputAmpState;
    const double change = clamp (unslewed - e.outputVoltage, -e.outputSlewStep, e.outputSlewStep);
    const auto clamped = softClampWithSlope (e.outputVoltage + change, e.outputClamp);

    const double wiper = c.wiperResistance > 0.0
                             ? (y * r + c.wiperResistance * (vFeedback * e.feedbackBranchConductance + c.feedbackHistory))
                                   * c.wiperFactor
                             : y * r;

    const bool slewing = std::abs (unslewed - e.outputVoltage) > e.outputSlewStep;
    const double through = slewing ? 0.0 : clamped.slope * g * e.outputAmpCoefficient;
    return { c.potRatio * clamped.value, unslewed, clamped.value, wiper - vFeedback, c.potRatio * o * through };
}

double Hartwell4072Ee::process (double input, double cutoffHz, double resonance, double sampleRate,
                                double driftTime) noexcept
{
    const auto& n = *network;
    const auto& p = n.parts;
    cutoffHz = sanitisedCutoffHz (cutoffHz);

    const double fs = std::max (sampleRate, 1000.0);
    if (nortonNeedsPrepare (*this, fs))
        prepare (fs, cutoffHz);
    followNortonCutoff (*this, cutoffHz);

    if (! chain.isSetUpFor (network, tolerance))
        setUp();
    const auto& stages = prepareNortonChain (*this, driftTime);

    const double hFeedback = feedbackCapConductance * feedbackCapVoltage + feedbackCapCurrent;
    const double r = clamp (resonance, 0.0, 1.0);
    auto& path = resonancePath;
    if (r != path.resonance || network != path.network || cachedSampleRate != path.sampleRate)
    {
        const double pot = p.resonancePotResistance;
        const double potLoad = pot * (1.0 - r)
                               + (r > 0.0 ? r * pot * (p.resonanceFeedbackResistance + p.feedbackShuntResistance)
                                                / (r * pot + p.resonanceFeedbackResistance + p.feedbackShuntResistance)
                                          : 0.0);
        path.potRatio = potLoad / (potLoad + p.outputSeriesResistance);
        path.wiperResistance = r * (1.0 - r) * pot;
        path.wiperFactor = 1.0 / (path.wiperResistance * feedbackBranchConductance + 1.0);
        path.wiperConductance = feedbackBranchConductance * path.wiperFactor;
        path.feedbackNodeResistance = 1.0 / (path.wiperConductance + n.feedbackShuntConductance);
        path.resonance = r;
        path.network = network;
        path.sampleRate = cachedSampleRate;
    }
    const double potRatio = path.potRatio;
    const double m = path.wiperResistance;
    const double m2 = path.wiperFactor;
    const double jm = path.wiperConductance;
    const double am = hFeedback * m2;
    const double o = path.feedbackNodeResistance;

    const double x = std::isfinite (input) ? clamp (input, -60.0, 60.0) : 0.0;
    const double u = x * n.inputDividerGain;

    double working[4];
    std::copy (stageVoltages, stageVoltages + 4, working);
    const Hartwell4072CascadeContext context { this, &stages, working, r, u, hFeedback, m, m2, jm, am, o, o * jm * r,
                                              potRatio };

    const auto result = solveNortonFeedbackLoop (
        [&] (double y, int passes) { return hartwell4072SolveCascade (context, y, passes); }, lastFeedback, r > 1e-6,
        3.0, 14.0);

    if (! commitNortonStages (*this, working, stages, result.feedback))
        return 0.0;
    outputVoltage = result.clampedOutput;
    outputAmpState = clamp (2.0 * result.unslewedOutput - outputAmpState, -20.0, 20.0);
    feedbackCapCurrent = clamp ((result.feedbackCapVoltage - feedbackCapVoltage) * feedbackCapConductance
                                    - feedbackCapCurrent,
                                -0.02, 0.02);
    feedbackCapVoltage = result.feedbackCapVoltage;
    return result.feedback;
}
} // namespace qel
