#pragma once

// What the two discrete transistor-ladder EE engines have in common: the
// exponential converter and its calibration, the four capacitor-loaded
// transconductance stages with their trapezoidal companions, the slew limit
// and soft clip of the output, and the joint solve of the stages and the
// resonance loop.

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"
#include "loop_chain_newton.h"

#include <algorithm>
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
// less the drop across its series resistance (three Newton steps).
struct ExponentialConverter
{
    double referenceCurrent;
    double offsetVoltage;
    double voltsPerOctave;
    double seriesResistance;
    double vt;

    double currentForCutoff (double cutoffHz) const noexcept;
};

// Prewarped trapezoidal factor of the stage capacitors at control current I.
double otaLadderPrewarp (double controlCurrent, double emitterResistance, double capacitor, double vt,
                         double samplePeriod) noexcept;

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
// loopEstimate) and the internal variables of the input stage, the driver
// and the four stages as this sample left them, with their tanh.
struct OtaLadderStart
{
    double u[6] {};
    double tanhU[6] {};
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

// The output filter's value w for a last-stage voltage, with dw / dv.
struct OtaLadderFilterValue
{
    double w, slope;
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

    OtaLadderStages (const OtaLadderDesign& design, double controlCurrent, double samplePeriod,
                     const double (&capacitorVoltages)[4], const double (&capacitorCurrents)[4], double tolerance,
                     double driftTime, double inputOffset) noexcept;

    // Solves the whole loop at once for its seven unknowns, the loop value h
    // and the internal variables u of the input stage, the driver and the
    // four stages: each stage's current balance couples it only to the stage
    // before it and the loop closes through the output, so each Newton step
    // is a LoopChain step and the stages of one iteration are evaluated
    // side by side. filterValue(v) gives the output filter's value for the
    // last stage's voltage v. Without resonance h stays at its start.
    //
    // The solve starts from the previous sample's solution and always takes
    // its first step: ending on the start itself would run the feedback
    // through a sample of delay, which keeps a faint limit cycle alive below
    // the oscillation threshold. It ends once a step is so small that the
    // point it reaches is solved to rounding; that point's values follow from
    // the last evaluation along its slopes, without another one.
    template <typename FilterValue>
    OtaLadderSolution solve (const OtaLadderDrive& drive, FilterValue&& filterValue,
                             const OtaLadderOutputLimit& limit, bool resonant, double loopStart,
                             OtaLadderStart& start, double (&stageVoltages)[4]) const noexcept;

