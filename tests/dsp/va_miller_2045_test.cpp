// Behaviour particular to the Miller biquad and the 2045 section pair.

#include "va_core.h"

#include "dsp_common.h"
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace qel
{
namespace
{
std::vector<double> run (VaCore& core, double cutoffHz, double resonance, std::size_t n,
                         const std::function<double (std::size_t)>& input)
{
    std::vector<double> y (n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = core.process (input (i), cutoffHz, resonance, 48000.0, 0.0);
    return y;
}

double sine300 (std::size_t i, double amplitude)
{
    return amplitude * std::sin (kTwoPi * 300.0 * static_cast<double> (i) / 48000.0);
}

TEST (VaMiller2045, MillerSilentFromRestAtAnyTolerance)
{
    for (const double tolerance : { 0.0, 0.5, 1.0 })
    {
        VaCore core;
        core.variant = needham4023B;
        core.stageTolerance = tolerance;
        const auto y = run (core, 1500.0, 0.7, 100, [] (std::size_t) { return 0.0; });
        EXPECT_EQ (test::peakOf (y), 0.0) << "tolerance " << tolerance;
    }
}

// The tolerance shifts both diode thresholds upwards, so a symmetric drive
// into the diode-limited region comes out lopsided only with tolerance.
TEST (VaMiller2045, MillerDiodeThresholdsShiftWithTolerance)
{
    struct Case
    {
        double tolerance, minimumLopsidedness, maximumLopsidedness;
    };
    const Case cases[] = { { 0.0, 0.0, 1e-6 }, { 0.5, 0.03, 0.12 }, { 1.0, 0.08, 0.25 } };
    for (const auto& c : cases)
    {
        VaCore core;
        core.variant = needham4023B;
        core.stageTolerance = c.tolerance;
        const auto y = run (core, 500.0, 0.5, 24000, [] (std::size_t i) { return sine300 (i, 3.0); });
        const auto [low, high] = std::minmax_element (y.begin() + 12000, y.end());
        EXPECT_GE (*high + *low, c.minimumLopsidedness) << "tolerance " << c.tolerance;
        EXPECT_LE (*high + *low, c.maximumLopsidedness) << "tolerance " << c.tolerance;
    }
}

TEST (VaMiller2045, RevisionsInsideTheCore)
{
    const auto signal = [] (std::size_t i) { return sine300 (i, 2.5); };
    VaCore out, link, vca;
    out.variant = london2045VcaOut;
    link.variant = london2045LinkInv;
    vca.variant = london2045VcaIn;
    out.stageTolerance = link.stageTolerance = vca.stageTolerance = 0.4;
    const auto y = run (out, 2000.0, 0.8, 2000, signal);
    EXPECT_EQ (y, run (link, 2000.0, 0.8, 2000, signal));
    EXPECT_GT (test::peakOf (y), 0.5);

    vca.vcaGain = 0.0;
    EXPECT_EQ (test::peakOf (run (vca, 2000.0, 0.8, 2000, signal)), 0.0);
}

// The DC blocker sees the input before the sections' +-9.75 clamp: a step to
// 16 stays pinned at the clamp longer than a step to 9.75 would.
TEST (VaMiller2045, InputClampFollowsTheDcBlocker)
{
    VaCore loud, atClamp;
    loud.variant = atClamp.variant = london2045VcaOut;
    const auto yLoud = run (loud, 200.0, 0.0, 4800, [] (std::size_t) { return 16.0; });
    const auto yClamp = run (atClamp, 200.0, 0.0, 4800, [] (std::size_t) { return 9.75; });
    const std::size_t at40ms = 1920;
    EXPECT_GT (yLoud[at40ms], yClamp[at40ms] + 0.5);
}

// The 2045 solves start from extrapolations of earlier samples: the feedback
// from the last four samples' feedback signal, each section from tanh's cubic
// about its last point. Started instead from the last solution and from the
// linear section (what the carry holds at rest), they reach the same output
// within the solves' stop tolerances: loud, resonant, self-oscillating and
// with the cutoff jumping. A solve cut short misses by 1e-9 of the peak or
// far more.
TEST (VaMiller2045, SolveStartsDoNotChangeTheOutput)
{
    struct Case
    {
        double resonance, amplitude, lowCutoff, highCutoff;
    };
    const Case cases[] = { { 0.5, 0.6, 300.0, 3000.0 }, { 0.95, 3.0, 1000.0, 12000.0 },
                           { 1.0, 16.0, 80.0, 20000.0 }, { 1.0, 0.01, 2000.0, 2000.0 } };
    for (const auto& c : cases)
    {
        VaCore accelerated;
        accelerated.variant = london2045VcaOut;
        accelerated.stageTolerance = 0.5;
        VaCore plain = accelerated;
        double peak = 0.0, largestDifference = 0.0;
        for (std::size_t i = 0; i < 9600; ++i)
        {
            const double saw = 2.0 * std::fmod (static_cast<double> (i) * 130.0 / 48000.0, 1.0) - 1.0;
            const double input = c.amplitude * saw;
            const double cutoffHz = (i / 1200) % 2 == 0 ? c.lowCutoff : c.highCutoff;
            const double lastFeedback = 2.0 / 3.0 * plain.london2045Last[0] + plain.london2045Last[1];
            for (double& before : plain.london2045Carry.feedbackBefore)
                before = lastFeedback;
            for (TanhMemo& memo : plain.london2045Carry.sections)
                memo = {};
            const double y = accelerated.process (input, cutoffHz, c.resonance, 48000.0, 0.0);
            peak = std::max (peak, std::abs (y));
            largestDifference = std::max (largestDifference,
                                          std::abs (y - plain.process (input, cutoffHz, c.resonance, 48000.0, 0.0)));
        }
        EXPECT_GT (peak, 0.1) << "resonance " << c.resonance;
        EXPECT_LT (largestDifference, 1e-10 * peak) << "resonance " << c.resonance << ", amplitude " << c.amplitude;
    }
}

// Up to resonance 0.625 / 5.34 the feedback gain is 0: no feedback at all.
TEST (VaMiller2045, FeedbackStartsAboveItsThreshold)
{
    const auto signal = [] (std::size_t i) { return sine300 (i, 1.0); };
    const auto at = [&] (double resonance) {
        VaCore core;
        core.variant = london2045VcaOut;
        return run (core, 1000.0, resonance, 1000, signal);
    };
    const auto open = at (0.0);
    EXPECT_EQ (open, at (0.117));
    EXPECT_NE (open, at (0.118));
}
} // namespace
} // namespace qel
