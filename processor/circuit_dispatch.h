#pragma once

// How each circuit's engines are called: which record, the input and output
// scaling of each engine, and the post stages. The processor picks the steps
// once per block; the per-sample loop only calls them.

#include "processor/circuit_engines.h"

#include "dsp/lane_pair.h"

namespace qel
{
// What a block fixes for the engines.
struct CircuitSettings
{
    int lineage = 0;
    int revision = 0;
    int variant = 0;
    int svfMode = 0;
    bool slope24 = true;  // 2069 tap: stage 4, else stage 2
    bool cap82 = false;   // 2069 capacitor bank
    double rate = 96000.0; // oversampled rate
};

// One oversampled sample's smoothed and modulated controls, shared by the channels.
struct SampleControls
{
    double resonance = 0.2;
    double hpf = 16.0;
    double drive = 1.0;
    double buzz = 0.15;
    double mix = 1.0;
    double vca = 1.0;   // 2045 VCA-IN gain from the envelope, else 1
    double drift = 0.0; // slow time base of the engines' drift
};

// Driven input d of one channel (record 0 or 1) at its cutoff -> that engine's output.
using ChannelStep = double (*) (CircuitEngines&, int record, double d, double cutoffHz, const SampleControls&,
                                const CircuitSettings&) noexcept;

// Both channels at once, in place (the state-variable lineage).
using StereoStep = void (*) (CircuitEngines&, double& left, double& right, double cutoffHz, const SampleControls&,
                             const CircuitSettings&) noexcept;

// Both channels' records of one engine at once, their values in lanes 0 and
// 1; each lane is what the channel step gives on that record.
using PairStep = LanePair (*) (CircuitEngines&, LanePair driven, LanePair cutoffHz, const SampleControls&,
                               const CircuitSettings&) noexcept;

struct CircuitDispatch
{
    // Channel path: every lineage but the state-variable one.
    ChannelStep va = nullptr;
    ChannelStep ee = nullptr;
    // Where the engine has a pair function: serves both channels in a
    // sample that runs the engine on both records.
    PairStep vaPair = nullptr;
    PairStep eePair = nullptr;
    // The state-variable lineage.
    StereoStep stereoVa = nullptr;
    StereoStep stereoEe = nullptr;
    // In EE-only mode the VA runs on channel 0 alone (for the scope and the
    // difference readout), except on circuits that need it on every channel.
    bool vaOnEveryChannelWhenEeOnly = false;

    bool isStereo() const noexcept { return stereoVa != nullptr; }
};

// Which pair steps the dispatch carries: the engines' own; none (every record
// by its channel step); or a pair step on every channel-path circuit, those
// without a pair function taking their records one at a time (tests of the
// block loop).
enum class PairSteps
{
    engines,
    none,
    everyCircuit,
};

// For tests and benchmarks: what selectCircuitDispatch (lineage, variant) gives from now on.
void setPairSteps (PairSteps) noexcept;

// The steps for a lineage and its engine variant.
CircuitDispatch selectCircuitDispatch (int lineage, int variant) noexcept;
CircuitDispatch selectCircuitDispatch (int lineage, int variant, PairSteps) noexcept;
} // namespace qel
