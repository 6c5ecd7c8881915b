// Two 307 EE records advanced as a pair against each advanced alone: every
// output and the state it leaves, bit for bit. The lanes get different
// signals, tolerances and parts, so their Newton solves settle at different
// passes, or fall back to the nested solve, in different samples.

#include "suginami307_ee.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace qel
{
namespace
{
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

bool sameBits (double a, double b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    return std::memcmp (&a, &b, sizeof a) == 0;
}

struct Lane
{
    double tolerance;
    double amplitude; // of the input saw
    double hz;
    double cutoffHz;
    bool faultyParts; // a slightly different rail, so the lanes' constants differ
    long nanFrom = -1; // input NaN for 3 samples from here
    bool square = false; // edges that open the diode string in one step
};

struct Case
{
    const char* name;
    Lane lanes[2];
    double resonance;
    int revision; // 2: the cutoff sweeps the high-pass
};

const Case kCases[] = {
    { "quiet and loud", { { 0.0, 0.05, 110.0, 800.0, false }, { 0.6, 9.0, 173.0, 2400.0, true } }, 0.5, 0 },
    { "self-oscillating, hot", { { 0.3, 12.0, 61.0, 300.0, false }, { 0.0, 0.3, 440.0, 5000.0, false } }, 0.97, 0 },
    { "no resonance: no clipping", { { 0.0, 4.0, 90.0, 1200.0, false }, { 0.9, 1.0, 55.0, 90.0, true } }, 0.0, 1 },
    { "high-pass sweep", { { 0.5, 2.0, 220.0, 150.0, true }, { 0.1, 6.0, 97.0, 6000.0, false } }, 0.8, 2 },
    { "a NaN lane", { { 0.2, 3.0, 130.0, 900.0, false, 1500 }, { 0.2, 3.0, 130.0, 900.0, false } }, 0.7, 0 },
    { "square edges", { { 0.0, 12.0, 150.0, 3000.0, false, -1, true }, { 0.3, 0.2, 90.0, 700.0, false } }, 0.95, 1 },
    { "NaN in both, apart", { { 0.0, 8.0, 70.0, 400.0, false, 700 }, { 0.4, 1.0, 330.0, 3000.0, true, 2100 } }, 0.9, 1 },
};

void configure (Suginami307Ee& e, const Lane& lane)
{
    e.tolerance = lane.tolerance;
    if (lane.faultyParts)
        e.parts.railVoltage = 13.1;
}

TEST (Suginami307EeLanes, PairGivesEachRecordItsOwnResultBitForBit)
{
    constexpr double rate = 192000.0;
    constexpr long samples = 3000;
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        auto alone = std::make_unique<Suginami307Ee[]> (2);
        auto paired = std::make_unique<Suginami307Ee[]> (2);
        for (int i = 0; i < 2; ++i)
        {
            configure (alone[i], c.lanes[i]);
            configure (paired[i], c.lanes[i]);
        }
        int mismatches = 0;
        for (long n = 0; n < samples; ++n)
        {
            double x[2], hp[2], lp[2];
            for (int i = 0; i < 2; ++i)
            {
                const Lane& l = c.lanes[i];
                const double phase = std::fmod (l.hz * (double) n / rate, 1.0);
                const double wave = l.square ? (phase < 0.5 ? -1.0 : 1.0) : 2.0 * phase - 1.0;
                x[i] = l.nanFrom >= 0 && n >= l.nanFrom && n < l.nanFrom + 3 ? kNan : l.amplitude * wave;
                // The cutoff glides, so the tangents re-anchor now and then.
                const double cutoff = l.cutoffHz * (1.0 + 0.5 * std::sin (6.0 * (double) n / rate));
                hp[i] = c.revision == 2 ? cutoff : 40.0;
                lp[i] = c.revision == 2 ? 2400.0 : cutoff;
            }
            const double hpResonance = c.revision == 1 ? 0.9 * c.resonance : 0.3 * c.resonance;
            const double drift = 0.11 * (double) n / rate;
            const LanePair y = Suginami307Ee::processPair (paired[0], paired[1], { x[0], x[1] }, { hp[0], hp[1] },
                                                            hpResonance, { lp[0], lp[1] }, c.resonance, rate, drift);
            for (int i = 0; i < 2; ++i)
            {
                const double expected = alone[i].process (x[i], hp[i], hpResonance, lp[i], c.resonance, rate, drift);
                if (! sameBits (y[i], expected) && ++mismatches <= 5)
                    ADD_FAILURE() << "sample " << n << " lane " << i << ": " << y[i] << " instead of " << expected;
            }
        }
        EXPECT_EQ (mismatches, 0);
        for (int i = 0; i < 2; ++i)
        {
            // The states they leave: the stages' solutions and histories.
            EXPECT_TRUE (sameBits (paired[i].highPassStage.lastV, alone[i].highPassStage.lastV)) << i;
            EXPECT_TRUE (sameBits (paired[i].lowPassStage.integratorA, alone[i].lowPassStage.integratorA)) << i;
            EXPECT_TRUE (sameBits (paired[i].lowPassStage.linearisation.j12, alone[i].lowPassStage.linearisation.j12))
                << i;
            EXPECT_TRUE (std::isfinite (alone[i].highPassStage.lastV)) << i;
        }
    }
}
} // namespace
} // namespace qel
