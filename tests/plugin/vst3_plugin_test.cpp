// The VST3 module as a host meets it: what it says about itself, its
// parameters, latency and tail, audio at every usual rate and block size,
// automation, state, a second preparation and the sizes its view allows.

#include "tests/plugin/vst3_host_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using qel::test::peakOrInfinity;
using qel::test::Vst3Plugin;

namespace
{
// The note held in every render below that plays one.
constexpr int kNote = 48;

// Output that is still finite and bounded even when a filter rings; a blown-up
// filter or a denormal/NaN path lands far above this.
constexpr float kSaneOutput = 64.0f;

// Root mean square over all channels from sample `from` to the end; count grows once per sample
// used, so from 4800 on a 9600-sample stereo buffer averages 9600 squares, and an empty range
// gives 0 instead of dividing by zero.
float rmsOf (const juce::AudioBuffer<float>& buffer, int from = 0)
{
    double sum = 0.0;
    int count = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = from; i < buffer.getNumSamples(); ++i, ++count)
            sum += static_cast<double> (buffer.getSample (ch, i)) * buffer.getSample (ch, i);
    return count == 0 ? 0.0f : static_cast<float> (std::sqrt (sum / count));
}

// Counts only the changes the plug-in reports as latency changes; parameter changes are ignored.
struct LatencyWatch final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++reports;
    }
    int reports = 0;
};
} // namespace

TEST (Vst3Module, DescribesItselfToTheHost)
{
    const auto description = qel::test::builtVst3Description();
    // Read from the module's description, before any instance is made.
    EXPECT_EQ (description.name, "Cutoff Velvanne");
    EXPECT_EQ (description.manufacturerName, "Cutoff Velvanne");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_FALSE (description.isInstrument);

    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    auto& p = plugin.instance();
    EXPECT_EQ (p.getName(), "Cutoff Velvanne");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());

    // The same checks run for the one input and the one output bus: each must be stereo and
    // enabled on a fresh instance.
    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        // ASSERT so getBus below is never reached when the bus is absent.
        ASSERT_EQ (p.getBusCount (isInput), 1);
        auto* bus = p.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }
}

TEST (Vst3Module, ParametersCarryTheirNamesAndValueTexts)
{
    // Expected texts for each of the plug-in's own parameters at its default and at normalised 0
    // and 1.
    struct Case
    {
        const char* name;
        const char* atDefault;
        const char* atMinimum;
        const char* atMaximum;
        int items; // choice lists: number of items; 0 for continuous
    };
    // Host order is the layout's order.
    const Case cases[] = {
        { "Initial Frequency", "1.00 kHz", "20 Hz", "18.0 kHz", 0 },
        { "Fine Tune", "0 ct", "-100 ct", "+100 ct", 0 },
        { "Resonance", "20 %", "0 %", "100 %", 0 },
        { "Audio Input", "0.0 dB", "-inf dB", "+6.0 dB", 0 },
        { "Test Source", "-4.4 dB", "-inf dB", "0.0 dB", 0 },
        { "Envelope FM", "0.0 st", "-48.0 st", "+48.0 st", 0 },
        { "LFO FM Depth", "0.0 st", "0.0 st", "24.0 st", 0 },
        { "LFO Rate", "0.80 Hz", "0.05 Hz", "20.0 Hz", 0 },
        { "Keyboard CV", "75 %", "0 %", "100 %", 0 },
        { "Output Level", "0.0 dB", "-inf dB", "+6.0 dB", 0 },
        // Its default comes back from the skewed range's centre a hair below 1.
        { "Input Drive", "0.0 dB", "-12.0 dB", "+12.0 dB", 0 },
        { "Stage Tolerance", "0 %", "0 %", "100 %", 0 },
        { "High-Pass Filter", "16 Hz", "16 Hz", "8.86 kHz", 0 },
        { "Buzz Drive", "15 %", "0 %", "100 %", 0 },
        { "Wet/Dry Mix", "100 %", "0 %", "100 %", 0 },
        { "Test Wave", "Saw", "Saw", "Noise", 3 },
        { "Modulation Mode", "Sine", "Sine", "BPM Synced S&H", 4 },
        { "Circuit Lineage", "Needham 4012/72", "Needham 4012/72", "Suginami 307-OTA", 7 },
        { "Filter Revision", "Rev 1 (4012-L / 4023-B / 2069D / 2P Stereo / 2045 VCA OUT / K35 VCA IN / 307 LPF)",
          "Rev 1 (4012-L / 4023-B / 2069D / 2P Stereo / 2045 VCA OUT / K35 VCA IN / 307 LPF)",
          "Rev 3 (4072 2k2 / 4075-N / 2069BD / 2P Compact / 2045 LINK INV / K35 STUDIO MOD / 307 HPF)", 3 },
        { "Oversampling", "4x", "2x", "4x", 2 },
        { "Engine Compare", "EE Physical (MNA)", "VA Core (v0.2)", "Delta (EE - VA)", 4 },
        { "SVF Mode", "Low Pass", "Low Pass", "Notch", 4 },
        { "2069 Slope Tap", "24 dB (Pin 6)", "24 dB (Pin 6)", "12 dB (Pin 5)", 2 },
        { "2069 Cap Bank", "1000 pF (Warm)", "1000 pF (Warm)", "82 pF (Air)", 2 },
    };
    // Keeps the table and the fixture's count of own parameters in step at compile time.
    static_assert (std::size (cases) == Vst3Plugin::numOwnParameters);

    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    const auto params = plugin.parameters();
    ASSERT_GE (params.size(), Vst3Plugin::numOwnParameters);

    for (int i = 0; i < Vst3Plugin::numOwnParameters; ++i)
    {
        const auto& c = cases[i];
        auto* p = params[i];
        SCOPED_TRACE (c.name);
        EXPECT_EQ (p->getName (128), c.name);
        EXPECT_TRUE (p->isAutomatable());
        // Exact equality: a fresh instance must sit exactly at each default.
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << "a fresh instance sits at its defaults";
        EXPECT_EQ (p->getText (p->getDefaultValue(), 128), c.atDefault);
        EXPECT_EQ (p->getText (0.0f, 128), c.atMinimum);
        EXPECT_EQ (p->getText (1.0f, 128), c.atMaximum);
        // Only choice lists are checked as discrete, and for them getNumSteps must equal the item
        // count.
        if (c.items > 0)
        {
            EXPECT_TRUE (p->isDiscrete());
            EXPECT_EQ (p->getNumSteps(), c.items);
        }
    }

    // Anything after our own is the wrapper's: its bypass and program switch.
    for (int i = Vst3Plugin::numOwnParameters; i < params.size(); ++i)
        EXPECT_TRUE (params[i] == plugin.instance().getBypassParameter() || params[i]->getName (128) == "Program")
            << params[i]->getName (128);
    // At most two beyond the plug-in's own: the bypass and the program parameter.
    EXPECT_LE (params.size(), Vst3Plugin::numOwnParameters + 2);
}

