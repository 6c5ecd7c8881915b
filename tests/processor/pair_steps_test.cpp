// Both channels' records in one pair step against the channel steps: the
// processor's output must be the same, bit for bit, in every compare mode
// (those that run an engine on both records take the pair path), with the
// channels' cutoffs apart and the records' tolerances different.

#include "processor_rig.h"

#include "processor/parameter_layout.h"

#include <cstring>

namespace
{
using namespace qel::test;
namespace id = qel::parameterId;

// The pair-step setting for one scope; the engines' own again afterwards.
struct PairStepsFor
{
    explicit PairStepsFor (qel::PairSteps steps) { qel::setPairSteps (steps); }
    ~PairStepsFor() { qel::setPairSteps (qel::PairSteps::engines); }
};

class PairPath : public ProcessorTest, public ::testing::WithParamInterface<int>
{
protected:
    std::vector<std::vector<float>> render (qel::PairSteps steps, int circuit, int compare)
    {
        const PairStepsFor setting (steps);
        // LFO and envelope sweep the cutoff, inverted on the right for the
        // 2045's linked build, so the channels' cutoffs part.
        auto p = makeProcessor ({ { id::instrument, (float) (circuit / 3) },
                                  { id::model, (float) (circuit % 3) },
                                  { id::compare4072, (float) compare },
                                  { id::coarse, 900.0f },
                                  { id::res, 0.8f },
                                  { id::drive, 2.0f },
                                  { id::fm, 12.0f },
                                  { id::lforate, 30.0f },
                                  { id::envfm, 12.0f },
                                  { id::hpf, 60.0f },
                                  { id::mismatch, 0.7f } },
                                48000.0, 256);
        Renderer r { *p };
        return r.run (1200, sawSignal (48000.0, 180.0), noteOns ({ 50, 57 }));
    }
};

TEST_P (PairPath, PairPathGivesTheChannelPathsOutput)
{
    const int circuit = GetParam();
    for (int compare = 0; compare < 4; ++compare)
    {
        SCOPED_TRACE (testing::Message() << "compare " << compare);
        const auto channels = render (qel::PairSteps::none, circuit, compare);
        const auto pairs = render (qel::PairSteps::everyCircuit, circuit, compare);
        ASSERT_EQ (channels.size(), 2u);
        for (size_t c = 0; c < 2; ++c)
        {
            ASSERT_EQ (pairs[c].size(), channels[c].size());
            EXPECT_EQ (std::memcmp (pairs[c].data(), channels[c].data(), channels[c].size() * sizeof (float)), 0)
                << "channel " << c;
            EXPECT_GT (rms (channels[c]), 1e-3) << "channel " << c;
        }
    }
}

// Every circuit of the channel path (the state-variable lineage, 9 to 11, has its own stereo step).
INSTANTIATE_TEST_SUITE_P (Circuits, PairPath, ::testing::Values (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20));
} // namespace
