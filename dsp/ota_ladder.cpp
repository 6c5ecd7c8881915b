#include "ota_ladder.h"

#include "fast_math.h"
#include "loop_chain_newton.h"
#include "root_finding.h"

#include <algorithm>

namespace qel
{
namespace
{
constexpr double kLog2E = 1.4426950408889634;

// The stages' mean current gain is alpha^1.5 (bias currents I alpha .. I alpha^4).
inline double meanStageAlpha() noexcept { return kLadderAlpha * std::sqrt (kLadderAlpha); }

// sin and cos of 1.7 k, the phase offsets of the stages' conductance ripple.
const double kRippleSin[4] = { 0.0, std::sin (1.7), std::sin (3.4), std::sin (5.1) };
const double kRippleCos[4] = { 1.0, std::cos (1.7), std::cos (3.4), std::cos (5.1) };

// W(z) / z = sum over n >= 1 of (-n)^(n-1) z^(n-1) / n!, to z^15: for
// |z| <= 0.02 the first term left out is below 2e-21. Estrin's scheme keeps
// the dependency chain short.
double lambertWOverZ (double z) noexcept
{
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double p01 = 1.0 - z;
    const double p23 = 1.5 - 2.6666666666666665 * z;
    const double p45 = 5.208333333333333 - 10.8 * z;
    const double p67 = 23.343055555555555 - 52.01269841269841 * z;
    const double p89 = 118.62522321428571 - 275.5731922398589 * z;
    const double p1011 = 649.7871723434745 - 1551.1605194805195 * z;
    const double p1213 = 3741.4497029592385 - 9104.500241158019 * z;
    const double p1415 = 22324.3085127066 - 55103.621972903835 * z;
    return ((p01 + z2 * p23) + z4 * (p45 + z2 * p67)) + z8 * ((p89 + z2 * p1011) + z4 * (p1213 + z2 * p1415));
}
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
    // vt ln(I / ideal) + R I = 0 is I = ideal W(z) / z with z = R ideal / vt
    // and W Lambert's function, whose series needs 16 terms for z up to 0.02
    // (35 kHz asks for 0.014 at most): a polynomial instead of logarithms.
    const double z = seriesResistance * ideal / vt;
    if (z <= 0.02)
        return std::max (ideal * lambertWOverZ (z), 1e-10);