TEST (Vst3Module, ReportsLatencyOfTheChosenOversamplerAndATwoSecondTail)
{
    // Prepared with Oversampling at its default 4x, which the steps below map to 4 samples of
    // latency.
    Vst3Plugin plugin (48000.0, 256);
    ASSERT_TRUE (plugin.loaded());
    auto& p = plugin.instance();
    // The first report travels through the message loop too; a loaded machine may need more than the fixture's pump.
    EXPECT_TRUE (Vst3Plugin::pumpMessagesUntil ([&] { return p.getLatencySamples() == 4; }))
        << "host still sees " << p.getLatencySamples();
    // Two seconds, within one sample period at 48 kHz.
    EXPECT_NEAR (p.getTailLengthSeconds(), 2.0, 1.0 / 48000.0);

    // Registered after the first report, so it counts only reports caused by the steps below.
    LatencyWatch watch;
    p.addListener (&watch);
    auto* os = plugin.parameter ("Oversampling");
    ASSERT_NE (os, nullptr);

    struct Step
    {
        float osValue;
        int latency;
    };
    // Normalised 0 picks 2x (3 samples) and 1 picks 4x (4 samples); ending back on 2x checks a
    // change in both directions.
    for (const auto step : { Step { 0.0f, 3 }, Step { 1.0f, 4 }, Step { 0.0f, 3 } })
    {
        SCOPED_TRACE (step.latency);
        const int before = watch.reports;
        Vst3Plugin::setParameter (os, step.osValue);
        // The new value reaches the processor only with a block; the latency report then travels
        // through the message loop.
        plugin.render (512, 256);
        EXPECT_TRUE (Vst3Plugin::pumpMessagesUntil ([&] { return p.getLatencySamples() == step.latency; }))
            << "host still sees " << p.getLatencySamples();
        // Matching latency alone is not enough: the listener must also have heard of at least one
        // latency change.
        EXPECT_GT (watch.reports, before) << "the host was not told";
    }
    p.removeListener (&watch);

    // The factor in force at prepare decides the first report.
    plugin.prepare (96000.0, 64);
    // Oversampling is still 2x from the last step, so the new preparation reports 3; the fixture's
    // prepare has already pumped messages.
    EXPECT_EQ (p.getLatencySamples(), 3);
    // Still two seconds in time at the new rate; only the tolerance of one sample shrinks.
    EXPECT_NEAR (p.getTailLengthSeconds(), 2.0, 1.0 / 96000.0);
}

