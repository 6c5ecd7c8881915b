/*
 * Checks that engineVariant maps each lineage and revision to a topology index, with any revision
 * outside rev1 to rev3 treated as the third. Also checks that bpmSyncedRate turns a knob value and
 * a tempo into a synced rate in Hz: tempo times one of nine cycle-per-beat multipliers, with the
 * tempo clamped to 30–300 and non-finite tempos treated as 120.
 */
#include "processor/engine_selection.h"
#include "processor/parameter_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (EngineVariant, EveryCircuitMapsToItsTopology)
{
    // Rows: lineage; columns: revision. The 2069 and Victoria rows borrow lineage 1's.
    const int expected[7][3] {
        { 0, 1, 5 }, { 3, 4, 2 }, { 3, 4, 2 }, { 3, 4, 2 }, { 6, 7, 8 }, { 9, 10, 11 }, { 12, 13, 14 },
    };

    // Indexing expected by lineage and revision relies on the lineages running 0 to 6 and the
    // revisions 0 to 2.
    for (int lineage = qel::needham4012_72; lineage <= qel::suginami307Ota; ++lineage)
        for (int revision = qel::rev1; revision <= qel::rev3; ++revision)
            EXPECT_EQ (qel::engineVariant (lineage, revision), expected[lineage][revision])
                << "lineage " << lineage << ", revision " << revision;
}

// Both edges of int are included so that no overflow in the range test goes unnoticed.
TEST (EngineVariant, RevisionOutsideTheListCountsAsThird)
{
    for (int revision : { -1, 3, 7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        // Each expected value is the third-revision column of that lineage's row in the table
        // above.
        EXPECT_EQ (qel::engineVariant (qel::needham4012_72, revision), 5) << revision;
        EXPECT_EQ (qel::engineVariant (qel::london2045Q, revision), 8) << revision;
        EXPECT_EQ (qel::engineVariant (qel::suginami307Ota, revision), 14) << revision;
    }
}

TEST (BpmSyncedRate, TempoAndDivision)
{
    struct Case
    {
        float knob;
        double bpm;
        double hz;
    };

    // Hz is bpm / 60 × multiplier. For example, 90 BPM at the 1.5 multiplier gives 1.5 × 1.5 =
    // 2.25, and 350 BPM clamps to 300, giving 5 × 1.5 = 7.5.
    const Case cases[] {
        { 0.8f, 90.0, 2.25 },        // 1.5 cycles per beat
        { 0.8f, 350.0, 7.5 },        // tempo clamped to 300
        { 0.8f, 10.0, 0.75 },        // tempo clamped to 30
        { 0.05f, 120.0, 0.25 },      // one cycle per 8 beats
        { 0.0f, 120.0, 0.25 },       // below the range: slowest division
        { -3.0f, 120.0, 0.25 },
        { 20.0f, 120.0, 16.0 },      // 8 per beat
        { 1000.0f, 120.0, 16.0 },
        { 1.0f, 60.0, 1.5 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (qel::bpmSyncedRate (c.knob, c.bpm), c.hz) << c.knob << " Hz knob at " << c.bpm << " BPM";
}

TEST (BpmSyncedRate, BoundariesRoundUp)
{
    // The nine multipliers, slowest first, that the knob selects between.
    const double multipliers[9] { 0.125, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 8.0 };

    for (int k = 0; k < 8; ++k)
    {
        // The knob range 0.05 to 20 spans a factor of 400 in nine equal log steps, and the
        // boundaries fall at the half steps. For k = 0 the boundary is 0.05 × 400^(1/16), about
        // 0.0727.
        const double boundary = 0.05 * std::pow (400.0, (k + 0.5) / 8.0);
        // Converting to float may round below the boundary. In that case step up one float, so
        // onOrAbove is the smallest float not under the boundary.
        float onOrAbove = static_cast<float> (boundary);
        if (static_cast<double> (onOrAbove) < boundary)
            onOrAbove = std::nextafter (onOrAbove, 100.0f);
        const float below = std::nextafter (onOrAbove, 0.0f);

        // At 60 BPM one beat is one second, so the rate in Hz equals the multiplier itself.
        EXPECT_DOUBLE_EQ (qel::bpmSyncedRate (onOrAbove, 60.0), multipliers[k + 1]) << "boundary " << boundary;
        EXPECT_DOUBLE_EQ (qel::bpmSyncedRate (below, 60.0), multipliers[k]) << "boundary " << boundary;
    }
}

TEST (BpmSyncedRate, TempoThatIsNotANumberCountsAsNoTempo)
{
    // NaN and both infinities must act as 120 BPM: 2 beats per second × 1.5 = 3 Hz.
    for (double bpm : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
        EXPECT_DOUBLE_EQ (qel::bpmSyncedRate (0.8f, bpm), 120.0 / 60.0 * 1.5) << bpm;
}
