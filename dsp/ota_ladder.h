#pragma once

// What the two discrete transistor-ladder EE engines have in common: the
// exponential converter and its calibration, the four capacitor-loaded
// transconductance stages with their trapezoidal companions, the slew limit
// and soft clip of the output, and the joint solve of the stages and the
// resonance loop.

#include "device_primitives.h"
#include "dsp_common.h"
#include "slow_trig.h"

#include <cmath>
#include <optional>

namespace qel
{
constexpr double kLadderAlpha = 0.9876543209876543; // 80/81, the stages' common-base current gain
constexpr double kLadderBeta = 80.0;

// Cutoff (Hz) of the ladder at control current I: the stages' mean pole,
// lowered by the drop across the emitter resistance.
double otaLadderCutoffHz (double controlCurrent, double emitterResistance, double capacitor, double vt) noexcept;

// Control currents that put the ladder's cutoff at 200 Hz and at 1600 Hz.
struct OtaLadderCalibration
{
    double current200Hz;
    double current1600Hz;
};
OtaLadderCalibration calibrateOtaLadder (double emitterResistance, double capacitor, double vt);

// The exponential converter: referenceCurrent x exp of the control voltage,
// less the drop across its series resistance.
struct ExponentialConverter
{
    double referenceCurrent;
    double offsetVoltage;
    double voltsPerOctave;
    double seriesResistance;
    double vt;

    double currentForCutoff (double cutoffHz) const noexcept;
};

// What the per-sample set-up keeps from sample to sample: the control
// current and prewarp of the last cutoff, which usually holds, and the
// anchors of the prewarp's tangent and of the ripple's sine and cosine,
// whose arguments move little from sample to sample.
struct OtaLadderMemo
{
    double cutoffHz = NAN, controlCurrent = 0.0, prewarp = 0.0;
    SlowTan prewarpTan;
    SlowSinCos drift;
};

// Prewarped trapezoidal factor of the stage capacitors at control current I.
double otaLadderPrewarp (double controlCurrent, double emitterResistance, double capacitor, double vt,
                         double samplePeriod, SlowTan& tan) noexcept;

// The driver stage's load: its own resistor in parallel with the first
// stage's input resistance at control current I.
double otaLadderDriverLoad (double controlCurrent, double driverLoad, double vt) noexcept;

// Gain of the emitter follower on the last stage.
double otaLadderFollowerGain (double sourceResistor, double currentScale, double headroomVoltage) noexcept;

// An OTA stage at one bias, written in terms of its internal variable u
// (otaTanhStage's tanh argument): the input voltage
// 2Vt u + iBias rDeg tanh u - offset and the output current iMax tanh u are
// both explicit in u, so a solve over u needs no inner iteration.
struct OtaStageShape
{
    double linear = 0.0;       // 2Vt
    double degeneration = 0.0; // iBias rDeg
    double offset = 0.0;
    double currentMax = 0.0; // iMax

    OtaStageShape() noexcept = default;
    OtaStageShape (double iBias, double rDeg, double beta, double vOffset, double vt) noexcept
        : linear (2.0 * vt), degeneration (iBias * rDeg), offset (vOffset),
          currentMax (iBias > 1e-15 ? beta / (beta + 1.0) * iBias : 0.0)
    {
    }

    double input (double u, double tanhU) const noexcept { return linear * u + degeneration * tanhU - offset; }
    // d input / d u, from sech^2 u.
    double inputSlope (double sech2) const noexcept { return linear + degeneration * sech2; }
};

// The fixed parts of a four-stage ladder.
struct OtaLadderDesign
{
    double capacitors[4];
    double emitterResistance;
    double loadDivisor; // each stage is loaded by its bias current / loadDivisor per volt
    double temperature;
};

// Where the next sample's solve starts: the loop value (the record's
// loopEstimate) and the internal variables of the input stage, the driver,
// the four stages and the output stage as this sample left them, with their
// tanh.
struct OtaLadderStart
{
    double u[7] {};
    double tanhU[7] {};
    int derivedTanh = 0; // evaluations since the tanh were last worked out in full
};

// How the loop value reaches the driver: the input stage sees
// inputAtZero + inputPerLoop h, and the driver's input is
// driverPerCurrent x the input stage's current.
struct OtaLadderDrive
{
    OtaStageShape input;
    double inputAtZero;
    double inputPerLoop;
    double driverPerCurrent;
};

struct ClippedOutput
{
    double value;
    double slope; // d value / d w; 0 while the slew limit holds
};

// The output's slew limit from the previous output and its soft clip
// towards the rails less 1.45 V.
struct OtaLadderOutputLimit
{
    double lastOutput, maxStep;
    SoftClampShape clip;

    OtaLadderOutputLimit (double previousOutput, double maxStepPerSample, double supplyNegative,
                          double supplyPositive) noexcept
        : lastOutput (previousOutput), maxStep (maxStepPerSample),
          clip (prepareSoftClamp (supplyNegative + 1.45, supplyPositive - 1.45, 0.2))
    {
    }

