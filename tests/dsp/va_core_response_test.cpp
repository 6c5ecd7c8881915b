// Physics every VA topology must show: pass-band and cutoff gains, where
// self-oscillation starts and at what pitch, the output limits, and stability
// across rates, resonances and cutoff sweeps.

#include "va_core.h"

#include "va_core_tick.h"
#include "va_variant_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace qel
{
namespace
{
using namespace qel::test;

constexpr double kRate = 48000.0;

std::string nameOf (EngineVariant v) { return std::string (kVaVariantNames[v]); }

// A small constant after two seconds: the DC-coupled topologies pass it at
// unity, the AC-coupled ones (output high-pass or input DC blocker) let it
// decay away.
TEST (VaCoreResponse, DcGainAtZeroResonance)
{
    struct Case
    {
        EngineVariant variant;
        double dcGain;
    };
    const Case cases[] = {
        { needham4012L, 1.0 },     { hartwell4072N, 1.0 },    { hartwell4075N, 0.0 },
        { needham4023B, 1.0 },     { needham4035L, 0.0 },     { hartwell4072MN, 1.0 },
        { london2045VcaOut, 0.0 }, { london2045VcaIn, 0.0 },  { london2045LinkInv, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto y = render (makeVaTick (c.variant), 1000.0, 0.0, kRate, static_cast<std::size_t> (2.0 * kRate),
                               [] (std::size_t) { return 0.1; });
        EXPECT_NEAR (y.back() / 0.1, c.dcGain, 1e-3) << nameOf (c.variant);
        EXPECT_GT (peakOf (y), 0.03) << nameOf (c.variant); // the step itself gets through
    }
}

// Four matched one-pole stages at resonance 0: -3 dB each at the cutoff.
TEST (VaCoreResponse, CascadesAreFourPolesAtTheCutoff)
{
    for (const auto v : { needham4012L, hartwell4072N, hartwell4075N, needham4035L, hartwell4072MN })
    {
        EXPECT_NEAR (toDb (sineGain (makeVaTick (v), 1000.0, 1000.0, 0.0, kRate, 0.01)), -12.0, 0.3) << nameOf (v);
        EXPECT_NEAR (toDb (sineGain (makeVaTick (v), 8000.0, 1000.0, 0.0, kRate, 0.01)), -72.0, 6.0) << nameOf (v);
    }
}

// The biquad and the 2045 pair have no closed form here: their small-signal
// response at and above the cutoff, as measured once, pins the integrator
// gains and section staggering.
TEST (VaCoreResponse, BiquadAnd2045ShapeAroundTheCutoff)
{
    struct Case
    {
        EngineVariant variant;
        double frequency, expectedDb;
    };
    const Case cases[] = {
        { needham4023B, 500.0, -2.781 },      { needham4023B, 1000.0, -7.282 },    { needham4023B, 2000.0, -14.883 },
        { london2045VcaOut, 500.0, -2.071 },  { london2045VcaOut, 1000.0, -6.333 }, { london2045VcaOut, 2000.0, -18.775 },
        { london2045VcaIn, 1000.0, -6.472 },  { london2045LinkInv, 2000.0, -18.775 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (toDb (sineGain (makeVaTick (c.variant), c.frequency, 1000.0, 0.0, kRate, 0.01)), c.expectedDb, 0.05)
            << nameOf (c.variant) << " at " << c.frequency << " Hz";
}

// A kick a little below the threshold dies away; a little above it rings on
// near the cutoff. Thresholds at 1 kHz and 48 kHz.
TEST (VaCoreResponse, SelfOscillationStartsAtEachThreshold)
{
    struct Case
    {
        EngineVariant variant;
        double threshold;
        double silentRms = 1e-6;
    };
    const Case cases[] = {
        { needham4012L, 0.680 },           { hartwell4072N, 0.692 },   { hartwell4075N, 0.815, 1e-4 }, // 0.63 Hz coupling
        { needham4023B, 0.847 },           { needham4035L, 0.846 },    { hartwell4072MN, 0.692 },
        { london2045VcaOut, 0.785 },       { london2045VcaIn, 0.785 }, { london2045LinkInv, 0.785 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf (c.variant));
        expectSelfOscillationAround ([&c] { return makeVaTick (c.variant); }, c.threshold, 1000.0, kRate, 50.0, 0.05,
                                     c.silentRms);
    }
}

// Driven hard by a square, each limiter reaches towards its limit and never
// past it; the Norton cascade limits asymmetrically.
TEST (VaCoreResponse, OutputLimitsUnderHeavyDrive)
{
    struct Case
    {
        EngineVariant variant;
        double resonance, cutoff, upper, lower;
    };
    const double miller = 13.5 * 0.5381720430107526; // node clamp times output scaling
    const double vca = 0.9842 * 1.955;
    const Case cases[] = {
        { needham4012L, 0.0, 3000.0, 2.7, 2.7 },     { needham4012L, 1.0, 3000.0, 2.7, 2.7 },
        { hartwell4072N, 0.0, 3000.0, 2.7, 2.5 },    { hartwell4072MN, 0.0, 3000.0, 2.7, 2.5 },
        { needham4023B, 1.0, 3000.0, miller, miller }, { needham4035L, 0.0, 20000.0, 13.5, 13.5 },
        { london2045VcaOut, 0.0, 3000.0, 9.75, 9.75 }, { london2045LinkInv, 0.0, 20000.0, 9.75, 9.75 },
        { london2045VcaIn, 0.0, 3000.0, vca, vca },
    };
    const double rate = 96000.0;
    for (const auto& c : cases)
    {
        const auto y = render (makeVaTick (c.variant), c.cutoff, c.resonance, rate, static_cast<std::size_t> (0.3 * rate),
                               [&] (std::size_t i) { return std::fmod (i * 80.0 / rate, 1.0) < 0.5 ? 16.0 : -16.0; });
        const double top = *std::max_element (y.begin(), y.end());
        const double bottom = *std::min_element (y.begin(), y.end());
        SCOPED_TRACE (nameOf (c.variant) + " resonance " + std::to_string (c.resonance));
        EXPECT_LE (top, c.upper);
        EXPECT_GT (top, 0.9 * c.upper);
        EXPECT_GE (bottom, -c.lower);
        EXPECT_LT (bottom, -0.9 * c.lower);
    }
}

class VaCoreStability : public ::testing::TestWithParam<EngineVariant>
{
};

// Finite and within the bounds above everywhere; the 4075-N output is not
// clipped, only AC-coupled, so its bound is twice its stages' swing
// (3.1 / (0.28 x 3.1)). Decay after the input stops is left to the threshold
// and DC tests above: at a 20 Hz cutoff and the 0.63 Hz output coupling it
// takes seconds, too long to wait for at these rates.
TEST_P (VaCoreStability, StableAcrossRatesResonancesAndSweeps)
{
    const double bounds[] = { 2.7, 2.7, 2.0 * 3.1 / (0.28 * 3.1) + 0.3, 13.5 * 0.5381720430107526, 13.5,
                              2.7, 9.75, 9.75, 9.75 };
    StabilityLimits limits { bounds[GetParam()] };
    limits.decayBelowResonance = 0.0;
    limits.sweepSeconds = 0.05;
    limits.silenceSeconds = 0.1;
    const EngineVariant variant = GetParam();
    expectStableAcrossSweep ([variant] { return makeVaTick (variant, 0.5); }, limits);
}

INSTANTIATE_TEST_SUITE_P (AllButK35And307, VaCoreStability,
                          ::testing::Values (needham4012L, hartwell4072N, hartwell4075N, needham4023B, needham4035L,
                                             hartwell4072MN, london2045VcaOut, london2045VcaIn, london2045LinkInv),
                          [] (const auto& info) { return std::string (kVaVariantNames[info.param]); });
} // namespace
} // namespace qel
