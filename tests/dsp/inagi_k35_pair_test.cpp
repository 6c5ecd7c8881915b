#include "inagi_k35_ee.h"

#include "lane_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace
{
struct PairCase
{
    int revision;
    double resonance, hpf, tolerance;
    // The right record's build where it differs, and a tolerance both
    // records take halfway through (negative: the same throughout).
    int rightRevision = -1;
    double rightTolerance = -1.0, laterTolerance = -1.0;
};

// The pair's lanes against two records run alone, sample by sample: the
// lanes get different inputs, cutoffs and seeds, so their Newton solves
// finish at different passes, and the right lane's bursts push it past the
// explicit solve's reach into the nested fallback while the left goes on.
double rightCutoffSwept (int i) { return 300.0 + 250.0 * std::sin (0.0007 * i); }

void expectPairMatchesRecords (const PairCase& c, double (*leftInput) (int), double (*leftCutoff) (int),
                               double (*rightCutoff) (int) = rightCutoffSwept)
{
    InagiK35Ee pair[2], alone[2];
    for (int r = 0; r < 2; ++r)
        for (auto* e : { &pair[r], &alone[r] })
        {
            e->revision = r == 1 && c.rightRevision >= 0 ? c.rightRevision : c.revision;
            e->tolerance = r == 1 && c.rightTolerance >= 0.0 ? c.rightTolerance : c.tolerance;
            e->noiseState = 0x1234567ULL + static_cast<std::uint64_t> (r);
        }
    const double rate = 192000.0;
    const double amount = c.hpf > 24.0 ? std::min ((c.hpf - 24.0) / 56.0, 1.0) * 0.6 * c.resonance : 0.0;
    for (int i = 0; i < 12000; ++i)
    {
        if (i == 6000 && c.laterTolerance >= 0.0)
            for (auto* e : { &pair[0], &pair[1], &alone[0], &alone[1] })
                e->tolerance = c.laterTolerance;
        const double right = 0.8 * std::sin (0.013 * i) + (i % 3000 < 40 ? 18.0 : 0.0);
        const LanePair in (leftInput (i), right), fc (leftCutoff (i), rightCutoff (i));
        const double drift = 1e-4 * i;
        const LanePair y = InagiK35Ee::processPair (pair[0], pair[1], in, fc, c.resonance, rate, c.hpf, amount, drift, 5.0);
        for (int r = 0; r < 2; ++r)
        {
            const double expected = alone[r].process (in[r], fc[r], c.resonance, rate, c.hpf, amount, drift, 5.0);
            ASSERT_TRUE (lanetest::sameBits (y[r], expected)) << "lane " << r << " sample " << i << ": " << y[r]
                                                              << " vs " << expected;
        }
    }
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ (pair[r].noiseState, alone[r].noiseState);
}

double sawInput (int i) { return 2.5 * (std::fmod (0.0023 * i, 1.0) - 0.5); }
double sweptCutoff (int i) { return 100.0 * std::exp2 (6.6 * std::abs (std::sin (0.0003 * i))); }
} // namespace

TEST (InagiK35Pair, EachLaneIsItsRecordRunAlone)
{
    for (const PairCase& c : { PairCase { 0, 0.5, 20.0, 0.5 }, PairCase { 1, 0.5, 20.0, 0.5 },
                               PairCase { 2, 0.5, 20.0, 0.5 }, PairCase { 0, 0.95, 60.0, 0.0 },
                               PairCase { 1, 0.95, 20.0, 1.0 }, PairCase { 2, 0.95, 80.0, 0.5 } })
    {
        SCOPED_TRACE ("revision " + std::to_string (c.revision) + " resonance " + std::to_string (c.resonance));
        expectPairMatchesRecords (c, sawInput, sweptCutoff);
    }
}

// Records that differ in build or tolerance, and a tolerance that arrives
// after a stretch without any, whose drift then starts from where the
// records alone would have it.
TEST (InagiK35Pair, RecordsThatDifferStillMatchTheirRecordsAlone)
{
    for (const PairCase& c : { PairCase { 0, 0.5, 20.0, 0.5, 2 }, PairCase { 1, 0.95, 60.0, 0.0, -1, 0.5 },
                               PairCase { 0, 0.5, 20.0, 0.0, -1, -1.0, 1.0 },
                               PairCase { 2, 0.95, 20.0, 0.0, -1, -1.0, 0.5 } })
    {
        SCOPED_TRACE ("revision " + std::to_string (c.revision) + " tolerance " + std::to_string (c.tolerance));
        expectPairMatchesRecords (c, sawInput, sweptCutoff);
    }
}

// The tuning's memos: one lane's cutoff held while the other's moves, both
// held, then both stepping together.
TEST (InagiK35Pair, HeldAndMovingCutoffsKeepEachLanesMemo)
{
    const auto held = [] (int i) { return i < 6000 ? 1200.0 : 400.0 * (1 + i / 1500); };
    expectPairMatchesRecords ({ 0, 0.5, 20.0, 0.5 }, sawInput, held);
    expectPairMatchesRecords ({ 2, 0.95, 20.0, 1.0 }, sawInput, held, held);
    expectPairMatchesRecords ({ 1, 0.5, 20.0, 0.5 }, sawInput, sweptCutoff, held);
}

// A lane fed NaN (input and cutoff) is silenced as its record alone would
// be; the other lane does not notice.
TEST (InagiK35Pair, NanInOneLaneLeavesTheOtherAlone)
{
    const auto nanBursts = [] (int i) { return i % 1000 < 30 ? std::numeric_limits<double>::quiet_NaN() : sawInput (i); };
    const auto nanCutoff = [] (int i) {
        return i % 1700 < 20 ? std::numeric_limits<double>::quiet_NaN() : sweptCutoff (i);
    };
    expectPairMatchesRecords ({ 0, 0.5, 20.0, 0.5 }, nanBursts, nanCutoff);
    expectPairMatchesRecords ({ 2, 0.95, 60.0, 0.5 }, nanBursts, sweptCutoff);
}
} // namespace qel
