// Every circuit in every compare mode, both factors and two host rates, with
// test notes, drive and modulation: the output is finite, bounded and heard.

#include "processor_rig.h"

#include "processor/parameter_layout.h"

namespace
{
using namespace qel::test;
namespace id = qel::parameterId;

// A value-parameterised fixture: each instance gets one circuit number and, through ProcessorTest,
// a live JUCE initialiser.
class EveryCircuitRenders : public ProcessorTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (EveryCircuitRenders, FiniteBoundedAndHeard)
{
    // Circuit n is instrument n / 3 and model n % 3, so circuit 20 is instrument 6, model 2.
    const int circuit = GetParam();
    for (int compare = 0; compare < 4; ++compare)
        for (int os : { 0, 1 })
            for (double rate : { 44100.0, 96000.0 })
            {
                SCOPED_TRACE (testing::Message() << "compare " << compare << ", os " << os << ", " << rate << " Hz");
                // Only circuit, compare and os vary between renders; every other setting is the
                // same in each combination.
                auto p = makeProcessor ({ { id::instrument, (float) (circuit / 3) },
                                          { id::model, (float) (circuit % 3) },
                                          { id::compare4072, (float) compare },
                                          { id::os, (float) os },
                                          { id::coarse, 700.0f },
                                          { id::res, 0.7f },
                                          { id::drive, 2.5f },
                                          { id::fm, 12.0f },
                                          { id::lforate, 9.0f },
                                          { id::envfm, 24.0f },
                                          { id::hpf, 60.0f },
                                          { id::mismatch, 0.5f } },
                                        rate, 256);
                Renderer r { *p };
                // 0.05 s is 2205 samples at 44100 Hz: eight blocks of 256 and one of 157, with the
                // three notes all in the first block.
                const auto out = r.run ((long) (0.05 * rate), sawSignal (rate, 220.0), noteOns ({ 48, 55, 64 }));
                for (const auto& channel : out)
                {
                    // ASSERT rather than EXPECT, because with a non-finite sample the peak and RMS
                    // checks below mean nothing.
                    ASSERT_TRUE (allFinite (channel));
                    EXPECT_LT (peak (channel), 30.0f);
                    EXPECT_GT (rms (channel), 1e-3);
                }
            }
}

// Range's end is exclusive, so this gives circuits 0 to 20: seven instruments of three models
// each.
INSTANTIATE_TEST_SUITE_P (Circuits, EveryCircuitRenders, ::testing::Range (0, 21));
} // namespace
