/*
 * Turns the circuit's part values into working constants once, then solves the ladder model one
 * sample at a time. derive() fixes the bias currents, stage gains and output corners, and
 * calibrates the exponential converter against the ladder at 200 Hz and 1600 Hz. Every engine
 * points at the same set of parts. process() has two phases. First, whenever the rate changes, it
 * sets up trapezoidal companion conductances for the input-coupling, high-pass and gain
 * capacitors. Then each sample smooths the cutoff, builds the ladder stages, the input drive and a
 * linear output network, solves them together, and advances the capacitor companions and the
 * output one-pole from the solved last-stage voltage.
 */
#include "needham4035l_ee.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "ota_ladder.h"

#include <algorithm>
#include <cmath>

namespace qel
{
// The 34 part values and the 15 derived values; adding a field of another type, or any padding,
// trips this.
static_assert (sizeof (Needham4035LParts) == 49 * sizeof (double), "the set is a plain record of 49 doubles");

namespace
{
constexpr double kLadderEmitterResistance = 1.808641975308642;
constexpr double kConverterResistance = 1.5;
constexpr double kReferenceCurrent = 9.57e-5;
constexpr double kLadderAlphaCubed = 0.9634183286573673;
} // namespace

// Reads referenceCurrent, converterOffsetVoltage and voltsPerOctave, so it gives a useful current
// only after derive() has set them; before that they are all zero.
double Needham4035LParts::controlCurrentForCutoff (double cutoffHz) const noexcept
{
    return ExponentialConverter { referenceCurrent, converterOffsetVoltage, voltsPerOctave, kConverterResistance,
                                  thermalVoltage (temperature) }
        .currentForCutoff (cutoffHz);
}

// The calibration must come before smallSignalGain, which uses the calibrated 1600 Hz current
// through the driver load.
void Needham4035LParts::derive() noexcept
{
    const double vt = thermalVoltage (temperature);
    const double chain = biasChainTop + biasChain1 + biasChain2 + biasChain3 + biasChain4 + biasChain5;
    // With the default chain of 7330 ohm across 15 V, this is about 2.046 mA.
    biasChainCurrentMilliamps = supplyPositive / chain * 1000.0;
    // The tap just below the top resistor: 15 x 4030 / 7330, about 8.25 V.
    biasBaseVoltage = (1.0 - biasChainTop / chain) * supplyPositive;
    // The tail node is taken at -0.68 V, so the defaults give 14.32 V / 56 k, about 256 uA.
    inputTailCurrent = (-0.68 - supplyNegative) / inputTailResistor;
    inputDegeneration = inputDegenerationBase + kLadderEmitterResistance;
    ladderEmitterResistance = kLadderEmitterResistance;
    ladderAlpha = kLadderAlpha;
    // With the defaults the voltage argument is about 8.25 - 0.7 + 2.9 + 15 = 25.45 V.
    followerGain = otaLadderFollowerGain (followerSourceResistor, 0.001,
                                          biasBaseVoltage - 0.7 + 2.9 - supplyNegative);
    outputGain = gainFeedback / gainResistor;
    // 1 / (2 pi x 10.7 k x 1 uF), about 14.9 Hz.
    gainCornerHz = 1.0 / (gainResistor * kTwoPi * gainCapacitor);
    // With outputGain about 73.55, the corner is 5e6 / 74.55, about 67 kHz.
    outputFilterCornerHz = 5000000.0 / (outputGain + 1.0);

    const auto calibration = calibrateOtaLadder (kLadderEmitterResistance, ladderCapacitor1, vt);
    referenceCurrent = kReferenceCurrent;
    converterOffsetVoltage = -vt * std::log (calibration.current200Hz / kReferenceCurrent);
    // 200 Hz and 1600 Hz are three octaves apart, hence the division by 3.
    voltsPerOctave = vt * std::log (calibration.current1600Hz / calibration.current200Hz) / 3.0;

    const double driverInput = otaLadderDriverLoad (calibration.current1600Hz, driverLoad, vt);
    const double inputSlope =
        otaTanhStage (0.0, inputTailCurrent, inputDegeneration, kLadderBeta, 0.0, temperature).slope;
    // The product runs from the coupling divider at the input (3300 / 683300, about 0.0048)
    // through the input pair's slope, the driver and the follower, to the output gain.
    smallSignalGain = inputCouplingLoad / (inputCouplingLoad + inputSeriesResistor) * inputSlope * driverInput
                      * kLadderAlphaCubed * followerGain * (gainFeedback / gainResistor);
    outputNormalisation = 3.0 * smallSignalGain;
}

const Needham4035LParts& getNeedham4035LParts()
{
    return componentSetBuiltOnce<Needham4035LParts>();
}

namespace
{
// The output network, linear in the last stage's voltage: the follower's
// differential output +-followerPositive into the high-pass branch and the
// gain stage.
struct OutputNetwork
{
    double followerPerVolt;     // 0.5 followerGain
    double highPassPerFollower; // highPassSeriesConductance / node conductance
    double highPassAtZero;      // -Jhp highPassHistoryScale / node conductance
    double gainFeedback;
    double gainSeriesConductance;
    double gainHistoryCurrent; // Jg gainHistoryScale

