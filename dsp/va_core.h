#pragma once

// The zero-delay-feedback engine every lineage but the 2069 and the
// state-variable one runs on the audio path: one record holding the states of
// all fifteen topologies, `variant` choosing which one runs.

#include "dsp_common.h"
#include "fast_math.h"
#include "lane_pair.h"
#include "slow_trig.h"

#include <cstdint>
#include <limits>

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
    TanhMemo drives[3]; // stages 2 to 4, in the joint solve
};

// Where a cascade loop's last solve ended (loop output, first stage's drive,
// four stage outputs) and how far that moved from the one before: the next
// sample's solve starts from their linear extrapolation.
struct CascadePoint
{
    double last[6] {};
    double change[6] {};
};

// Terms the K35 and 307 topologies form from the rate, the revision and the
// high-pass cutoff: each record keeps the last set with the values it was
// formed from (the key) and forms it again when one of them changes. Keyed
// that way they are never stale, so reset keeps them. A key rate of 0, never
// a real rate, marks a set not yet formed.
struct K35PoleTerms
{
    double rate = 0.0, studio = 0.0;  // key
    double aH = 0.0;                  // output pole H
    double aI = 0.0;                  // emphasis pole I
    double jm = 0.0;                  // emphasis gain, tI / tJ - 1
    double aKHigh = 0.0;              // DC-blocking pole K, high-pass section
    double aKLow = 0.0;               // the same, low-pass section
    double vcaPole[3] {};             // the three one-poles after the VCA
    double halfRateRoot = 0.0;        // sqrt (rate / 2), the white-noise scale
};

struct K35HighPassTerms
{
    double rate = 0.0, hpfCutoffHz = 0.0, studio = 0.0;  // key
    double tanSection = 0.0;  // the high-pass section's tangent, its cutoff ceilinged
    double noiseRoot = 0.0;   // the noise bandwidth term of that section's input
};

struct ThreeOhSevenTerms
{
    double rate = 0.0, hpfCutoffHz = 0.0;  // key
    double dcBlock = 0.0;                  // pole of the 0.6 Hz DC blockers
    double highCutoff = 0.0;               // the high-pass pair's cutoff, ceilinged and limited, before drift
};

// A resonance map's value at the last resonance asked for; every map gives
// 0 at resonance 0.
struct ResonanceMemo
{
    double resonance = 0.0, value = 0.0;

    template <typename Map>
    double operator() (double r, Map map) noexcept
    {
        if (r != resonance)
        {
            resonance = r;
            value = map (r);
        }
        return value;
    }
};

// What the 307 stages carry to the next sample besides their solution: the
// tanh values of their latest evaluation, whose arguments lie close to the
// next ones, anchors for their cutoffs' tangents and for the drift's sine,
// and their resonance feedback. None changes a result beyond rounding.
struct OtaPairTanh
{
    TanhMemo limiter, input, coupling;
};

struct ThreeOhSevenCarry
{
    OtaPairTanh highPass, lowPass;
    TanhMemo output;
    SlowTan highPassTan, lowPassTan;
    SlowSinCos drift;
    ResonanceMemo highPassFeedback, lowPassFeedback;
};

// The same for a K35 section: the clipper's last solution with its
// exponential (0 while not yet known), the tanh values of its gain terms and
// its resonance feedback.
struct K35VaSectionCarry
{
    double x = 0.0, ex = 0.0;
    TanhMemo inputGain, couplingGain;
    ResonanceMemo feedback;
};

struct K35VaCarry
{
    K35VaSectionCarry highPass, lowPass;
    SlowTan lowPassTan, studioPoleTan;
    SlowSinCos drift, slowDrift; // driftTime, 0.7 driftTime
};

// The same for the 2045: its feedback signal one to three samples before
// the last (its feedback solve starts from their extrapolation), the tanh
// values of its feedback and of its two sections' latest evaluation, and
// anchors for the tangents of its cutoff and of its input DC blocker.
struct London2045Carry
{
    double feedbackBefore[3] {};
    TanhMemo feedback, sections[2];
    SlowTan cutoffTan, dcBlockTan;
    SlowSinCos drift, fastDrift; // driftTime, 1.2 driftTime
};

// The same for the 4023-B: the diode voltage of its last feedback solve,
// where the next one starts (the solve has one solution), the tanh values of
// its two OTAs' latest evaluation and an anchor for its cutoff's tangent.
struct Miller4023BCarry
{
    double diodeVoltage = 0.0; // 0: none yet
    TanhMemo firstOta, secondOta;
    SlowTan cutoffTan;
    SlowSinCos drift, fastDrift; // driftTime, 1.3 driftTime
};

// The tangents of a cascade's four stage angles, each from an anchor of its
// own: a stage angle moves slowly (a gliding cutoff, the drift), so its
// tangent follows from the anchor's by the addition theorem while it stays
// within 2^-7 of it, and the anchor moves only when it leaves (va_core.cpp).
// An angle of NaN: no anchor yet.
struct CascadeStageAnchors
{
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    double angle[4] { kNone, kNone, kNone, kNone };
    double tan[4] {};
};

// The same for the cascades: anchors for their stage angles' tangents and for
// the drift's sine and cosine, and their resonance's feedback gain for the
// variant it was formed for.
struct CascadeCarry
{
    CascadeStageAnchors stages;
    SlowSinCos drift;
    std::uint32_t feedbackVariant = needham4012L;
    ResonanceMemo feedback;
};

