/*
 * Unit tests for a single VaCore record and its helpers: the cutoff ceiling and its CeilingAnchor
 * cache, alone and paired, the resonance maps, the Gaussian noise, the clamping of cutoff and
 * rate, the replacement of non-finite arguments and settings, and reset. Most tests drive two
 * records through run with the same fixed two-tone signal. They give one record the suspect
 * argument and the other the value it should have become, then require bit-equal outputs.
 * statesAreZero judges rest by comparing raw bytes with a default-constructed VaCore, so a state
 * counts as cleared only if its bytes match.
 */
#include "va_core.h"

#include "dsp_common.h"
#include "gaussian_noise.h"
#include "va_core_tick.h"
#include "va_pair_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qel
{
namespace
{
using test::rmsOf;

// A few hundred samples of a loud two-tone signal through one record.
std::vector<double> run (VaCore& core, std::size_t n = 600, double cutoffHz = 2000.0, double resonance = 0.6,
                         double rate = 48000.0)
{
    std::vector<double> y (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The tones at 330 and 2900 Hz sit either side of the default 2000 Hz cutoff, and their
        // peaks sum to at most 2.3, so both pass-band and stop-band paths shape the output.
        const double x = 1.5 * std::sin (kTwoPi * 330.0 * t) + 0.8 * std::sin (kTwoPi * 2900.0 * t);
        y[i] = core.process (x, cutoffHz, resonance, rate, 0.3);
    }
    return y;
}

// Everything from the first state field up to the kept settings.
bool statesAreZero (const VaCore& core)
{
    // A default-constructed record is the reference for rest. memcmp is bitwise, so a leftover NaN
    // or even -0.0 in a state fails where == would not. sampleCounter is checked on its own as
    // well.
    const VaCore fresh;
    return std::memcmp (&core, &fresh, offsetof (VaCore, hpfCutoffHz)) == 0 && core.sampleCounter == 0;
}

TEST (VaCore, CutoffCeilingWorkedValues)
{
    struct Case
    {
        std::uint32_t variant;
        double hz, expected;
    };
    // Variant 1 gives 11434.05 for both 35000 and 50000 Hz, so its ceiling is flat at the top.
    // Variant 0 passes 50000 unchanged, and variant 3 lifts 2 Hz to 5 Hz, a floor.
    const Case cases[] = {
        { 1, 11500.0, 9433.86 },  { 1, 35000.0, 11434.05 }, { 1, 50000.0, 11434.05 }, { 6, 20000.0, 18662.65 },
        { 11, 35000.0, 17205.15 }, { 0, 50000.0, 35000.0 },  { 3, 2.0, 5.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (vaCutoffCeiling (c.variant, c.hz), c.expected, 0.006) << "variant " << c.variant << " at " << c.hz;
}

// Each knee sits where its variant's table says: about -3 dB/p below the
// input at the knee frequency, and the three 2045 revisions share one.
TEST (VaCore, CutoffCeilingKneesByVariant)
{
    struct Case
    {
        std::uint32_t variant;
        double knee, p;
    };
    const Case cases[] = {
        { 2, 12600.0, 3.5 },  { 5, 25000.0, 3.5 },  { 7, 26613.44, 4.0 },  { 8, 26613.44, 4.0 },
        { 9, 15250.0, 3.2 },  { 10, 15250.0, 3.2 }, { 12, 24500.0, 3.6 },  { 13, 24500.0, 3.6 },
        { 14, 24500.0, 3.6 },
    };
    // At the knee the ceiling is knee times 2^(-1/p). For variant 2 that is 12600 x 0.820, about
    // 10340 Hz.
    for (const auto& c : cases)
        EXPECT_NEAR (vaCutoffCeiling (c.variant, c.knee), c.knee * std::pow (2.0, -1.0 / c.p), 1e-6)
            << "variant " << c.variant;
    // These variants have no ceiling: 30000 Hz comes through exactly.
    for (const std::uint32_t variant : { 0u, 3u, 4u, 15u })
        EXPECT_EQ (vaCutoffCeiling (variant, 30000.0), 30000.0) << "variant " << variant;
}

// process takes the ceiling from an anchor while the cutoff creeps: along a
// slow sweep, past jumps and across variant changes it must stay the
// ceiling to rounding, series and re-anchoring alike.
TEST (VaCore, CeilingAnchorKeepsTheCeiling)
{
    // One anchor serves all 16 variants and is never reset, so each new pass of the outer loop
    // also forces a re-anchor on a variant change.
    CeilingAnchor anchor;
    double worst = 0.0;
    for (std::uint32_t variant = 0; variant < 16; ++variant)
    {
        double hz = 3.0;
        for (int i = 0; i < 45000; ++i)
        {
            // creeping up four decades, with a jump every 5000 samples
            hz = i % 5000 == 4999 ? hz * 1.7 : hz * 1.0002;
            const double exact = vaCutoffCeiling (variant, hz);
            worst = std::max (worst, std::abs (anchor (variant, hz) - exact) / exact);
            // Exact equality here: an anchor just formed for another variant must return the
            // direct value. The next sample switches back and must re-anchor again.
            if (i == 20000) // another variant in between: formed afresh
            {
                EXPECT_EQ (anchor ((variant + 3) % 16, hz), vaCutoffCeiling ((variant + 3) % 16, hz));
            }
        }
    }
    // 2e-15 relative is about nine steps of double rounding.
    EXPECT_LT (worst, 2e-15);
}

// A cutoff that jumps and then stays put (a knob let go, a stepped
// sequence): the anchor formed at the jump serves every held sample.
TEST (VaCore, CeilingAnchorKeepsAHeldCeiling)
{
    CeilingAnchor anchor;
    double worst = 0.0;
    for (std::uint32_t variant = 0; variant < 16; ++variant)
        for (const double hz : { 5.0, 440.0, 8000.0, 19999.0, 35000.0, 440.0 })
            for (int i = 0; i < 50; ++i)
            {
                const double exact = vaCutoffCeiling (variant, hz);
                worst = std::max (worst, std::abs (anchor (variant, hz) - exact) / exact);
            }
    EXPECT_LT (worst, 2e-15);
}

// Both records' anchors at once: each lane must give what its own call
// gives and leave its anchor as that call leaves it, whether one call serves
// both (the same cutoff on anchors formed alike) or each lane is its own.
TEST (VaCore, CeilingAnchorPairAdvancesEachAnchorAsAlone)
{
    struct Case
    {
        const char* name;
        std::uint32_t variant[2]; // before and from sample 300 on
        double start[2];          // each lane's cutoff at sample 0, Hz
        double glide[2];          // each lane's cutoff ratio per sample
        int joinAt;               // from here on lane 1 takes lane 0's cutoff
    };
    const Case cases[] = {
        { "one glide in both lanes", { 1, 1 }, { 300.0, 300.0 }, { 1.0002, 1.0002 }, 0 },
        { "one held cutoff in both lanes", { 2, 2 }, { 9000.0, 9000.0 }, { 1.0, 1.0 }, 0 },
        { "lanes apart, then one glide", { 5, 5 }, { 300.0, 4000.0 }, { 1.0003, 0.9999 }, 200 },
        { "lanes apart, then one held cutoff", { 6, 6 }, { 20000.0, 700.0 }, { 1.0, 1.0001 }, 100 },
        { "one glide across a variant change", { 1, 12 }, { 1000.0, 1000.0 }, { 1.0004, 1.0004 }, 0 },
        { "lanes apart across a change to no ceiling", { 9, 0 }, { 200.0, 15000.0 }, { 1.0002, 0.9998 }, 450 },
    };
    for (const auto& c : cases)
    {
        // The paired anchors advance only through CeilingAnchor::pair, and the alone ones only
        // through their own call. Each sample then compares both the output bits and the anchor
        // state with sameAnchor.
        CeilingAnchor paired[2], alone[2];
        double hz[2] = { c.start[0], c.start[1] };
        int mismatches = 0;
        for (int i = 0; i < 600; ++i)
        {
            // Both lanes change variant together at sample 300.
            const std::uint32_t variant = c.variant[i < 300 ? 0 : 1];
            const LanePair ceiling = CeilingAnchor::pair (paired[0], paired[1], variant, { hz[0], hz[1] });
            for (int lane = 0; lane < 2; ++lane)
                if (! test::sameBits (ceiling[lane], alone[lane] (variant, hz[lane]))
                    || ! test::sameAnchor (paired[lane], alone[lane]))
                    ++mismatches;
            for (int lane = 0; lane < 2; ++lane)
                hz[lane] *= c.glide[lane];
            // The copy comes after the glide, so with joinAt 200 the lanes first see equal cutoffs
            // at sample 200. With joinAt 0 they are equal from sample 1 on.
            if (i + 1 >= c.joinAt)
                hz[1] = hz[0];
        }
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}

TEST (VaCore, ResonanceMapsWorkedValues)
{
    struct Case
    {
        std::string name;
        std::function<double (double)> map;
        double resonance, expected, tolerance;
    };
    // Binds the variant so the two-argument map fits the one-argument std::function field.
    const auto needham = [] (std::int32_t v) { return [v] (double r) { return needhamResonanceGain (v, r); }; };
    const Case cases[] = {
        { "needham 0", needham (0), 0.5, 2.85291, 1e-5 },
        { "needham 0", needham (0), 1.0, 6.643, 0.0 },
        { "needham 1", needham (1), 1.0, 6.585, 0.0 },
        { "needham 5", needham (5), 1.0, 6.585, 0.0 },
        { "needham 4", needham (4), 1.0, 7.27, 0.0 },
        { "needham 2", needham (2), 1.0, 7.82, 0.0 },
        { "needham 0 above range", needham (0), 1.7, 6.643, 0.0 },
        { "needham 4 above range", needham (4), 1.7, 7.27, 0.0 },
        { "needham 0 at zero", needham (0), 0.0, 0.0, 0.0 },
        { "needham 1 at zero", needham (1), 0.0, 0.0, 0.0 },
        { "needham 2 at zero", needham (2), 0.0, 0.0, 0.0 },
        { "needham 4 at zero", needham (4), 0.0, 0.0, 0.0 },
        { "2045 below threshold", london2045ResonanceGain, 0.11704, 0.0, 0.0 },
        { "2045 at zero", london2045ResonanceGain, 0.0, 0.0, 0.0 },
        { "2045 at one", london2045ResonanceGain, 1.0, 4.08986, 1e-5 },
        { "K35 at one", inagiK35ResonanceFeedback, 1.0, 0.037800687285223365, 0.0 },
        { "K35 at half", inagiK35ResonanceFeedback, 0.5, 0.0241067, 1e-7 },
        { "K35 at zero", inagiK35ResonanceFeedback, 0.0, 0.0, 0.0 },
        { "307 at one", suginami307ResonanceFeedback, 1.0, 0.549451, 1e-6 },
        { "307 at half", suginami307ResonanceFeedback, 0.5, 0.339495, 1e-6 },
        { "307 at zero", suginami307ResonanceFeedback, 0.0, 0.0, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.map (c.resonance), c.expected, c.tolerance) << c.name << " at " << c.resonance;
    EXPECT_GT (london2045ResonanceGain (0.1171), 0.0);
}

TEST (VaCore, GaussianNoiseIsTheSharedGenerator)
{
    VaCore core;
    core.noiseState = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (core.nextGaussian(), 7.43384, 1e-5);
    EXPECT_EQ (core.noiseState, 0u);

    // The member and the free nextGaussian, stepped in lockstep from copies of one state, must
    // agree bit for bit and end on the same state.
    core.noiseState = 0x56414B333530ULL;
    std::uint64_t shared = core.noiseState;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (core.nextGaussian(), nextGaussian (shared));
    EXPECT_EQ (core.noiseState, shared);
}

// What reaches the solver is observed by comparing against the cutoff it
// should have become.
TEST (VaCore, CutoffReachesSolverClampedToRate)
{
    struct Case
    {
        double rate, cutoffIn, reachesAs, nearby;
    };
    // 48000 Hz caps 50000 Hz at 0.45 x 48000 = 21600 Hz. At 88200 Hz the 35000 Hz cap is lower
    // than 0.45 x rate (39690 Hz), so it wins. 1 Hz rises to the 5 Hz floor.
    const Case cases[] = {
        { 88200.0, 50000.0, 35000.0, 34000.0 },
        { 48000.0, 50000.0, 21600.0, 21000.0 },
        { 48000.0, 1.0, 5.0, 6.0 },
    };
    for (const auto& c : cases)
    {
        VaCore given, expected;
        const auto y = run (given, 300, c.cutoffIn, 0.6, c.rate);
        EXPECT_EQ (y, run (expected, 300, c.reachesAs, 0.6, c.rate)) << c.rate << " Hz, cutoff " << c.cutoffIn;
        VaCore other;
        // The nearby cutoff must give a different output. This shows the equal outputs above come
        // from clamping, not from the cutoff having no effect.
        EXPECT_NE (y, run (other, 300, c.nearby, 0.6, c.rate));
    }
}

TEST (VaCore, NonFiniteArgumentsAreReplaced)
{
    struct Case
    {
        std::string name;
        double input, cutoffHz, resonance, rate; // the poisoned call
        double cleanInput, cleanCutoffHz, cleanResonance, cleanRate;
    };
    // Each row pairs a poisoned call with its replacement. NaN and infinite input become 0 (not
    // ±16), a NaN rate becomes 48000, an infinite cutoff 1000 Hz, a NaN resonance 0. Input 40
    // clamps to 16, and rate 10 rises to 1000.
    const Case cases[] = {
        { "NaN input", NAN, 2000.0, 0.6, 48000.0, 0.0, 2000.0, 0.6, 48000.0 },
        { "infinite input", -INFINITY, 2000.0, 0.6, 48000.0, 0.0, 2000.0, 0.6, 48000.0 },
        { "NaN rate", 0.7, 2000.0, 0.6, NAN, 0.7, 2000.0, 0.6, 48000.0 },
        { "infinite cutoff", 0.7, INFINITY, 0.6, 48000.0, 0.7, 1000.0, 0.6, 48000.0 },
        { "NaN resonance", 0.7, 2000.0, NAN, 48000.0, 0.7, 2000.0, 0.0, 48000.0 },
        { "loud input", 40.0, 2000.0, 0.6, 48000.0, 16.0, 2000.0, 0.6, 48000.0 },
        { "tiny rate", 0.7, 200.0, 0.6, 10.0, 0.7, 200.0, 0.6, 1000.0 },
    };
    for (const std::uint32_t variant : { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u })
        for (const auto& c : cases)
        {
            VaCore poisoned, clean;
            poisoned.variant = clean.variant = static_cast<EngineVariant> (variant);
            // Both records are warmed up the same way, so the poisoned call meets non-zero states.
            run (poisoned, 200);
            run (clean, 200);
            const double y = poisoned.process (c.input, c.cutoffHz, c.resonance, c.rate, 0.3);
            EXPECT_EQ (y, clean.process (c.cleanInput, c.cleanCutoffHz, c.cleanResonance, c.cleanRate, 0.3))
                << c.name << ", variant " << variant;
            // Fifty ordinary samples afterwards must still match, so the poisoned call left
            // nothing behind in the state.
            EXPECT_EQ (run (poisoned, 50), run (clean, 50)) << c.name << ", variant " << variant;
        }
}

// A non-finite topology result clears every state and the counter, keeps
// the settings, and the record carries on from rest.
TEST (VaCore, NonFiniteResultResetsToRest)
{
    struct Case
    {
        EngineVariant variant;
        std::function<void (VaCore&)> poison;
    };
    const Case cases[] = {
        { needham4012L, [] (VaCore& c) { c.ladder4012L[2] = NAN; } },
        { needham4012L, [] (VaCore& c) { c.ladder4012LFeedbackPole = INFINITY; } },
        { hartwell4072N, [] (VaCore& c) { c.nortonStages[3] = NAN; } },
        { hartwell4075N, [] (VaCore& c) { c.nortonOutputDcBlock = NAN; } },
        { needham4023B, [] (VaCore& c) { c.miller4023BIntegrators[1] = NAN; } },
        { needham4035L, [] (VaCore& c) { c.ladder4035LOutputHighPass = NAN; } },
        { hartwell4072MN, [] (VaCore& c) { c.nortonFeedbackPole = NAN; } },
        { london2045VcaOut, [] (VaCore& c) { c.london2045Integrators[3] = NAN; } },
        { london2045VcaIn, [] (VaCore& c) { c.london2045InputDcBlock = NAN; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("variant " + std::to_string (c.variant));
        VaCore core;
        core.variant = c.variant;
        core.stageTolerance = 0.4;
        core.vcaGain = 0.8;
        core.hpfCutoffHz = 120.0;
        core.hpfAmount = 0.3;
        // Settings and the noise state are set to non-default values, and the counter to 77. This
        // lets the test tell a state reset apart from one that also clears settings.
        core.noiseState = 12345;
        run (core, 200);
        core.sampleCounter = 77;
        c.poison (core);

        // The first process after poisoning returns exactly 0 for every variant listed.
        EXPECT_EQ (core.process (0.5, 2000.0, 0.6, 48000.0, 0.3), 0.0);
        EXPECT_TRUE (statesAreZero (core));
        EXPECT_EQ (core.variant, c.variant);
        EXPECT_EQ (core.stageTolerance, 0.4);
        EXPECT_EQ (core.vcaGain, 0.8);
        EXPECT_EQ (core.hpfCutoffHz, 120.0);
        EXPECT_EQ (core.hpfAmount, 0.3);
        EXPECT_EQ (core.noiseState, 12345u);

        // The copy is taken after the reset. Continuing both must give identical output, and the
        // RMS check rules out a record stuck silent.
        VaCore fromRest = core;
        const auto y = run (core, 200);
        EXPECT_EQ (y, run (fromRest, 200));
        EXPECT_GT (rmsOf (y), 0.01);
    }
}

TEST (VaCore, ResetClearsStatesAndKeepsSettings)
{
    VaCore core;
    core.variant = london2045VcaIn;
    core.stageTolerance = 0.7;
    core.vcaGain = 1.2;
    core.hpfCutoffHz = 300.0;
    core.hpfAmount = 0.9;
    core.noiseState = 99;
    core.sampleCounter = 5;
    // Each topology's states are made non-zero before the reset. The loop ends on london2045VcaIn,
    // the variant set above, so the variant check after reset compares like with like.
    for (const auto v : { needham4012L, hartwell4075N, needham4023B, needham4035L, london2045VcaIn })
    {
        core.variant = v;
        run (core, 100);
    }
    core.reset();
    EXPECT_TRUE (statesAreZero (core));
    EXPECT_EQ (core.variant, london2045VcaIn);
    EXPECT_EQ (core.stageTolerance, 0.7);
    EXPECT_EQ (core.vcaGain, 1.2);
    EXPECT_EQ (core.hpfCutoffHz, 300.0);
    EXPECT_EQ (core.hpfAmount, 0.9);
    EXPECT_EQ (core.noiseState, 99u);
}

// A non-finite setting written by the caller acts as its construction value
// instead of poisoning every later sample (a reset keeps the settings).
TEST (VaCore, NonFiniteSettingsActAsTheirDefaults)
{
    struct Case
    {
        std::string name;
        EngineVariant variant;
        std::function<void (VaCore&)> poison;
        std::function<double (const VaCore&)> field;
        double expected;
    };
    const auto tolerance = [] (const VaCore& c) { return c.stageTolerance; };
    const auto vca = [] (const VaCore& c) { return c.vcaGain; };
    const Case cases[] = {
        { "NaN tolerance, ladder", needham4012L, [] (VaCore& c) { c.stageTolerance = NAN; }, tolerance, 0.0 },
        { "NaN tolerance, Norton", hartwell4072N, [] (VaCore& c) { c.stageTolerance = NAN; }, tolerance, 0.0 },
        { "infinite tolerance, array ladder", needham4035L, [] (VaCore& c) { c.stageTolerance = INFINITY; }, tolerance, 0.0 },
        { "NaN tolerance, Miller", needham4023B, [] (VaCore& c) { c.stageTolerance = NAN; }, tolerance, 0.0 },
        { "NaN tolerance, 2045", london2045VcaOut, [] (VaCore& c) { c.stageTolerance = NAN; }, tolerance, 0.0 },
        { "NaN VCA gain", london2045VcaIn, [] (VaCore& c) { c.vcaGain = NAN; }, vca, 1.0 },
        { "infinite VCA gain", london2045VcaIn, [] (VaCore& c) { c.vcaGain = -INFINITY; }, vca, 1.0 },
        { "NaN high-pass cutoff", suginami307Dual, [] (VaCore& c) { c.hpfCutoffHz = NAN; },
          [] (const VaCore& c) { return c.hpfCutoffHz; }, 16.0 },
        { "NaN high-pass amount", inagiK35VcaIn, [] (VaCore& c) { c.hpfAmount = NAN; },
          [] (const VaCore& c) { return c.hpfAmount; }, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VaCore poisoned, clean;
        poisoned.variant = clean.variant = c.variant;
        // The poison is applied before any sample, so the first process call must already treat
        // the setting as its default: tolerance 0, VCA gain 1, high-pass cutoff 16 Hz, high-pass
        // amount 0.
        c.poison (poisoned);
        const auto y = run (poisoned);
        EXPECT_EQ (y, run (clean));
        // The field itself is rewritten in the record, not only ignored in the arithmetic.
        EXPECT_EQ (c.field (poisoned), c.expected);
    }
}
} // namespace
} // namespace qel