    struct Nodes
    {
        double followerPositive, highPassNode, output;
    };
    // Every node is affine in the last stage's voltage. vA is one side of the follower's output,
    // and vM is the high-pass node. The output adds the gain feedback resistor times the current
    // in the gain branch.
    Nodes at (double lastStage) const noexcept
    {
        const double vA = followerPerVolt * lastStage;
        const double vM = vA * highPassPerFollower + highPassAtZero;
        return { vA, vM, vM + gainFeedback * ((vM + vA) * gainSeriesConductance + gainHistoryCurrent) };
    }

    // The slope of at().output with respect to the last stage. The history terms are constant, so
    // they drop out.
    double outputPerVolt() const noexcept
    {
        const double dvM = followerPerVolt * highPassPerFollower;
        return dvM + gainFeedback * gainSeriesConductance * (dvM + followerPerVolt);
    }
};
} // namespace

Needham4035LEe::Needham4035LEe() noexcept : parts (&getNeedham4035LParts())
{
    reset();
}

// Clears the prepared flag neither here nor in the fields it sets, so the rate-dependent constants
// survive a reset.
void Needham4035LEe::reset() noexcept
{
    resetLadderStates (*this);
    couplingVoltage = couplingCurrent = 0.0;
    highPassVoltage = highPassCurrent = 0.0;
    gainVoltage = gainCurrent = 0.0;
    smoothedCutoff = 1000.0;
}

double Needham4035LEe::process (double input, double cutoffHz, double resonance, double sampleRate,
                                double driftTime) noexcept
{
    const auto& p = *parts;
    // Rates below 1 kHz are treated as 1 kHz, which keeps the sample period and every companion
    // conductance bounded.
    const double fs = std::max (1000.0, sampleRate);
    const double targetCutoff = clamp (cutoffHz, 5.0, 35000.0);
    // A rate change of more than 1 Hz rebuilds the constants and calls reset(), so no companion
    // state carries over from the old rate.
    if (! prepared || std::abs (fs - preparedRate) > 1.0)
    {
        reset();
        samplePeriod = 1.0 / fs;
        // Discrete RC one-pole. RC = 1870 x 10 nF = 18.7 us, so at 48 kHz this is 20.8 / (18.7 +
        // 20.8), about 0.53.
        cutoffSmoothingCoefficient =
            samplePeriod / (p.controlSmoothingResistor * p.controlSmoothingCapacitor + samplePeriod);
        // The trapezoidal companion of a capacitor: G = 2C / T.
        couplingConductance = 2.0 * p.inputCouplingCapacitor * fs;
        couplingSeriesConductance = 1.0 / (1.0 / couplingConductance + p.inputSeriesResistor);
        highPassConductance = 2.0 * p.highPassCapacitor * fs;
        gainConductance = 2.0 * p.gainCapacitor * fs;
        // A series R-C branch reduced to one conductance G / (G R + 1), with its history current
        // scaled by 1 / (G R + 1). At 48 kHz, G = 0.096 S and G R is about 1027.
        highPassSeriesConductance = highPassConductance / (highPassConductance * p.highPassResistor + 1.0);
        gainSeriesConductance = gainConductance / (gainConductance * p.gainResistor + 1.0);
        highPassHistoryScale = 1.0 / (highPassConductance * p.highPassResistor + 1.0);
        gainHistoryScale = 1.0 / (gainConductance * p.gainResistor + 1.0);
        // Bilinear prewarp of the output one-pole, with the angle capped at 1.3 rad below pi/2. At
        // 48 kHz the 67 kHz corner hits the cap: tan 1.3 is about 3.60, giving a coefficient of
        // about 0.78.
        const double t = std::tan (std::min (p.outputFilterCornerHz * kTwoPi * 0.5 * samplePeriod, 1.3));
        outputFilterCoefficient = t / (t + 1.0);
        maxStepPerSample = 5000000.0 * samplePeriod;
        // Starting the smoothing at the target avoids a glide straight after preparation.
        smoothedCutoff = targetCutoff;
        preparedRate = fs;
        prepared = true;
    }

    smoothedCutoff += (targetCutoff - smoothedCutoff) * cutoffSmoothingCoefficient;
    const double vt = thermalVoltage (p.temperature);
    const auto& control = otaLadderControl (p, smoothedCutoff, samplePeriod, setupMemo);
    const double current = control.controlCurrent;
    const OtaLadderStages stages ({ { p.ladderCapacitor1, p.ladderCapacitor2, p.ladderCapacitor3, p.ladderCapacitor4 },
                                    p.ladderEmitterResistance, 160.0, p.temperature },
                                  current, control.prewarp, capacitorVoltages, capacitorCurrents, tolerance, driftTime,
                                  tolerance * 0.0008, setupMemo);

    // These history currents use the pre-solve state; the updates below rely on them staying
    // unchanged.
    const double highPassHistory = highPassConductance * highPassVoltage + highPassCurrent;
    const double gainHistory = gainConductance * gainVoltage + gainCurrent;
    const double couplingHistory = couplingConductance * couplingVoltage + couplingCurrent;

    const double rho = clamp (resonance, 0.0, 1.0);
    // The pot term (1 - rho) rho R peaks at rho = 0.5. At rho = 1 the gain is 3300 / 25300, about
    // 0.13. At rho = 0.5 it is 3300 / 50300 x 0.5, about 0.033.
    const double feedbackGain =
        rho > 1e-9 ? p.feedbackShunt / ((1.0 - rho) * rho * p.resonancePot + p.resonanceSeries + p.feedbackShunt) * rho
                   : 0.0;
    // A non-finite input becomes 0 rather than poisoning the capacitor states.
    const double x = std::isfinite (input) ? clamp (input, -60.0, 60.0) : 0.0;
    // The coupling capacitor acts as a source x - h / G behind the series conductance, driving the
    // coupling load; this is the voltage across that load.
    const double coupled = (x - couplingHistory / couplingConductance) * couplingSeriesConductance
                           * p.inputCouplingLoad / (couplingSeriesConductance * p.inputCouplingLoad + 1.0);

    // The input stage sees the coupled input less kRes h; the driver follows
    // its current into the driver load.
    const OtaLadderDrive drive { OtaStageShape (p.inputTailCurrent, p.inputDegeneration, kLadderBeta, 0.0, vt),
                                 coupled, -feedbackGain, otaLadderDriverLoad (current, p.driverLoad, vt) };
    const double highPassNodeConductance = 1.0 / p.highPassLoad + highPassSeriesConductance;
    const OutputNetwork network { 0.5 * p.followerGain,
                                  highPassSeriesConductance / highPassNodeConductance,
                                  -highPassHistory * highPassHistoryScale / highPassNodeConductance,
                                  p.gainFeedback,
                                  gainSeriesConductance,
                                  gainHistory * gainHistoryScale };
    // The network's output through the output one-pole.
    const OtaLadderOutput output { 1.0, false,
                                   outputFilterCoefficient * network.at (0.0).output
                                       + (1.0 - outputFilterCoefficient) * outputFilterState,
                                   outputFilterCoefficient * network.outputPerVolt() };
    const auto solution = solveAndCommitLadder (*this, stages, drive, output, maxStepPerSample, p.supplyNegative,
                                                p.supplyPositive, rho);
    // A failed solve gives silence for this sample.
    if (! solution)
        return 0.0;
    const auto nodes = network.at (solution->lastStage);
    // Trapezoidal updates: the new current comes from the solved nodes less the history, and the
    // new voltage is (current + history) / G.
    couplingCurrent = (x - coupled - couplingHistory / couplingConductance) * couplingSeriesConductance;
    couplingVoltage = (couplingCurrent + couplingHistory) / couplingConductance;
    highPassCurrent = (nodes.followerPositive - nodes.highPassNode) * highPassSeriesConductance
                      - highPassHistory * highPassHistoryScale;
    highPassVoltage = (highPassCurrent + highPassHistory) / highPassConductance;
    // The gain branch is driven by the follower's opposite side, -vA, against the high-pass node.
    gainCurrent =
        (-nodes.followerPositive - nodes.highPassNode) * gainSeriesConductance - gainHistory * gainHistoryScale;
    gainVoltage = (gainCurrent + gainHistory) / gainConductance;
    // The trapezoidal state update 2w - s of the output one-pole, bounded to +-28 V.
    outputFilterState = clamp (2.0 * solution->w - outputFilterState, -28.0, 28.0);
    return solution->y;
}
} // namespace qel
