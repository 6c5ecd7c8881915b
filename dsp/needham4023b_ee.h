#pragma once

// Component-level model of the Needham 4023-B: a 12 dB/octave state-variable
// loop of two OTAs driving Miller integrators on +-15 V rails, with an input
// coupling capacitor, a resonance network through a linear pot and a pair of
// anti-parallel diodes that limit the resonance feedback.

#include "slow_trig.h"

namespace qel
{
struct Needham4023BParts
{
    // Part values (ohm, farad, volt, kelvin).
    double supplyPositive = 15.0;
    double supplyNegative = -15.0;
    double temperature = 300.15;
    double feedbackDividerLower = 100.0;
    double inputDividerLower = 100.0;
    double feedbackDividerUpper = 61900.0;
    double followerResistor = 100000.0;
    double integratorCapacitor1 = 1e-10;
    double millerCapacitor1 = 1e-9;
    double resonanceShunt = 100.0;
    double stage2DividerLower = 100.0;
    double stage2DividerUpper = 61900.0;
    double spareResistor13 = 100000.0;
    double stage2Feedback = 15000.0;
    double integratorCapacitor2 = 1e-10;
    double millerCapacitor2 = 1e-9;
    double limiterUpper = 8200.0;
    double limiterLower = 470.0;
    double inputSeriesResistor = 100000.0;
    double couplingCapacitor = 2.2e-7;
    double resonanceResistor = 100000.0;
    double resonancePot = 100000.0;
    double resonanceSeries = 12000.0;

    // Derived by deriveNeedham4023BParts.
    double followerGain = 0.0;
    double integratorCapacitance1 = 0.0;
    double integratorCapacitance2 = 0.0;
    double inputRatio = 0.0;
    double feedbackRatio = 0.0;
    double stage2Parallel = 0.0;
    double stage2Gain = 0.0;
    double stage2Offset = 0.0;
    double inputToFeedbackRatio = 0.0;
    double outputNormalisation = 0.0;
    double limiterResistance = 0.0;
    double limiterRatio = 0.0;
    double currentSplit = 0.0;
    double controlCurrentAt200Hz = 0.0;

    struct ControlCurrents
    {
        double current1, current2; // A, bias of the first and second OTA
    };

    // OTA bias currents for a cutoff, with the converter's 0.8 ohm emitter
    // correction; their ratio is currentSplit.
    ControlCurrents controlCurrentsForCutoff (double cutoffHz) const noexcept;
};

// Copies the part values of `values` and computes the derived fields.
Needham4023BParts deriveNeedham4023BParts (const Needham4023BParts& values) noexcept;

// The process-wide set, built on first use.
const Needham4023BParts& getNeedham4023BParts();

// Where the limiter diodes' solve starts: the last solution and its slope.
struct Needham4023BLimiterStart
{
    bool valid = false;
    double drive = 0.0;        // V across divider and diode at the last solve
    double diodeVoltage = 0.0; // its root
    double slope = 0.0;        // d diodeVoltage / d drive there
};

struct Needham4023BEe
{
    const Needham4023BParts* parts = &getNeedham4023BParts();
    double capacitor1Voltage = 0.0;
    double capacitor1Current = 0.0;
    double capacitor2Voltage = 0.0;
    double capacitor2Current = 0.0;
    double couplingVoltage = 0.0;
    double couplingCurrent = 0.0;
    double bandNode = 0.0;
    double lowNode = 0.0;
    double samplePeriod = 1.0 / 96000.0;
    double couplingConductance = 0.0;
    double couplingSeriesConductance = 0.0;
    double maxStepPerSample = 0.0;
    double preparedRate = 0.0;
    double tolerance = 0.0;
    bool prepared = false;

    // The cutoff's bias currents and prewarp kept while cutoff and rate
    // repeat; the prewarp's tangent and the drift's sine and cosine derived
    // from their last library values.
    struct CutoffTuning
    {
        double cutoffHz = -1.0;
        double rate = 0.0;
        double current1 = 0.0, current2 = 0.0; // A, before the tolerance's split
        double prewarp = 0.0;
    };
    CutoffTuning tuning;
    SlowTan prewarpTangent;
    SlowSinCos driftSine, driftCosine;
    Needham4023BLimiterStart limiterStart;

    // Clears the signal state and the prepared rate; part tolerance stays.
    void reset() noexcept;

    // One sample; returns the low-pass node in volts.
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept;
};
} // namespace qel