    const double idealFloor = std::max (ideal, 1e-15);
    const double inverseIdealFloor = 1.0 / idealFloor;
    // Newton on vt ln(I / ideal) + R I = 0; the first step starts where the
    // logarithm is 0.
    const auto step = [&] (double current, double logRatio) {
        const double m = std::max (current, 1e-15);
        return std::max (current - m * (vt * logRatio + seriesResistance * current) / (vt + seriesResistance * m),
                         1e-10);
    };
    double current = step (ideal, 0.0);
    for (int n = 1; n < 3; ++n)
        current = step (current, fastLog (std::max (current, 1e-15) * inverseIdealFloor));
    return current;
}

double otaLadderPrewarp (double controlCurrent, double emitterResistance, double capacitor, double vt,
                         double samplePeriod, SlowTan& tan) noexcept
{
    const double w = kTwoPi * std::max (5.0, otaLadderCutoffHz (controlCurrent, emitterResistance, capacitor, vt));
    return w / tan (std::min (w * 0.5 * samplePeriod, 1.42));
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

OtaLadderStages::OtaLadderStages (const OtaLadderDesign& design, double controlCurrent, double prewarp,
                                  const double (&capacitorVoltages)[4], const double (&capacitorCurrents)[4],
                                  double tolerance, double driftTime, double inputOffset,
                                  OtaLadderMemo& memo) noexcept
{
    const double vt = thermalVoltage (design.temperature);
    driver = OtaStageShape (controlCurrent, design.emitterResistance, kLadderBeta, inputOffset, vt);
    // The ripple's phases 1.7 k + driftTime, from one sine and cosine of driftTime.
    const auto drift = tolerance > 1e-6 ? memo.drift (driftTime) : SlowSinCos::Value { 0.0, 0.0 };
    const double inverseLoadDivisor = 1.0 / design.loadDivisor;
    double stageCurrent = controlCurrent;
    for (int k = 0; k < 4; ++k)
    {
        double g = prewarp * design.capacitors[k];
        if (tolerance > 1e-6)
            g = prewarp * design.capacitors[k]
                * (1.0 + (k - 1.5) * 0.025 * tolerance
                   + 0.12 * 0.025 * tolerance * (kRippleSin[k] * drift.cos + kRippleCos[k] * drift.sin));
        conductance[k] = g;
        history[k] = g * capacitorVoltages[k] + capacitorCurrents[k];
        stageCurrent *= kLadderAlpha;
        damping[k] = g + stageCurrent * inverseLoadDivisor;
        stage[k] = OtaStageShape (stageCurrent, design.emitterResistance, kLadderBeta,
                                  k % 2 == 0 ? inputOffset : -inputOffset, vt);
    }
}

OtaLadderSolution OtaLadderStages::solve (const OtaLadderDrive& drive, const OtaLadderOutput& output,
                                          const OtaLadderOutputLimit& limit, bool resonant, double loopStart,
                                          OtaLadderStart& start, double (&stageVoltages)[4]) const noexcept
{
    constexpr int maxIterations = 12; // a hard drive from rest takes nine
    constexpr double settledStep = 1e-5; // in u; what is left after such a step is of its square
    // Unknowns: 0 the loop value, 1 the input stage, 2 the driver, 3..6 the
    // stages, 7 the output stage.
    double x[8];
    x[0] = loopStart;
    for (int i = 1; i < 8; ++i)
        x[i] = start.u[i - 1];
    const int lastTanh = output.saturates ? 7 : 6; // the unknowns 1..lastTanh go through a tanh
    double dx[8];
    double slope[7]; // d input / d u of each stage
    double v[4];
    double t[8], s[8]; // tanh and sech^2 of the unknowns 1..lastTanh
    t[7] = 0.0;
    s[7] = 1.0;
    double taken = 1.0; // the part of the last step taken
    double previousX[8];
    for (int iteration = 0;; ++iteration)
    {
        // After the first evaluation each tanh follows from the last one's by
        // the addition theorem, but at least every 32nd is worked out in full,
        // so that their rounding cannot pile up from sample to sample.
        const bool fresh = iteration > 0 && start.derivedTanh >= 32;
        if (iteration > 0)
            start.derivedTanh = fresh ? 0 : start.derivedTanh + 1;
        for (int i = 1; i <= lastTanh; ++i)
        {
            t[i] = iteration == 0 ? start.tanhU[i - 1]
                   : fresh        ? fastTanh (x[i])
                                  : fastTanhNear (x[i], previousX[i], t[i]);
            s[i] = 1.0 - t[i] * t[i];
        }
        LoopChain<8> chain;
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
        // The output stage's argument, and the loop closed through the output.
        chain.residual[7] = x[7] - output.perVolt * v[3];
        chain.diagonal[7] = 1.0;
        chain.lower[7] = -output.perVolt * slope[6];
        const double w = output.atZero + output.perOutput * (output.saturates ? t[7] : x[7]);
        const auto clipped = limit (w);
        chain.residual[0] = resonant ? x[0] - clipped.value : 0.0;
        chain.diagonal[0] = 1.0;
        chain.lower[0] = resonant ? -clipped.slope * output.perOutput * s[7] : 0.0;
        chain.step (dx);

        double largest = 0.0;
        for (int i = 1; i <= lastTanh; ++i)
            largest = std::max (largest, std::abs (dx[i]));
        if (! std::isfinite (largest + dx[0] + dx[7]))
            return { NAN, NAN, NAN, NAN };
        const bool settled = largest < settledStep;
        if (! settled && iteration == maxIterations - 1)
        {
            taken = 0.0; // out of iterations: the last evaluation stands
            break;
        }
        // Far from the solution, steps of at most 1 in u and 3 V in h.
        taken = largest > 1.0 || std::abs (dx[0]) > 3.0 ? std::min (1.0 / largest, 3.0 / std::abs (dx[0])) : 1.0;
        for (int i = 0; i < 8; ++i)
        {
            previousX[i] = x[i];
            x[i] += taken * dx[i];
        }
        x[0] = clamp (x[0], -14.0, 14.0);
        if (settled)
            break;
    }

    // The settled point's values, along the slopes of the last evaluation,
    // and its tanh from the Taylor series to the step's cube (what is left
    // is of its fourth power, below 1e-20).
    for (int i = 1; i < 8; ++i)
        start.u[i - 1] = x[i];
    for (int i = 1; i <= lastTanh; ++i)
    {
        const double d = taken * dx[i];
        start.tanhU[i - 1] = t[i] + s[i] * d * (1.0 - d * (t[i] + d * (1.0 - 3.0 * t[i] * t[i]) * (1.0 / 3.0)));
    }
    for (int k = 0; k < 4; ++k)
        stageVoltages[k] = v[k] + taken * slope[k + 3] * dx[k + 3];
    const double w = output.atZero + output.perOutput * (output.saturates ? start.tanhU[6] : x[7]);
    return { limit (w).value, w, x[0], stageVoltages[3] };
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

} // namespace qel
