// Both channels' K35 records advanced together: each lane must give, to the
// bit, what its record gives processed alone, and carry the same state to
// the next sample, whatever the other lane does.

#include "va_core.h"

#include "va_pair_checks.h"
#include "va_variant_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace
{
using test::Drive;
using test::kVaVariantNames;
using test::PairAgainstAlone;
using test::sameBits;
using test::sameMemo;

constexpr EngineVariant kK35Variants[] = { inagiK35VcaIn, inagiK35C32Direct, inagiK35StudioMod };

bool sameSection (const K35SectionState& a, const K35SectionState& b)
{
    return sameBits (a.capA, b.capA) && sameBits (a.capB, b.capB) && sameBits (a.lastDrive, b.lastDrive)
           && sameBits (a.lastDiff, b.lastDiff) && sameBits (a.lastDiode, b.lastDiode) && sameBits (a.poleH, b.poleH)
           && sameBits (a.poleI, b.poleI) && sameBits (a.poleK, b.poleK);
}

bool sameCarry (const K35VaSectionCarry& a, const K35VaSectionCarry& b)
{
    return sameBits (a.x, b.x) && sameBits (a.ex, b.ex) && sameMemo (a.inputGain, b.inputGain)
           && sameMemo (a.couplingGain, b.couplingGain) && test::sameResonance (a.feedback, b.feedback);
}

// Everything the K35 carries to the next sample, the noise generator included.
bool k35StatesAgree (const VaCore& a, const VaCore& b)
{
    for (int k = 0; k < 3; ++k)
        if (! sameBits (a.k35VcaPoles[k], b.k35VcaPoles[k]))
            return false;
    return sameSection (a.k35HighPass, b.k35HighPass) && sameSection (a.k35LowPass, b.k35LowPass)
           && sameBits (a.k35StudioPole, b.k35StudioPole) && sameCarry (a.k35Carry.highPass, b.k35Carry.highPass)
           && sameCarry (a.k35Carry.lowPass, b.k35Carry.lowPass) && a.noiseState == b.noiseState
           && a.sampleCounter == b.sampleCounter;
}

// What the processor writes into each record before a sample.
struct LaneSettings
{
    double hpfCutoffHz, hpfAmount, vcaGain;
};

void applySettings (PairAgainstAlone& run, int lane, const LaneSettings& s)
{
    for (VaCore* core : { &run.pair[lane], &run.alone[lane] })
    {
        core->hpfCutoffHz = s.hpfCutoffHz;
        core->hpfAmount = s.hpfAmount;
        core->vcaGain = s.vcaGain;
    }
}

// Each channel's record has its own generator, as the processor seeds them.
PairAgainstAlone k35Run (EngineVariant variant, double leftTolerance, double rightTolerance)
{
    PairAgainstAlone run (variant, variant, leftTolerance, rightTolerance, k35StatesAgree);
    run.pair[1].noiseState = run.alone[1].noiseState = 0x56414B333531ULL;
    return run;
}

TEST (VaK35Pair, EachLaneIsItsRecordAlone)
{
    struct Case
    {
        const char* name;
        double resonance, rate;
        Drive left, right;
        double leftTolerance, rightTolerance;
        LaneSettings leftSettings, rightSettings;
    };
    // The clippers' solves stop at different passes whenever the lanes'
    // levels, cutoffs or tolerances differ; the loud rows cross the clippers'
    // whole swing at the saw's edges in one lane only.
    const Case cases[] = {
        { "levels differ", 0.5, 192000.0, { 0.3, 1.0, 0.0 }, { 6.0, 1.0, 0.0 }, 0.5, 0.5, { 16.0, 0.0, 1.0 },
          { 16.0, 0.0, 1.0 } },
        { "cutoffs, tolerances and high-pass settings differ", 0.95, 96000.0, { 1.0, 0.3, 0.0 }, { 1.0, 4.0, 0.2 }, 0.0,
          1.0, { 40.0, 0.3, 1.0 }, { 900.0, 0.6, 1.0 } },
        { "one lane silent, the other self-oscillating", 1.0, 48000.0, { 0.0, 1.0, 0.0 }, { 2.0, 1.5, 0.0 }, 0.2, 0.9,
          { 16.0, 0.6, 1.0 }, { 16.0, 0.6, 1.0 } },
        { "overdriven against quiet, the quiet lane's VCA closed", 0.8, 48000.0, { 14.0, 2.0, 1.0 }, { 0.05, 0.5, 0.0 },
          1.0, 0.0, { 120.0, 0.2, 1.35 }, { 16.0, 0.0, 0.0 } },
        // Cutoffs past the section's own limit (0.44 of the rate) in one lane.
        { "one lane above the section limit", 0.7, 24000.0, { 1.0, 4.0, 0.0 }, { 1.0, 0.5, 0.0 }, 0.5, 0.3,
          { 16.0, 0.0, 1.0 }, { 5000.0, 0.5, 0.5 } },
        { "no resonance", 0.0, 192000.0, { 3.0, 1.0, -0.5 }, { 0.7, 7.0, 0.0 }, 0.4, 0.6, { 20000.0, 1.0, 1.0 },
          { 5.0, 0.0, 1.0 } },
    };
    for (const auto& c : cases)
        for (const auto variant : kK35Variants)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run = k35Run (variant, c.leftTolerance, c.rightTolerance);
            applySettings (run, 0, c.leftSettings);
            applySettings (run, 1, c.rightSettings);
            for (int i = 0; i < 3000; ++i)
                run.step ({ c.left.input (i), c.right.input (i) }, { c.left.cutoff (i), c.right.cutoff (i) },
                          c.resonance, c.rate, 1e-4 * i);
            test::expectLanesAsAlone (run, where);
        }
}

TEST (VaK35Pair, NonFiniteLaneLeavesTheOtherAlone)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        test::PoisonedLane spoilt;
    };
    const Case cases[] = {
        // A NaN in a section: the record resets and gives 0, then starts from rest.
        { "NaN capacitor state", { 1, [] (VaCore& c) { c.k35LowPass.capA = nan; }, 0.5, 1000.0 } },
        // The clipper's solve starts from NaN and runs out its passes in that lane only.
        { "NaN clipper start", { 0, [] (VaCore& c) { c.k35HighPass.lastDiode = nan; }, 0.5, 1000.0 } },
        { "infinite carried exponential", { 1, [] (VaCore& c) { c.k35Carry.lowPass.ex = inf; }, 0.5, 1000.0 } },
        { "infinite input", { 0, [] (VaCore&) {}, inf, 1000.0 } },
        { "NaN input and cutoff", { 1, [] (VaCore&) {}, nan, nan } },
    };
    for (const auto& c : cases)
        for (const auto variant : kK35Variants)
        {
            const std::string where = std::string (c.name) + ", " + std::string (kVaVariantNames[variant]);
            PairAgainstAlone run = k35Run (variant, 0.5, 0.5);
            const auto outcome = test::runWithPoisonedLane (run, c.spoilt);
            test::expectLanesAsAlone (run, where);
            EXPECT_TRUE (outcome.recovered) << where;
        }
}
} // namespace
} // namespace qel
