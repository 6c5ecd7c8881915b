// EE responses of the two transistor ladders, the Miller biquad and the
// staggered dual biquad.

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
// Loop gain at which a ladder's resonance is held, short of oscillation.
constexpr double kCriticalLoopGain = 3.92;
constexpr double kHeldResonance4035L = 0.798;

// The four capacitor-loaded stages: stage k is driven by the collector
// current of stage k - 1 and loaded by its own bias (current / loadDivisor).
struct LadderStage
{
    double gain, load, capacitor;
};

template <typename Set>
struct LadderStageInputs
{
    Set set;
    double controlCurrent, loadDivisor;
};

// The stages' gains and loads: the control current alone sets them.
template <typename Set>
std::array<LadderStage, 4> ladderStageConstants (const Set& set, double controlCurrent, double loadDivisor) noexcept
{
    const double capacitors[4] { set.ladderCapacitor1, set.ladderCapacitor2, set.ladderCapacitor3,
                                 set.ladderCapacitor4 };
    std::array<LadderStage, 4> stages {};
    double previous = controlCurrent;
    for (size_t k = 0; k < 4; ++k)
    {
        const double current = previous * set.ladderAlpha;
        const double load = current / loadDivisor
                            + 0.5 * pairTransconductance (current, set.ladderEmitterResistance, set.temperature);
        stages[k] = { 0.5 * pairTransconductance (previous, set.ladderEmitterResistance, set.temperature), load,
                      capacitors[k] };
        previous = current;
    }
    return stages;
}

template <typename Set>
Complex ladderStages (const Set& set, double controlCurrent, double loadDivisor, double w) noexcept
{
    thread_local LastCallMemo<LadderStageInputs<Set>, std::array<LadderStage, 4>> memo;
    LadderStageInputs<Set> inputs {};
    inputs.set = set;
    inputs.controlCurrent = controlCurrent;
    inputs.loadDivisor = loadDivisor;
    const auto& stages = memo.get (inputs, [&] { return ladderStageConstants (set, controlCurrent, loadDivisor); });

    Complex h = 1.0;
    for (const auto& stage : stages)
        h *= stage.gain / Complex (stage.load, w * stage.capacitor);
    return h;
}

// The driver's gain into the first stage, whose input resistance shrinks as
// the control current grows.
template <typename Set>
double ladderInputGain (const Set& set, double controlCurrent) noexcept
{
    const double vt = thermalVoltage (set.temperature);
    const double stageInput = 2.0 * 80.0 * vt / std::max (controlCurrent * 0.5, 1e-12);
    return parallel (set.driverLoad, stageInput)
           * pairTransconductance (set.inputTailCurrent, set.inputDegeneration, set.temperature);
}
} // namespace

double needham4012LResponse (const Needham4012LParts& set, double f, double fc, double resonance) noexcept
{
    const double w = angularFrequency (f);
    const double current = set.controlCurrentForCutoff (fc);
    const double vt = thermalVoltage (set.temperature);

    const Complex output = (set.outputAlpha * set.outputBiasCurrent * set.followerGain * set.outputLoad / (2.0 * vt))
                           / Complex (1.0, w * set.outputLoad * set.outputFilterCapacitor);
    const Complex loop = ladderInputGain (set, current) * ladderStages (set, current, 140.0, w) * output;

    double r = clamp (resonance, 0.0, 1.0);
    if (set.resonanceGain (r) > kCriticalLoopGain)
        r = set.resonanceAtCriticalGain;
    Complex beta = 0.0;
    if (r > 1e-9)
    {
        const Complex feedback = set.feedbackSeriesResistor
                                 / Complex (1.0, w * set.feedbackSeriesResistor * set.feedbackCapacitor);
        beta = r * set.feedbackShunt / (set.feedbackShunt + feedback + r * (1.0 - r) * set.resonancePot);
    }

    const Complex d = floorMagnitude (1.0 + beta * loop, 0.03);
    return decibels (std::abs (set.inputAttenuation * loop / d), 1e-6);
}

double needham4035LResponse (const Needham4035LParts& set, double f, double fc, double resonance) noexcept
{
    const double w = angularFrequency (f);
    const double current = set.controlCurrentForCutoff (fc);

    const double couplingDivider = set.inputCouplingLoad / (set.inputCouplingLoad + set.inputSeriesResistor);
    const Complex input = set.inputCouplingLoad
                          / (set.inputCouplingLoad + set.inputSeriesResistor
                             + 1.0 / Complex (0.0, w * set.inputCouplingCapacitor));
    const Complex loop = ladderInputGain (set, current) * set.followerGain * ladderStages (set, current, 160.0, w);

    const Complex highPass = Complex (0.0, w * set.highPassCapacitor * set.highPassLoad)
                             / Complex (1.0, w * set.highPassCapacitor * (set.highPassLoad + set.highPassResistor));
    const Complex gain = Complex (0.0, w * set.gainCapacitor) / Complex (1.0, w * set.gainCapacitor * set.gainResistor);
    const Complex network = (0.5 * highPass + set.gainFeedback * gain * (0.5 + 0.5 * highPass))
                            / Complex (1.0, w / (kTwoPi * set.outputFilterCornerHz));

    const auto divider = [&set] (double r) {
        return r * set.feedbackShunt / (set.feedbackShunt + set.resonanceSeries + r * (1.0 - r) * set.resonancePot);
    };
    // Resonance is held at 0.798 above the loop-gain limit. The loop reaches
    // the edge of oscillation there already, before the small-signal test
    // fires (near 0.824), so the held value is also the ceiling: in between,
    // the linearised loop would pass through its pole and then lose its peak.
    double r = clamp (resonance, 0.0, 1.0);
    if (r > kHeldResonance4035L
        || (r > 1e-9 && divider (r) / couplingDivider * set.smallSignalGain > kCriticalLoopGain))
        r = kHeldResonance4035L;
    const double beta = r > 1e-9 ? divider (r) : 0.0;

    // Close to the held resonance the loop sits at the edge of oscillation;
    // the floor keeps the peak finite there, as on the 4012-L.
    const Complex d = floorMagnitude (1.0 + beta * network * loop, 0.03);
    return decibels (std::abs (input * network * loop / d) / set.smallSignalGain, 1e-6);
}

