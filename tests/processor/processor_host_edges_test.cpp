// What hosts do at the edges of their contract: values that are not numbers,
// odd channel layouts, long or empty blocks, re-preparing and bypassing.

#include "processor_rig.h"

#include "processor/parameter_layout.h"

#include <limits>

namespace
{
using namespace qel::test;
namespace id = qel::parameterId;

// Settings shared by the tests: lineage 1 with Engine Compare index 2, which the layout lists as
// the split VA/EE mode, resonance 0.5 and oversampling index 0, which is 2x.
const Settings playing = { { id::instrument, 1.0f }, { id::compare4072, 2.0f }, { id::res, 0.5f }, { id::os, 0.0f } };

// A fresh Renderer per call, so each render starts at sample 0 with the given channel count and
// block size, and with note 57 in the note-on list.
std::vector<std::vector<float>> render (QelVcfAudioProcessor& p, int channels, int blockSize, long n,
                                        const HostSignal& signal)
{
    Renderer r { p, channels, blockSize };
    return r.run (n, signal, noteOns ({ 57 }));
}

using HostEdges = ProcessorTest;

TEST_F (HostEdges, ParameterThatIsNotANumberActsAsItsDefault)
{
    // (A choice parameter turns a value that is not a number into an index itself.)
    for (const char* parameter : { id::coarse, id::fine, id::res, id::drive, id::level, id::hpf, id::mix, id::track })
    {
        SCOPED_TRACE (parameter);
        auto withDefault = std::make_unique<QelVcfAudioProcessor>();
        auto withNan = std::make_unique<QelVcfAudioProcessor>();
        for (auto* p : { withDefault.get(), withNan.get() })
            apply (*p, playing);
        // One processor gets the parameter's default and the other a NaN through the same host
        // entry point; the outputs must then match bit for bit under vector equality.
        auto* defaulted = withDefault->valueTreeState.getParameter (parameter);
        defaulted->setValueNotifyingHost (defaulted->getDefaultValue());
        withNan->valueTreeState.getParameter (parameter)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

        for (auto* p : { withDefault.get(), withNan.get() })
            p->prepareToPlay (44100.0, 128);
        const auto expected = render (*withDefault, 2, 128, 2048, sawSignal (44100.0));
        const auto out = render (*withNan, 2, 128, 2048, sawSignal (44100.0));
        EXPECT_EQ (out, expected);
    }
}

TEST_F (HostEdges, ChannelsBeyondTheSecondAreLeftAlone)
{
    // 5.1 in, stereo out: the buffer carries six channels.
    auto wide = std::make_unique<QelVcfAudioProcessor>();
    // The 5.1-in, stereo-out layout must be accepted, or the six-channel buffer below would not
    // match the processor's buses.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::create5point1());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (wide->setBusesLayout (layout));
    auto stereo = std::make_unique<QelVcfAudioProcessor>();
    for (auto* p : { wide.get(), stereo.get() })
    {
        apply (*p, playing);
        p->prepareToPlay (44100.0, 128);
    }

    const auto saw = sawSignal (44100.0);
    // Channels 2 to 5 carry constants of 0.25 * c, so 0.5, 0.75, 1.0 and 1.25, which must come out
    // unchanged.
    const HostSignal sixChannels = [&saw] (int c, long i) { return c < 2 ? saw (c, i) : 0.25f * (float) c; };
    const auto out = render (*wide, 6, 128, 1024, sixChannels);
    const auto expected = render (*stereo, 2, 128, 1024, saw);
    EXPECT_EQ (out[0], expected[0]);
    EXPECT_EQ (out[1], expected[1]);
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (out[(size_t) c], std::vector<float> (1024, 0.25f * (float) c)) << "channel " << c;
}

TEST_F (HostEdges, BlocksLongerThanPreparedRunInSlices)
{
    // Prepared for 64 samples yet handed 1000-sample blocks, this processor must give exactly what
    // one prepared for 1000 gives, so the slicing leaves no trace in the output.
    auto small = makeProcessor (playing, 44100.0, 64);
    auto large = makeProcessor (playing, 44100.0, 1000);
    const auto out = render (*small, 2, 1000, 3000, sawSignal (44100.0));
    EXPECT_EQ (out, render (*large, 2, 1000, 3000, sawSignal (44100.0)));
}

TEST_F (HostEdges, OutputChannelWithoutInputStartsSilent)
{
    // Mono in, stereo out: whatever the host left in the second channel is not input.
    auto makeMonoIn = [] {
        auto p = std::make_unique<QelVcfAudioProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p->setBusesLayout (layout));
        apply (*p, playing);
        p->prepareToPlay (44100.0, 128);
        return p;
    };
    auto clean = makeMonoIn();
    auto junk = makeMonoIn();
    const auto saw = sawSignal (44100.0);
    // Both processors see the same left channel; only the second input channel differs, 0 against
    // 0.9, and the outputs must be identical.
    const HostSignal leftOnly = [&saw] (int c, long i) { return c == 0 ? saw (0, i) : 0.0f; };
    const HostSignal leftAndJunk = [&saw] (int c, long i) { return c == 0 ? saw (0, i) : 0.9f; };
    EXPECT_EQ (render (*junk, 2, 128, 1024, leftAndJunk), render (*clean, 2, 128, 1024, leftOnly));
}

