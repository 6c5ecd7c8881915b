/*
 * Models one resonant filter record as an input differential pair feeding a four-stage Norton
 * chain, an output amplifier with bandwidth and slew limits, a soft clamp and a resonance pot that
 * returns part of the output to the input pair. beginSample prepares coefficients, rebuilds the
 * cached resonance-path values when resonance, network or rate change, and packs the per-sample
 * values. The solve then iterates hartwell4072SolveCascade on a trial feedback y over a scratch
 * copy of the stage voltages. finishSample commits that copy and the amplifier and capacitor
 * state. processPair runs two records through the same cascade, either alone or together in lanes.
 */
#include "hartwell4072_ee.h"

#include "dsp_common.h"
#include "norton_stage_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel
{
void Hartwell4072Ee::reset() noexcept
{
    // Only the state carried between samples is cleared; the coefficients set in prepare stay as
    // they are.
    resetNortonStages (*this);
    outputVoltage = outputAmpState = 0.0;
    feedbackCapVoltage = feedbackCapCurrent = 0.0;
}

void Hartwell4072Ee::prepare (double fs, double cutoffHz) noexcept
{
    const auto& n = *network;
    const auto& p = n.parts;
    prepareNortonStages (*this, fs, cutoffHz, p.cvFilterResistance * p.cvFilterCapacitance);
    // The closed-loop bandwidth is gain-bandwidth over gain (g + 1); w = pi f / fs, the prewarped
    // angle a trapezoidal one-pole needs.
    const double w = outputAmpGainBandwidthHz / (n.outputAmpGainMinusOne + 1.0) * kTwoPi * 0.5 * samplePeriod;
    // Capping w at 1.3, below pi/2, keeps the tangent finite and positive when the closed-loop
    // bandwidth nears Nyquist.
    const double g = std::tan (std::min (w, 1.3));
    outputAmpCoefficient = g / (g + 1.0);
    // Trapezoidal companion of the feedback capacitor: conductance 2 C fs, with history current
    // kept in feedbackCapCurrent.
    feedbackCapConductance = 2.0 * p.resonanceFeedbackCapacitance * fs;
    feedbackBranchConductance = 1.0 / p.resonanceFeedbackResistance + feedbackCapConductance;
    // Largest change of outputVoltage allowed in one sample.
    outputSlewStep = outputAmpSlewRate * samplePeriod;
    outputVoltage = outputAmpState = feedbackCapVoltage = feedbackCapCurrent = 0.0;
}

void Hartwell4072Ee::setUp() noexcept
{
    const auto& n = *network;
    setUpNortonChain (*this, n.firstStageReference, -7.0);
    inputPair = prepareOtaPair (n.inputTailSupply, n.inputTailResistance, 0.0, n.inputPairCurrent, 0.0,
                                n.parts.temperature);
    // The clamp spans from the rail plus the bottom headroom to the supply node minus the top
    // headroom.
    outputClamp = prepareSoftClamp (n.railVoltage() + outputHeadroomBottom, n.supplyNodeVoltage - outputHeadroomTop, 0.2);
}

namespace
{
// One cascade solve's inputs, for one record (T = double) or both (LanePair):
// the input pair at y, the stage chain, the output amplifier and the wiper.
template <typename T, typename Pair, typename Inputs>
struct Hartwell4072Cascade
{
    const Hartwell4072Network* network;
    const Pair* inputPair;
    const Inputs* stages;
    const NortonPairCurves* curves;
    const SoftClampShape* outputClamp;
    double resonance;
    T inputVoltage, feedbackHistory, wiperResistance, wiperFactor, wiperConductance, wiperHistory,
        feedbackNodeResistance, feedbackSlope, potRatio;
    T outputAmpCoefficient, outputVoltage, outputSlewStep, outputAmpState, feedbackBranchConductance;

    // Carried from pass to pass.
    T* workingVoltages; // [4]
    // Input-pair base currents are written back by each pass, so the next pass starts from the
    // last solve's currents.
    T* inputBaseCurrentA;
    T* inputBaseCurrentB;
    T* stageBaseCurrentsA; // [4]
    T* stageBaseCurrentsB; // [4]
};

template <typename T>
struct Hartwell4072CascadeResult
{
    T feedback; // y'
    T unslewedOutput;
    T clampedOutput;
    T feedbackCapVoltage;
    T slope; // dy'/dy
};

// Evaluates the loop once for a trial feedback y and returns the feedback it produces plus its
// slope dy'/dy, which the feedback-loop solver uses for its next guess.
template <typename T, typename Pair, typename Inputs>
Hartwell4072CascadeResult<T> hartwell4072SolveCascade (const Hartwell4072Cascade<T, Pair, Inputs>& c, T y,
                                                       int passes) noexcept
{
    const auto& n = *c.network;
    const double r = c.resonance;

    // Feedback node voltage from the wiper's Norton source (y r through wiperConductance, less its
    // history) and the base current drawn there, across feedbackNodeResistance.
    const T vFeedback = (y * r * c.wiperConductance - c.wiperHistory + *c.inputBaseCurrentA) * c.feedbackNodeResistance;
    const T vInput = c.inputVoltage + n.inputSourceResistance * *c.inputBaseCurrentB;
    const auto pair = nortonPairAtBases (vFeedback, vInput, *c.inputPair, *c.curves);
    *c.inputBaseCurrentA = pair.base1;
    *c.inputBaseCurrentB = pair.base2;
    // The feedback node moves by feedbackSlope per unit y and drives one side of the pair, so the
    // differential drive changes by -gm/2 of that.
    const T slopeIn = -0.5 * pair.transconductance * c.feedbackSlope;

    const T driveA = pair.collector1 * n.nodeResistanceA[0] + n.nodeOffsetA[0];
    const T driveB = pair.collector2 * n.nodeResistanceB[0] + n.nodeOffsetB;
    const T o = solveNortonStageChainOf (*c.stages, c.workingVoltages, c.stageBaseCurrentsA, c.stageBaseCurrentsB,
                                         driveA, driveB, slopeIn, passes);

    const double g = n.outputAmpGainMinusOne;
    // Non-inverting gain g + 1 on the divided last-stage voltage, offset by g times the reference.
    const T target = n.outputDividerRatio * c.workingVoltages[3] * (g + 1.0) - g * n.referenceVoltage();
    // Trapezoidal one-pole step toward target, from the state saved by finishSample.
    const T unslewed = c.outputAmpCoefficient * target + (1.0 - c.outputAmpCoefficient) * c.outputAmpState;
    // Slew limit: the output moves by at most outputSlewStep from last sample's value.
    const T change = laneClamp (unslewed - c.outputVoltage, -c.outputSlewStep, c.outputSlewStep);
    const auto clamped = softClampWithSlopeOf (c.outputVoltage + change, *c.outputClamp);

    // With zero wiper resistance (r = 0 or 1) the wiper sits at y r; otherwise it is solved
    // against the feedback branch. select computes both arms, so the unused one must stay finite.
    const T wiper = select (c.wiperResistance > 0.0,
                            (y * r + c.wiperResistance * (vFeedback * c.feedbackBranchConductance + c.feedbackHistory))
                                * c.wiperFactor,
                            y * r);

    // While slewing, the output does not follow y locally, so the slope through the amplifier is
    // taken as zero.
    const auto slewing = laneAbs (unslewed - c.outputVoltage) > c.outputSlewStep;
    const T through = select (slewing, T (0.0), clamped.slope * g * c.outputAmpCoefficient);
    // The capacitor voltage is the drop from wiper to feedback node; slope chains the stage-chain
    // slope o, amplifier, clamp and pot ratio.
    return { c.potRatio * clamped.value, unslewed, clamped.value, wiper - vFeedback, c.potRatio * o * through };
}

using ScalarCascade = Hartwell4072Cascade<double, OtaPairConstants, NortonStageChainInputs>;

// Aggregate order must follow the field order of Hartwell4072Cascade; working is the caller's
// scratch copy, not stageVoltages.
ScalarCascade scalarCascade (Hartwell4072Ee& e, const Hartwell4072Sample& s, double* working) noexcept
{
    return { e.network,
             &e.inputPair,
             s.stages,
             e.chain.curves,
             &e.outputClamp,
             s.resonance,
             s.inputVoltage,
             s.feedbackHistory,
             s.wiperResistance,
             s.wiperFactor,
             s.wiperConductance,
             s.wiperHistory,
             s.feedbackNodeResistance,
             s.feedbackSlope,
             s.potRatio,
             e.outputAmpCoefficient,
             e.outputVoltage,
             e.outputSlewStep,
             e.outputAmpState,
             e.feedbackBranchConductance,
             working,
             &e.inputBaseCurrentA,
             &e.inputBaseCurrentB,
             e.stageBaseCurrentsA,
             e.stageBaseCurrentsB };
}

// The two records can share one lane solve: the same circuit, tolerance,
// amplifier and rate, so everything but the per-sample values is common.
bool shareLanes (const Hartwell4072Ee& a, const Hartwell4072Ee& b) noexcept
{
    // amp is compared bytewise, so padding or differing NaN payloads make two records unshareable.
    return a.network == b.network && a.tolerance == b.tolerance && a.cachedSampleRate == b.cachedSampleRate
           && a.chain.curves == b.chain.curves && a.outputHeadroomTop == b.outputHeadroomTop
           && a.outputHeadroomBottom == b.outputHeadroomBottom && std::memcmp (&a.amp, &b.amp, sizeof (a.amp)) == 0;
}
} // namespace

Hartwell4072Sample Hartwell4072Ee::beginSample (double input, double cutoffHz, double resonance, double sampleRate,
                                                double driftTime) noexcept
{
    const auto& n = *network;
    const auto& p = n.parts;
    cutoffHz = sanitisedCutoffHz (cutoffHz);

    // Rates below 1000 Hz are raised to it before any coefficient depends on them.
    const double fs = std::max (sampleRate, 1000.0);
    if (nortonNeedsPrepare (*this, fs))
        prepare (fs, cutoffHz);
    followNortonCutoff (*this, cutoffHz);

    if (! chain.isSetUpFor (network, tolerance))
        setUp();
    const auto& stages = prepareNortonChain (*this, driftTime);

    // Trapezoidal history of the feedback capacitor: G v + i from the last committed sample.
    const double hFeedback = feedbackCapConductance * feedbackCapVoltage + feedbackCapCurrent;
    const double r = clamp (resonance, 0.0, 1.0);
    auto& path = resonancePath;
    // Pot values depend only on resonance, network and rate (through feedbackBranchConductance),
    // so they are rebuilt just when one changes.
    if (r != path.resonance || network != path.network || cachedSampleRate != path.sampleRate)
    {
        const double pot = p.resonancePotResistance;
        // Pot load: the (1 - r) part in series with the r part paralleled by feedback plus shunt
        // resistance. r = 0 gives pot; r = 1 gives pot parallel with that sum.
        const double potLoad = pot * (1.0 - r)
                               + (r > 0.0 ? r * pot * (p.resonanceFeedbackResistance + p.feedbackShuntResistance)
                                                / (r * pot + p.resonanceFeedbackResistance + p.feedbackShuntResistance)
                                          : 0.0);
        // Divider between the pot load and the output series resistance sets how much of the
        // clamped output becomes feedback.
        path.potRatio = potLoad / (potLoad + p.outputSeriesResistance);
        path.wiperResistance = r * (1.0 - r) * pot;
        // wiperConductance = Gb / (Rw Gb + 1) is the wiper resistance in series with the branch
        // conductance; r = 0.5 gives Rw = pot / 4.
        path.wiperFactor = 1.0 / (path.wiperResistance * feedbackBranchConductance + 1.0);
        path.wiperConductance = feedbackBranchConductance * path.wiperFactor;
        path.feedbackNodeResistance = 1.0 / (path.wiperConductance + n.feedbackShuntConductance);
        path.resonance = r;
        path.network = network;
        path.sampleRate = cachedSampleRate;
    }
    // A NaN or infinite input becomes 0, and finite inputs are held within ±60.
    const double x = std::isfinite (input) ? clamp (input, -60.0, 60.0) : 0.0;
    const double o = path.feedbackNodeResistance;
    const double jm = path.wiperConductance;
    // Brace order must follow Hartwell4072Sample's fields; feedbackSlope o jm r is d vFeedback /
    // dy.
    return { &stages,
             r,
             x * n.inputDividerGain,
             hFeedback,
             path.wiperResistance,
             path.wiperFactor,
             jm,
             hFeedback * path.wiperFactor,
             o,
             o * jm * r,
             path.potRatio };
}

double Hartwell4072Ee::finishSample (const double* solvedVoltages, const Hartwell4072Sample& sample, double feedback,
                                     double unslewedOutput, double clampedOutput,
                                     double solvedFeedbackCapVoltage) noexcept
{
    // When the stage commit fails, 0 is returned and the amplifier and capacitor state keep their
    // old values.
    if (! commitNortonStages (*this, solvedVoltages, *sample.stages, feedback))
        return 0.0;
    outputVoltage = clampedOutput;
    // Trapezoidal state update s = 2 v - s, bounded to ±20.
    outputAmpState = clamp (2.0 * unslewedOutput - outputAmpState, -20.0, 20.0);
    // Companion current i = G (v new - v old) - i old uses the old capacitor voltage, so it must
    // run before feedbackCapVoltage is overwritten.
    feedbackCapCurrent = clamp ((solvedFeedbackCapVoltage - feedbackCapVoltage) * feedbackCapConductance
                                    - feedbackCapCurrent,
                                -0.02, 0.02);
    feedbackCapVoltage = solvedFeedbackCapVoltage;
    return feedback;
}

double Hartwell4072Ee::solveAlone (const Hartwell4072Sample& sample, double* working) noexcept
{
    const auto cascade = scalarCascade (*this, sample, working);
    const auto result = solveNortonFeedbackLoop (
        [&] (double y, int passes) { return hartwell4072SolveCascade (cascade, y, passes); }, lastFeedback,
        sample.resonance > 1e-6, 3.0, 14.0);
    return finishSample (working, sample, result.feedback, result.unslewedOutput, result.clampedOutput,
                         result.feedbackCapVoltage);
}

double Hartwell4072Ee::process (double input, double cutoffHz, double resonance, double sampleRate,
                                double driftTime) noexcept
{
    const auto sample = beginSample (input, cutoffHz, resonance, sampleRate, driftTime);
    // The solve works on a copy so stageVoltages changes only when finishSample commits.
    double working[4];
    std::copy (stageVoltages, stageVoltages + 4, working);
    return solveAlone (sample, working);
}

LanePair processPair (Hartwell4072Ee& a, Hartwell4072Ee& b, LanePair input, LanePair cutoffHz, double resonance,
                      double sampleRate, double driftTime) noexcept
{
    return nortonPairSample (
        a, b, shareLanes (a, b), input, cutoffHz,
        [&] (Hartwell4072Ee& e, double x, double fc)
        { return e.beginSample (x, fc, resonance, sampleRate, driftTime); },
        [] (Hartwell4072Ee& e, const Hartwell4072Sample& sample, double* working)
        { return e.solveAlone (sample, working); },
        [&] (const Hartwell4072Sample (&samples)[2], double (&working)[2][4])
        {
            // The lane solve reads network, curves, output clamp and resonance from a or
            // samples[0] alone; shareLanes' equality checks and the shared resonance argument make
            // those the same for b.
            Hartwell4072Ee* const records[2] { &a, &b };
            const auto pairLanes = loadOtaPairLanes (a.inputPair, b.inputPair);
            const auto chainLanes = loadNortonChainLanes (*samples[0].stages, *samples[1].stages);
            NortonStageLanes stageLanes (working[0], working[1], a, b);
            const auto ofSamples = [&samples] (double Hartwell4072Sample::*field) {
                return LanePair { samples[0].*field, samples[1].*field };
            };
            const auto ofRecords = [&a, &b] (double Hartwell4072Ee::*field) { return LanePair { a.*field, b.*field }; };
            const Hartwell4072Cascade<LanePair, OtaPairLanes, NortonStageChainLanes> lanes {
                a.network,
                &pairLanes,
                &chainLanes,
                a.chain.curves,
                &a.outputClamp,
                samples[0].resonance,
                ofSamples (&Hartwell4072Sample::inputVoltage),
                ofSamples (&Hartwell4072Sample::feedbackHistory),
                ofSamples (&Hartwell4072Sample::wiperResistance),
                ofSamples (&Hartwell4072Sample::wiperFactor),
                ofSamples (&Hartwell4072Sample::wiperConductance),
                ofSamples (&Hartwell4072Sample::wiperHistory),
                ofSamples (&Hartwell4072Sample::feedbackNodeResistance),
                ofSamples (&Hartwell4072Sample::feedbackSlope),
                ofSamples (&Hartwell4072Sample::potRatio),
                ofRecords (&Hartwell4072Ee::outputAmpCoefficient),
                ofRecords (&Hartwell4072Ee::outputVoltage),
                ofRecords (&Hartwell4072Ee::outputSlewStep),
                ofRecords (&Hartwell4072Ee::outputAmpState),
                ofRecords (&Hartwell4072Ee::feedbackBranchConductance),
                stageLanes.working,
                &stageLanes.inputBaseA,
                &stageLanes.inputBaseB,
                stageLanes.baseA,
                stageLanes.baseB
            };

            const auto loop = solveNortonFeedbackLoopLanes (
                [&] (LanePair y, int passes) { return hartwell4072SolveCascade (lanes, y, passes); },
                LanePair { a.lastFeedback, b.lastFeedback }, samples[0].resonance > 1e-6, 3.0, 14.0);

            LanePair out;
            for (int lane = 0; lane < 2; ++lane)
            {
                Hartwell4072Ee& e = *records[lane];
                // Writes this lane's solved stage voltages and base currents back before
                // finishSample commits them.
                stageLanes.store (lane, e, working[lane]);
                Hartwell4072CascadeResult<double> result { loop.result.feedback[lane],
                                                           loop.result.unslewedOutput[lane],
                                                           loop.result.clampedOutput[lane],
                                                           loop.result.feedbackCapVoltage[lane],
                                                           loop.result.slope[lane] };
                // A lane the lane loop left unfinished resumes in scalar form from its last y and
                // result, against its own record.
                if (loop.unfinished[lane])
                {
                    const auto scalar = scalarCascade (e, samples[lane], working[lane]);
                    result = continueNortonFeedbackLoop (
                        [&] (double y, int passes) { return hartwell4072SolveCascade (scalar, y, passes); },
                        loop.y[lane], result, 1, 3.0, 14.0);
                }
                out.set (lane, e.finishSample (working[lane], samples[lane], result.feedback, result.unslewedOutput,
                                               result.clampedOutput, result.feedbackCapVoltage));
            }
            return out;
        });
}
} // namespace qel
