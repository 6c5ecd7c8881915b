#pragma once

// The 2069 four-stage OTA low-pass cascade: the capacitor-bank cutoff mapping
// and the EE engine. The record also holds the states of the processor's VA
// ladder for this circuit.

namespace qel
{
// Circuit cutoff for the control cutoff hz: the 1000 pF bank limits it, the
// 82 pF bank maps 20 Hz .. 18 kHz logarithmically onto 1.2 kHz .. 40 kHz.
double tama2069CutoffForCap (double hz, bool cap82) noexcept;

struct Tama2069Ee
{
    double fallbackRate = 48000.0;
    double tolerance = 0.0;
    double temperature = 300.15;
    double integratorScale = 0.10346;
    double feedbackScale = 0.68;
    double inputScale = 0.03133903133903134;
    double stageStates[4] {};
    double ladderStates[4] {};

    // Clears both state groups, so also the VA ladder.
    void reset() noexcept;

    // slope24 taps stage 4, otherwise stage 2. No finiteness test: the
    // stage states are held within +-3.6.
    double process (double inputA, double inputB, double cutoffHz, double resonance, bool slope24,
                    double outputScale, double sampleRate, double driftTime, int revision,
                    double driveAmount) noexcept;
};
} // namespace qel