    // Trapezoidal update of the capacitor states from the solved voltages.
    void commit (const double (&stageVoltages)[4], double (&capacitorVoltages)[4],
                 double (&capacitorCurrents)[4]) const noexcept;
};

template <typename FilterValue>
OtaLadderSolution OtaLadderStages::solve (const OtaLadderDrive& drive, FilterValue&& filterValue,
                                          const OtaLadderOutputLimit& limit, bool resonant, double loopStart,
                                          OtaLadderStart& start, double (&stageVoltages)[4]) const noexcept
{
    constexpr int maxIterations = 8;
    constexpr double settledStep = 1e-5; // in u; what is left after such a step is of its square
    double x[7] = { loopStart, start.u[0], start.u[1], start.u[2], start.u[3], start.u[4], start.u[5] };
    double dx[7];
    double slope[7]; // d input / d u of each stage
    double v[4];
    OtaLadderFilterValue out;
    double t[7], s[7]; // tanh u and sech^2 u of each stage
    double taken = 1.0; // the part of the last step taken
    for (int iteration = 0;; ++iteration)
    {
        for (int i = 1; i < 7; ++i)
        {
            t[i] = iteration == 0 ? start.tanhU[i - 1] : fastTanh (x[i]);
            s[i] = 1.0 - t[i] * t[i];
        }
        LoopChain<7> chain;
        // The input stage, then the driver on its current.
        const double inputCurrentMax = drive.input.currentMax;
        slope[1] = drive.input.inputSlope (s[1]);
        chain.residual[1] = drive.input.input (x[1], t[1]) - drive.inputAtZero - drive.inputPerLoop * x[0];
        chain.diagonal[1] = slope[1];
        chain.lower[1] = -drive.inputPerLoop;
        slope[2] = driver.inputSlope (s[2]);
        chain.residual[2] = driver.input (x[2], t[2]) - drive.driverPerCurrent * inputCurrentMax * t[1];
        chain.diagonal[2] = slope[2];
        chain.lower[2] = -drive.driverPerCurrent * inputCurrentMax * s[1];
        // The stages' current balances.
        double previousCurrentMax = driver.currentMax;
        for (int k = 0; k < 4; ++k)
        {
            const int i = k + 3;
            const auto& st = stage[k];
            slope[i] = st.inputSlope (s[i]);
            v[k] = st.input (x[i], t[i]);
            chain.residual[i] = damping[k] * v[k] - history[k]
                                + 0.5 * (st.currentMax * t[i] - previousCurrentMax * t[i - 1]);
            chain.diagonal[i] = damping[k] * slope[i] + 0.5 * st.currentMax * s[i];
            chain.lower[i] = -0.5 * previousCurrentMax * s[i - 1];
            previousCurrentMax = st.currentMax;
        }
        // The loop, closed through the output.
        out = filterValue (v[3]);
        const auto clipped = limit (out.w);
        chain.residual[0] = resonant ? x[0] - clipped.value : 0.0;
        chain.diagonal[0] = 1.0;
        chain.lower[0] = resonant ? -clipped.slope * out.slope * slope[6] : 0.0;
        chain.step (dx);

        double largest = 0.0;
        for (int i = 1; i < 7; ++i)
            largest = std::max (largest, std::abs (dx[i]));
        if (! std::isfinite (largest + dx[0]))
            return { NAN, NAN, NAN, NAN };
        const bool settled = largest < settledStep;
        if (! settled && iteration == maxIterations - 1)
        {
            taken = 0.0; // out of iterations: the last evaluation stands
            break;
        }
        // Far from the solution, steps of at most 1 in u and 3 V in h.
        taken = settled ? 1.0 : std::min ({ 1.0, 1.0 / largest, 3.0 / std::max (std::abs (dx[0]), 1e-300) });
        for (int i = 0; i < 7; ++i)
            x[i] += taken * dx[i];
        x[0] = clamp (x[0], -14.0, 14.0);
        if (settled)
            break;
    }

    // The settled point's values, along the slopes of the last evaluation,
    // and its tanh from the Taylor series to the step's cube (what is left
    // is of its fourth power, below 1e-20).
    for (int i = 1; i < 7; ++i)
    {
        const double d = taken * dx[i];
        start.u[i - 1] = x[i];
        start.tanhU[i - 1] = t[i] + s[i] * d * (1.0 - d * (t[i] + d * (1.0 - 3.0 * t[i] * t[i]) * (1.0 / 3.0)));
    }
    for (int k = 0; k < 4; ++k)
        stageVoltages[k] = v[k] + taken * slope[k + 3] * dx[k + 3];
    const double w = out.w + out.slope * (stageVoltages[3] - v[3]);
    const double y = limit (w).value;
    return { y, w, x[0], stageVoltages[3] };
}

// One sample's solve for an engine record with the ladder's states: a finite
// result commits the stages, the last output and the loop estimate and is
// returned (the engine commits the rest of its states from it); a non-finite
// one resets the engine and gives nothing.
template <typename Engine, typename FilterValue>
std::optional<OtaLadderSolution> solveAndCommitLadder (Engine& engine, const OtaLadderStages& stages,
                                                       const OtaLadderDrive& drive, FilterValue&& filterValue,
                                                       double maxStep, double supplyNegative, double supplyPositive,
                                                       double resonance) noexcept
{
    const auto solution =
        stages.solve (drive, filterValue, OtaLadderOutputLimit (engine.lastOutput, maxStep, supplyNegative, supplyPositive),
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
}
} // namespace qel
