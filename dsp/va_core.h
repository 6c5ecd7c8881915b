#pragma once

// The zero-delay-feedback engine every lineage but the 2069 and the
// state-variable one runs on the audio path: one record holding the states of
// all fifteen topologies, `variant` choosing which one runs.

#include "fast_math.h"

#include <cstdint>

namespace qel
{
enum EngineVariant : std::uint32_t
{
    needham4012L = 0,
    hartwell4072N = 1,
    hartwell4075N = 2,
    needham4023B = 3,
    needham4035L = 4,
    hartwell4072MN = 5,
    london2045VcaOut = 6,
    london2045VcaIn = 7,
    london2045LinkInv = 8,
    inagiK35VcaIn = 9,
    inagiK35C32Direct = 10,
    inagiK35StudioMod = 11,
    suginami307Lpf = 12,
    suginami307Dual = 13,
    suginami307Hpf = 14,
};

struct K35SectionState
{
    double capA = 0.0;
    double capB = 0.0;
    double lastDrive = 0.0;
    double lastDiff = 0.0;
    double lastDiode = 0.0;
    double poleH = 0.0;
    double poleI = 0.0;
    double poleK = 0.0;
};

// The tanh values of a cascade loop's latest evaluation. The next
// evaluation's arguments lie close to them, even one sample later, so its
// tanh come cheaper from these; they never change a result beyond rounding.
struct CascadeTanhCache
{
    TanhMemo stages[4];
    TanhMemo input, firstDrive, output;
};

struct VaCore
{
    // Topology states: zero at construction and after reset.
    double ladder4012L[4] {};
    double ladder4035L[4] {};
    double nortonStages[4] {};
    double london2045Integrators[4] {};
    double suginami307State[8] {};
    double suginami307DcBlock[4] {};
    double miller4023BIntegrators[2] {};
    double miller4023BLast[2] {};
    double london2045Last[2] {};
    double ladder4012LFeedbackPole = 0.0;
    double ladder4012LOutputPole = 0.0;
    double ladder4035LOutputHighPass = 0.0;
    double london2045InputDcBlock = 0.0;
    double nortonFeedbackPole = 0.0;
    double nortonOutputDcBlock = 0.0;
    double ladder4012LLastOutput = 0.0;
    double ladder4035LLastOutput = 0.0;
    double nortonLastOutput = 0.0;
    K35SectionState k35HighPass;
    K35SectionState k35LowPass;
    double k35VcaPoles[3] {};
    double k35StudioPole = 0.0;
    CascadeTanhCache cascadeTanh;

    // Settings kept across reset.
    double hpfCutoffHz = 16.0;
    double hpfAmount = 0.0;
    std::uint64_t noiseState = 0x56414B33353230ULL;
    std::uint64_t sampleCounter = 0;
    double stageTolerance = 0.0;
    double vcaGain = 1.0;
    EngineVariant variant = needham4012L;

    void reset() noexcept;
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept;
    double nextGaussian() noexcept;

    double processNeedham4012L (double x, double res, const double (&stageG)[4], double rate) noexcept;
    double processNeedham4035L (double x, double res, const double (&stageG)[4], double rate) noexcept;
    double processHartwellNorton (double x, double res, const double (&stageG)[4], double rate, bool is4075N) noexcept;
    double processNeedham4023B (double x, double res, double cutoffHz, double rate, double spread, double driftTime) noexcept;
    double processLondon2045 (double x, double res, double cutoffHz, double rate, double spread, double driftTime,
                              bool vcaIn) noexcept;
    double processInagiK35 (double x, double res, double cutoffHz, double rate, double spread, double driftTime) noexcept;
    double processSuginami307 (double x, double res, double cutoffHz, double rate, double spread, double driftTime) noexcept;
};

// Pure curve functions, also used by the editor's response plot.
double vaCutoffCeiling (std::uint32_t variant, double hz) noexcept;
double needhamResonanceGain (std::int32_t variant, double resonance) noexcept;
double london2045ResonanceGain (double resonance) noexcept;
double inagiK35ResonanceFeedback (double resonance) noexcept;
double suginami307ResonanceFeedback (double resonance) noexcept;
} // namespace qel
