#pragma once

// Component-level engine of the 4072 Norton cascade, one record per channel.
// Per sample: the input pair, four Norton integrator stages, the output
// amplifier and the resonance path, with the loop closed by a damped secant
// iteration on the voltage at the top of the resonance pot.

#include "hartwell4072_network.h"
#include "lane_pair.h"
#include "norton_amp.h"

namespace qel
{
// What a sample works out before its loop solve: the chain's inputs and the
// resonance path at this sample's state.
struct Hartwell4072Sample
{
    const NortonStageChainInputs* stages;
    double resonance;        // r
    double inputVoltage;     // u, after the input divider
    double feedbackHistory;  // h_fb
    double wiperResistance;  // M
    double wiperFactor;      // M2
    double wiperConductance; // JM
    double wiperHistory;     // AM
    double feedbackNodeResistance; // O
    double feedbackSlope;    // OJMI
    double potRatio;
};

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
    friend LanePair processPair (Hartwell4072Ee& lane0, Hartwell4072Ee& lane1, LanePair input, LanePair cutoffHz,
                                             double resonance, double sampleRate, double driftTime) noexcept;

    void prepare (double sampleRate, double cutoffHz) noexcept;
    void setUp() noexcept;
    Hartwell4072Sample beginSample (double input, double cutoffHz, double resonance, double sampleRate,
                                    double driftTime) noexcept;
    // One record's cascades and finish, from its sample and a copy of its stage voltages.
    double solveAlone (const Hartwell4072Sample& sample, double* working) noexcept;
    // The solved sample taken as the new state; its output.
    double finishSample (const double* solvedVoltages, const Hartwell4072Sample& sample, double feedback,
                         double unslewedOutput, double clampedOutput, double feedbackCapVoltage) noexcept;
};

// Both channel records one sample on, their arithmetic in the two lanes: the
// same samples as process on each record. Records on different networks,
// tolerances or rates run one after the other.
LanePair processPair (Hartwell4072Ee& lane0, Hartwell4072Ee& lane1, LanePair input, LanePair cutoffHz,
                      double resonance, double sampleRate, double driftTime) noexcept;
} // namespace qel
