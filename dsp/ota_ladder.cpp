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

OtaLadderStages::OtaLadderStages (const OtaLadderDesign& design, double controlCurrent, double samplePeriod,
                                  const double (&capacitorVoltages)[4], const double (&capacitorCurrents)[4],
                                  double tolerance, double driftTime, double inputOffset) noexcept
{
    const double vt = thermalVoltage (design.temperature);
    driver = OtaStageShape (controlCurrent, design.emitterResistance, kLadderBeta, inputOffset, vt);
    const double prewarp =
        otaLadderPrewarp (controlCurrent, design.emitterResistance, design.capacitors[0], vt, samplePeriod);
    // The ripple's phases 1.7 k + driftTime, from one sine and cosine of driftTime.
    const double driftSin = tolerance > 1e-6 ? std::sin (driftTime) : 0.0;
    const double driftCos = tolerance > 1e-6 ? std::cos (driftTime) : 0.0;
    const double inverseLoadDivisor = 1.0 / design.loadDivisor;
    double stageCurrent = controlCurrent;
    for (int k = 0; k < 4; ++k)
    {
        double g = prewarp * design.capacitors[k];
        if (tolerance > 1e-6)
            g = prewarp * design.capacitors[k]
                * (1.0 + (k - 1.5) * 0.025 * tolerance
                   + 0.12 * 0.025 * tolerance * (kRippleSin[k] * driftCos + kRippleCos[k] * driftSin));
        conductance[k] = g;
        history[k] = g * capacitorVoltages[k] + capacitorCurrents[k];
        stageCurrent *= kLadderAlpha;
        damping[k] = g + stageCurrent * inverseLoadDivisor;
        stage[k] = OtaStageShape (stageCurrent, design.emitterResistance, kLadderBeta,
                                  k % 2 == 0 ? inputOffset : -inputOffset, vt);
    }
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
