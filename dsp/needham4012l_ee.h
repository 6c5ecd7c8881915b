#pragma once

// Component-level model of the Needham 4012-L: a discrete four-stage
// transistor ladder on +-15 V with an exponential converter, a differential
// input stage, resonance feedback through a potentiometer, and an output
// stage (follower, one-pole, slew limit, soft clip towards the rails).

#include "ota_ladder.h"

namespace qel
{
// Part values of the circuit, then the values derived from them once.
struct Needham4012LParts
{
    double supplyPositive = 15.0;
    double supplyNegative = -15.0;
    double temperature = 300.15;
    double inputBiasUpper = 10000.0;
    double inputBiasLower = 15000.0;
    double emitterChain1 = 470.0;
    double emitterChain2 = 470.0;
    double emitterChain3 = 470.0;
    double emitterChain4 = 1800.0;
    double emitterChainTap = 820.0;
    double driverLoad = 3320.0;
    double spareResistor12 = 3320.0;
    double inputDegenerationBase = 3320.0;
    double spareResistor14 = 3320.0;
    double inputTailResistor = 56000.0;
    double inputAttenuatorLower = 220.0;
    double feedbackShunt = 2200.0;
    double sourceEmitterResistor = 23200.0;
    double sourceBaseResistor = 100000.0;
    double followerSourceResistor = 15000.0;
    double spareResistor21 = 15000.0;
    double trimEmitterResistor = 470.0;
    double trimDiodeResistor = 470.0;
    double trimBaseResistor = 15000.0;
    double spareResistor25 = 15000.0;
    double outputLoad = 30100.0;
    double outputFilterCapacitor = 5e-11;
    double ladderCapacitor1 = 1e-8;
    double ladderCapacitor2 = 1e-8;
    double ladderCapacitor3 = 1e-8;
    double ladderCapacitor4 = 1e-8;
    double inputAttenuatorUpper = 100000.0;
    double resonancePot = 100000.0;
    double feedbackSeriesResistor = 150000.0;
    double feedbackCapacitor = 5e-11;

    // Derived by derive().
    double biasBaseVoltage = 0.0;
    double biasEmitterVoltage = 0.0;
    double biasEmitterCurrentMilliamps = 0.0;
    double biasTapVoltage = 0.0;
    double referenceCurrent = 0.0;
    double trimVoltage = 0.0;
    double outputBiasCurrent = 0.0;
    double outputScale = 0.0;
    double inputTailCurrent = 0.0;
    double inputDegeneration = 0.0;
    double ladderEmitterResistance = 0.0;
    double ladderAlpha = 0.0;
    double outputAlpha = 0.0;
    double followerGain = 0.0;
    double inputAttenuation = 0.0;
    double converterOffsetVoltage = 0.0;
    double voltsPerOctave = 0.0;
    double resonanceAtCriticalGain = 0.0;

    double controlCurrentForCutoff (double cutoffHz) const noexcept;
    // Loop gain of the resonance path.
    double resonanceGain (double resonance) const noexcept;
    // Output bias source current for a trim voltage.
    double solveBiasPoint (double trimVoltage) const noexcept;
    // Large-signal transfer from the input to the output at the 2 kHz control current.
    double feedbackPathGain (double inputVoltage, double biasCurrent) const noexcept;
    void derive() noexcept;
};

// The one shared set, built on first use.
const Needham4012LParts& getNeedham4012LParts();

struct Needham4012LEe
{
    const Needham4012LParts* parts;
    double stageVoltages[4] {};
    double capacitorVoltages[4] {};
    double capacitorCurrents[4] {};
    double feedbackCapacitorVoltage = 0.0;
    double feedbackCapacitorCurrent = 0.0;
    double outputFilterState = 0.0;
    double lastOutput = 0.0;
    double samplePeriod = 1.0 / 96000.0;
    double feedbackCapacitorConductance = 0.0;
    double feedbackNodeConductance = 0.0;
    double outputFilterCoefficient = 0.0;
    double maxStepPerSample = 0.0;
    double loopEstimate = 0.0;
    double preparedRate = 0.0;
    double tolerance = 0.0;
    bool prepared = false;
    OtaLadderStart solveStart; // where the next sample's ladder solve starts
    OtaLadderMemo setupMemo;   // the per-sample set-up's values, kept while their arguments hold

    Needham4012LEe() noexcept;
    void reset() noexcept;
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept;
};
} // namespace qel
