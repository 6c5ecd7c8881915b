#include "va_core.h"

#include "dsp_common.h"

#include "engine_harness.h"
#include "gaussian_noise.h"
#include "va_variant_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel
{
namespace
{
using test::rmsOf;
using test::TickFn;

// How the high-pass section is fed, the way the processor routes its controls:
// a fixed section (cutoff and amount as given), the section following the
// tick's resonance at a fraction of it, or the section taking the tick's
// cutoff and resonance while the low-pass section sits fixed (the high-pass
// revision of the 307).
enum class Route
{
    fixed,
    amountFollowsResonance,
    highPassLeads,
};

struct Patch
{
    EngineVariant variant;
    double hpfCutoffHz = 16.0;
    double hpfAmount = 0.0;       // fixed route: the amount; following route: the fraction of resonance
    Route route = Route::fixed;
    double vcaGain = 1.0;
    double stageTolerance = 0.0;
    std::uint64_t seed = 0x56414B333530ULL;
};

TickFn makeTick (const Patch& patch)
{
    auto core = std::make_shared<VaCore>();
    core->variant = patch.variant;
    core->vcaGain = patch.vcaGain;
    core->stageTolerance = patch.stageTolerance;
    core->noiseState = patch.seed;
    core->hpfCutoffHz = patch.hpfCutoffHz;
    core->hpfAmount = patch.hpfAmount;
    return [core, patch] (double input, double cutoffHz, double resonance, double rate) {
        switch (patch.route)
        {
            case Route::fixed:
                break;
            case Route::amountFollowsResonance:
                core->hpfAmount = patch.hpfAmount * resonance;
                break;
            case Route::highPassLeads:
                core->hpfCutoffHz = cutoffHz;
                core->hpfAmount = resonance;
                return core->process (input, std::max (2.0 * patch.hpfCutoffHz, 1200.0), 0.12, rate, 0.0);
        }
        return core->process (input, cutoffHz, resonance, rate, 0.0);
    };
}

std::string nameOf (EngineVariant v) { return std::string (test::kVaVariantNames[v]); }

// K35 outputs end in a soft clip (13.05, the studio one 13.5) scaled by
// 1 / 2.193; the VCA revision takes the difference of two poles of that clip.
constexpr double kK35Scale = 2.1930370687462566;

class VaK35And307Stability : public ::testing::TestWithParam<EngineVariant>
{
};

// Each revision routed the way the processor feeds it, the high-pass section
// resonant where the processor lets it be. Silence: the K35 sits above its
// noise floor (~1e-3) and decays within a few tenths of a second; the 307's
// 0.6 Hz DC blockers still carry a few hundredths a second after a loud saw
// stops, far below its self-oscillation (~0.5).
TEST_P (VaK35And307Stability, StableAcrossRatesResonancesAndSweeps)
{
    struct Case
    {
        Patch patch;
        double bound, silenceRms, silenceSeconds;
    };
    const auto following = [] (EngineVariant variant, double hpfCutoffHz, double fraction) {
        return Patch { .variant = variant, .hpfCutoffHz = hpfCutoffHz, .hpfAmount = fraction,
                       .route = Route::amountFollowsResonance };
    };
    const auto caseFor = [&] (EngineVariant variant) -> Case {
        switch (variant)
        {
            case inagiK35VcaIn:      return { { variant }, 2.0 * 13.05 * 10.0 / 11.0 / kK35Scale, 0.01, 0.6 };
            case inagiK35C32Direct:  return { following (variant, 80.0, 0.6), 13.05 / kK35Scale, 0.01, 0.6 };
            case inagiK35StudioMod:  return { following (variant, 80.0, 0.6), 13.5 / kK35Scale, 0.01, 0.6 };
            case suginami307Lpf:     return { following (variant, 80.0, 0.45), 12.0, 0.1, 1.0 };
            case suginami307Dual:    return { following (variant, 16.0, 0.92), 12.0, 0.1, 1.0 };
            default:                 return { { .variant = variant, .route = Route::highPassLeads }, 12.0, 0.1, 1.0 };
        }
    };
    const Case c = caseFor (GetParam());
    test::StabilityLimits limits { c.bound };
    limits.drivenPeak = 16.0;
    limits.decayBelowResonance = 0.6;
    limits.silenceRms = c.silenceRms;
    limits.silenceSeconds = c.silenceSeconds;
    limits.sweepSeconds = 0.05;
    Patch patch = c.patch;
    patch.stageTolerance = 0.5;
    const auto make = [patch] { return makeTick (patch); };

    // The decay is the same physics at every rate; waiting for it at 768 kHz
    // too would triple the run time, so there only finiteness and the bound.
    limits.rates = { 88200.0, 192000.0 };
    test::expectStableAcrossSweep (make, limits);
    limits.rates = { 768000.0 };
    limits.decayBelowResonance = 0.0;
    limits.silenceSeconds = 0.1;
    test::expectStableAcrossSweep (make, limits);
}

INSTANTIATE_TEST_SUITE_P (K35And307, VaK35And307Stability,
                          ::testing::Values (inagiK35VcaIn, inagiK35C32Direct, inagiK35StudioMod, suginami307Lpf,
                                             suginami307Dual, suginami307Hpf),
                          [] (const auto& info) { return std::string (test::kVaVariantNames[info.param]); });

// A saw at the default level, and at the top of the drive range, through a
// K35 at resonance 0: a relative nudge of 1e-12 on the input must stay a
// nudge. The clipper solve used to give up at the saw's edges; what it left
// over reached the next sample's gains a thousandfold, and the studio
// revision at the default level, every revision driven harder, turned chaotic:
// the nudge kept growing, 60 dB or more within these 0.3 s. Healthy, it stays
// some 200 dB below the signal.
TEST (VaK35And307, K35ForgetsASmallNudgeOnALoudSaw)
{
    constexpr double rate = 192000.0;
    const auto n = static_cast<std::size_t> (0.3 * rate);
    for (const auto variant : { inagiK35VcaIn, inagiK35C32Direct, inagiK35StudioMod })
        for (const double level : { 0.6, 2.4 })
            for (const double cutoff : { 300.0, 4000.0 })
            {
                SCOPED_TRACE (nameOf (variant) + " level " + std::to_string (level) + " cutoff "
                              + std::to_string (cutoff));
                const auto saw = [level] (std::size_t i) {
                    return level * (2.0 * std::fmod (static_cast<double> (i) * 120.0 / rate, 1.0) - 1.0);
                };
                const auto nudged = [&] (std::size_t i) { return saw (i) * (1.0 + 1e-12); };
                const auto a = test::render (makeTick ({ variant }), cutoff, 0.0, rate, n, saw);
                const auto b = test::render (makeTick ({ variant }), cutoff, 0.0, rate, n, nudged);
                std::vector<double> difference (n);
                for (std::size_t i = 0; i < n; ++i)
                    difference[i] = a[i] - b[i];
                EXPECT_LT (test::toDb (rmsOf (difference, n / 2) / rmsOf (a, n / 2)), -180.0);
            }
}

// The 307 pair once locked up here: a negative Jacobian determinant floored to
// 1e-9 gave Newton steps of ~1e9, the stages settled on a far, saturated
// solution and the output held at +12 long after the input stopped. Below the
// self-oscillation threshold (~0.89 at this cutoff) the output must fall
// silent within a second; above it the stress must leave the same oscillation
// a gentle kick gives, not a pinned output.
TEST (VaK35And307, ThreeOhSevenRecoversFromLoudNoiseAtTopCutoff)
{
    struct Case
    {
        double resonance;
        bool oscillates;
    };
    const Case cases[] = { { 0.85, false }, { 0.88, false }, { 0.9, true }, { 0.95, true }, { 1.0, true } };
    constexpr double rate = 88200.0, cutoff = 35000.0;
    const auto second = static_cast<std::size_t> (rate);
    const auto tailFrom = second - second / 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("resonance " + std::to_string (c.resonance));
        auto stressed = makeTick ({ suginami307Lpf });
        std::uint64_t state = 0x853C49E6748FEA9BULL;
        double peak = 0.0;
        for (std::size_t i = 0; i < second; ++i)
        {
            state = xorshiftStep (state);
            const double u = static_cast<double> ((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
            peak = std::max (peak, std::abs (stressed (16.0 * (2.0 * u - 1.0), cutoff, c.resonance, rate)));
        }
        EXPECT_LE (peak, 12.0);
        const auto after = test::render (stressed, cutoff, c.resonance, rate, second, [] (std::size_t) { return 0.0; });
        const double tail = rmsOf (after, tailFrom);
        if (c.oscillates)
        {
            auto kicked = makeTick ({ suginami307Lpf });
            const auto ring = test::render (kicked, cutoff, c.resonance, rate, second,
                                            [] (std::size_t i) { return i < 3 ? 0.5 : 0.0; });
            EXPECT_NEAR (tail, rmsOf (ring, tailFrom), 0.1 * rmsOf (ring, tailFrom));
        }
        else
        {
            EXPECT_LT (tail, 0.01); // what is left is the 0.6 Hz DC blockers' slow decay
        }
    }
}

// Thresholds measured once at this cutoff and rate; the studio revision's
// lighter clipper lets it start a little earlier. The 307 high-pass revision
// oscillates through its high-pass pair.
TEST (VaK35And307, SelfOscillatesAboveThresholdNearCutoff)
{
    struct Case
    {
        Patch patch;
        double threshold;
    };
    const Case cases[] = {
        { { inagiK35VcaIn }, 0.878 },
        { { inagiK35C32Direct }, 0.878 },
        { { inagiK35StudioMod }, 0.854 },
        { { suginami307Lpf }, 0.882 },
        { { suginami307Dual }, 0.882 },
        { { .variant = suginami307Hpf, .route = Route::highPassLeads }, 0.883 },
    };
    constexpr double rate = 96000.0, cutoff = 1000.0;
    const auto n = static_cast<std::size_t> (0.6 * rate);
    const auto tailFrom = n - static_cast<std::size_t> (0.1 * rate);
    const auto kickLength = static_cast<std::size_t> (rate / cutoff) + 1;
    const auto ring = [&] (const Patch& patch, double resonance) {
        return test::render (makeTick (patch), cutoff, resonance, rate, n,
                             [&] (std::size_t i) { return i < kickLength ? 0.5 : 0.0; });
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf (c.patch.variant));
        EXPECT_LT (rmsOf (ring (c.patch, c.threshold - 0.05), tailFrom), 0.01);
        const auto sustained = ring (c.patch, c.threshold + 0.05);
        EXPECT_GT (rmsOf (sustained, tailFrom), 0.05);
        EXPECT_NEAR (test::zeroCrossingPitchHz (sustained, rate, tailFrom), cutoff, 0.08 * cutoff);
    }
}

// Every section is AC-coupled: a held input passes at first and then decays,
// to the noise floor on the K35.
TEST (VaK35And307, HeldInputDecays)
{
    constexpr double rate = 48000.0;
    const auto n = static_cast<std::size_t> (3.0 * rate);
    for (const auto variant : { inagiK35VcaIn, inagiK35C32Direct, inagiK35StudioMod, suginami307Lpf, suginami307Dual,
                                suginami307Hpf })
        for (const double level : { 2.0, -8.0 })
        {
            SCOPED_TRACE (nameOf (variant) + " level " + std::to_string (level));
            const auto held = [level] (std::size_t) { return level; };
            const auto y = test::render (makeTick ({ variant }), 1000.0, 0.5, rate, n, held);
            EXPECT_GT (std::abs (y[static_cast<std::size_t> (0.002 * rate)]), 0.1);
            EXPECT_LT (rmsOf (y, n - n / 30), 0.002);
        }
}

// The second section is the one the processor tunes with hpfCutoffHz.
TEST (VaK35And307, HighPassSectionFollowsItsCutoff)
{
    constexpr double rate = 48000.0;
    for (const auto variant : { inagiK35VcaIn, inagiK35C32Direct, inagiK35StudioMod, suginami307Lpf, suginami307Dual,
                                suginami307Hpf })
    {
        SCOPED_TRACE (nameOf (variant));
        const auto gainAt100Hz = [&] (double hpfCutoffHz) {
            return test::sineGain (makeTick ({ .variant = variant, .hpfCutoffHz = hpfCutoffHz }), 100.0, 10000.0, 0.0,
                                   rate, 0.1, 0.2, 0.1);
        };
        const double open = gainAt100Hz (16.0);
        EXPECT_GT (open, 0.7);
        EXPECT_LT (test::toDb (gainAt100Hz (2000.0) / open), -20.0);
    }
}

// The K35 draws its noise from the record's generator, five values a sample:
// the same seed gives the same output, another seed another. The 307 draws none.
TEST (VaK35And307, NoiseFollowsTheRecordsSeed)
{
    constexpr double rate = 48000.0;
    const auto quiet = [] (std::size_t i) { return 0.05 * std::sin (0.01 * static_cast<double> (i)); };
    for (const auto variant : { inagiK35VcaIn, inagiK35C32Direct, inagiK35StudioMod, suginami307Lpf, suginami307Dual,
                                suginami307Hpf })
    {
        SCOPED_TRACE (nameOf (variant));
        const bool drawsNoise = variant <= inagiK35StudioMod;
        const auto a = test::render (makeTick ({ .variant = variant, .seed = 11 }), 500.0, 0.3, rate, 2000, quiet);
        const auto b = test::render (makeTick ({ .variant = variant, .seed = 11 }), 500.0, 0.3, rate, 2000, quiet);
        const auto c = test::render (makeTick ({ .variant = variant, .seed = 12 }), 500.0, 0.3, rate, 2000, quiet);
        EXPECT_EQ (a, b);
        EXPECT_EQ (a == c, ! drawsNoise);

        VaCore core;
        core.variant = variant;
        core.noiseState = 11;
        core.process (0.1, 500.0, 0.3, rate, 0.0);
        std::uint64_t expected = 11;
        for (int draw = 0; draw < (drawsNoise ? 5 : 0); ++draw)
            nextGaussian (expected);
        EXPECT_EQ (core.noiseState, expected);
    }
}

// vcaGain drives the transistor VCA of the first revision only; at 0 the VCA
// is closed and only its own noise, a hundredth of it, comes through.
TEST (VaK35And307, VcaGainActsOnTheVcaRevisionOnly)
{
    constexpr double rate = 48000.0;
    const auto saw = [] (std::size_t i) {
        return 0.6 * (2.0 * std::fmod (static_cast<double> (i) * 110.0 / rate, 1.0) - 1.0);
    };
    const auto n = static_cast<std::size_t> (0.3 * rate);
    const auto rms = [&] (EngineVariant variant, double vcaGain) {
        const auto y = test::render (makeTick ({ .variant = variant, .vcaGain = vcaGain }), 2000.0, 0.3, rate, n, saw);
        return rmsOf (y, n / 2);
    };
    EXPECT_LT (rms (inagiK35VcaIn, 0.0), 1e-5);
    EXPECT_GT (rms (inagiK35VcaIn, 1.0), 0.1);
    EXPECT_GT (rms (inagiK35VcaIn, 1.35), 1.1 * rms (inagiK35VcaIn, 1.0));
    for (const auto variant : { inagiK35C32Direct, inagiK35StudioMod })
    {
        SCOPED_TRACE (nameOf (variant));
        EXPECT_EQ (rms (variant, 0.0), rms (variant, 1.0));
    }
}

// The studio revision ends in a one-pole at about twice the cutoff, so above
// the cutoff it falls away faster than the direct revision, whose sections
// are otherwise alike.
TEST (VaK35And307, StudioRevisionRollsOffFasterAboveCutoff)
{
    constexpr double rate = 48000.0, cutoff = 1000.0;
    const auto slope = [&] (EngineVariant variant) {
        const auto gain = [&] (double hz) {
            return test::sineGain (makeTick ({ .variant = variant }), hz, cutoff, 0.0, rate, 0.05, 0.2, 0.1);
        };
        return test::toDb (gain (8.0 * cutoff) / gain (0.25 * cutoff));
    };
    EXPECT_LT (slope (inagiK35StudioMod), slope (inagiK35C32Direct) - 6.0);
}

// The 307 input carries an offset of 1e-9 alternating in sign, starting
// positive on the first sample after a reset: silence in gives a tiny output
// whose sign follows that start, and a record started on the other sign gives
// the mirror image.
TEST (VaK35And307, ThreeOhSevenOffsetAlternatesFromReset)
{
    constexpr double rate = 88200.0, cutoff = 35000.0;
    const auto silentRun = [&] (VaCore& core) {
        std::vector<double> y (50);
        for (auto& v : y)
            v = core.process (0.0, cutoff, 0.0, rate, 0.0);
        return y;
    };
    VaCore fresh;
    fresh.variant = suginami307Lpf;
    const auto reference = silentRun (fresh);
    EXPECT_GT (reference[0], 1e-11);
    EXPECT_LT (reference[0], 1e-9);

    VaCore used = fresh; // 50 samples in, then reset: the sequence starts again
    used.reset();
    EXPECT_EQ (silentRun (used), reference);

    VaCore odd;
    odd.variant = suginami307Lpf;
    odd.sampleCounter = 1;
    const auto mirrored = silentRun (odd);
    for (std::size_t i = 0; i < reference.size(); ++i)
        EXPECT_NEAR (mirrored[i], -reference[i], 1e-6 * std::abs (reference[0])) << "sample " << i;
}

// Terms formed from the rate, the revision and the high-pass cutoff are kept
// in the record, across reset too. A record taken through settings that
// differ in one of those at a time, reset in between, must give exactly what
// a fresh record gives at each; records at different settings run
// interleaved must give exactly what each gives alone.
TEST (VaK35And307, KeptTermsFollowTheRateRevisionAndHighPassCutoff)
{
    struct Setting
    {
        EngineVariant variant;
        double rate, hpfCutoffHz;
    };
    // The revisions' output poles differ only above a rate of about 114 kHz.
    const Setting settings[] = {
        { inagiK35VcaIn, 176400.0, 16.0 },     { inagiK35StudioMod, 176400.0, 16.0 },
        { inagiK35StudioMod, 176400.0, 300.0 }, { inagiK35StudioMod, 44100.0, 300.0 },
        { suginami307Dual, 44100.0, 300.0 },   { suginami307Dual, 44100.0, 16.0 },
        { suginami307Dual, 176400.0, 16.0 },
    };
    const auto input = [] (std::size_t i) { return 0.8 * std::sin (0.003 * static_cast<double> (i * i % 100000)); };
    constexpr std::size_t n = 3000;
    const auto patchFor = [] (const Setting& s) { return Patch { .variant = s.variant, .hpfCutoffHz = s.hpfCutoffHz }; };

    std::vector<std::vector<double>> fresh;
    for (const auto& s : settings)
        fresh.push_back (test::render (makeTick (patchFor (s)), 1500.0, 0.6, s.rate, n, input));

    VaCore reused;
    for (std::size_t k = 0; k < std::size (settings); ++k)
    {
        const Patch patch = patchFor (settings[k]);
        reused.reset();
        reused.variant = patch.variant;
        reused.hpfCutoffHz = patch.hpfCutoffHz;
        reused.noiseState = patch.seed;
        std::vector<double> y (n);
        for (std::size_t i = 0; i < n; ++i)
            y[i] = reused.process (input (i), 1500.0, 0.6, settings[k].rate, 0.0);
        EXPECT_EQ (y, fresh[k]) << "setting " << k;
        if (k > 0)
        {
            EXPECT_NE (fresh[k], fresh[k - 1]) << "setting " << k;
        }
    }

    std::vector<TickFn> ticks;
    std::vector<std::vector<double>> interleaved (std::size (settings));
    for (const auto& s : settings)
        ticks.push_back (makeTick (patchFor (s)));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < ticks.size(); ++k)
            interleaved[k].push_back (ticks[k] (input (i), 1500.0, 0.6, settings[k].rate));
    for (std::size_t k = 0; k < ticks.size(); ++k)
        EXPECT_EQ (interleaved[k], fresh[k]) << "setting " << k;
}


// The 307's two OTA pairs solved plainly from their equations: Newton with
// std::tanh until the step is below 1e-13, both integrators of a pair taking
// the pair's one cutoff (no tolerance, no drift).
class Plain307
{
public:
    double tick (double x, double res, double cutoffHz, double rate, double hpfCutoffHz, double hpfAmount)
    {
        const double xd = x + (counter++ % 2 == 0 ? 1e-9 : -1e-9);
        const auto tangent = [rate] (double f) { return std::tan (kPi * std::clamp (f, 8.0, 0.44 * rate) / rate); };
        const double th = tangent (vaCutoffCeiling (suginami307Lpf, hpfCutoffHz));
        const double tl = tangent (cutoffHz);
        const double e = std::exp (-2.0 * kPi * 0.6 / rate);
        solve (th, suginami307ResonanceFeedback (hpfAmount), 0.0, xd, state[4], state[5], state[0], state[1]);
        const double hp = state[5] - dc[0] + e * dc[1];
        dc[0] = state[5];
        dc[1] = hp;
        solve (tl, suginami307ResonanceFeedback (res), hp, 0.0, state[6], state[7], state[2], state[3]);
        const double lp = state[7] - dc[2] + e * dc[3];
        dc[2] = state[7];
        dc[3] = lp;
        return 12.0 * std::tanh ((lp + 0.004 * lp * lp) / 12.0);
    }

private:
    static constexpr double kScale = 1.0 / 2.40308;

    static double limiter (double p, double& slope)
    {
        const double q = p / 0.33;
        const double sq = std::pow (q / 1.52, 4.0) + 1.0;
        const double root4 = std::pow (sq, 0.25);
        const double a = std::tanh ((q / root4 + p) / 13.5);
        slope = (1.0 + 1.0 / (0.33 * root4 * sq)) * (1.0 - a * a);
        return a;
    }

    static void solve (double t, double k, double inFirst, double inSecond, double& u, double& v, double& s1, double& s2)
    {
        const double g = t / kScale;
        for (int pass = 0; pass < 60; ++pass)
        {
            double slope = 0.0;
            const double a = limiter (k * v, slope);
            const double b = std::tanh (kScale * (inFirst - u));
            const double c = std::tanh (kScale * (u - v));
            const double r1 = u - 13.5 * a - g * b - s1;
            const double r2 = v - inSecond - g * c - s2;
            const double j11 = 1.0 + t * (1.0 - b * b), j12 = -slope * k;
            const double j21 = -t * (1.0 - c * c), j22 = 1.0 + t * (1.0 - c * c);
            const double det = j11 * j22 - j12 * j21;
            const double du = (r1 * j22 - j12 * r2) / det, dv = (r2 * j11 - r1 * j21) / det;
            u -= du;
            v -= dv;
            if (std::abs (du) + std::abs (dv) < 1e-13)
                break;
        }
        double slope = 0.0;
        s1 = u - 13.5 * limiter (k * v, slope) + g * std::tanh (kScale * (inFirst - u));
        s2 = v - inSecond + g * std::tanh (kScale * (u - v));
    }

    double state[8] {}, dc[4] {};
    long counter = 0;
};

// The 307's solves end early on a bound of what is left of their error; the
// output stays that of the plainly solved equations on loud, jumping input
// (a naive saw plus noise), near and above the oscillation threshold, with
// the high-pass pair resonating too, at 4x and 1x rates.
TEST (VaK35And307, ThreeOhSevenFollowsItsPlainlySolvedEquations)
{
    struct Case
    {
        double rate, cutoffHz, res, hpfCutoffHz, hpfAmount, level;
    };
    const Case cases[] = {
        { 192000.0, 1000.0, 0.5, 16.0, 0.0, 0.6 },   { 192000.0, 12000.0, 0.95, 16.0, 0.0, 1.0 },
        { 192000.0, 300.0, 0.88, 16.0, 0.0, 3.0 },   { 192000.0, 3000.0, 0.7, 400.0, 0.9, 1.0 },
        { 48000.0, 2000.0, 0.5, 16.0, 0.0, 0.6 },    { 48000.0, 5000.0, 0.95, 2000.0, 0.6, 0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz rate, cutoff " << c.cutoffHz << ", res " << c.res
                                         << ", high-pass " << c.hpfCutoffHz << " / " << c.hpfAmount);
        VaCore core;
        core.variant = suginami307Dual;
        core.hpfCutoffHz = c.hpfCutoffHz;
        core.hpfAmount = c.hpfAmount;
        Plain307 plain;
        std::uint64_t noise = 0x9E3779B97F4A7C15ULL;
        double phase = 0.0, worst = 0.0, signal = 0.0;
        const int n = static_cast<int> (0.1 * c.rate);
        for (int i = 0; i < n; ++i)
        {
            noise = xorshiftStep (noise);
            const double x = c.level * (2.0 * phase - 1.0 + 0.06 * (static_cast<double> (noise >> 11) * 0x1.0p-53 - 0.5));
            phase += 110.0 / c.rate;
            phase -= std::floor (phase);
            const double y = core.processSuginami307 (x, c.res, c.cutoffHz, c.rate, 0.0, 0.0);
            const double expected = plain.tick (x, c.res, c.cutoffHz, c.rate, c.hpfCutoffHz, c.hpfAmount);
            worst = std::max (worst, std::abs (y - expected));
            signal = std::max (signal, std::abs (expected));
        }
        EXPECT_GT (signal, 0.1);
        EXPECT_LT (worst, 1e-8 * signal);
    }
}
} // namespace
} // namespace qel
