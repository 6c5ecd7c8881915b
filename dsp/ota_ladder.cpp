#include "ota_ladder.h"

#include "fast_math.h"
#include "root_finding.h"

#include <algorithm>

namespace qel
{
namespace
{
constexpr double kLog2E = 1.4426950408889634;

// The stages' mean current gain is alpha^1.5 (bias currents I alpha .. I alpha^4).
inline double meanStageAlpha() noexcept { return kLadderAlpha * std::sqrt (kLadderAlpha); }
} // namespace

double otaLadderCutoffHz (double controlCurrent, double emitterResistance, double capacitor, double vt) noexcept
{
    return controlCurrent * meanStageAlpha() / (8.0 * kPi * vt * capacitor)
           / (1.0 + controlCurrent * emitterResistance / vt);
}

OtaLadderCalibration calibrateOtaLadder (double emitterResistance, double capacitor, double vt)
{
    const auto cutoff = [&] (double current) { return otaLadderCutoffHz (current, emitterResistance, capacitor, vt); };
    return { calibrationBisection (cutoff, 1e-8, 0.001, 200.0), calibrationBisection (cutoff, 1e-7, 0.005, 1600.0) };
}

double ExponentialConverter::currentForCutoff (double cutoffHz) const noexcept
{
    const double octaves = fastLog (clamp (cutoffHz, 1.0, 35000.0) / 200.0) * kLog2E;
    const double ideal = referenceCurrent * limitedExp ((octaves * voltsPerOctave - offsetVoltage) / vt, 35.0);
    const double idealFloor = std::max (ideal, 1e-15);
    double current = ideal;
    for (int step = 0; step < 3; ++step)
    {
        const double m = std::max (current, 1e-15);
        current -= (vt * fastLog (m / idealFloor) + seriesResistance * current) / (vt / m + seriesResistance);
        current = std::max (current, 1e-10);
    }
    return current;
}

double otaLadderPrewarp (double controlCurrent, double emitterResistance, double capacitor, double vt,
                         double samplePeriod) noexcept
{
    const double w = kTwoPi * std::max (5.0, otaLadderCutoffHz (controlCurrent, emitterResistance, capacitor, vt));
    return w / std::tan (std::min (w * 0.5 * samplePeriod, 1.42));
}

double otaLadderDriverLoad (double controlCurrent, double driverLoad, double vt) noexcept
{
    const double stageInput = 2.0 * kLadderBeta * vt / std::max (controlCurrent / 2.0, 1e-12);
    return driverLoad * stageInput / (driverLoad + stageInput);
}

double otaLadderFollowerGain (double sourceResistor, double currentScale, double headroomVoltage) noexcept
{
    const double emitterResistance =
        1.0 / (2.0 * std::sqrt (currentScale * std::max (headroomVoltage / sourceResistor, 1e-7)));
    return sourceResistor / (emitterResistance + sourceResistor);
}

OtaLadderStages::OtaLadderStages (const OtaLadderDesign& designIn, double controlCurrentIn, double samplePeriod,
                                  const double (&capacitorVoltages)[4], const double (&capacitorCurrents)[4],
                                  double tolerance, double driftTime, double inputOffset) noexcept
    : design (designIn), controlCurrent (controlCurrentIn), driverOffset (inputOffset)
{
    const double prewarp = otaLadderPrewarp (controlCurrentIn, design.emitterResistance, design.capacitors[0],
                                             thermalVoltage (design.temperature), samplePeriod);
    double stageCurrent = controlCurrentIn;
    for (int k = 0; k < 4; ++k)
    {
        double g = prewarp * design.capacitors[k];
        if (tolerance > 1e-6)
            g = prewarp * design.capacitors[k]
                * (1.0 + (k - 1.5) * 0.025 * tolerance
                   + 0.12 * 0.025 * tolerance * std::sin (1.7 * k + driftTime));
        conductance[k] = g;
        history[k] = g * capacitorVoltages[k] + capacitorCurrents[k];
        stageCurrent *= kLadderAlpha;
        current[k] = stageCurrent;
        offset[k] = k % 2 == 0 ? inputOffset : -inputOffset;
        evaluatedAt[k] = NAN;
    }
}

OtaLadderStages::Solution OtaLadderStages::solve (double driverVoltage, double driverSlope,
                                                  double (&stageVoltages)[4], int maxIterations) noexcept
{
    const double re = design.emitterResistance;
    const double load = design.loadDivisor;
    const double temperature = design.temperature;
    const auto evaluate = [&] (int k, double v) {
        if (v != evaluatedAt[k])
        {
            evaluatedAt[k] = v;
            evaluated[k] = otaTanhStage (v, current[k], re, kLadderBeta, offset[k], temperature);
        }
        return evaluated[k];
    };
    const auto driver = otaTanhStage (driverVoltage, controlCurrent, re, kLadderBeta, driverOffset, temperature);
    double previousCurrent = driver.current;
    double previousSlope = driver.slope;
    double derivative = driverSlope;
    for (int k = 0; k < 4; ++k)
    {
        const double g = conductance[k];
        const double bias = current[k];
        double v = stageVoltages[k];
        for (int n = 0; n < maxIterations; ++n)
        {
            const auto stage = evaluate (k, v);
            const double r = g * v - history[k] + 0.5 * (stage.current - previousCurrent) + v * bias / load;
            const double step =
                clamp (r / std::max (0.5 * stage.slope + g + bias / load, 1e-12), -0.5, 0.5);
            v -= step;
            if (std::abs (step) < 1e-10)
                break;
        }
        const auto stage = evaluate (k, v);
        stageVoltages[k] = v;
        derivative = 0.5 * previousSlope * derivative / std::max (0.5 * stage.slope + g + bias / load, 1e-12);
        previousCurrent = stage.current;
        previousSlope = stage.slope;
    }
    return { stageVoltages[3], derivative };
}

void OtaLadderStages::commit (const double (&stageVoltages)[4], double (&capacitorVoltages)[4],
                              double (&capacitorCurrents)[4]) const noexcept
{
    for (int k = 0; k < 4; ++k)
    {
        capacitorCurrents[k] =
            clamp (conductance[k] * (stageVoltages[k] - capacitorVoltages[k]) - capacitorCurrents[k], -0.05, 0.05);
        capacitorVoltages[k] = stageVoltages[k];
    }
}

ClippedOutput slewAndClip (double w, double lastOutput, double maxStep, double supplyNegative,
                           double supplyPositive) noexcept
{
    const double lo = supplyNegative + 1.45;
    const double hi = supplyPositive - 1.45;
    const double delta = w - lastOutput;
    const double z = lastOutput + clamp (delta, -maxStep, maxStep);
    return { softClamp (z, lo, hi, 0.2), std::abs (delta) <= maxStep ? softClampSlope (z, lo, hi, 0.2) : 0.0 };
}
} // namespace qel
