/*
 * Builds the 4012-L's derived part values once and runs its per-sample solve. derive() finds DC
 * operating points with a small two-node Newton solver and calibrates the exponential converter
 * from the ladder's 200 Hz and 1600 Hz currents. It then calibrates a trim voltage against a unity
 * input-to-output slope from feedbackPathGain, and resonanceAtCriticalGain from resonanceGain.
 * process() rebuilds its rate constants when the rate changes and hands the ladder, drive and
 * output stages to solveAndCommitLadder. From that solution it advances the trapezoidal feedback
 * capacitor and the output one-pole.
 */
#include "needham4012l_ee.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"
#include "ota_ladder.h"
#include "root_finding.h"

#include <algorithm>
#include <cmath>

namespace qel
{
// The check fails to compile when a field is added, removed or made other than double, so the
// header's field list and the 53 here must change together.
static_assert (sizeof (Needham4012LParts) == 53 * sizeof (double), "the set is a plain record of 53 doubles");

namespace
{
constexpr double kLadderEmitterResistance = 1.0222222222222221;
constexpr double kOutputAlpha = 0.9917355371900827; // 120/121
constexpr double kConverterResistance = 0.8;

struct NodePair
{
    double first, second;
};

// Which unknown a residual evaluation is nudged in (for the difference Jacobian).
enum class Probe
{
    none,
    first,
    second
};

// Newton on two node voltages with a forward-difference Jacobian (1e-6 V),
// up to 20 iterations, each step component limited to maxStep.
template <typename Residual>
NodePair solveTwoNodes (Residual&& residual, NodePair x, double tolerance, double maxStep)
{
    // The same 1e-6 V nudge divides each difference, so each Jacobian entry is a one-sided slope,
    // and each iteration costs three residual calls.
    constexpr double dx = 1e-6;
    // The result is whatever the last iteration left: a Jacobian with a determinant below 1e-18,
    // or 20 spent iterations, ends the loop and returns x without telling the caller whether the
    // tolerance was met.
    for (int iteration = 0; iteration < 20; ++iteration)
    {
        const NodePair r = residual (x.first, x.second, Probe::none);
        if (std::abs (r.first) < tolerance && std::abs (r.second) < tolerance)
            break;
        const NodePair r1 = residual (x.first + dx, x.second, Probe::first);
        const NodePair r2 = residual (x.first, x.second + dx, Probe::second);
        const double j11 = (r1.first - r.first) / dx, j21 = (r1.second - r.second) / dx;
        const double j12 = (r2.first - r.first) / dx, j22 = (r2.second - r.second) / dx;
        const double det = j11 * j22 - j12 * j21;
        if (std::abs (det) < 1e-18)
            break;
        // Cramer's rule for J delta = r: delta1 = (j22 r1 - j12 r2) / det and delta2 = (j11 r2 -
        // j21 r1) / det. Each component is clipped on its own, so with maxStep 0.4 a step of (1.2,
        // 0.1) becomes (0.4, 0.1) and its direction changes.
        x.first -= clamp ((j22 * r.first - j12 * r.second) / det, -maxStep, maxStep);
        x.second -= clamp ((j11 * r.second - j21 * r.first) / det, -maxStep, maxStep);
    }
    return x;
}
} // namespace

double Needham4012LParts::controlCurrentForCutoff (double cutoffHz) const noexcept
{
    // Reads referenceCurrent, converterOffsetVoltage and voltsPerOctave, which derive() sets.
    // Until then they hold their zero defaults, so derive() computes them ahead of the trim search
    // that reaches this through feedbackPathGain.
    return ExponentialConverter { referenceCurrent, converterOffsetVoltage, voltsPerOctave, kConverterResistance,
                                  thermalVoltage (temperature) }
        .currentForCutoff (cutoffHz);
}

double Needham4012LParts::resonanceGain (double resonance) const noexcept
{
    // The pot's wiper term (1 - rho) rho resonancePot is zero at both ends and 25 kohm at rho 0.5.
    // The gain rises monotonically with rho, because its derivative's numerator, rho^2 pot +
    // series + shunt, is positive. With the default parts it is about 2.83 at rho 0.5 and 6.58 at
    // rho 1 (2200 / 152200 / 0.002195).
    const double rho = clamp (resonance, 0.0, 1.0);
    if (rho <= 1e-9)
        return 0.0;
    return feedbackShunt / ((1.0 - rho) * rho * resonancePot + feedbackSeriesResistor + feedbackShunt) * rho
           / inputAttenuation;
}

double Needham4012LParts::solveBiasPoint (double trim) const noexcept
{
    // Voltage across the diode in series with trimDiodeResistor from V+ to the base node.
    const auto diodeCurrent = [&] (double base, int steps) {
        // Newton on the diode voltage d for R I(d) + d = V+ - base, starting from 0.65 V. It runs
        // a fixed number of steps with no convergence test: 6 while the first node is nudged and 8
        // otherwise.
        double d = 0.65;
        for (int n = 0; n < steps; ++n)
        {
            const auto diode = solveDiode (d, signalDiode, temperature);
            d -= (trimDiodeResistor * diode.current + d - (supplyPositive - base))
                 / (trimDiodeResistor * diode.conductance + 1.0);
        }
        return solveDiode (d, signalDiode, temperature).current;
    };
    // Each node equation is a sum of currents. The base node takes the transistor's base current,
    // the diode branch and the trim resistor from the trim voltage. The emitter node takes its
    // resistor from V+ and the emitter current.
    const auto residual = [&] (double b, double e, Probe probe) {
        const double diode = diodeCurrent (b, probe == Probe::first ? 6 : 8);
        const auto bjt = solveBjt (b, 0.0, e, ladderBiasPnp, temperature);
        return NodePair { bjt.base - diode + (b - trim) / trimBaseResistor,
                          (e - supplyPositive) / trimEmitterResistor + bjt.emitter };
    };
    const NodePair x = solveTwoNodes (residual, { 13.9, 14.55 }, 1e-11, 0.4);
    // The negated collector current at the solved nodes is the bias that the trim search and
    // outputBiasCurrent use.
    return -solveBjt (x.first, 0.0, x.second, ladderBiasPnp, temperature).collector;
}

double Needham4012LParts::feedbackPathGain (double inputVoltage, double biasCurrent) const noexcept
{
    const double vt = thermalVoltage (temperature);
    double current = controlCurrentForCutoff (2000.0);
    const double iIn = otaTanhStage (inputVoltage * inputAttenuation, inputTailCurrent, inputDegeneration, kLadderBeta,
                                     0.0, temperature)
                           .current;
    // stageInput is 2 beta vt over half the control current, a resistance put in parallel with
    // driverLoad to turn the input stage's current into the first stage's voltage. The 1e-12 A
    // floor keeps the division finite at zero current.
    const double stageInput = 2.0 * kLadderBeta * vt / std::max (current / 2.0, 1e-12);
    double v = -(driverLoad * stageInput / (driverLoad + stageInput)) * iIn;
    // Each stage solves for the v at which half the stage current's change from its value at the
    // stage input, plus v current / 140, is zero. The current is scaled by ladderAlpha before each
    // solve, so the last stage runs at ladderAlpha^4 of the start. Each stage takes five Newton
    // steps with no convergence test.
    for (int stage = 0; stage < 4; ++stage)
    {
        const double previous =
            otaTanhStage (v, current, ladderEmitterResistance, kLadderBeta, 0.0, temperature).current;
        current *= ladderAlpha;
        for (int n = 0; n < 5; ++n)
        {
            const auto s = otaTanhStage (v, current, ladderEmitterResistance, kLadderBeta, 0.0, temperature);
            v -= (0.5 * (s.current - previous) + v * current / 140.0)
                 / std::max (0.5 * s.slope + current / 140.0, 1e-12);
        }
    }
    // The tanh argument is clipped at +-20, where tanh already rounds to 1 in double precision.
    // The result is soft-clipped 1.45 V inside each rail, which is -13.55 V to 13.55 V on +-15 V
    // supplies.
    const double t = std::tanh (clamp (followerGain * v / (2.0 * vt), -20.0, 20.0));
    return softClamp (-outputAlpha * outputLoad * biasCurrent * t, supplyNegative + 1.45, supplyPositive - 1.45, 0.2);
}

void Needham4012LParts::derive() noexcept
{
    const double vt = thermalVoltage (temperature);

    // Input bias: NPN with its base on a divider and its emitter on the chain.
    const double chain = emitterChain1 + emitterChain2 + emitterChain3 + emitterChain4 + emitterChainTap;
    // The open-circuit divider puts the base at 15 x 15000 / 25000 = 9 V and the emitter a diode
    // drop lower, at 8.35 V; the solve starts from these two values.
    const auto inputBias = [&] (double vB, double vE, Probe) {
        const auto bjt = solveBjt (vB, supplyPositive, vE, ladderBiasNpn, temperature);
        return NodePair { (vB - supplyPositive) / inputBiasUpper + bjt.base + vB / inputBiasLower,
                          vE / chain + bjt.emitter };
    };
    const NodePair bias = solveTwoNodes (inputBias, { 9.0, 8.35 }, 1e-12, 0.4);
    biasBaseVoltage = bias.first;
    biasEmitterVoltage = bias.second;
    // With the 4030 ohm chain (3 x 470 + 1800 + 820), an emitter at 8.35 V carries about 2.07 mA,
    // and the tap sits at 820/4030 of the emitter voltage.
    biasEmitterCurrentMilliamps = bias.second / chain * 1000.0;
    biasTapVoltage = emitterChainTap / chain * bias.second;

    // Reference current source: PNP whose base sits three diodes below V+.
    const auto source = [&] (double vE, double vB, Probe) {
        const auto bjt = solveBjt (vB, 0.0, vE, ladderBiasPnp, temperature);
        const double diode = solveDiode ((supplyPositive - vB) / 3.0, signalDiode, temperature).current;
        return NodePair { bjt.base - diode + vB / sourceBaseResistor,
                          (vE - supplyPositive) / sourceEmitterResistor + bjt.emitter };
    };
    const NodePair sourcePoint = solveTwoNodes (source, { 13.95, 13.3 }, 1e-12, 0.3);
    referenceCurrent = -solveBjt (sourcePoint.second, 0.0, sourcePoint.first, ladderBiasPnp, temperature).collector;

    inputDegeneration = inputDegenerationBase + kLadderEmitterResistance;
    ladderAlpha = kLadderAlpha;
    outputAlpha = kOutputAlpha;
    ladderEmitterResistance = kLadderEmitterResistance;
    // The fixed -0.65 V leaves 14.35 V across 56 kohm, about 256 uA.
    inputTailCurrent = (-0.65 - supplyNegative) / inputTailResistor;
    // 220 / 100220, about 0.0022.
    inputAttenuation = inputAttenuatorLower / (inputAttenuatorLower + inputAttenuatorUpper);
    followerGain = otaLadderFollowerGain (followerSourceResistor, 0.0012,
                                          biasEmitterVoltage - 0.65 + 2.0 - supplyNegative);

    const auto calibration = calibrateOtaLadder (kLadderEmitterResistance, ladderCapacitor1, vt);
    // -vt ln(I200 / Iref) is the voltage that scales referenceCurrent to the 200 Hz current. 200
    // Hz to 1600 Hz spans three octaves, hence the division by 3.
    converterOffsetVoltage = -vt * std::log (calibration.current200Hz / referenceCurrent);
    voltsPerOctave = vt * std::log (calibration.current1600Hz / calibration.current200Hz) / 3.0;

    // Trim the output bias so the path from input to output has unity gain.
    const auto gainError = [&] (double trim) {
        const double bias = solveBiasPoint (trim);
        // The slope is a central difference over +-0.2 V, so the search asks for a trim at which a
        // 0.4 V input swing moves the output by 0.4 V.
        return (feedbackPathGain (0.2, bias) - feedbackPathGain (-0.2, bias)) / 0.4 - 1.0;
    };
    // Everything feedbackPathGain reads (tail current, degeneration, alphas, follower gain,
    // attenuation and converter calibration) is set above, so this search must stay after those
    // lines. The trim is sought between -8 V and 5 V.
    trimVoltage = calibrationBisection (gainError, -8.0, 5.0, 0.0);
    outputBiasCurrent = solveBiasPoint (trimVoltage);
    // outputScale feeds process()'s output one-pole as the volts per unit of the follower's tanh.
    outputScale = outputLoad * outputAlpha * outputBiasCurrent;

    resonanceAtCriticalGain = calibrationBisection ([&] (double r) { return resonanceGain (r); }, 0.0, 1.0, 3.92);
}

const Needham4012LParts& getNeedham4012LParts()
{
    return componentSetBuiltOnce<Needham4012LParts>();
}

Needham4012LEe::Needham4012LEe() noexcept : parts (&getNeedham4012LParts())
{
    reset();
}

void Needham4012LEe::reset() noexcept
{
    resetLadderStates (*this);
    feedbackCapacitorVoltage = 0.0;
    feedbackCapacitorCurrent = 0.0;
}

double Needham4012LEe::process (double input, double cutoffHz, double resonance, double sampleRate,
                                double driftTime) noexcept
{
    const auto& p = *parts;
    // Rates below 1 kHz are raised to 1 kHz. The constants are rebuilt, with a reset, only when
    // the rate moves by more than 1 Hz, so small rate jitter keeps the state.
    const double fs = std::max (1000.0, sampleRate);
    if (! prepared || std::abs (fs - preparedRate) > 1.0)
    {
        reset();
        samplePeriod = 1.0 / fs;
        // 2 C fs is the trapezoidal companion conductance. The capacitor's history current, g v +
        // i, is carried by feedbackCapacitorVoltage and feedbackCapacitorCurrent and updated at
        // the end of each sample.
        feedbackCapacitorConductance = 2.0 * p.feedbackCapacitor * fs;
        feedbackNodeConductance = 1.0 / p.feedbackSeriesResistor + feedbackCapacitorConductance;
        // Prewarped output one-pole: 0.5 / (30100 x 5e-11) is about 332000. The argument is
        // therefore capped at 1.3 (tan about 3.6, coefficient about 0.78) at every rate below
        // about 255.6 kHz.
        const double t = std::tan (std::min (0.5 / (p.outputLoad * p.outputFilterCapacitor) / fs, 1.3));
        outputFilterCoefficient = t / (t + 1.0);
        // A slew of 1.5e6 V/s, which is 31.25 V per sample at 48 kHz.
        maxStepPerSample = 1500000.0 / fs;
        preparedRate = fs;
        prepared = true;
    }

    const double vt = thermalVoltage (p.temperature);
    const auto& control = otaLadderControl (p, clamp (cutoffHz, 5.0, 35000.0), samplePeriod, setupMemo);
    const double current = control.controlCurrent;
    const OtaLadderStages stages ({ { p.ladderCapacitor1, p.ladderCapacitor2, p.ladderCapacitor3, p.ladderCapacitor4 },
                                    p.ladderEmitterResistance, 140.0, p.temperature },
                                  current, control.prewarp, capacitorVoltages, capacitorCurrents, tolerance, driftTime,
                                  tolerance * 0.0012, setupMemo);

    // The feedback network: the injection voltage is feedbackPerLoop h + feedbackAtZero.
    const double rho = clamp (resonance, 0.0, 1.0);
    // The pot's wiper term is zero at rho 0 and 1 and 25 kohm at 0.5. feedbackNodeConductance
    // joins the series resistor and the capacitor's companion conductance.
    const double potResistance = (1.0 - rho) * rho * p.resonancePot;
    const double potDivider = 1.0 / (potResistance * feedbackNodeConductance + 1.0);
    // injection is the shunt in parallel with the node conductance seen through potDivider.
    // Through it, the capacitor's history current and rho h become the constant part and the h
    // part of the injection voltage.
    const double injection = 1.0 / (1.0 / p.feedbackShunt + feedbackNodeConductance * potDivider);
    const double feedbackHistory = feedbackCapacitorConductance * feedbackCapacitorVoltage + feedbackCapacitorCurrent;
    // At rho 0 this is zero, so the ladder output drops out of the drive.
    const double feedbackPerLoop = injection * potDivider * feedbackNodeConductance * rho;
    const double feedbackAtZero = -injection * potDivider * feedbackHistory;
    // A non-finite input is treated as silence, and any other input is held to +-60 V.
    const double x = std::isfinite (input) ? clamp (input, -60.0, 60.0) : 0.0;

    // The input stage sees the attenuated input less the injection; the
    // driver inverts its current into the driver load.
    const OtaLadderDrive drive { OtaStageShape (p.inputTailCurrent, p.inputDegeneration, kLadderBeta, 0.0, vt),
                                 x * p.inputAttenuation - feedbackAtZero, -feedbackPerLoop,
                                 -otaLadderDriverLoad (current, p.driverLoad, vt) };
    // The follower's tanh into the output load, then the output one-pole.
    const OtaLadderOutput output { p.followerGain / (2.0 * vt), true,
                                   (1.0 - outputFilterCoefficient) * outputFilterState,
                                   -outputFilterCoefficient * p.outputScale };
    const auto solution = solveAndCommitLadder (*this, stages, drive, output, maxStepPerSample, p.supplyNegative,
                                                p.supplyPositive, rho);
    // On a failed solve the output is 0, and neither the output filter nor the feedback capacitor
    // advances.
    if (! solution)
        return 0.0;
    // 2 w - s is the trapezoidal one-pole's state update from its output w, bounded to +-28 V.
    outputFilterState = clamp (2.0 * solution->w - outputFilterState, -28.0, 28.0);
    const double h = solution->h;
    // Rebuilds the injection voltage from the solved h, then the voltage across the feedback
    // capacitor. The capacitor's companion then advances, with its current held to +-20 mA.
    const double vFb = feedbackPerLoop * h + feedbackAtZero;
    const double vFe = potResistance > 0.0
                           ? potDivider * (potResistance * (feedbackNodeConductance * vFb + feedbackHistory) + rho * h)
                                 - vFb
                           : rho * h - vFb;
    feedbackCapacitorCurrent =
        clamp ((vFe - feedbackCapacitorVoltage) * feedbackCapacitorConductance - feedbackCapacitorCurrent, -0.02, 0.02);
    feedbackCapacitorVoltage = vFe;
    return solution->y;
}
} // namespace qel
