// Both channel records of a Hartwell engine advanced together must give each
// channel exactly the samples its record gives alone, whatever the other
// channel does.

#include "hartwell4072_ee.h"
#include "hartwell4075n_ee.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using namespace qel;

constexpr double kRate = 192000.0;

// One channel's drive: a level, a cutoff and what goes wrong when.
struct Channel
{
    double level;
    double cutoffHz;
    double frequencyHz;
    int badInputAt = -1;   // NaN input here, infinity one sample later
    int badCutoffAt = -1;  // NaN cutoff here
    int poisonStateAt = -1; // a stage voltage forced to stateValue before this sample
    double stateValue = std::numeric_limits<double>::quiet_NaN();
};

double inputAt (const Channel& c, int n) noexcept
{
    if (n == c.badInputAt)
        return std::numeric_limits<double>::quiet_NaN();
    if (n == c.badInputAt + 1 && c.badInputAt >= 0)
        return std::numeric_limits<double>::infinity();
    const double phase = std::fmod (n * c.frequencyHz / kRate, 1.0);
    return c.level * (2.0 * phase - 1.0);
}

double cutoffAt (const Channel& c, int n) noexcept
{
    if (n == c.badCutoffAt)
        return std::numeric_limits<double>::quiet_NaN();
    // A slow sweep over two octaves, so the control voltage glides.
    return c.cutoffHz * std::exp2 (2.0 * std::sin (n * 3e-4));
}

struct PairCase
{
    const char* name;
    double resonance;
    Channel left, right;
    double rightTolerance = 0.5; // the left record has 0.5
};

const PairCase kCases[] {
    { "quiet and loud", 0.5, { 0.05, 400.0, 110.0 }, { 6.0, 3000.0, 173.0 } },
    { "one near oscillation", 0.97, { 0.002, 900.0, 55.0 }, { 3.0, 250.0, 330.0 } },
    { "self-oscillating, hard driven", 1.0, { 50.0, 6000.0, 440.0 }, { 0.0, 120.0, 90.0 } },
    { "open loop", 0.0, { 1.0, 18000.0, 2000.0 }, { 8.0, 30.0, 61.0 } },
    { "NaN input on the left", 0.8, { 1.0, 1000.0, 110.0, 700 }, { 1.0, 1000.0, 110.0 } },
    { "NaN cutoff on the right", 0.8, { 1.0, 1000.0, 110.0 }, { 1.0, 1000.0, 110.0, -1, 900 } },
    { "left state poisoned", 0.9, { 2.0, 2000.0, 220.0, -1, -1, 1200 }, { 2.0, 2000.0, 220.0 } },
    { "states kicked past both rails", 0.9, { 2.0, 2000.0, 220.0, -1, -1, 1200, 40.0 },
      { 2.0, 3000.0, 220.0, -1, -1, 1500, -60.0 } },
    { "different tolerances", 0.7, { 1.0, 800.0, 100.0 }, { 1.0, 800.0, 100.0 }, 0.2 },
};

constexpr int kSamples = 3000;

template <typename Engine>
void poison (Engine& e, double value = std::numeric_limits<double>::quiet_NaN()) noexcept
{
    e.stageVoltages[1] = value;
}

// Runs the pair and, beside it, each record alone; every sample of each lane
// must be the scalar sample bit for bit.
template <typename Engine, typename MakeEngine, typename Pair>
void expectLanesMatchScalar (const PairCase& c, MakeEngine make, Pair pair)
{
    Engine records[2] { make(), make() };
    Engine alone[2] { make(), make() };
    records[1].tolerance = alone[1].tolerance = c.rightTolerance;
    const Channel* channels[2] { &c.left, &c.right };

    for (int n = 0; n < kSamples; ++n)
    {
        const double drift = n / kRate;
        for (int lane = 0; lane < 2; ++lane)
            if (n == channels[lane]->poisonStateAt)
            {
                poison (records[lane], channels[lane]->stateValue);
                poison (alone[lane], channels[lane]->stateValue);
            }
        const LanePair out = pair (records[0], records[1], LanePair { inputAt (c.left, n), inputAt (c.right, n) },
                                   LanePair { cutoffAt (c.left, n), cutoffAt (c.right, n) }, c.resonance, kRate, drift);
        for (int lane = 0; lane < 2; ++lane)
        {
            const double expected = alone[lane].process (inputAt (*channels[lane], n), cutoffAt (*channels[lane], n),
                                                         c.resonance, kRate, drift);
            ASSERT_EQ (std::bit_cast<std::uint64_t> (out[lane]), std::bit_cast<std::uint64_t> (expected))
                << c.name << ": lane " << lane << " at sample " << n << ": " << out[lane] << " vs " << expected;
        }
    }
}

Hartwell4072Ee make4072N()
{
    Hartwell4072Ee e;
    e.tolerance = 0.5;
    return e;
}

Hartwell4072Ee make4072MN()
{
    Hartwell4072Ee e;
    e.network = &getHartwell4072MNNetwork();
    e.tolerance = 0.5;
    e.reset();
    return e;
}

Hartwell4075NEe make4075N()
{
    Hartwell4075NEe e;
    e.tolerance = 0.5;
    return e;
}

// processPair, one overload per record type, as a value.
const auto pair4072 = [] (Hartwell4072Ee& a, Hartwell4072Ee& b, LanePair x, LanePair fc, double r, double rate,
                          double drift) { return processPair (a, b, x, fc, r, rate, drift); };
const auto pair4075N = [] (Hartwell4075NEe& a, Hartwell4075NEe& b, LanePair x, LanePair fc, double r, double rate,
                           double drift) { return processPair (a, b, x, fc, r, rate, drift); };

TEST (HartwellPair, EachLaneIsItsScalarRecord4072N)
{
    for (const auto& c : kCases)
        expectLanesMatchScalar<Hartwell4072Ee> (c, make4072N, pair4072);
}

TEST (HartwellPair, EachLaneIsItsScalarRecord4072MN)
{
    for (const auto& c : kCases)
        expectLanesMatchScalar<Hartwell4072Ee> (c, make4072MN, pair4072);
}

TEST (HartwellPair, EachLaneIsItsScalarRecord4075N)
{
    for (const auto& c : kCases)
        expectLanesMatchScalar<Hartwell4075NEe> (c, make4075N, pair4075N);
}

// A record whose state went non-finite resets and gives silence for that
// sample; then it comes back as a fresh record would.
TEST (HartwellPair, PoisonedLaneResetsAndRecovers)
{
    Hartwell4072Ee records[2] { make4072N(), make4072N() };
    for (int n = 0; n < 200; ++n)
        processPair (records[0], records[1], LanePair { 1.0, 1.0 }, LanePair { 1000.0, 1000.0 }, 0.8, kRate, 0.0);
    poison (records[0]);
    const LanePair out = processPair (records[0], records[1], LanePair { 1.0, 1.0 }, LanePair { 1000.0, 1000.0 }, 0.8,
                                                  kRate, 0.0);
    EXPECT_EQ (out[0], 0.0);
    EXPECT_NE (out[1], 0.0);
    EXPECT_FALSE (records[0].prepared);
    double peak = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        const LanePair y = processPair (records[0], records[1], LanePair { 1.0, 1.0 }, LanePair { 1000.0, 1000.0 }, 0.8,
                                                    kRate, 0.0);
        ASSERT_TRUE (std::isfinite (y[0]));
        peak = std::max (peak, std::abs (y[0]));
    }
    EXPECT_GT (peak, 1e-3);
}
} // namespace
