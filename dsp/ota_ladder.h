#pragma once

// What the two discrete transistor-ladder EE engines have in common: the
// exponential converter and its calibration, the four capacitor-loaded
// transconductance stages with their trapezoidal companions, the slew limit
// and soft clip of the output, and the outer solve of the resonance loop.

#include "device_primitives.h"
#include "dsp_common.h"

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

// The fixed parts of a four-stage ladder.
struct OtaLadderDesign
{
    double capacitors[4];
    double emitterResistance;
    double loadDivisor; // each stage is loaded by its bias current / loadDivisor per volt
    double temperature;
};

// One sample's view of the four stages: companion conductances (with the
// tolerance spread and its drifting ripple), history currents, bias currents
// and input offsets.
struct OtaLadderStages
{
    OtaLadderDesign design;
    double controlCurrent;
    double driverOffset;
    double conductance[4];
    double history[4];
    double current[4];
    double offset[4];
    // Each stage's last evaluation: the next solve of the same sample starts
    // its Newton where this one ended, at the same bias.
    double evaluatedAt[4];
    OtaStageOutput evaluated[4];

    OtaLadderStages (const OtaLadderDesign& design, double controlCurrent, double samplePeriod,
                     const double (&capacitorVoltages)[4], const double (&capacitorCurrents)[4], double tolerance,
                     double driftTime, double inputOffset) noexcept;

    // The driver stage and the four stages from the driver's input voltage vD
    // and its derivative with respect to the loop value; stageVoltages are the
    // Newton start values and receive the solution.
    struct Solution
    {
        double lastStage;
        double slope; // d lastStage / d loop value
    };
    Solution solve (double driverVoltage, double driverSlope, double (&stageVoltages)[4],
                    int maxIterations) noexcept;

    // Trapezoidal update of the capacitor states from the solved voltages.
    void commit (const double (&stageVoltages)[4], double (&capacitorVoltages)[4],
                 double (&capacitorCurrents)[4]) const noexcept;
};

// The output's slew limit and soft clip towards the rails less 1.45 V.
struct ClippedOutput
{
    double value;
    double slope; // d value / d w; 0 while the slew limit holds
};
ClippedOutput slewAndClip (double w, double lastOutput, double maxStep, double supplyNegative,
                           double supplyPositive) noexcept;

// Solves h = y(h) for the resonance loop value h from the previous sample's
// solution. solve(h, maxIterations) returns a record with the output y and its
// slope dy/dh; the record of the solve whose output is used is returned.
//
// The first pass always corrects h, even when y(h) is already close to h: for
// quiet signals a first-pass acceptance runs the feedback through a sample of
// delay, which keeps a faint limit cycle alive below the oscillation threshold.
template <typename Solve>
auto solveResonanceLoop (Solve&& solve, double estimate, bool resonant) noexcept
{
    constexpr int maxPasses = 6;
    constexpr double acceptance = 5e-5;
    double h = estimate;
    if (resonant)
    {
        for (int pass = 0; pass < maxPasses; ++pass)
        {
            const auto solution = solve (h, pass == 0 ? 3 : 2);
            const double p = h - solution.y;
            if (pass > 0 && std::abs (p) < acceptance)
                return solution;
            const double q = 1.0 - solution.slope;
            const double step = std::isfinite (q) && std::abs (q) > 0.05 ? clamp (p / q, -3.0, 3.0)
                                                                         : clamp (0.35 * p, -1.0, 1.0);
            h = clamp (h - step, -14.0, 14.0);
            if (std::abs (step) < 5e-6)
                break;
        }
    }
    return solve (h, resonant ? 2 : 3);
}

// One sample's loop solve for an engine record with the ladder's states: a
// finite result commits the stages, the last output and the loop estimate
// and is returned (the engine commits the rest of its states from it); a
// non-finite one resets the engine and gives nothing.
template <typename Engine, typename Solve>
auto solveAndCommitLadder (Engine& engine, const OtaLadderStages& stages, Solve&& solve, double resonance) noexcept
    -> std::optional<decltype (solve (0.0, 0))>
{
    const auto solution = solveResonanceLoop (solve, engine.loopEstimate, resonance > 1e-6);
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

// Brings the states every ladder engine record holds back to rest and marks
// its rate-dependent values stale.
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
}
} // namespace qel
