#pragma once

// Component-level model of the Needham 4035-L: a four-stage transistor-array
// ladder on +-15 V with a coupled input, a smoothed exponential converter,
// resonance feedback, and an output network of two series RC branches around
// a gain stage.

#include "ota_ladder.h"

namespace qel
{
// Part values of the circuit, then the values derived from them once.
struct Needham4035LParts
{
    double supplyPositive = 15.0;
    double supplyNegative = -15.0;
    double temperature = 300.15;
    double biasChainTop = 3300.0;
    double biasChain1 = 470.0;
    double biasChain2 = 470.0;
    double biasChain3 = 470.0;
    double biasChain4 = 1800.0;
    double biasChain5 = 820.0;
    double driverLoad = 1000.0;
    double spareResistor11 = 1000.0;
    double inputDegenerationBase = 1000.0;
    double spareResistor13 = 1000.0;
    double inputTailResistor = 56000.0;
    double inputCouplingLoad = 3300.0;
    double feedbackShunt = 3300.0;
    double controlSmoothingResistor = 1870.0;
    double controlSmoothingCapacitor = 1e-8;
    double ladderCapacitor1 = 1e-8;
    double ladderCapacitor2 = 1e-8;
    double ladderCapacitor3 = 1e-8;
    double ladderCapacitor4 = 1e-8;
    double followerSourceResistor = 56000.0;
    double spareResistor24 = 56000.0;
    double highPassCapacitor = 1e-6;
    double gainCapacitor = 1e-6;
    double highPassResistor = 10700.0;
    double gainResistor = 10700.0;
    double highPassLoad = 787000.0;
    double gainFeedback = 787000.0;
    double inputSeriesResistor = 680000.0;
    double inputCouplingCapacitor = 2.2e-7;
    double resonancePot = 100000.0;
    double resonanceSeries = 22000.0;

    // Derived by derive().
    double biasChainCurrentMilliamps = 0.0;
    double biasBaseVoltage = 0.0;
    double inputTailCurrent = 0.0;
    double inputDegeneration = 0.0;
    double ladderEmitterResistance = 0.0;
    double ladderAlpha = 0.0;
    double followerGain = 0.0;
    double outputGain = 0.0;
    double gainCornerHz = 0.0;
    double outputFilterCornerHz = 0.0;
    double smallSignalGain = 0.0;
    double outputNormalisation = 0.0;
    double referenceCurrent = 0.0;
    double converterOffsetVoltage = 0.0;
    double voltsPerOctave = 0.0;

    double controlCurrentForCutoff (double cutoffHz) const noexcept;
    void derive() noexcept;
};

// The one shared set, built on first use.
const Needham4035LParts& getNeedham4035LParts();

struct Needham4035LEe
{
    const Needham4035LParts* parts;
    double stageVoltages[4] {};
    double capacitorVoltages[4] {};
    double capacitorCurrents[4] {};
    double couplingVoltage = 0.0, couplingCurrent = 0.0;
    double highPassVoltage = 0.0, highPassCurrent = 0.0;
    double gainVoltage = 0.0, gainCurrent = 0.0;
    double outputFilterState = 0.0;
    double lastOutput = 0.0;
    double smoothedCutoff = 1000.0;
    double samplePeriod = 1.0 / 96000.0;
    double cutoffSmoothingCoefficient = 0.0;
    double couplingConductance = 0.0;
    double couplingSeriesConductance = 0.0;
    double highPassConductance = 0.0;
    double gainConductance = 0.0;
    double highPassSeriesConductance = 0.0;
    double gainSeriesConductance = 0.0;
    double highPassHistoryScale = 0.0;
    double gainHistoryScale = 0.0;
    double outputFilterCoefficient = 0.0;
    double maxStepPerSample = 0.0;
    double loopEstimate = 0.0;
    double preparedRate = 0.0;
    double tolerance = 0.0;
    bool prepared = false;
    OtaLadderStart solveStart; // where the next sample's ladder solve starts
    OtaLadderMemo setupMemo;   // the per-sample set-up's values, kept while their arguments hold

    Needham4035LEe() noexcept;
    void reset() noexcept;
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept;
};
} // namespace qel
