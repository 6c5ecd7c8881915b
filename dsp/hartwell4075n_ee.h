#pragma once

// Component-level engine of the AC-coupled 4075-N Norton cascade, one record
// per channel: the 4072 engine's stage solve behind a coupling-capacitor
// input, with the last stage driving the resonance pot through a coupling
// capacitor instead of an output amplifier.

#include "hartwell4075n_network.h"
#include "lane_pair.h"
#include "norton_amp.h"

namespace qel
{
// What a sample works out before its loop solve: the chain's inputs, the
// input node and the resonance path at this sample's state.
struct Hartwell4075NSample
{
    const NortonStageChainInputs* stages;
    double resonance;          // r
    double input;              // x, limited
    double inputHistory;       // h_in
    double inputVoltage;       // v_in, the signal base
    double feedbackFactor;     // k
    double feedbackResistance; // R_fb, seen by the feedback base current
    double outputHistory;      // h_out
    double outputResistance;   // R_out
};

struct Hartwell4075NEe
{
    const Hartwell4075NNetwork* network = &getHartwell4075NNetwork();
    NortonAmpModel amp {};
    double stageVoltages[4] {};
    double capVoltages[4] {};
    double capCurrents[4] {};
    double stageBaseCurrentsA[4] {};
    double stageBaseCurrentsB[4] {};
    double inputBaseCurrentA = 0.0; // feedback side
    double inputBaseCurrentB = 0.0; // signal side
    double inputCapVoltage = 0.0;
    double inputCapCurrent = 0.0;
    double outputCapVoltage = 0.0; // last stage output minus output node
    double outputCapCurrent = 0.0;
    double samplePeriod = 1.0 / 96000.0;
    double cvSmoothing = 0.0;
    double inputCapConductance = 0.0;
    double inputBranchConductance = 0.0;
    double outputCapConductance = 0.0;
    double stageSlewUp = 0.0;
    double stageSlewDown = 0.0;
    double cachedCutoffHz = -1.0;
    double targetControlVoltage = 0.0;
    double smoothedControlVoltage = 0.0;
    double lastFeedback = 0.0;
    double cachedSampleRate = 0.0;
    double tolerance = 0.0;
    bool prepared = false;

    // Kept between samples, set up again whenever the network or the
    // tolerance changes: the stage chain's inputs and the input pair.
    NortonChainWorkspace chain;
    OtaPairConstants inputPair {};

    // The resonance path's and the input node's resistances, kept while
    // resonance, network and rate hold (their divisions would otherwise open
    // every sample).
    struct ResonancePath
    {
        double resonance = -1.0;
        const Hartwell4075NNetwork* network = nullptr;
        double sampleRate = 0.0;
        double feedbackFactor, feedbackResistance, outputResistance, inputResistance;
    } resonancePath;

    Hartwell4075NEe() noexcept
    {
        initNortonAmpModel (amp);
        reset();
    }

    void reset() noexcept;
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept;

private:
    friend LanePair processPair (Hartwell4075NEe& lane0, Hartwell4075NEe& lane1, LanePair input, LanePair cutoffHz,
                                              double resonance, double sampleRate, double driftTime) noexcept;

    void prepare (double sampleRate, double cutoffHz) noexcept;
    void setUp() noexcept;
    Hartwell4075NSample beginSample (double input, double cutoffHz, double resonance, double sampleRate,
                                     double driftTime) noexcept;
    // One record's cascades and finish, from its sample and a copy of its stage voltages.
    double solveAlone (const Hartwell4075NSample& sample, double* working) noexcept;
    // The solved sample taken as the new state; its output.
    double finishSample (const double* solvedVoltages, const Hartwell4075NSample& sample, double feedback) noexcept;
};

// Both channel records one sample on, their arithmetic in the two lanes: the
// same samples as process on each record. Records on different networks,
// tolerances or rates run one after the other.
LanePair processPair (Hartwell4075NEe& lane0, Hartwell4075NEe& lane1, LanePair input, LanePair cutoffHz,
                      double resonance, double sampleRate, double driftTime) noexcept;
} // namespace qel