TEST (Vst3Module, HeldNoteSoundsAtEveryRateAndBlockSize)
{
    // Stands in the block-size list for blocks of random size instead of one fixed size.
    constexpr int kRandomSizes = 0;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Vst3Plugin plugin (rate, 4096);
        ASSERT_TRUE (plugin.loaded());
        for (const int blockSize : { 1, 3, 64, 441, 4096, kRandomSizes })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (blockSize));
            // A host prepares again whenever its block size changes.
            plugin.instance().releaseResources();
            // Random sizes keep the maximum at 4096, the largest 1 + nextInt (4096) can give;
            // render also caps each block at the prepared maximum.
            plugin.prepare (rate, blockSize == kRandomSizes ? 4096 : blockSize);

            // Seeded from block size plus rate, e.g. 64 + 48000 = 48064, so each combination
            // repeats its random sizes.
            juce::Random random (blockSize + static_cast<int> (rate));
            // At least 2048 samples and at least two blocks, e.g. 8192 for 4096; block size 1
            // renders 512 single-sample calls.
            const int numSamples = blockSize == 1 ? 512 : std::max (2048, 2 * blockSize);
            const auto out = plugin.render (
                numSamples, [&] { return blockSize == kRandomSizes ? 1 + random.nextInt (4096) : blockSize; }, kNote);
            const float peak = peakOrInfinity (out);
            EXPECT_LT (peak, kSaneOutput);
            // Above 1e-3 means the held note sounds through the filter.
            EXPECT_GT (peak, 1e-3f) << "silent";
        }
    }
}

TEST (Vst3Module, MidiNotesReachTheTestSource)
{
    // Two separate instances, so neither render's state carries into the other.
    Vst3Plugin withNote (48000.0, 512), withoutNote (48000.0, 512);
    ASSERT_TRUE (withNote.loaded() && withoutNote.loaded());
    // RMS over samples 4800 to 9599 only, the second 100 ms at 48 kHz, well after the note's
    // onset.
    const float heard = rmsOf (withNote.render (9600, 512, kNote), 4800);
    const float quiet = rmsOf (withoutNote.render (9600, 512), 4800);
    EXPECT_GT (heard, 1e-3f);
    // With silent input in both, the held note must make the output over 30 times louder.
    EXPECT_GT (heard, 30.0f * quiet) << "a note changes almost nothing";
}

TEST (Vst3Module, SurvivesRandomAutomationOfEveryParameter)
{
    Vst3Plugin plugin (48000.0, 512);
    ASSERT_TRUE (plugin.loaded());
    const auto params = plugin.parameters();
    ASSERT_GE (params.size(), Vst3Plugin::numOwnParameters);

    // The fixed seed makes both the block sizes and the parameter values repeat every run.
    juce::Random random (20260101);
    const auto out = plugin.render (
        12000, [&] { return 1 + random.nextInt (512); }, kNote,
        [&] {
            for (int i = 0; i < Vst3Plugin::numOwnParameters; ++i)
                Vst3Plugin::setParameter (params[i], random.nextFloat());
        });
    EXPECT_LT (peakOrInfinity (out), kSaneOutput);

    // Back at the defaults it plays as before.
    for (int i = 0; i < Vst3Plugin::numOwnParameters; ++i)
        Vst3Plugin::setParameter (params[i], params[i]->getDefaultValue());
    // 100 ms without a note lets the defaults settle before the render that is checked.
    plugin.render (4800, 512);
    const auto after = plugin.render (9600, 512, kNote);
    const float peak = peakOrInfinity (after);
    EXPECT_LT (peak, kSaneOutput);
    // RMS after the first 4800 samples of that render.
    EXPECT_GT (rmsOf (after, 4800), 1e-3f);
}

