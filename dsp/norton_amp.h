#pragma once

// What the Hartwell Norton-amplifier cascades share: the amplifier's
// macro-model, its input current mirror, the damped Newton solver of their DC
// networks with its small dense linear solves, and the per-sample solve of
// the four integrator stages that both component-level engines run.

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"
#include "lane_pair.h"
#include "norton_pair_curves.h"
#include "slow_trig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace qel
{
struct NortonAmpModel
{
    double openLoopGain;
    double gainBandwidthHz;    // carried only
    double inputResistance;    // ohm
    double outputResistance;   // ohm, carried only
    double inputBiasCurrent;   // A
    double mirrorRatio;
    double outputCurrentLimit; // A, scale of the mirror's tanh limit
    double slewRateRising;     // V/s
    double slewRateFalling;    // V/s
    double outputHeadroomHigh; // V below the 0 V rail
    double outputHeadroomLow;  // V above the amplifier rail
};

void initNortonAmpModel (NortonAmpModel& amp) noexcept;

// Current leaving the inverting input through the mirror that subtracts the
// non-inverting input current, rolled off at high current and tanh-limited.
double nortonMirror (double current, double ratio, const NortonAmpModel& amp) noexcept;

// The mirror current as numerator / denominator, so a Newton step that
// divides by its slope anyway can fold the roll-off into that one division.
struct NortonMirrorFraction
{
    double numerator, denominator;
};

inline NortonMirrorFraction nortonMirrorFraction (double current, double ratio, const NortonAmpModel& amp) noexcept
{
    if (! (current > 0.0))
        return { 0.0, 1.0 };
    const double limit = amp.outputCurrentLimit;
    const double limited = current > 0.2 * limit ? limit * fastTanh (current / limit) : current;
    // Roll-off knee / (knee + 0.012 (I / 0.5 mA)^2), knee = 1 + I / 2 mA.
    const double knee = 1.0 + current * 500.0;
    return { ratio * limited * knee, knee + current * (current * 48000.0) };
}

// Dense solves with partial pivoting. A is row-major; A and b stay unchanged
// and x is written only when every pivot is finite and at least 1e-18.
bool solveLinear5x5 (const double* a, const double* b, double* x) noexcept;
bool solveLinear4x4 (const double* a, const double* b, double* x) noexcept;

// Largest absolute component; NaN as soon as one component is NaN, so a
// poisoned residual can never pass a convergence test.
double largestMagnitude (const double* f, int n) noexcept;

// Damped Newton on n = 4 or 5 variables with a forward-difference Jacobian:
// each step is scaled so no variable moves by more than maxStep, then halved
// up to seven times until the residual norm falls (the eighth trial is taken
// regardless). residuals (const double* v, double* f) fills f. Returns true
// only when the norm at the start of a pass is below tolerance; v holds the
// last accepted point either way.
template <int N, typename Residuals>
bool solveDampedNewton (Residuals&& residuals, double* v, double tolerance, double maxStep, int maxPasses) noexcept
{
    static_assert (N == 4 || N == 5);
    double f[N], trialF[N], jacobian[N * N], dx[N], trial[N];
    for (int pass = 0; pass < maxPasses; ++pass)
    {
        residuals (static_cast<const double*> (v), f);
        const double norm = largestMagnitude (f, N);
        if (norm < tolerance)
            return true;

        for (int k = 0; k < N; ++k)
        {
            const double saved = v[k];
            const double h = 1e-7 * std::max (std::abs (saved), 1.0);
            v[k] = saved + h;
            residuals (static_cast<const double*> (v), trialF);
            v[k] = saved;
            for (int i = 0; i < N; ++i)
                jacobian[i * N + k] = (trialF[i] - f[i]) / h;
        }

        double minusF[N];
        for (int i = 0; i < N; ++i)
            minusF[i] = -f[i];
        const bool solved = N == 5 ? solveLinear5x5 (jacobian, minusF, dx) : solveLinear4x4 (jacobian, minusF, dx);
        if (! solved)
            return false;

        double lambda = 1.0;
        for (int k = 0; k < N; ++k)
            if (std::abs (dx[k]) > maxStep)
                lambda = std::min (lambda, maxStep / std::abs (dx[k]));

        for (int attempt = 1; attempt <= 8; ++attempt)
        {
            for (int k = 0; k < N; ++k)
                trial[k] = v[k] + lambda * dx[k];
            residuals (static_cast<const double*> (trial), trialF);
            if (largestMagnitude (trialF, N) < norm || attempt == 8)
                break;
            lambda *= 0.5;
        }
        for (int k = 0; k < N; ++k)
            v[k] = trial[k];
    }
    return false;
}

// The per-sample solve of the four integrator stages, shared by the 4072 and
// 4075-N engines. The engine fills the inputs once per sample; each cascade
// solve then calls solveNortonStageChain with its own stage-0 drive.
struct NortonStageChainInputs
{
    // Set up once per network and stage tolerance.
    const double* nodeResistanceA; // network constants, four entries each (interstageConductance[0] unused)
    const double* nodeResistanceB;
    const double* feedbackCoefficient;
    const double* stageBiasCurrent;
    const double* interstageConductance;
    const double* nodeOffsetA;
    const double* stageTailResistance;
    double stageReference;         // V_ref: B-node drive of stages 1..3
    double integratorInputVoltage;
    double openLoopConductance;
    double openLoopOffset;         // the open-loop current is (v - offset) x conductance
    double mirrorRatio[4];         // the amplifier's ratio moved by the stage tolerance
    SoftClampShape output;         // soft clamp of a stage output
    OtaPairConstants stagePairs[4]; // reference, mismatch and temperature here; tail and current per sample

    const NortonPairCurves* curves;

    // Per sample.
    const NortonAmpModel* amp;
    double capConductance[4];
    double capHistory[4];
    double slewUp, slewDown;       // limits against previousVoltages
    const double* previousVoltages;
};

// Per-sample trigonometry of the chain from values that move little between
// samples: the prewarp's tangent from the last one, and the drift's sine and
// cosine from the last exact pair, each by a short series (exact calls when
// the angle jumps). Cleared wherever the record starts afresh, so a reset
// record and a new one give the same samples.
struct NortonSampleTrig
{
    SlowTan prewarpTan;
    SlowSinCos driftSinCos;
    // The last prewarp and its arguments: a settled cutoff asks for the same
    // one every sample, and asking prewarpTan again would give it unchanged.
    double prewarpCutoffHz = std::numeric_limits<double>::quiet_NaN();
    double prewarpPeriod = 0.0;
    double lastPrewarp = 0.0;

    // Prewarped integrator gain K = w / tan(min(w T / 2, 1.42)), w = 2 pi max(f, 5).
    double prewarp (double cutoffEstimateHz, double samplePeriod) noexcept;
    // sin and cos of driftTime.
    void drift (double driftTime, double& sine, double& cosine) noexcept;
};

struct NortonStageChainState
{
    double* voltages;     // [4], the working stage outputs, updated in place
    double* baseCurrentsA; // [4], carried to the next pass and sample
    double* baseCurrentsB; // [4]
};

// What a record keeps between samples so that the chain's network and
// tolerance part is not worked out again: the inputs, and the network and
// tolerance they were set up for.
struct NortonChainWorkspace
{
    NortonStageChainInputs inputs {};
    NortonSampleTrig trig {};
    const NortonPairCurves* curves = &getNortonPairCurves();
    const void* network = nullptr;
    double tolerance = 0.0;
    // The control voltage the stage pairs are tuned to and its cutoff
    // estimate: a settled control voltage reads the tables once.
    double tunedControlVoltage = std::numeric_limits<double>::quiet_NaN();
    double cutoffEstimateHz = 0.0;

    bool isSetUpFor (const void* n, double stageTolerance) const noexcept
    {
        return network == n && tolerance == stageTolerance;
    }
};

// Sets up the stage pairs' mismatch and common mode and the mirror ratios:
// stage 0's pair sits at firstStageReference, the others at stageReference;
// the tolerance spreads mismatch and mirror ratio by stage.
void setUpNortonStagePairs (NortonStageChainInputs& in, const NortonAmpModel& amp, double firstStageReference,
                            double tolerance, double temperature) noexcept;

// This sample's tail voltage and nominal currents: stage 0's pair carries
// nominalCurrentA, the others nominalCurrentB.
void tuneNortonStagePairs (NortonStageChainInputs& in, double tailVoltage, double nominalCurrentA,
                           double nominalCurrentB) noexcept;

// Solves the stages in order with passes Newton steps each; stage 0 is driven
// by its A and B node voltages driveA and driveB. slope is d(input pair
// current)/dy on entry; the returned value is d(stage 3 output)/dy.
double solveNortonStageChain (const NortonStageChainInputs& in, const NortonStageChainState& state,
                              double driveA, double driveB, double slope, int passes) noexcept;

// Control voltage of a cutoff: the 200 Hz voltage less voltsPerOctave per
// octave above 200 Hz. While the cutoff glides it moves every sample, hence
// log2 through the fast log.
inline double nortonControlVoltage (double controlVoltageAt200Hz, double voltsPerOctave, double cutoffHz) noexcept
{
    return controlVoltageAt200Hz - fastLog (std::max (cutoffHz, 0.5) / 200.0) * 1.4426950408889634 * voltsPerOctave;
}

// Trapezoidal companions (conductance, history current) of the four
// integrator capacitors, spread by the stage tolerance and a slow drift.
void nortonIntegratorCompanions (const double* capacitance, double prewarp, double tolerance, double driftTime,
                                 const double* capVoltages, const double* capCurrents, double* conductance,
                                 double* history) noexcept;
// The same with the drift's sine and cosine at hand.
void nortonIntegratorCompanions (const double* capacitance, double prewarp, double tolerance, double sinDrift,
                                 double cosDrift, const double* capVoltages, const double* capCurrents,
                                 double* conductance, double* history) noexcept;

// Takes the solved stage outputs as the new state of the four integrators.
void nortonIntegratorUpdate (const double* solvedVoltages, double integratorInputVoltage, const double* conductance,
                             double* capVoltages, double* capCurrents, double* stageVoltages) noexcept;

// A cutoff that is not a number would poison the smoothed control voltage for
// good (the output stays finite, so nothing would ever reset it).
inline double sanitisedCutoffHz (double cutoffHz) noexcept { return std::isfinite (cutoffHz) ? cutoffHz : 1000.0; }

// The damped secant iteration that closes the resonance loop on y, the
// solved feedback voltage. cascade (y, passes) returns a record with
// .feedback (y') and .slope (dy'/dy). Up to five passes while the loop is
// closed, each step limited to stepLimit and y to +-range, then a final solve
// unless a pass after the first already met the tolerance.
//
// The first pass always corrects y, even when y' is already close to it: for
// quiet signals a first-pass acceptance runs the feedback through a sample of
// delay, which keeps a faint cycle alive just below the oscillation threshold.
//
// continueNortonFeedbackLoop goes on from pass number pass, whose cascade at
// y gave result.
template <typename Cascade, typename Result>
Result continueNortonFeedbackLoop (Cascade&& cascade, double y, Result result, int pass, double stepLimit,
                                   double range) noexcept
{
    for (;;)
    {
        const double d = y - result.feedback;
        if (pass > 0 && std::abs (d) < 5e-5)
            return result;
        const double q = 1.0 - result.slope;
        const double step = std::isfinite (q) && std::abs (q) > 0.05 ? clamp (d / q, -stepLimit, stepLimit)
                                                                      : clamp (0.25 * d, -1.0, 1.0);
        y = clamp (y - step, -range, range);
        if (std::abs (step) < 5e-6 || ++pass == 5)
            break;
        result = cascade (y, 1);
    }
    return cascade (y, 1);
}

template <typename Cascade>
auto solveNortonFeedbackLoop (Cascade&& cascade, double y, bool closed, double stepLimit, double range) noexcept
{
    if (! closed)
        return cascade (y, 2);
    return continueNortonFeedbackLoop (cascade, y, cascade (y, 2), 0, stepLimit, range);
}

// The first two passes of that iteration on both records at once: the
// cascade at the last output with two Newton passes a stage, then one with
// one pass at the corrected y, which almost always ends it. Where a lane
// needs more, unfinished is set and the caller goes on with that lane alone
// (continueNortonFeedbackLoop from pass 1 at y with the lane of result).
template <typename Result>
struct NortonFeedbackLanes
{
    Result result;
    LanePair y;
    LaneMask unfinished;
};

template <typename Cascade>
auto solveNortonFeedbackLoopLanes (Cascade&& cascade, LanePair y, bool closed, double stepLimit, double range) noexcept
{
    using Result = decltype (cascade (y, 2));
    if (! closed)
        return NortonFeedbackLanes<Result> { cascade (y, 2), y, LaneMask {} };
    const auto first = cascade (y, 2);
    const LanePair d = y - first.feedback;
    const LanePair q = 1.0 - first.slope;
    const LanePair step = select (laneIsFinite (q) & (laneAbs (q) > 0.05), laneClamp (d / q, -stepLimit, stepLimit),
                                  laneClamp (0.25 * d, -1.0, 1.0));
    y = laneClamp (y - step, -range, range);
    const LaneMask stopped = laneAbs (step) < 5e-6;
    const auto second = cascade (y, 1);
    const LaneMask accepted = laneAbs (y - second.feedback) < 5e-5;
    return NortonFeedbackLanes<Result> { second, y, ! (stopped | accepted) };
}

// What both Hartwell engine records do alike with their integrator stages
// and control voltage (the records share these field names).
template <typename Engine>
void resetNortonStages (Engine& e) noexcept
{
    const auto& n = *e.network;
    std::copy (n.restStageVoltages, n.restStageVoltages + 4, e.stageVoltages);
    std::fill (e.capVoltages, e.capVoltages + 4, 0.0);
    std::fill (e.capCurrents, e.capCurrents + 4, 0.0);
    std::fill (e.stageBaseCurrentsA, e.stageBaseCurrentsA + 4, 0.0);
    std::fill (e.stageBaseCurrentsB, e.stageBaseCurrentsB + 4, 0.0);
    e.inputBaseCurrentA = e.inputBaseCurrentB = 0.0;
    e.chain.trig = NortonSampleTrig {};
    e.lastFeedback = 0.0;
    e.cachedSampleRate = 0.0;
    e.prepared = false;
    e.cachedCutoffHz = -1.0;
    e.targetControlVoltage = e.smoothedControlVoltage = n.controlVoltageFor (1000.0);
}

// The rate-dependent part both records share; the caller adds its own.
template <typename Engine>
void prepareNortonStages (Engine& e, double fs, double cutoffHz, double cvFilterTimeConstant) noexcept
{
    const auto& n = *e.network;
    const double t = 1.0 / fs;
    e.samplePeriod = t;
    e.cvSmoothing = t / (cvFilterTimeConstant + t);
    e.stageSlewUp = e.amp.slewRateRising * t;
    e.stageSlewDown = -e.amp.slewRateFalling * t;
    for (int i = 0; i < 4; ++i)
    {
        e.stageVoltages[i] = n.restStageVoltages[i];
        e.capVoltages[i] = e.stageVoltages[i] - n.integratorInputVoltage;
        e.capCurrents[i] = e.stageBaseCurrentsA[i] = e.stageBaseCurrentsB[i] = 0.0;
    }
    e.inputBaseCurrentA = e.inputBaseCurrentB = 0.0;
    e.chain.trig = NortonSampleTrig {};
    e.cachedCutoffHz = clamp (cutoffHz, 5.0, 35000.0);
    e.targetControlVoltage = e.smoothedControlVoltage = n.controlVoltageFor (e.cachedCutoffHz);
    e.lastFeedback = 0.0;
    e.cachedSampleRate = fs;
    e.prepared = true;
}

// Returns true when the record must be prepared for this rate (at least 1 kHz).
template <typename Engine>
bool nortonNeedsPrepare (const Engine& e, double fs) noexcept
{
    return ! e.prepared || std::abs (fs - e.cachedSampleRate) > 1.0;
}

// Follows a new cutoff with the control-voltage smoothing.
template <typename Engine>
void followNortonCutoff (Engine& e, double cutoffHz) noexcept
{
    const double fc = clamp (cutoffHz, 5.0, 35000.0);
    if (fc != e.cachedCutoffHz)
    {
        e.cachedCutoffHz = fc;
        e.targetControlVoltage = e.network->controlVoltageFor (fc);
    }
    e.smoothedControlVoltage += (e.targetControlVoltage - e.smoothedControlVoltage) * e.cvSmoothing;
}

// Linear read of a 512-point table over the control voltage -0.45 .. +0.35 V.
// A NaN control voltage reads the first entry.
struct TableIndex
{
    int index;
    double fraction;
};

constexpr int kControlTableSize = 512;
constexpr double kControlTableLow = -0.45;
constexpr double kControlTableSpan = 0.8;

TableIndex controlTableIndex (double controlVoltage) noexcept;

inline double readControlTable (const double* table, TableIndex at) noexcept
{
    return table[at.index] + (table[at.index + 1] - table[at.index]) * at.fraction;
}

inline double controlTableVoltage (int n) noexcept
{
    return static_cast<double> (n) * kControlTableSpan / (kControlTableSize - 1) + kControlTableLow;
}

// Sets up the part of the chain's inputs that depends only on the network
// and the stage tolerance.
template <typename Engine>
void setUpNortonChain (Engine& e, double firstStageReference, double openLoopOffset) noexcept
{
    const auto& n = *e.network;
    auto& in = e.chain.inputs;
    in.nodeResistanceA = n.nodeResistanceA;
    in.nodeResistanceB = n.nodeResistanceB;
    in.feedbackCoefficient = n.feedbackCoefficient;
    in.stageBiasCurrent = n.stageBiasCurrent;
    in.interstageConductance = n.interstageConductance;
    in.nodeOffsetA = n.nodeOffsetA;
    in.stageTailResistance = n.parts.stageTailResistance;
    in.stageReference = n.referenceVoltage();
    in.integratorInputVoltage = n.integratorInputVoltage;
    in.openLoopConductance = n.openLoopConductance;
    in.openLoopOffset = openLoopOffset;
    in.output = prepareSoftClamp (n.railVoltage() + e.amp.outputHeadroomLow, -e.amp.outputHeadroomHigh, 0.15);
    in.curves = e.chain.curves;
    setUpNortonStagePairs (in, e.amp, firstStageReference, e.tolerance, n.parts.temperature);
    e.chain.trig = NortonSampleTrig {}; // a record set up afresh goes on as a new one would
    e.chain.tunedControlVoltage = std::numeric_limits<double>::quiet_NaN();
    e.chain.network = e.network;
    e.chain.tolerance = e.tolerance;
}

// The stage chain's inputs for one sample: table reads at the smoothed
// control voltage, the stage pairs tuned to them and the integrator
// companions. The chain must be set up for the record's network and tolerance.
template <typename Engine>
const NortonStageChainInputs& prepareNortonChain (Engine& e, double driftTime) noexcept
{
    const auto& n = *e.network;
    auto& in = e.chain.inputs;
    in.amp = &e.amp;
    in.slewUp = e.stageSlewUp;
    in.slewDown = e.stageSlewDown;
    in.previousVoltages = e.stageVoltages;
    if (! (e.smoothedControlVoltage == e.chain.tunedControlVoltage))
    {
        const auto at = controlTableIndex (e.smoothedControlVoltage);
        tuneNortonStagePairs (in, readControlTable (n.tailVoltageTable, at),
                              readControlTable (n.stageCurrentTableA, at), readControlTable (n.stageCurrentTableB, at));
        e.chain.cutoffEstimateHz = readControlTable (n.cutoffTable, at);
        e.chain.tunedControlVoltage = e.smoothedControlVoltage;
    }
    double sinDrift = 0.0, cosDrift = 1.0;
    if (e.tolerance > 1e-6)
        e.chain.trig.drift (driftTime, sinDrift, cosDrift);
    nortonIntegratorCompanions (n.parts.stageCapacitance,
                                e.chain.trig.prewarp (e.chain.cutoffEstimateHz, e.samplePeriod), e.tolerance, sinDrift,
                                cosDrift, e.capVoltages, e.capCurrents, in.capConductance, in.capHistory);
    return in;
}

// Takes a solved sample as the new stage state, or resets the record when
// the solve went non-finite (the caller then returns silence).
template <typename Engine>
bool commitNortonStages (Engine& e, const double* solvedVoltages, const NortonStageChainInputs& in,
                         double feedback) noexcept
{
    if (! std::isfinite (feedback))
    {
        e.reset();
        return false;
    }
    nortonIntegratorUpdate (solvedVoltages, e.network->integratorInputVoltage, in.capConductance, e.capVoltages,
                            e.capCurrents, e.stageVoltages);
    e.lastFeedback = feedback;
    return true;
}
// Two records' stage voltages and base currents in lanes for one pair
// sample: loaded before the cascades, given back to each record after.
struct NortonStageLanes
{
    LanePair working[4], baseA[4], baseB[4];
    LanePair inputBaseA, inputBaseB;

    template <typename Engine>
    NortonStageLanes (const double (&working0)[4], const double (&working1)[4], const Engine& a,
                      const Engine& b) noexcept
        : inputBaseA { a.inputBaseCurrentA, b.inputBaseCurrentA },
          inputBaseB { a.inputBaseCurrentB, b.inputBaseCurrentB }
    {
        for (int i = 0; i < 4; ++i)
        {
            working[i] = { working0[i], working1[i] };
            baseA[i] = { a.stageBaseCurrentsA[i], b.stageBaseCurrentsA[i] };
            baseB[i] = { a.stageBaseCurrentsB[i], b.stageBaseCurrentsB[i] };
        }
    }

    template <typename Engine>
    void store (int lane, Engine& e, double (&workingOut)[4]) const noexcept
    {
        for (int i = 0; i < 4; ++i)
        {
            workingOut[i] = working[i][lane];
            e.stageBaseCurrentsA[i] = baseA[i][lane];
            e.stageBaseCurrentsB[i] = baseB[i][lane];
        }
        e.inputBaseCurrentA = inputBaseA[lane];
        e.inputBaseCurrentB = inputBaseB[lane];
    }
};
// One pair sample of a Norton engine. Records that can share a lane solve
// (`share`) begin their samples and run `together (samples, working)` in
// lanes; otherwise, or when a rate moved on one record only, each runs
// `alone (record, sample, working)`. `begin (record, input, cutoff)` starts
// a record's sample; `working` holds copies of the stage voltages.
template <typename Engine, typename Begin, typename Alone, typename Together>
LanePair nortonPairSample (Engine& a, Engine& b, bool share, LanePair input, LanePair cutoffHz, Begin&& begin,
                           Alone&& alone, Together&& together) noexcept
{
    const auto single = [&] (Engine& e, double x, double fc)
    {
        const auto sample = begin (e, x, fc);
        double working[4];
        std::copy (e.stageVoltages, e.stageVoltages + 4, working);
        return alone (e, sample, working);
    };
    if (! share)
        return { single (a, input[0], cutoffHz[0]), single (b, input[1], cutoffHz[1]) };

    using Sample = std::decay_t<decltype (begin (a, 0.0, 0.0))>;
    const Sample samples[2] { begin (a, input[0], cutoffHz[0]), begin (b, input[1], cutoffHz[1]) };
    double working[2][4];
    std::copy (a.stageVoltages, a.stageVoltages + 4, working[0]);
    std::copy (b.stageVoltages, b.stageVoltages + 4, working[1]);

    // A rate that moved on one record only prepared that one afresh; the
    // rate is all beginSample can have moved of what `share` compares.
    if (a.cachedSampleRate != b.cachedSampleRate)
        return { alone (a, samples[0], working[0]), alone (b, samples[1], working[1]) };
    return together (samples, working);
}
} // namespace qel