    ClippedOutput operator() (double w) const noexcept
    {
        const double delta = w - lastOutput;
        const auto clipped = softClampWithSlope (lastOutput + clamp (delta, -maxStep, maxStep), clip);
        return { clipped.value, std::abs (delta) <= maxStep ? clipped.slope : 0.0 };
    }
};

// The output filter's value w from the last stage's voltage v, through the
// output stage's argument o = perVolt v: w = atZero + perOutput tanh o for
// an output stage that saturates, atZero + perOutput o for a linear one.
struct OtaLadderOutput
{
    double perVolt;
    bool saturates;
    double atZero;
    double perOutput;
};

struct OtaLadderSolution
{
    double y;         // the output
    double w;         // the output filter's value
    double h;         // the loop value
    double lastStage; // the fourth stage's voltage
};

// One sample's ladder: companion conductances (with the tolerance spread and
// its drifting ripple), history currents and loads of the four stages, and
// the driver and the stages at their bias and input offset.
struct OtaLadderStages
{
    double conductance[4];
    double history[4];
    double damping[4]; // conductance plus the load, bias current / loadDivisor
    OtaStageShape driver;
    OtaStageShape stage[4];

    OtaLadderStages (const OtaLadderDesign& design, double controlCurrent, double prewarp,
                     const double (&capacitorVoltages)[4], const double (&capacitorCurrents)[4], double tolerance,
                     double driftTime, double inputOffset, OtaLadderMemo& memo) noexcept;

    // Solves the whole loop at once for its eight unknowns, the loop value h,
    // the internal variables u of the input stage, the driver and the four
    // stages, and the output stage's argument: each stage's current balance
    // couples it only to the stage before it and the loop closes through the
    // output, so each Newton step is a LoopChain step, and every tanh of one
    // evaluation is independent of the others. Without resonance h stays at
    // its start.
    //
    // The solve starts from the previous sample's solution, where the tanh
    // are known, and always takes its first step: ending on the start itself
    // would run the feedback through a sample of delay, which keeps a faint
    // limit cycle alive below the oscillation threshold. It ends once a step
    // is below 1e-5 in every tanh argument, which leaves an error of the
    // order of its square; the values at the point that step reaches follow
    // from the last evaluation along its slopes, without another one.
    OtaLadderSolution solve (const OtaLadderDrive& drive, const OtaLadderOutput& output,
                             const OtaLadderOutputLimit& limit, bool resonant, double loopStart,
                             OtaLadderStart& start, double (&stageVoltages)[4]) const noexcept;

    // Trapezoidal update of the capacitor states from the solved voltages.
    void commit (const double (&stageVoltages)[4], double (&capacitorVoltages)[4],
                 double (&capacitorCurrents)[4]) const noexcept;
};

// The memo's control current and prewarp for a cutoff, worked out afresh
// only when the cutoff changes.
template <typename Parts>
const OtaLadderMemo& otaLadderControl (const Parts& p, double cutoffHz, double samplePeriod,
                                       OtaLadderMemo& memo) noexcept
{
    if (cutoffHz != memo.cutoffHz)
    {
        memo.cutoffHz = cutoffHz;
        memo.controlCurrent = p.controlCurrentForCutoff (cutoffHz);
        memo.prewarp = otaLadderPrewarp (memo.controlCurrent, p.ladderEmitterResistance, p.ladderCapacitor1,
                                         thermalVoltage (p.temperature), samplePeriod, memo.prewarpTan);
    }
    return memo;
}

// One sample's solve for an engine record with the ladder's states: a finite
// result commits the stages, the last output and the loop estimate and is
// returned (the engine commits the rest of its states from it); a non-finite
// one resets the engine and gives nothing.
template <typename Engine>
std::optional<OtaLadderSolution> solveAndCommitLadder (Engine& engine, const OtaLadderStages& stages,
                                                       const OtaLadderDrive& drive, const OtaLadderOutput& output,
                                                       double maxStep, double supplyNegative, double supplyPositive,
                                                       double resonance) noexcept
{
    const auto solution =
        stages.solve (drive, output, OtaLadderOutputLimit (engine.lastOutput, maxStep, supplyNegative, supplyPositive),
                      resonance > 1e-6, engine.loopEstimate, engine.solveStart, engine.stageVoltages);
    if (! std::isfinite (solution.y))
    {
        engine.reset();
        return std::nullopt;
    }
    stages.commit (engine.stageVoltages, engine.capacitorVoltages, engine.capacitorCurrents);
    engine.lastOutput = solution.y;
    engine.loopEstimate = solution.y;
    return solution;
}

// The component set of a circuit, built (part values, then derive()) on the
// first call from any thread and shared read-only from then on.
template <typename Parts>
const Parts& componentSetBuiltOnce()
{
    static const Parts parts = [] {
        Parts p;
        p.derive();
        return p;
    }();
    return parts;
}

// Brings the states every ladder engine record holds back to rest, with its
// solver's start, and marks its rate-dependent values stale.
template <typename Engine>
void resetLadderStates (Engine& engine) noexcept
{
    for (int k = 0; k < 4; ++k)
        engine.stageVoltages[k] = engine.capacitorVoltages[k] = engine.capacitorCurrents[k] = 0.0;
    engine.outputFilterState = 0.0;
    engine.lastOutput = 0.0;
    engine.loopEstimate = 0.0;
    engine.preparedRate = 0.0;
    engine.prepared = false;
    engine.solveStart = {};
    engine.setupMemo = {};
}
} // namespace qel
