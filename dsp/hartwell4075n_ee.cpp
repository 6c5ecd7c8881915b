/*
 * Runs one channel of the 4075-N filter per sample: beginSample turns the input, cutoff and
 * resonance into a Hartwell4075NSample, a feedback-loop solver calls hartwell4075NSolveCascade
 * with guessed output node voltages on a working copy of the stage voltages, and finishSample
 * commits the solved voltages and steps both coupling capacitors. The capacitors use a trapezoidal
 * companion model, a conductance of 2·C·fs plus a history current, so prepare must have run at the
 * current rate before any solve. processPair takes two records through the same steps, sharing one
 * lane solve when shareLanes finds them alike and finishing any unfinished lane with the scalar
 * cascade.
 */
#include "hartwell4075n_ee.h"

#include "dsp_common.h"
#include "norton_stage_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel
{
void Hartwell4075NEe::reset() noexcept
{
    resetNortonStages (*this);
    // The coupling capacitors' companion state is cleared after the chain, so the next sample
    // starts with both capacitors uncharged.
    inputCapVoltage = inputCapCurrent = outputCapVoltage = outputCapCurrent = 0.0;
}

void Hartwell4075NEe::prepare (double fs, double cutoffHz) noexcept
{
    const auto& n = *network;
    const auto& p = n.parts;
    // The chain is prepared with the CV filter's time constant, its effective resistance times its
    // capacitance.
    prepareNortonStages (*this, fs, cutoffHz, n.cvFilterEffectiveResistance * p.cvFilterCapacitance);
    // Trapezoidal companion conductance of the input capacitor, e.g. 2 · 0.22 µF · 48 kHz ≈ 0.0211
    // S.
    inputCapConductance = 2.0 * p.inputCouplingCapacitance * fs;
    // The capacitor in series with the input resistor as one conductance: with the numbers above,
    // 1 / (47.3 Ω + 680 kΩ) ≈ 1.47 µS.
    inputBranchConductance = 1.0 / (1.0 / inputCapConductance + p.inputSeriesResistance);
    outputCapConductance = 2.0 * p.outputCouplingCapacitance * fs;
    // Charging the output capacitor to the last stage's voltage starts the output node, stage
    // voltage minus capacitor voltage, at zero.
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

namespace
{
// One cascade solve's inputs, for one record (T = double) or both (LanePair):
// the input pair at y, the stage chain and the output node.
template <typename T, typename Pair, typename Inputs>
struct Hartwell4075NCascade
{
    // The pointers refer to state that outlives the solve: the record's own fields for one record,
    // the lane-loaded copies in processPair for two.
    const Hartwell4075NNetwork* network;
    const Pair* inputPair;
    const Inputs* stages;
    const NortonPairCurves* curves;
    T inputVoltage, feedbackFactor, feedbackResistance, outputHistory, outputResistance, outputCapConductance;

    // Carried from pass to pass.
    T* workingVoltages; // [4]
    // Base currents are read at the start of a pass and overwritten with the new pair's, so each
    // pass uses the previous pass's values.
    T* inputBaseCurrentA;
    T* inputBaseCurrentB;
    T* stageBaseCurrentsA; // [4]
    T* stageBaseCurrentsB; // [4]
};

template <typename T>
struct Hartwell4075NCascadeResult
{
    T feedback; // y', the output node voltage
    T slope;    // dy'/dy
};

// Maps a guess y of the output node voltage to the voltage y' it produces and dy'/dy, for a loop
// solver that seeks y' = y; the same code runs on doubles or on two lanes.
template <typename T, typename Pair, typename Inputs>
Hartwell4075NCascadeResult<T> hartwell4075NSolveCascade (const Hartwell4075NCascade<T, Pair, Inputs>& c, T y,
                                                         int passes) noexcept
{
    const auto& n = *c.network;
    const auto& p = n.parts;

    // Feedback base voltage: the resonance divider's share of y across the shunt resistor, plus
    // the drop that the last pass's feedback base current causes in R_fb.
    const T vFeedback = y * c.feedbackFactor * p.feedbackShuntResistance + c.feedbackResistance * *c.inputBaseCurrentA;
    const auto pair = nortonPairAtBases (vFeedback, c.inputVoltage, *c.inputPair, *c.curves);
    *c.inputBaseCurrentA = pair.base1;
    *c.inputBaseCurrentB = pair.base2;
    // Only the divider term depends on y, so the slope handed to the chain treats the base-current
    // term as fixed.
    const T slopeIn = -0.5 * pair.transconductance * c.feedbackFactor * p.feedbackShuntResistance;

    // Each collector current, less the pair's rest side current, drives its stage-0 node through
    // that node's resistance; the trim offset current enters with opposite signs on the two sides.
    const T driveA = (pair.collector1 - n.inputPairSideCurrent - n.trimOffsetCurrent) * n.nodeResistanceA[0]
                     + n.nodeOffsetA[0];
    const T driveB = (pair.collector2 - n.inputPairSideCurrent + n.trimOffsetCurrent) * n.nodeResistanceB[0]
                     + n.referenceVoltage();
    const T o = solveNortonStageChainOf (*c.stages, c.workingVoltages, c.stageBaseCurrentsA, c.stageBaseCurrentsB,
                                         driveA, driveB, slopeIn, passes);

    // y' follows from the output capacitor's companion model, (G_c·v3 − h_out)·R_out; its slope
    // chains G_c·R_out with the chain's returned derivative o.
    return { (c.outputCapConductance * c.workingVoltages[3] - c.outputHistory) * c.outputResistance,
             c.outputCapConductance * c.outputResistance * o };
}

using ScalarCascade = Hartwell4075NCascade<double, OtaPairConstants, NortonStageChainInputs>;

// Points the cascade at the record's own base currents and the given working voltages, so a solve
// updates them in place.
ScalarCascade scalarCascade (Hartwell4075NEe& e, const Hartwell4075NSample& s, double* working) noexcept
{
    return { e.network,
             &e.inputPair,
             s.stages,
             e.chain.curves,
             s.inputVoltage,
             s.feedbackFactor,
             s.feedbackResistance,
             s.outputHistory,
             s.outputResistance,
             e.outputCapConductance,
             working,
             &e.inputBaseCurrentA,
             &e.inputBaseCurrentB,
             e.stageBaseCurrentsA,
             e.stageBaseCurrentsB };
}

// The two records can share one lane solve: the same circuit, tolerance,
// amplifier and rate, so everything but the per-sample values is common.
bool shareLanes (const Hartwell4075NEe& a, const Hartwell4075NEe& b) noexcept
{
    // The amplifier models are compared byte for byte.
    return a.network == b.network && a.tolerance == b.tolerance && a.cachedSampleRate == b.cachedSampleRate
           && a.chain.curves == b.chain.curves && std::memcmp (&a.amp, &b.amp, sizeof (a.amp)) == 0;
}
} // namespace

Hartwell4075NSample Hartwell4075NEe::beginSample (double input, double cutoffHz, double resonance, double sampleRate,
                                                  double driftTime) noexcept
{
    const auto& n = *network;
    const auto& p = n.parts;
    cutoffHz = sanitisedCutoffHz (cutoffHz);

    // Rates under 1000 Hz are raised to 1000 Hz before any rate-dependent setup.
    const double fs = std::max (sampleRate, 1000.0);
    if (nortonNeedsPrepare (*this, fs))
        prepare (fs, cutoffHz);
    followNortonCutoff (*this, cutoffHz);
    if (! chain.isSetUpFor (network, tolerance))
        setUp();
    const auto& stages = prepareNortonChain (*this, driftTime);

    // Trapezoidal history currents, G·v + i, from each capacitor's voltage and current at the last
    // sample.
    const double hOut = outputCapConductance * outputCapVoltage + outputCapCurrent;
    const double hIn = inputCapConductance * inputCapVoltage + inputCapCurrent;

    const double r = clamp (resonance, 0.0, 1.0);
    auto& path = resonancePath;
    // The divider values depend only on r, the network and the rate (through
    // outputCapConductance), so they are recomputed only when one of those changes.
    if (r != path.resonance || network != path.network || cachedSampleRate != path.sampleRate)
    {
        const double pot = p.resonancePotResistance;
        const double rSeries = p.resonanceSeriesResistance;
        const double rShunt = p.feedbackShuntResistance;
        // Wiper resistance: r = 0.5 with the 100 kΩ pot and 22 kΩ series gives 0.25 · 100k + 22k =
        // 47 kΩ; at r = 0 or 1 it is the series resistance alone.
        const double wiper = (1.0 - r) * r * pot + rSeries;
        // In the example k = 0.5 / 50.3 kΩ ≈ 9.94e-6 per ohm, so y·k·R_shunt ≈ 0.033·y; resonance
        // at or below 1e-9 feeds nothing back.
        path.feedbackFactor = r > 1e-9 ? r / (wiper + rShunt) : 0.0;
        // R_fb is the shunt in parallel with the wiper: 3.3k ∥ 47k ≈ 3.08 kΩ in the example.
        path.feedbackResistance = rShunt * wiper / (rShunt + wiper);
        const double upperLeg = r > 0.0 ? r * pot * (rSeries + rShunt) / (r * pot + rSeries + rShunt) : 0.0;
        const double potLoad = pot * (1.0 - r) + upperLeg;
        // The pot's load is taken in parallel with a fixed 1 MΩ.
        const double rLoad = potLoad * 1e6 / (potLoad + 1e6);
        // R_out folds in the output capacitor's companion conductance, so it is the node's total
        // resistance for the companion solve.
        path.outputResistance = 1.0 / (1.0 / rLoad + outputCapConductance);
        path.inputResistance = 1.0 / (1.0 / p.inputShuntResistance + inputBranchConductance);
        path.resonance = r;
        path.network = network;
        path.sampleRate = cachedSampleRate;
    }

    // Non-finite input becomes 0 and the rest is limited to ±60 V, so the solve sees a finite,
    // bounded input.
    const double x = std::isfinite (input) ? clamp (input, -60.0, 60.0) : 0.0;
    // Input node equation: branch current from the source less the capacitor history, plus the
    // signal-side base current from the last sample, times the node resistance.
    const double vIn
        = path.inputResistance * ((x - hIn / inputCapConductance) * inputBranchConductance + inputBaseCurrentB);
    return { &stages, r, x, hIn, vIn, path.feedbackFactor, path.feedbackResistance, hOut, path.outputResistance };
}

double Hartwell4075NEe::finishSample (const double* solvedVoltages, const Hartwell4075NSample& s,
                                      double feedback) noexcept
{
    // If the commit reports failure, the capacitors are not stepped and the sample outputs 0.
    if (! commitNortonStages (*this, solvedVoltages, *s.stages, feedback))
        return 0.0;
    // Branch current from the solved signal base voltage; the capacitor voltage then follows from
    // the companion relation i = G·v − h.
    const double inputCurrent
        = (s.input - s.inputVoltage - s.inputHistory / inputCapConductance) * inputBranchConductance;
    inputCapCurrent = inputCurrent;
    inputCapVoltage = (inputCurrent + s.inputHistory) / inputCapConductance;
    const double v = solvedVoltages[3] - feedback;
    // Trapezoidal current update i_n = G·(v_n − v_{n−1}) − i_{n−1}, limited to ±50 mA.
    outputCapCurrent = clamp ((v - outputCapVoltage) * outputCapConductance - outputCapCurrent, -0.05, 0.05);
    outputCapVoltage = v;
    return feedback;
}

double Hartwell4075NEe::solveAlone (const Hartwell4075NSample& sample, double* working) noexcept
{
    const auto cascade = scalarCascade (*this, sample, working);
    // The loop starts from the last sample's feedback; its flag is whether resonance exceeds 1e-6.
    const auto result = solveNortonFeedbackLoop (
        [&] (double y, int passes) { return hartwell4075NSolveCascade (cascade, y, passes); }, lastFeedback,
        sample.resonance > 1e-6, 2.0, 7.0);
    return finishSample (working, sample, result.feedback);
}

double Hartwell4075NEe::process (double input, double cutoffHz, double resonance, double sampleRate,
                                 double driftTime) noexcept
{
    const auto sample = beginSample (input, cutoffHz, resonance, sampleRate, driftTime);
    // The solve works on a copy, so the stored stage voltages change only through finishSample's
    // commit.
    double working[4];
    std::copy (stageVoltages, stageVoltages + 4, working);
    return solveAlone (sample, working);
}

LanePair processPair (Hartwell4075NEe& a, Hartwell4075NEe& b, LanePair input, LanePair cutoffHz, double resonance,
                      double sampleRate, double driftTime) noexcept
{
    // The three lambdas are the per-record start, the one-record solve and the shared two-lane
    // solve; shareLanes' result tells the helper whether the last may be used.
    return nortonPairSample (
        a, b, shareLanes (a, b), input, cutoffHz,
        [&] (Hartwell4075NEe& e, double x, double fc)
        { return e.beginSample (x, fc, resonance, sampleRate, driftTime); },
        [] (Hartwell4075NEe& e, const Hartwell4075NSample& sample, double* working)
        { return e.solveAlone (sample, working); },
        [&] (const Hartwell4075NSample (&samples)[2], double (&working)[2][4])
        {
            Hartwell4075NEe* const records[2] { &a, &b };
            const auto pairLanes = loadOtaPairLanes (a.inputPair, b.inputPair);
            const auto chainLanes = loadNortonChainLanes (*samples[0].stages, *samples[1].stages);
            NortonStageLanes stageLanes (working[0], working[1], a, b);
            const auto ofSamples = [&samples] (double Hartwell4075NSample::*field) {
                return LanePair { samples[0].*field, samples[1].*field };
            };
            // Network and curves come from record a alone, which shareLanes makes valid for b as
            // well.
            const Hartwell4075NCascade<LanePair, OtaPairLanes, NortonStageChainLanes> lanes {
                a.network,
                &pairLanes,
                &chainLanes,
                a.chain.curves,
                ofSamples (&Hartwell4075NSample::inputVoltage),
                ofSamples (&Hartwell4075NSample::feedbackFactor),
                ofSamples (&Hartwell4075NSample::feedbackResistance),
                ofSamples (&Hartwell4075NSample::outputHistory),
                ofSamples (&Hartwell4075NSample::outputResistance),
                LanePair { a.outputCapConductance, b.outputCapConductance },
                stageLanes.working,
                &stageLanes.inputBaseA,
                &stageLanes.inputBaseB,
                stageLanes.baseA,
                stageLanes.baseB
            };

            const auto loop = solveNortonFeedbackLoopLanes (
                [&] (LanePair y, int passes) { return hartwell4075NSolveCascade (lanes, y, passes); },
                LanePair { a.lastFeedback, b.lastFeedback }, samples[0].resonance > 1e-6, 2.0, 7.0);

            LanePair out;
            for (int lane = 0; lane < 2; ++lane)
            {
                Hartwell4075NEe& e = *records[lane];
                // Lane results go back into each record and its working array before that lane is
                // finished.
                stageLanes.store (lane, e, working[lane]);
                Hartwell4075NCascadeResult<double> result { loop.result.feedback[lane], loop.result.slope[lane] };
                // A lane the shared loop left unfinished continues alone from its last guess with
                // the scalar cascade.
                if (loop.unfinished[lane])
                {
                    const auto scalar = scalarCascade (e, samples[lane], working[lane]);
                    result = continueNortonFeedbackLoop (
                        [&] (double y, int passes) { return hartwell4075NSolveCascade (scalar, y, passes); },
                        loop.y[lane], result, 1, 2.0, 7.0);
                }
                out.set (lane, e.finishSample (working[lane], samples[lane], result.feedback));
            }
            return out;
        });
}
} // namespace qel
