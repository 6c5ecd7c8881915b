#pragma once

// The state-variable lineage: a linear zero-delay-feedback filter for the VA
// path and a two-stage OTA model with tanh-limited integrators for the EE
// path. Both tap their output by SvfMode.

namespace qel
{
enum SvfMode : int
{
    lowPass = 0,
    bandPass = 1,
    highPass = 2,
    notch = 3,
};

// The VA filter's trapezoidal integrator states, or the EE stage's limited
// node values of the previous sample.
struct VictoriaSvfState
{
    double band = 0.0;
    double low = 0.0;
};

// Linear SVF; period is seconds per sample. No finiteness test: it is linear
// with bounded coefficients and relies on a finite input.
double processVictoriaSvf (VictoriaSvfState& state, double x, double cutoffHz, double resonance, int mode,
                           double period, double maxHz) noexcept;

// One record for both channels.
struct Victoria8VSvfEe
{
    double fallbackRate = 48000.0;
    double tolerance = 0.0;
    double integratorScale = 1.176;
    double outputLimit = 6.2;
    VictoriaSvfState svfStates[2] {};

    // Replaces left and right by the outputs. With fourPoleMono the mono sum
    // runs through both stages in series.
    void process (double& left, double& right, double cutoffHz, double resonance, int mode, bool fourPoleMono,
                  double buzz, double mix, double sampleRate, double driftTime, bool compact) noexcept;
};

double victoriaSvfEeStage (VictoriaSvfState& state, double x, double cutoffHz, double resonance, int mode,
                           double period, const Victoria8VSvfEe& engine, double gainA, double gainB,
                           double maxHz) noexcept;
} // namespace qel