double needham4023BResponse (const Needham4023BParts& set, double f, double fc, double resonance) noexcept
{
    const double w = angularFrequency (f);
    const auto currents = set.controlCurrentsForCutoff (fc);
    const double vt = thermalVoltage (set.temperature);
    const double g1 = 0.992 * currents.current1 / (2.0 * vt) * set.followerGain;
    const double g2 = 0.992 * currents.current2 / (2.0 * vt) * set.followerGain;

    const double rc = set.inputSeriesResistor * set.couplingCapacitor;
    const Complex input = Complex (0.0, w * rc) / Complex (1.0, w * rc);

    // Integrators with a 5 MHz gain-bandwidth, loaded by the OTA's output conductance.
    const double gainBandwidth = kTwoPi * 5e6 / (1.0 + set.millerCapacitor1 / set.integratorCapacitor1);
    const auto integrator = [&] (double capacitance, double current) {
        const Complex admittance = Complex (0.0, w * capacitance) * Complex (1.0, w / gainBandwidth)
                                   + std::max (current, 1e-8) / 7500.0;
        return 1.0 / admittance;
    };
    const Complex z1 = integrator (set.integratorCapacitance1, currents.current1);
    const Complex z2 = integrator (set.integratorCapacitance2, currents.current2);

    const double r = clamp (resonance, 0.0, 1.0);
    const double wiper = r * (1.0 - r) * set.resonancePot + set.resonanceSeries;
    double damping = ((1.0 - r) / wiper + 1.0 / set.resonanceResistor)
                         / (1.0 / set.resonanceShunt + 1.0 / set.resonanceResistor + 1.0 / wiper)
                     - set.stage2Offset;
    damping = std::max (damping, 0.025 * std::sqrt (set.feedbackRatio * set.currentSplit * set.stage2Gain));

    const Complex t2 = g1 * g2 * z1 * z2;
    const Complex h = input * set.inputRatio * set.stage2Gain * t2
                      / (1.0 + damping * g2 * z2 + set.feedbackRatio * set.stage2Gain * t2);
    return decibels (std::abs (h) / set.inputToFeedbackRatio, 1e-6);
}

double london2045Response (const London2045QParts& set, double f, double fc, double resonance, bool vcaIn) noexcept
{
    const double w = angularFrequency (f);
    const double x = set.cutoffCeiling (fc);
    // The feedback conductance, held where the VA model holds its loop gain
    // (3.01 in units of the damping resistor's conductance), so both engines
    // stop short of oscillation at the same point.
    const double k = std::min (set.resonanceGain (resonance) * set.feedbackGain, 3.01 / set.dampingResistor);

    const double rc = set.inputCouplingResistor * set.inputCouplingCapacitor;
    const Complex input = Complex (0.0, w * rc) / Complex (1.0, w * rc);

    const double w2 = w * w;
    const Complex a1 = (x * x / (set.stageCapacitor1 * set.stageCapacitor2))
                       / Complex (-w2, w * x / set.stageCapacitor1);
    const Complex a2 = (x * x / (11.0 * set.stageCapacitor3 * set.stageCapacitor4))
                       / Complex (-w2, w * x / set.stageCapacitor3);
    const Complex b2 = -a2 / (1.0 + a2);

    Complex d = a1 / set.dampingResistor + set.sumConductance - k * a1 * (b2 + set.feedbackMix);
    d = floorMagnitude (d, 0.025 * (std::abs (a1) / set.dampingResistor + set.sumConductance));
    Complex y = -input * a1 * b2 / (set.inputResistor * d);

    if (vcaIn)
    {
        // The VCA at a control of 1: drive 0.615 + 4.945 V.
        y *= set.vcaInputRatio * set.vcaCurrentGain * (4.945 / (set.vcaDriveResistor1 + set.vcaDriveResistor2))
             * set.vcaLoad / Complex (1.0, w * set.vcaLoad * set.vcaCapacitor);
    }
    else
    {
        y *= set.outputScale;
    }
    return decibels (std::abs (y), 1e-8);
}
} // namespace qel