// (1 + x)^a by its binomial series through x^5 (va_core.cpp), the
// coefficients formed once for a given a.
struct BinomialSeries
{
    double a = 0.0, c2 = 0.0, c3 = 0.0, c4 = 0.0, c5 = 0.0;
};

// vaCutoffCeiling of the cutoff, from the last one formed exactly whenever
// the cutoff has moved little since (va_core.cpp); c0 = 0: none yet.
struct CeilingAnchor
{
    std::uint32_t variant = 0;
    double c0 = 0.0, inverseC0 = 0.0, u0 = 0.0, inverseOnePlusU0 = 0.0, h0 = 0.0;
    BinomialSeries power, root; // the exponents p and -1/p of the anchor's variant

    double operator() (std::uint32_t v, double hz) noexcept
    {
        const double c = clamp (hz, 5.0, 35000.0);
        // A held cutoff (at least 5 Hz, so the anchor is formed): the
        // anchor's own ceiling.
        if (v == variant && c == c0)
            return c * h0;
        return moved (v, c);
    }

    // Both records' anchors at once, each lane what its own call gives (and
    // leaves).
    static LanePair pair (CeilingAnchor& lane0, CeilingAnchor& lane1, std::uint32_t v, LanePair hz) noexcept;

private:
    double moved (std::uint32_t v, double c) noexcept;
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
    ThreeOhSevenCarry suginami307Carry;
    K35VaCarry k35Carry;
    London2045Carry london2045Carry;
    Miller4023BCarry miller4023BCarry;
    CascadeCarry cascadeCarry;
    CeilingAnchor ceilingAnchor;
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
    CascadePoint cascadeStart;

    // Settings kept across reset.
    double hpfCutoffHz = 16.0;
    double hpfAmount = 0.0;
    std::uint64_t noiseState = 0x56414B33353230ULL;
    std::uint64_t sampleCounter = 0;
    double stageTolerance = 0.0;
    double vcaGain = 1.0;
    EngineVariant variant = needham4012L;

    // Derived terms, kept across reset (see above).
    K35PoleTerms k35PoleTerms;
    K35HighPassTerms k35HighPassTerms;
    ThreeOhSevenTerms threeOhSevenTerms;

    void reset() noexcept;
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime) noexcept;
    double nextGaussian() noexcept;

    // The cascades take the resonance as its feedback gain k, needhamResonanceGain.
    double processNeedham4012L (double x, double k, const double (&stageG)[4], double rate) noexcept;
    double processNeedham4035L (double x, double k, const double (&stageG)[4], double rate) noexcept;
    double processHartwellNorton (double x, double k, const double (&stageG)[4], double rate, bool is4075N) noexcept;
    double processNeedham4023B (double x, double res, double cutoffHz, double rate, double spread, double driftTime) noexcept;
    double processLondon2045 (double x, double res, double cutoffHz, double rate, double spread, double driftTime,
                              bool vcaIn) noexcept;
    double processInagiK35 (double x, double res, double cutoffHz, double rate, double spread, double driftTime) noexcept;
    double processSuginami307 (double x, double res, double cutoffHz, double rate, double spread, double driftTime) noexcept;

    // Both channels' records, one sample each, lane 0 left and lane 1 right,
    // as lane0.process and lane1.process would give it: the cascades, the
    // 4023-B, the 2045, the K35 and the 307 run in lockstep, the others (and
    // records of different variants) one record after the other.
    static LanePair processPair (VaCore& lane0, VaCore& lane1, LanePair input, LanePair cutoffHz, double resonance,
                                 double sampleRate, double driftTime) noexcept;

    // The 4023-B (variant 3) of two records at once, lane i record i.
    static LanePair processNeedham4023BPair (VaCore& lane0, VaCore& lane1, LanePair x, double res, LanePair cutoffHz,
                                             double rate, LanePair spread, double driftTime) noexcept;

    // The 2045 topologies (variants 6 to 8) of two records of the same
    // variant at once, lane i record i, from process()'s sanitised arguments.
    static LanePair processLondon2045Pair (VaCore& lane0, VaCore& lane1, LanePair x, double res, LanePair cutoffHz,
                                          double rate, LanePair spread, double driftTime, bool vcaIn) noexcept;

    // The cascade topologies (variants 0, 1, 2, 4, 5) of two records of the
    // same variant at once, lane i record i.
    static LanePair processCascadePair (VaCore& lane0, VaCore& lane1, LanePair x, double k,
                                        const LanePair (&stageG)[4], double rate) noexcept;

    // The K35 topologies (variants 9, 10, 11) of two records of the same
    // variant at once, lane i record i.
    static LanePair processInagiK35Pair (VaCore& lane0, VaCore& lane1, LanePair x, double res, LanePair cutoffHz,
                                         double rate, LanePair spread, double driftTime) noexcept;

    // The 307 topologies (variants 12, 13, 14) of two records at once.
    static LanePair processSuginami307Pair (VaCore& lane0, VaCore& lane1, LanePair x, double res, LanePair cutoffHz,
                                            double rate, LanePair spread, double driftTime) noexcept;
};

// Pure curve functions, also used by the editor's response plot.
double vaCutoffCeiling (std::uint32_t variant, double hz) noexcept;
double needhamResonanceGain (std::int32_t variant, double resonance) noexcept;
double london2045ResonanceGain (double resonance) noexcept;
double inagiK35ResonanceFeedback (double resonance) noexcept;
double suginami307ResonanceFeedback (double resonance) noexcept;
} // namespace qel
