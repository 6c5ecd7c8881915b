#pragma once

// Component-level engine of the 4072 Norton cascade, one record per channel.
// Per sample: the input pair, four Norton integrator stages, the output
// amplifier and the resonance path, with the loop closed by a damped secant
// iteration on the voltage at the top of the resonance pot.

#include "hartwell4072_network.h"
#include "norton_amp.h"

namespace qel
{
struct Hartwell4072Ee
{
    const Hartwell4072Network* network = &getHartwell4072NNetwork();
    NortonAmpModel amp {};
    double outputAmpGainBandwidthHz = 1e6;
    double outputAmpSlewRate = 5e5;
    double outputHeadroomTop = 1.3;
    double outputHeadroomBottom = 1.3;
    double stageVoltages[4] {};
    double capVoltages[4] {};
    double capCurrents[4] {};
    double stageBaseCurrentsA[4] {};
    double stageBaseCurrentsB[4] {};
    double inputBaseCurrentA = 0.0; // feedback side
    double inputBaseCurrentB = 0.0; // signal side
    double samplePeriod = 1.0 / 96000.0;
    double cvSmoothing = 0.0;
    double outputAmpCoefficient = 0.0;
    double feedbackCapConductance = 0.0;
    double feedbackBranchConductance = 0.0;
    double stageSlewUp = 0.0;
    double stageSlewDown = 0.0;
    double outputSlewStep = 0.0;
    double cachedCutoffHz = -1.0;
    double targetControlVoltage = 0.0;
    double smoothedControlVoltage = 0.0;
    double outputVoltage = 0.0;
    double outputAmpState = 0.0;
    double feedbackCapVoltage = 0.0;
    double feedbackCapCurrent = 0.0;
    double lastFeedback = 0.0;
    double cachedSampleRate = 0.0;
    double tolerance = 0.0;
    bool prepared = false;

    // Kept between samples, set up again whenever the network or the
    // tolerance changes: the stage chain's inputs, the input pair and the
    // output amplifier's swing.
    NortonChainWorkspace chain;
    OtaPairConstants inputPair {};
    SoftClampShape outputClamp {};

    // The resonance path's resistances, kept while resonance, network and
    // rate hold (its divisions would otherwise open every sample).
    struct ResonancePath
    {
        double resonance = -1.0;
        const Hartwell4072Network* network = nullptr;
        double sampleRate = 0.0;
        double potRatio, wiperResistance, wiperFactor, wiperConductance, feedbackNodeResistance;
    } resonancePath;

    Hartwell4072Ee() noexcept
    {
        initNortonAmpModel (amp);
        reset();
    }

    void reset() noexcept;
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept;

private:
    void prepare (double sampleRate, double cutoffHz) noexcept;
    void setUp() noexcept;
};

// Per-sample quantities of one cascade solve, prepared by process.
struct Hartwell4072CascadeContext
{
    Hartwell4072Ee* engine;
    const NortonStageChainInputs* stages;
    double* workingVoltages;  // [4]
    double resonance;         // r
    double inputVoltage;      // u, after the input divider
    double feedbackHistory;   // h_fb
    double wiperResistance;   // M
    double wiperFactor;       // M2
    double wiperConductance;  // JM
    double wiperHistory;      // AM
    double feedbackNodeResistance; // O
    double feedbackSlope;     // OJMI
    double potRatio;
};

struct Hartwell4072CascadeResult
{
    double feedback;         // y'
    double unslewedOutput;
    double clampedOutput;
    double feedbackCapVoltage;
    double slope;            // dy'/dy
};

Hartwell4072CascadeResult hartwell4072SolveCascade (const Hartwell4072CascadeContext& context, double y,
                                                    int passes) noexcept;
} // namespace qel
