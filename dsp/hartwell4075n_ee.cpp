#include "hartwell4075n_ee.h"

#include "dsp_common.h"

#include <algorithm>
#include <cmath>

namespace qel
{
void Hartwell4075NEe::reset() noexcept
{
    resetNortonStages (*this);
    inputCapVoltage = inputCapCurrent = outputCapVoltage = outputCapCurrent = 0.0;
}

void Hartwell4075NEe::prepare (double fs, double cutoffHz) noexcept
{
    const auto& n = *network;
    const auto& p = n.parts;
    prepareNortonStages (*this, fs, cutoffHz, n.cvFilterEffectiveResistance * p.cvFilterCapacitance);
    inputCapConductance = 2.0 * p.inputCouplingCapacitance * fs;
    inputBranchConductance = 1.0 / (1.0 / inputCapConductance + p.inputSeriesResistance);
    outputCapConductance = 2.0 * p.outputCouplingCapacitance * fs;
    outputCapVoltage = stageVoltages[3];
    outputCapCurrent = inputCapVoltage = inputCapCurrent = 0.0;
}

void Hartwell4075NEe::setUp() noexcept
{
    const auto& n = *network;
    setUpNortonChain (*this, n.referenceVoltage(), n.referenceVoltage());
    inputPair = prepareOtaPair (n.supplyNodeVoltage, n.parts.inputPairTailResistance, 0.0, n.inputPairCurrent, 0.0,
                                n.parts.temperature);
}

Hartwell4075NCascadeResult hartwell4075NSolveCascade (const Hartwell4075NCascadeContext& c, double y,
                                                      int passes) noexcept
{
    Hartwell4075NEe& e = *c.engine;
    const auto& n = *e.network;
    const auto& p = n.parts;

    const double vFeedback = y * c.feedbackFactor * p.feedbackShuntResistance
                             + c.feedbackResistance * e.inputBaseCurrentA;
    const auto pair = nortonPairAt (otaPairInput (vFeedback, c.inputVoltage, e.inputPair), vFeedback, c.inputVoltage,
                                    e.inputPair, *e.chain.curves);
    e.inputBaseCurrentA = pair.base1;
    e.inputBaseCurrentB = pair.base2;
    const double slopeIn = -0.5 * pair.transconductance * c.feedbackFactor * p.feedbackShuntResistance;

    const double driveA = (pair.collector1 - n.inputPairSideCurrent - n.trimOffsetCurrent) * n.nodeResistanceA[0]
                          + n.nodeOffsetA[0];
    const double driveB = (pair.collector2 - n.inputPairSideCurrent + n.trimOffsetCurrent) * n.nodeResistanceB[0]
                          + n.referenceVoltage();
    const double o = solveNortonStageChain (*c.stages, { c.workingVoltages, e.stageBaseCurrentsA, e.stageBaseCurrentsB },
                                            driveA, driveB, slopeIn, passes);

    return { (e.outputCapConductance * c.workingVoltages[3] - c.outputHistory) * c.outputResistance,
             e.outputCapConductance * c.outputResistance * o };
}

double Hartwell4075NEe::process (double input, double cutoffHz, double resonance, double sampleRate,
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

    const double hOut = outputCapConductance * outputCapVoltage + outputCapCurrent;
    const double hIn = inputCapConductance * inputCapVoltage + inputCapCurrent;

    const double r = clamp (resonance, 0.0, 1.0);
    auto& path = resonancePath;
    if (r != path.resonance || network != path.network || cachedSampleRate != path.sampleRate)
    {
        const double pot = p.resonancePotResistance;
        const double rSeries = p.resonanceSeriesResistance;
        const double rShunt = p.feedbackShuntResistance;
        const double wiper = (1.0 - r) * r * pot + rSeries;
        path.feedbackFactor = r > 1e-9 ? r / (wiper + rShunt) : 0.0;
        path.feedbackResistance = rShunt * wiper / (rShunt + wiper);
        const double upperLeg = r > 0.0 ? r * pot * (rSeries + rShunt) / (r * pot + rSeries + rShunt) : 0.0;
        const double potLoad = pot * (1.0 - r) + upperLeg;
        const double rLoad = potLoad * 1e6 / (potLoad + 1e6);
        path.outputResistance = 1.0 / (1.0 / rLoad + outputCapConductance);
        path.inputResistance = 1.0 / (1.0 / p.inputShuntResistance + inputBranchConductance);
        path.resonance = r;
        path.network = network;
        path.sampleRate = cachedSampleRate;
    }
    const double k = path.feedbackFactor;
    const double rFeedback = path.feedbackResistance;
    const double rOut = path.outputResistance;
    const double rInput = path.inputResistance;

    const double x = std::isfinite (input) ? clamp (input, -60.0, 60.0) : 0.0;
    const double vIn = rInput * ((x - hIn / inputCapConductance) * inputBranchConductance + inputBaseCurrentB);

    double working[4];
    std::copy (stageVoltages, stageVoltages + 4, working);
    const Hartwell4075NCascadeContext context { this, &stages, working, vIn, k, rFeedback, hOut, rOut };
    const auto result = solveNortonFeedbackLoop (
        [&] (double y, int passes) { return hartwell4075NSolveCascade (context, y, passes); }, lastFeedback, r > 1e-6,
        2.0, 7.0);

    if (! commitNortonStages (*this, working, stages, result.feedback))
        return 0.0;
    const double inputCurrent = (x - vIn - hIn / inputCapConductance) * inputBranchConductance;
    inputCapCurrent = inputCurrent;
    inputCapVoltage = (inputCurrent + hIn) / inputCapConductance;
    const double v = working[3] - result.feedback;
    outputCapCurrent = clamp ((v - outputCapVoltage) * outputCapConductance - outputCapCurrent, -0.05, 0.05);
    outputCapVoltage = v;
    return result.feedback;
}
} // namespace qel