TEST (Vst3Module, StateRoundTripsByteForByte)
{
    Vst3Plugin plugin (48000.0, 512);
    ASSERT_TRUE (plugin.loaded());
    const auto params = plugin.parameters();
    ASSERT_GE (params.size(), Vst3Plugin::numOwnParameters);

    juce::Random random (7);
    for (int i = 0; i < Vst3Plugin::numOwnParameters; ++i)
        Vst3Plugin::setParameter (params[i], random.nextFloat());
    // A block carries the new values into the processor, and the pump lets its messages to the
    // host arrive, before the state is read.
    plugin.render (512, 512, kNote);
    Vst3Plugin::pumpMessages (50);

    const auto first = plugin.getState();
    ASSERT_GT (first.getSize(), 0u);
    // The instance's own state fed back must give the same bytes.
    plugin.setState (first);
    Vst3Plugin::pumpMessages (50);
    EXPECT_EQ (plugin.getState(), first);

    // A project reopened: a new instance takes the state and gives it back unchanged.
    Vst3Plugin reopened (48000.0, 512);
    ASSERT_TRUE (reopened.loaded());
    reopened.setState (first);
    Vst3Plugin::pumpMessages (50);
    EXPECT_EQ (reopened.getState(), first);
    // Compared by normalised value with the first instance's parameters, in the same host order.
    const auto restored = reopened.parameters();
    for (int i = 0; i < Vst3Plugin::numOwnParameters; ++i)
        EXPECT_NEAR (restored[i]->getValue(), params[i]->getValue(), 1e-6f) << params[i]->getName (128);
}

TEST (Vst3Module, PlaysAgainAfterReleaseAndPrepare)
{
    Vst3Plugin plugin (48000.0, 512);
    ASSERT_TRUE (plugin.loaded());
    // Rendered before release, so the second preparation is checked on an instance that has
    // already played.
    EXPECT_GT (peakOrInfinity (plugin.render (4096, 512, kNote)), 1e-3f);

    plugin.instance().releaseResources();
    plugin.prepare (96000.0, 128);
    // Oversampling is untouched and still 4x, so the latency is 4 at 96 kHz as well.
    EXPECT_EQ (plugin.instance().getLatencySamples(), 4);
    // 64 blocks of 128 samples, the new maximum block size.
    const auto out = plugin.render (8192, 128, kNote);
    const float peak = peakOrInfinity (out);
    EXPECT_LT (peak, kSaneOutput);
    EXPECT_GT (peak, 1e-3f);
}

TEST (Vst3Module, TakesMonoAndStereoTracksButNotSurround)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* track;
        Set input, output;
        bool accepted;
    };
    // Mono, mono into stereo and stereo must be accepted; 5.1 must be refused.
    const Case cases[] = {
        { "mono", Set::mono(), Set::mono(), true },
        { "mono into stereo", Set::mono(), Set::stereo(), true },
        { "stereo", Set::stereo(), Set::stereo(), true },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };

    Vst3Plugin plugin (48000.0, 512);
    ASSERT_TRUE (plugin.loaded());
    auto& p = plugin.instance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.track);
        // The layout is changed with the instance released; each accepted case is prepared again
        // below.
        p.releaseResources();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);
        if (! c.accepted)
            continue;
        plugin.prepare (48000.0, 512);
        // 1 for mono, 2 for mono into stereo and for stereo.
        EXPECT_EQ (p.getTotalNumOutputChannels(), c.output.size());
        const auto out = plugin.render (4096, 512, kNote);
        const float peak = peakOrInfinity (out);
        EXPECT_LT (peak, kSaneOutput);
        EXPECT_GT (peak, 1e-3f) << "silent";
    }
}

TEST (Vst3Module, ViewKeepsTheEditorsAspectRatioWhenTheHostResizesIt)
{
    // Without a display there is nowhere to open the view, so the test is skipped.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display to open the view on";
    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    // The host's window around the plug-in's view; it asks the view's size
    // constraints whenever it is resized, as a host should.
    std::unique_ptr<juce::AudioProcessorEditor> window (plugin.instance().createEditor());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (0);
    window->setVisible (true);
    Vst3Plugin::pumpMessages (50);

    // All four results share one ratio, 1240/880 = 2232/1584 = 744/528: 1240x1000 keeps its width
    // and drops to 880 high, 1600x880 keeps its height and narrows to 1240, 3000x3000 stops at
    // 2232x1584, and 500x300 grows to 744x528.
    struct Case { int w, h, expectedW, expectedH; };
    // Too tall, too wide, above the largest and below the smallest size.
    const Case cases[] = { { 1240, 1000, 1240, 880 }, { 1600, 880, 1240, 880 }, { 3000, 3000, 2232, 1584 }, { 500, 300, 744, 528 } };
    for (const auto& c : cases)
    {
        window->setSize (c.w, c.h);
        Vst3Plugin::pumpMessages (20);
        // Within one pixel, allowing for rounding when a size is fitted to the ratio.
        EXPECT_NEAR (window->getWidth(), c.expectedW, 1) << c.w << "x" << c.h;
        EXPECT_NEAR (window->getHeight(), c.expectedH, 1) << c.w << "x" << c.h;
    }
    // JUCE's embedding answers each resize of the view with a call it posts
    // to itself: let those run before the window goes. Closed on the desktop,
    // the embedded view leaves before its host window.
    Vst3Plugin::pumpMessages (200);
    window.reset();
}