TEST_F (HostEdges, PrepareStartsTheSmoothersAtTheParameters)
{
    QelVcfAudioProcessor p;
    Renderer r { p, 2, 32 };
    for (float cutoff : { 200.0f, 3000.0f })
    {
        // Each prepare must start the cutoff smoother at the current parameter, so after one
        // 32-sample block the display reads the target exactly, even after the jump from 200 to
        // 3000.
        setParameter (p, id::coarse, cutoff);
        p.prepareToPlay (44100.0, 32);
        r.run (32, silence());
        EXPECT_FLOAT_EQ (p.displayCutoffHz.load(), cutoff);
    }
    // Between prepares a change still glides.
    setParameter (p, id::coarse, 500.0f);
    // With no prepare after the move to 500, the display must still be above 2500 after 32
    // samples, so the smoother has only begun its glide down from 3000.
    r.run (32, silence());
    EXPECT_GT (p.displayCutoffHz.load(), 2500.0f);
}

// The editor tells a running audio callback from a stopped one by the feed's
// block count, and allows a host's long blocks their length.
TEST_F (HostEdges, EveryBlockCountsOnceInTheFeedWithItsLength)
{
    struct Case
    {
        double rate;
        int prepared, block;
    };
    // Covers a block equal to the prepared size, a large one, one longer than prepared, and an
    // empty one, which must still count; seconds are block / rate, e.g. 256 / 48000 = 0.00533 s,
    // and 0 for the empty block.
    for (const auto c : { Case { 48000.0, 256, 256 }, Case { 44100.0, 8192, 8192 }, Case { 44100.0, 64, 200 },
                          Case { 44100.0, 64, 0 } })
    {
        SCOPED_TRACE (juce::String (c.block) + " samples at " + juce::String (c.rate));
        auto p = makeProcessor ({}, c.rate, c.prepared);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        for (std::uint32_t blocks = 1; blocks <= 3; ++blocks)
        {
            buffer.clear();
            p->processBlock (buffer, midi);
            EXPECT_EQ (p->displayBlockCount.load(), blocks);
            EXPECT_FLOAT_EQ (p->displayBlockSeconds.load(), (float) (c.block / c.rate));
        }
        // Bypassed, the filter does not run and the feed does not move.
        p->processBlockBypassed (buffer, midi);
        EXPECT_EQ (p->displayBlockCount.load(), 3u);
    }
}

TEST_F (HostEdges, EmptyBlockKeepsKeyboardNotesForTheNextBlock)
{
    QelVcfAudioProcessor p;
    p.prepareToPlay (44100.0, 64);
    // The note enters through the keyboard state rather than the MIDI buffer and must be kept over
    // the empty block, not dropped.
    p.keyboardState.noteOn (1, 60, 1.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_TRUE (midi.isEmpty());

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    p.processBlock (buffer, midi);
    // The held note appears in the next real block as exactly one event at a time no earlier than
    // 0, and the processor then counts note 60 as held.
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_GE (midi.getFirstEventTime(), 0);
    EXPECT_TRUE (p.isNoteInChord (60));
}

TEST_F (HostEdges, BypassDelaysTheDrySignalByTheLatency)
{
    for (float os : { 0.0f, 1.0f })
    {
        auto p = makeProcessor ({ { id::os, os } }, 48000.0, 64);
        const int latency = p->getLatencySamples();
        ASSERT_GT (latency, 0);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        std::vector<float> left;
        for (int block = 0; block < 2; ++block)
        {
            buffer.clear();
            if (block == 0)
                buffer.setSample (0, 62, 1.0f);
            p->processBlockBypassed (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 64);
        }
        std::vector<float> expected (128, 0.0f);
        // Every other sample must be exactly zero, so the bypassed path is a pure delay at unity
        // gain.
        expected[(size_t) (62 + latency)] = 1.0f;
        EXPECT_EQ (left, expected) << "os " << os;
    }
}
TEST_F (HostEdges, OversamplerComingIntoServiceStartsSilent)
{
    // The dry state-variable path is the oversampler alone: after a detour
    // through the other factor, silence in gives silence out at once.
    auto p = makeProcessor ({ { id::instrument, 3.0f }, { id::compare4072, 0.0f }, { id::mix, 0.0f } }, 44100.0, 256);
    Renderer r { *p };
    r.run (256, sawSignal (44100.0));
    setParameter (*p, id::os, 0.0f);
    r.run (256, silence());
    setParameter (*p, id::os, 1.0f);
    const auto out = r.run (256, silence());
    EXPECT_EQ (out[0], std::vector<float> (256, 0.0f));
    EXPECT_EQ (out[1], std::vector<float> (256, 0.0f));
}

TEST_F (HostEdges, BusesAndLayouts)
{
    QelVcfAudioProcessor p;
    // These are the bus names hosts show for the processor's input and output.
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    struct Layout
    {
        juce::AudioChannelSet in, out;
        bool supported;
    };
    // 5.1 in to stereo out and stereo in to mono out must be accepted; stereo in to 5.1 out must
    // be refused.
    for (const auto& l : { Layout { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo(), true },
                           Layout { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), true },
                           Layout { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.outputBuses.add (l.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), l.supported) << l.in.getDescription() << " -> " << l.out.getDescription();
    }
}
} // namespace
