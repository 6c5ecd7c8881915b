// Behaviour particular to the transistor ladder, the array ladder and the
// Norton cascade.

#include "va_core.h"

#include "engine_harness.h"
#include "va_variant_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qel
{
namespace
{
using test::kVaVariantNames;

std::vector<double> run (VaCore& core, double cutoffHz, double rate, std::size_t n, double amplitude = 1.0)
{
    std::vector<double> y (n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = core.process (amplitude * std::sin (0.013 * static_cast<double> (i)), cutoffHz, 0.7, rate, 0.2);
    return y;
}

TEST (VaLadderNorton, SilenceFromRest)
{
    struct Case
    {
        EngineVariant variant;
        double tolerance;
        bool silent;
    };
    // The ladders' alternating stage offsets give a little output from
    // nothing; the Norton spread only shapes its saturation levels.
    const Case cases[] = {
        { needham4012L, 0.0, true },    { needham4035L, 0.0, true },    { needham4012L, 0.8, false },
        { needham4035L, 0.8, false },   { hartwell4072N, 0.0, true },   { hartwell4072N, 1.0, true },
        { hartwell4075N, 1.0, true },   { hartwell4072MN, 0.6, true },
    };
    for (const auto& c : cases)
    {
        VaCore core;
        core.variant = c.variant;
        core.stageTolerance = c.tolerance;
        double peak = 0.0;
        for (int i = 0; i < 200; ++i)
            peak = std::max (peak, std::abs (core.process (0.0, 1500.0, 0.5, 48000.0, 0.4)));
        if (c.silent)
            EXPECT_EQ (peak, 0.0) << kVaVariantNames[c.variant] << " tolerance " << c.tolerance;
        else
            EXPECT_GT (peak, 1e-6) << kVaVariantNames[c.variant] << " tolerance " << c.tolerance;

        // The offsets cancel through the chain: the output settles back to 0.
        double settled = 0.0;
        for (int i = 0; i < 24000; ++i)
            settled = core.process (0.0, 1500.0, 0.5, 48000.0, 0.4);
        EXPECT_LT (std::abs (settled), 1e-9) << kVaVariantNames[c.variant] << " tolerance " << c.tolerance;
    }
}

// The feedback one-pole's emphasis ("over") starts above a rate of
// 21220 / 0.42 = 50524 Hz: below it the pole's state cannot reach the output.
// The 4075-N never reads that state.
TEST (VaLadderNorton, FeedbackPoleMattersOnlyAboveItsRate)
{
    struct Case
    {
        EngineVariant variant;
        double rate, poison;
        bool matters;
    };
    const Case cases[] = {
        { needham4012L, 48000.0, 3.0, false },   { needham4012L, 50500.0, 3.0, false },
        { needham4012L, 50600.0, 3.0, true },    { needham4012L, 96000.0, 3.0, true },
        { hartwell4072N, 50500.0, 3.0, false },  { hartwell4072N, 96000.0, 3.0, true },
        { hartwell4072MN, 48000.0, 3.0, false }, { hartwell4072MN, 192000.0, 3.0, true },
        { hartwell4075N, 192000.0, NAN, false },
    };
    for (const auto& c : cases)
    {
        VaCore poisoned, clean;
        poisoned.variant = clean.variant = c.variant;
        if (c.variant == needham4012L)
            poisoned.ladder4012LFeedbackPole = c.poison;
        else
            poisoned.nortonFeedbackPole = c.poison;
        const bool same = run (poisoned, 2000.0, c.rate, 64) == run (clean, 2000.0, c.rate, 64);
        EXPECT_EQ (same, ! c.matters) << kVaVariantNames[c.variant] << " at " << c.rate;
    }
}

// Variants 1 and 5 run one solver: where their ceilings agree (the lowest
// cutoff) they give the same samples; only the ceiling tells them apart.
TEST (VaLadderNorton, Norton4072RevisionsDifferOnlyInTheCeiling)
{
    VaCore a, b;
    a.variant = hartwell4072N;
    b.variant = hartwell4072MN;
    a.stageTolerance = b.stageTolerance = 0.3;
    const auto low = run (a, 5.0, 48000.0, 2000, 8.0);
    EXPECT_EQ (low, run (b, 5.0, 48000.0, 2000, 8.0));
    EXPECT_GT (test::peakOf (low), 1e-4);
    a.reset();
    b.reset();
    EXPECT_NE (run (a, 9000.0, 48000.0, 200), run (b, 9000.0, 48000.0, 200));
}
// Each sample's loop solve starts from the last samples' solutions and aims
// with tanh guessed from the last sample's memos. Where the input, cutoff or
// resonance jumps, that start and those guesses are far off; the output must
// still be the loop's own, the one a record with no start and no memos (the
// same states otherwise) reaches.
TEST (VaLadderNorton, JumpsGiveTheOutputOfAColdStart)
{
    struct Drive
    {
        const char* name;
        double before, after; // input level before and after the jump
        double cutoffBefore, cutoffAfter;
        double resonance, rate;
    };
    const Drive drives[] = {
        { "input step from silence", 0.0, 6.0, 2000.0, 2000.0, 0.5, 192000.0 },
        { "cutoff jump", 1.0, 1.0, 200.0, 9000.0, 0.5, 96000.0 },
        { "cutoff drop, resonant and overdriven", 12.0, 12.0, 11000.0, 300.0, 0.95, 48000.0 },
        { "input reversal, self-oscillating", 3.0, -3.0, 1500.0, 1500.0, 1.0, 192000.0 },
    };
    constexpr EngineVariant cascades[] = { needham4012L, hartwell4072N, hartwell4075N, needham4035L, hartwell4072MN };
    for (const auto& d : drives)
        for (const auto variant : cascades)
        {
            VaCore core;
            core.variant = variant;
            core.stageTolerance = 0.4;
            double worst = 0.0;
            for (int i = 0; i < 600; ++i)
            {
                const bool after = i >= 300;
                const double input = (after ? d.after : d.before) * std::sin (0.0037 * i) + (after ? d.after : d.before) * 0.1;
                const double cutoff = after ? d.cutoffAfter : d.cutoffBefore;
                VaCore cold = core;
                cold.cascadeTanh = {};
                cold.cascadeStart = {};
                const double y = core.process (input, cutoff, d.resonance, d.rate, 0.3);
                worst = std::max (worst, std::abs (y - cold.process (input, cutoff, d.resonance, d.rate, 0.3)));
            }
            EXPECT_LT (worst, 1e-8) << d.name << ", " << kVaVariantNames[variant];
        }
}

// What a record's preparation keeps from sample to sample (the anchors of
// its stage angles' tangents and of its cutoff ceiling, its resonance's
// feedback gain) holds only for what it was formed from: after a change of
// cutoff, rate, stage tolerance, variant or resonance each sample must give
// the output of a record whose preparation starts afresh, the same states
// otherwise.
TEST (VaLadderNorton, ChangedSettingsGiveTheOutputOfAFreshPreparation)
{
    struct Settings
    {
        EngineVariant variant;
        double cutoffHz, rate, tolerance, resonance;
    };
    struct Change
    {
        const char* name;
        Settings before, after;
    };
    const Change changes[] = {
        { "cutoff, a step", { hartwell4072N, 900.0, 96000.0, 0.5, 0.6 }, { hartwell4072N, 901.0, 96000.0, 0.5, 0.6 } },
        { "cutoff, a jump", { needham4012L, 200.0, 48000.0, 0.5, 0.6 }, { needham4012L, 9000.0, 48000.0, 0.5, 0.6 } },
        { "rate", { needham4012L, 2000.0, 48000.0, 0.5, 0.6 }, { needham4012L, 2000.0, 96000.0, 0.5, 0.6 } },
        { "stage tolerance", { needham4035L, 3000.0, 96000.0, 0.1, 0.7 }, { needham4035L, 3000.0, 96000.0, 0.9, 0.7 } },
        { "resonance", { hartwell4075N, 1000.0, 48000.0, 0.5, 0.2 }, { hartwell4075N, 1000.0, 48000.0, 0.5, 0.95 } },
        { "variant, the same resonance", { hartwell4072N, 1500.0, 48000.0, 0.5, 0.8 },
          { hartwell4075N, 1500.0, 48000.0, 0.5, 0.8 } },
        { "variant, another ceiling", { hartwell4072N, 14000.0, 96000.0, 0.5, 0.5 },
          { hartwell4072MN, 14000.0, 96000.0, 0.5, 0.5 } },
        { "variant, none with a ceiling", { hartwell4075N, 14000.0, 96000.0, 0.5, 0.5 },
          { needham4035L, 14000.0, 96000.0, 0.5, 0.5 } },
    };
    for (const auto& c : changes)
    {
        VaCore core;
        double worst = 0.0;
        for (int i = 0; i < 600; ++i)
        {
            const Settings& s = i < 300 ? c.before : c.after;
            core.variant = s.variant;
            core.stageTolerance = s.tolerance;
            const double input = 2.0 * std::sin (0.0037 * i) + 0.3 * std::sin (0.05 * i);
            VaCore fresh = core;
            fresh.cascadeCarry = {};
            fresh.ceilingAnchor = {};
            const double y = core.process (input, s.cutoffHz, s.resonance, s.rate, 0.3);
            if (i >= 300)
                worst = std::max (worst, std::abs (y - fresh.process (input, s.cutoffHz, s.resonance, s.rate, 0.3)));
        }
        EXPECT_LT (worst, 1e-8) << c.name;
    }
}
} // namespace
} // namespace qel
