// Loads the built CutoffVelvanne.clap as a host does and drives it through
// the CLAP interface only.

#include "clap_test_host.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

using namespace qel::test;

namespace
{
// Shared by every test in the file. It is null until the environment's SetUp runs and again after
// TearDown, so module() may only be called from inside a test.
ClapModule* loadedModule = nullptr;

// GoogleTest calls SetUp once before the first test and TearDown once after the last. The
// plug-in's shared library is therefore opened once for the whole run, not once per test.
struct ModuleEnvironment : testing::Environment
{
    void SetUp() override { loadedModule = new ClapModule (QEL_CLAP_PATH); }
    void TearDown() override
    {
        delete loadedModule;
        loadedModule = nullptr;
    }
};

// Initialising this namespace-scope constant is what registers the environment, during static
// initialisation and before the tests run. GoogleTest takes ownership of the environment object.
const auto registered = testing::AddGlobalTestEnvironment (new ModuleEnvironment);

const ClapModule& module() { return *loadedModule; }

// Root mean square of the samples from index `from` to the end. For example, {3, 4} from 0 gives
// sqrt((9 + 16) / 2) ≈ 3.54.
double rms (const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;

    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    // When `from` is at or past the end there is nothing to average, so the result is 0 rather
    // than a division by zero.
    return x.size() > from ? std::sqrt (sum / (double) (x.size() - from)) : 0.0;
}

// An empty signal counts as finite. A single NaN or infinity anywhere makes the result false.
bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

// Index of the first sample where two signals differ, or their size.
size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // The three-iterator form of std::mismatch reads b for as long as a, so b must be at least as
    // long as a. Identical signals give a.size().
    return (size_t) (std::mismatch (a.begin(), a.end(), b.begin()).first - a.begin());
}

// One expected parameter, in plain units rather than 0..1. For a stepped parameter, every whole
// number from min to max is a list item, as the text test below walks them.
struct ParameterRow
{
    const char* name;
    double min, max, def;
    bool stepped;
};

// The host's view of the processor's parameters, in the order the host sees them.
const ParameterRow parameterTable[] = {
    { "Initial Frequency", 20, 18000, 1000, false },
    { "Fine Tune", -100, 100, 0, false },
    { "Resonance", 0, 1, 0.2, false },
    { "Audio Input", 0, 2, 1, false },
    { "Test Source", 0, 1, 0.6, false },
    { "Envelope FM", -48, 48, 0, false },
    { "LFO FM Depth", 0, 24, 0, false },
    { "LFO Rate", 0.05, 20, 0.8, false },
    { "Keyboard CV", 0, 1, 0.75, false },
    { "Output Level", 0, 2, 1, false },
    { "Input Drive", 0.25, 4, 1, false },
    { "Stage Tolerance", 0, 1, 0, false },
    { "High-Pass Filter", 16, 8860, 16, false },
    { "Buzz Drive", 0, 1, 0.15, false },
    { "Wet/Dry Mix", 0, 1, 1, false },
    { "Test Wave", 0, 2, 0, true },
    { "Modulation Mode", 0, 3, 0, true },
    { "Circuit Lineage", 0, 6, 0, true },
    { "Filter Revision", 0, 2, 0, true },
    { "Oversampling", 0, 1, 1, true },
    { "Engine Compare", 0, 3, 1, true },
    { "SVF Mode", 0, 3, 0, true },
    { "2069 Slope Tap", 0, 1, 0, true },
    { "2069 Cap Bank", 0, 1, 0, true },
};
} // namespace

//==============================================================================
TEST (ClapEntry, OfferOnePluginWithItsDescriptor)
{
    const auto& factory = module().factory();
    // Exactly one plug-in is offered, so index 1 is already out of range and must give null rather
    // than a descriptor.
    ASSERT_EQ (factory.get_plugin_count (&factory), 1u);
    EXPECT_EQ (factory.get_plugin_descriptor (&factory, 1), nullptr);
    EXPECT_EQ (module().entry().get_factory ("no.such.factory"), nullptr);

    const auto* d = factory.get_plugin_descriptor (&factory, 0);
    ASSERT_NE (d, nullptr);
    // The descriptor must declare a CLAP version this host's headers accept before any of its
    // other fields are trusted.
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->name, "Cutoff Velvanne");
    EXPECT_STREQ (d->vendor, "Cutoff Velvanne");
    EXPECT_STREQ (d->version, "1.0.0");
    EXPECT_STREQ (d->id, "com.cutoffvelvanne.wrbf");

    std::vector<std::string> features;

    // The features array ends at a null pointer. The vector comparison below then checks both the
    // set of features and their order.
    for (auto** f = d->features; *f != nullptr; ++f)
        features.emplace_back (*f);

    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "filter", "distortion", "stereo" }));

    TestHost host;
    // Creating with an id the factory does not offer must fail rather than fall back to the one
    // plug-in it has.
    EXPECT_EQ (factory.create_plugin (&factory, host.clapHost(), "com.example.other"), nullptr);

    // A plug-in that is created and destroyed without init leaves nothing behind.
    const auto* plugin = factory.create_plugin (&factory, host.clapHost(), d->id);
    ASSERT_NE (plugin, nullptr);
    // destroy is called without init or activate, the shortest life a host can give an instance.
    plugin->destroy (plugin);
}

TEST (ClapPorts, OneStereoPairInAndOutAndOneNoteInput)
{
    TestHost host;
    PluginInstance p (module(), host);
    // Both extensions must be present before their members are called below.
    ASSERT_NE (p.audioPorts, nullptr);
    ASSERT_NE (p.notePorts, nullptr);

    // The same checks run for the input side (true) and then the output side (false). Each side
    // has exactly one stereo main port.
    for (const bool isInput : { true, false })
    {
        ASSERT_EQ (p.audioPorts->count (p.plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (p.audioPorts->get (p.plugin, 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        // Index 1 is one past the only port on either side, so get must fail.
        EXPECT_FALSE (p.audioPorts->get (p.plugin, 1, isInput, &info));
    }

    ASSERT_EQ (p.notePorts->count (p.plugin, true), 1u);
    EXPECT_EQ (p.notePorts->count (p.plugin, false), 0u);
    clap_note_port_info_t note {};
    ASSERT_TRUE (p.notePorts->get (p.plugin, 0, true, &note));
    // Equality, not a bit test: the port accepts CLAP and MIDI note events and declares no other
    // dialect.
    EXPECT_EQ (note.supported_dialects, (uint32_t) (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
    EXPECT_FALSE (p.notePorts->get (p.plugin, 1, true, &note));
}

//==============================================================================
TEST (ClapParams, TwentyFourAutomatableParametersInPlainValues)
{
    TestHost host;
    PluginInstance p (module(), host);
    // The count must equal the table's 24 rows. Row i is then compared with parameter i, so the
    // host's order is checked as well.
    ASSERT_EQ (p.params->count (p.plugin), std::size (parameterTable));

    std::set<clap_id> ids;

    for (uint32_t i = 0; i < p.params->count (p.plugin); ++i)
    {
        const auto& row = parameterTable[i];
        clap_param_info_t info {};
        ASSERT_TRUE (p.params->get_info (p.plugin, i, &info));
        SCOPED_TRACE (row.name);
        EXPECT_STREQ (info.name, row.name);
        EXPECT_NEAR (info.min_value, row.min, 1e-4);
        // Maxima are compared to a hundredth; minima and defaults to 1e-4.
        EXPECT_NEAR (info.max_value, row.max, 1e-2);
        EXPECT_NEAR (info.default_value, row.def, 1e-4);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, row.stepped);
        // A fresh instance must already hold every default, before any flush or state load.
        EXPECT_NEAR (p.value (info.id), row.def, 1e-4);
        EXPECT_NE (info.id, CLAP_INVALID_ID);
        ids.insert (info.id);
    }

    // Collecting the ids in a set catches any two parameters that share an id.
    EXPECT_EQ (ids.size(), std::size (parameterTable));
    clap_param_info_t info {};
    // 24 is one past the last index.
    EXPECT_FALSE (p.params->get_info (p.plugin, 24, &info));

    // The ids are the parameters' own, not their positions: a second instance agrees.
    PluginInstance q (module(), host);
    // A second instance must give the same id for the same name, so an id saved by a host still
    // finds its parameter.
    EXPECT_EQ (q.paramId ("Oversampling"), p.paramId ("Oversampling"));
}

TEST (ClapParams, TextsComeFromTheParametersAndReadBack)
{
    TestHost host;
    PluginInstance p (module(), host);

    struct Case
    {
        const char* name;
        double value;
        const char* text;
    };

    // Each case pairs a plain value with the exact text the host must show for it, and expects
    // that text to parse back to the value.
    const Case cases[] = {
        { "Initial Frequency", 1000, "1.00 kHz" },
        { "Initial Frequency", 20, "20 Hz" },
        { "Resonance", 0.2, "20 %" },
        { "Output Level", 2, "+6.0 dB" },
        { "Input Drive", 1, "0.0 dB" }, // the default: a hair below 1 on its way through 0..1
        { "Fine Tune", 12, "+12 ct" },
        { "Fine Tune", -7, "-7 ct" },
        { "LFO FM Depth", 24, "24.0 st" },
        { "Envelope FM", -26, "-26.0 st" },
        { "LFO Rate", 0.8, "0.80 Hz" },
        { "LFO Rate", 6, "6.0 Hz" },
        { "Oversampling", 0, "2x" },
        { "Oversampling", 1, "4x" },
        { "Engine Compare", 1, "EE Physical (MNA)" },
        { "Engine Compare", 3, "Delta (EE - VA)" },
        { "Circuit Lineage", 6, "Suginami 307-OTA" },
        { "SVF Mode", 3, "Notch" },
        { "2069 Cap Bank", 1, "82 pF (Air)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " " + c.text);
        const auto id = p.paramId (c.name);
        EXPECT_EQ (p.text (id, c.value), c.text);

        // Back from the text, as exactly as the text shows the value.
        double back = -1e9;
        ASSERT_TRUE (p.params->text_to_value (p.plugin, id, c.text, &back));
        // The tolerance is half a percent of the value, and never less than 0.005. For example,
        // 1000 Hz allows ±5, -26 st allows ±0.13, and 0.2 allows ±0.005.
        EXPECT_NEAR (back, c.value, 0.005 * std::max (1.0, std::abs (c.value)));
    }

    // Every item of every list reads back to its own index.
    for (uint32_t i = 0; i < p.params->count (p.plugin); ++i)
    {
        clap_param_info_t info {};
        p.params->get_info (p.plugin, i, &info);

        // Continuous parameters are skipped; only list parameters have one text per index.
        if ((info.flags & CLAP_PARAM_IS_STEPPED) == 0)
            continue;

        // Steps through each item index from min to max. Whole numbers are exact in a double, so
        // the loop neither skips nor repeats an item; Circuit Lineage, for example, gives seven
        // texts for 0 to 6.
        for (double v = info.min_value; v <= info.max_value; v += 1.0)
        {
            double back = -1.0;
            EXPECT_TRUE (p.params->text_to_value (p.plugin, info.id, p.text (info.id, v).c_str(), &back));
            // Exact equality holds here because list indices are whole numbers and must come back
            // unrounded.
            EXPECT_EQ (back, v) << info.name;
        }
    }

    double v = 0.0;
    const auto os = p.paramId ("Oversampling");
    // Surrounding spaces and letter case are ignored when parsing, so " 4X " reads as index 1.
    EXPECT_TRUE (p.params->text_to_value (p.plugin, os, " 4X ", &v));
    EXPECT_EQ (v, 1.0);
    // An item that is not in the list, an empty text and an unknown id must each be refused.
    EXPECT_FALSE (p.params->text_to_value (p.plugin, os, "8x", &v));
    EXPECT_FALSE (p.params->text_to_value (p.plugin, os, "", &v));
    EXPECT_FALSE (p.params->text_to_value (p.plugin, CLAP_INVALID_ID, "1", &v));
    // Three bytes cannot hold "1.00 kHz". The call still reports success, and the text it writes
    // must end within the buffer.
    char tiny[3];
    EXPECT_TRUE (p.params->value_to_text (p.plugin, p.paramId ("Initial Frequency"), 1000, tiny, sizeof (tiny)));
    EXPECT_LT (std::strlen (tiny), sizeof (tiny));
    // Reading the value of an id that names no parameter must fail.
    EXPECT_FALSE (p.params->get_value (p.plugin, CLAP_INVALID_ID, &v));
}

TEST (ClapParams, HostValuesApplyWithoutEchoAndFlushWorksWhileInactive)
{
    TestHost host;
    PluginInstance p (module(), host);
    const auto level = p.paramId ("Output Level");
    const auto lineage = p.paramId ("Circuit Lineage");

    // All three events fall at time 0 and are applied in list order.
    InputEvents in;
    in.paramValue (0, level, 0.5);
    in.paramValue (0, lineage, 4);
    // The later event for the same id wins over the 0.5 before it, and is clamped to Output
    // Level's maximum of 2, which is what the check below expects.
    in.paramValue (0, level, 99.0); // beyond the range: ends at its end
    OutputEvents out;
    // The flush happens before activate, where a host may flush parameters without processing
    // audio.
    p.params->flush (p.plugin, in.list(), out.list());

    EXPECT_NEAR (p.value (level), 2.0, 1e-6);
    EXPECT_EQ (p.value (lineage), 4.0);
    // Applying the host's own values must raise no output events and no request for another flush,
    // since the host already knows these values.
    EXPECT_TRUE (out.recorded.empty());
    EXPECT_EQ (host.flushRequests.load(), 0);

    // Once active, the same parameter is also set from within a process call, at sample 100 of a
    // 256-sample block.
    ASSERT_TRUE (p.activate (48000, 256));
    std::vector<float> l (256), r (256);
    fillTestSignal (l, r, 48000, 0);
    in.clear();
    in.paramValue (100, level, 0.25);
    ASSERT_TRUE (p.process (l, r, in, &out));
    EXPECT_NEAR (p.value (level), 0.25, 1e-6);
    EXPECT_TRUE (out.recorded.empty());
}

//==============================================================================
TEST (ClapProcess, FiniteAudibleOutputAtEveryRateAndBlockSize)
{
    TestHost host;
    PluginInstance p (module(), host);
    // A fixed seed makes the random block sizes the same on every run.
    std::mt19937 random (7);

    // The VA engine keeps the sweep quick; the component-level engines run in the other tests.
    InputEvents vaOnly;
    vaOnly.paramValue (0, p.paramId ("Engine Compare"), 0);
    // A flush with no output list, before activation, selects the engine for every rate below.
    p.params->flush (p.plugin, vaOnly.list(), nullptr);

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        // Block 0 stands for random sizes, drawn for each call, instead of a fixed size.
        for (const uint32_t block : { 1u, 13u, 4096u, 0u })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, block " + std::to_string (block));
            ASSERT_TRUE (p.activate (rate, 4096));

            // For single-sample blocks the run is 200 samples, which is 200 process calls.
            // Otherwise it is at least 2048 samples and at least one whole block, so a block of
            // 4096 gives 4096 samples and a block of 13 gives 2048.
            const size_t total = block == 1 ? 200 : std::max<size_t> (block, 2048);
            std::vector<float> l (total), r (total);
            fillTestSignal (l, r, rate, 0);
            const auto inputRms = rms (l);
            InputEvents none;

            // 0: random sizes, some of them empty.
            for (size_t start = 0; start < total;)
            {
                // Random sizes run from 0 to 700, so some calls process zero frames and must still
                // succeed.
                auto frames = block != 0 ? block : (uint32_t) std::uniform_int_distribution<int> (0, 700) (random);
                // The last call is cut to what remains. For blocks of 13 over 2048 samples, 157
                // calls take 2041 samples and the last one takes 7.
                frames = (uint32_t) std::min<size_t> (frames, total - start);
                // Processing happens in place, on the slice that starts at `start`.
                ASSERT_TRUE (p.process (l, r, none, nullptr, (uint32_t) start, frames));
                start += frames;

                if (frames == 0 && block != 0)
                    break;
            }

            ASSERT_TRUE (allFinite (l));
            ASSERT_TRUE (allFinite (r));
            // Only the second half is measured, to leave the start-up behind. The output there
            // must be within 40 dB of the input's level.
            EXPECT_GT (rms (l, total / 2), 0.01 * inputRms);
            EXPECT_GT (rms (r, total / 2), 0.01 * inputRms);
        }
    }
}

TEST (ClapProcess, NotesReachTheProcessorAndParameterChangesActAtTheirOwnSample)
{
    struct Case
    {
        const char* what;
        uint32_t offset;
        bool cutsTheBlock; // the processor sees the change from that sample on
        // A captureless lambda that adds the case's event at the given offset. Only the parameter
        // cases use the level id.
        void (*add) (InputEvents&, uint32_t offset, clap_id level);
    };

    // The processor takes a block's notes at the block's start; parameters
    // are applied where they fall by cutting the block there.
    const Case cases[] = {
        { "CLAP note", 17, false, [] (InputEvents& in, uint32_t t, clap_id) { in.noteOn (t, 60); } },
        { "MIDI note", 203, false, [] (InputEvents& in, uint32_t t, clap_id) { in.midi (t, 0x91, 64, 100); } },
        { "parameter", 301, true, [] (InputEvents& in, uint32_t t, clap_id level) { in.paramValue (t, level, 0.0); } },
        { "parameter at the last sample", 511, true,
          [] (InputEvents& in, uint32_t t, clap_id level) { in.paramValue (t, level, 2.0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestHost host;
        // Both instances get identical input, and only withEvent also gets the event, so any
        // difference between their outputs comes from the event.
        PluginInstance withEvent (module(), host), reference (module(), host);
        ASSERT_TRUE (withEvent.activate (48000, 512));
        ASSERT_TRUE (reference.activate (48000, 512));

        std::vector<float> l (512), r (512);
        fillTestSignal (l, r, 48000, 0);
        // Processing overwrites its buffers, so the reference needs its own copy of the input.
        auto refL = l, refR = r;

        InputEvents in, none;
        c.add (in, c.offset, withEvent.paramId ("Output Level"));
        ASSERT_TRUE (withEvent.process (l, r, in));
        ASSERT_TRUE (reference.process (refL, refR, none));
        ASSERT_TRUE (allFinite (l));

        // Within the oversampler's few samples of delay of the change.
        const auto first = firstDifference (l, refL);

        // For a parameter, the output may differ only from the event's sample on and must already
        // differ within 16 samples of it. At offset 301 that means the first difference lies in
        // [301, 317).
        if (c.cutsTheBlock)
        {
            EXPECT_GE (first, (size_t) c.offset);

            // At offset 511 the 16-sample window runs past the 512-sample block, so only the lower
            // bound is checked.
            if (c.offset + 16 < l.size())
            {
                EXPECT_LT (first, (size_t) c.offset + 16);
            }
        }
        else
        {
            // A note is taken at the block's start, so all that is checked is that the block
            // differs somewhere.
            EXPECT_LT (first, l.size());
        }

        // The next block hears every change.
        fillTestSignal (l, r, 48000, 512);
        // Both instances get the next 512 frames of the same signal, so any lasting effect of the
        // event shows up in this block.
        fillTestSignal (refL, refR, 48000, 512);
        ASSERT_TRUE (withEvent.process (l, r, none));
        ASSERT_TRUE (reference.process (refL, refR, none));
        // The levels must differ by more than 0.1 % of the reference's level; for the note cases
        // this shows the note was heard.
        EXPECT_GT (std::abs (rms (l) - rms (refL)), 1e-3 * rms (refL));
    }
}

TEST (ClapProcess, LatencyFollowsOversamplingThroughARestart)
{
    TestHost host;
    PluginInstance p (module(), host);
    const auto os = p.paramId ("Oversampling");

    ASSERT_TRUE (p.activate (48000, 512));
    // Oversampling defaults to index 1, shown as "4x", which reports 4 samples of latency.
    const auto latency4x = p.latency->get (p.plugin);
    EXPECT_EQ (latency4x, 4u);

    std::vector<float> l (512), r (512);
    fillTestSignal (l, r, 48000, 0);
    InputEvents in;
    in.paramValue (0, p.paramId ("Resonance"), 0.5); // not a latency change
    ASSERT_TRUE (p.process (l, r, in));
    // A parameter that does not move the latency must not ask the host for a restart.
    EXPECT_EQ (host.restartRequests.load(), 0);

    in.clear();
    // Index 0 is "2x". Across the block that carries this change and one more block, exactly one
    // restart request must arrive.
    in.paramValue (10, os, 0.0);
    ASSERT_TRUE (p.process (l, r, in));
    ASSERT_TRUE (p.process (l, r, InputEvents {}));
    EXPECT_EQ (host.restartRequests.load(), 1);

    // The host restarts the plug-in and reads the new latency.
    p.deactivate();
    ASSERT_TRUE (p.activate (48000, 512));
    EXPECT_EQ (p.latency->get (p.plugin), 3u);
    ASSERT_TRUE (p.process (l, r, InputEvents {}));
    // The count stays at 1: the restart used up the change, so no further request is made.
    EXPECT_EQ (host.restartRequests.load(), 1);
}

TEST (ClapProcess, TailIsTwoSecondsAtTheActiveRate)
{
    TestHost host;
    PluginInstance p (module(), host);
    ASSERT_NE (p.tail, nullptr);

    // The tail is two seconds of samples at each rate, for example 2 × 44100 = 88200.
    for (const auto& [rate, samples] : { std::pair { 48000.0, 96000u }, std::pair { 44100.0, 88200u }, std::pair { 192000.0, 384000u } })
    {
        ASSERT_TRUE (p.activate (rate, 256));
        EXPECT_EQ (p.tail->get (p.plugin), samples);
    }
}

TEST (ClapLifecycle, ActivateDeactivateAndDestroyInAnyOrder)
{
    TestHost host;
    {
        PluginInstance fresh (module(), host);
        // A zero sample rate or a zero maximum block size must be refused rather than activating
        // the plug-in.
        EXPECT_FALSE (fresh.plugin->activate (fresh.plugin, 0.0, 1, 512));
        EXPECT_FALSE (fresh.plugin->activate (fresh.plugin, 48000.0, 1, 0));
    }

    auto a = std::make_unique<PluginInstance> (module(), host);
    auto b = std::make_unique<PluginInstance> (module(), host);
    std::vector<float> l (256), r (256);
    fillTestSignal (l, r, 44100, 0);

    // Each rate gets an activate, process, reset, process, deactivate cycle, so activation at a
    // new rate follows a deactivation each time.
    for (const double rate : { 44100.0, 96000.0, 48000.0 })
    {
        ASSERT_TRUE (a->activate (rate, 256));
        ASSERT_TRUE (a->process (l, r, InputEvents {}));
        a->plugin->reset (a->plugin);
        ASSERT_TRUE (a->process (l, r, InputEvents {}));
        a->deactivate();
    }

    // The last pass ended with a deactivate, so processing now has to be refused.
    EXPECT_FALSE (a->process (l, r, InputEvents {})) << "an inactive plug-in refuses to process";

    // Destroyed while active (a careless host): the instance still goes cleanly.
    ASSERT_TRUE (b->activate (48000, 256));
    ASSERT_TRUE (b->process (l, r, InputEvents {}));
    // destroy is called directly while b is still active. Clearing the pointer afterwards stops it
    // from referring to the freed instance.
    b->plugin->destroy (b->plugin);
    b->plugin = nullptr;
    b.reset();
    a.reset();
    // l was processed in place through every pass above and must still hold only finite samples.
    EXPECT_TRUE (allFinite (l));
}

//==============================================================================
TEST (ClapState, SaveLoadSaveIsByteIdenticalAndCarriesValues)
{
    TestHost host;
    PluginInstance p (module(), host), q (module(), host);
    const auto coarse = p.paramId ("Initial Frequency");
    const auto lineage = p.paramId ("Circuit Lineage");

    InputEvents in;
    in.paramValue (0, coarse, 432.0);
    in.paramValue (0, lineage, 5);
    // The flush has no output list; the values are set on an inactive instance, and saving then
    // reads them.
    p.params->flush (p.plugin, in.list(), nullptr);

    const auto saved = p.saveState();
    // The saved state must be longer than the eight leading bytes that the refused cases below
    // alter.
    ASSERT_GT (saved.size(), 8u);
    ASSERT_TRUE (q.loadState (saved));
    EXPECT_NEAR (q.value (coarse), 432.0, 0.01);
    EXPECT_EQ (q.value (lineage), 5.0);
    // Loading and saving again gives the same bytes in a second instance and in the saving
    // instance itself, so no field drifts through a round trip.
    EXPECT_EQ (q.saveState(), saved);

    ASSERT_TRUE (p.loadState (saved));
    EXPECT_EQ (p.saveState(), saved);
}

TEST (ClapState, RefusesWhatIsNotItsStateAndChangesNothing)
{
    TestHost host;
    PluginInstance p (module(), host);
    InputEvents in;
    in.paramValue (0, p.paramId ("Resonance"), 0.7);
    p.params->flush (p.plugin, in.list(), nullptr);
    // The state before any refused load. After each refused load, saving again must give exactly
    // these bytes.
    const auto before = p.saveState();
    ASSERT_GT (before.size(), 8u);

    std::mt19937 random (3);
    std::vector<uint8_t> noise (1000);
    // A seeded stream of 1000 bytes, reproducible from run to run.
    std::generate (noise.begin(), noise.end(), [&] { return (uint8_t) random(); });
    auto truncated = before;
    truncated.resize (before.size() / 2);
    auto noLength = before;
    // Zeroes bytes 4 to 7 and leaves the rest of a valid state as it is.
    std::fill (noLength.begin() + 4, noLength.begin() + 8, 0);

    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        { "empty", {} },
        { "short", { 0x56, 0x43, 0x32, 0x21, 1 } },
        { "random", noise },
        { "truncated", truncated },
        { "zero length", noLength },
        { "other root", binaryXml ("<OTHER coarse=\"1\"/>") },
        { "not xml", binaryXml ("QEL2600 but no element") },
    };

    for (const auto& [what, data] : refused)
    {
        EXPECT_FALSE (p.loadState (data)) << what;
        EXPECT_EQ (p.saveState(), before) << what;
    }

    // None of the refused loads may ask the host to rescan parameter values.
    EXPECT_EQ (host.valueRescans.load(), 0);

    // The root tag is compared without regard to case.
    EXPECT_TRUE (p.loadState (binaryXml ("<qel2600/>")));
}

namespace
{
// What a user had set when the host saved: values away from their defaults
// (the VA engine, which keeps the test quick, is one of them; the 307 has no
// noise of its own, so a restarted instance comes to sound like an unbroken one).
void setUserValues (PluginInstance& p, double oversampling)
{
    // All six values are set in one flush with no output list. The oversampling argument decides
    // the saved latency, so a case can differ from the loader's default.
    InputEvents in;
    in.paramValue (0, p.paramId ("Initial Frequency"), 432.0);
    in.paramValue (0, p.paramId ("Resonance"), 0.55);
    in.paramValue (0, p.paramId ("Circuit Lineage"), 6);
    in.paramValue (0, p.paramId ("Output Level"), 1.4);
    in.paramValue (0, p.paramId ("Engine Compare"), 0);
    in.paramValue (0, p.paramId ("Oversampling"), oversampling);
    p.params->flush (p.plugin, in.list(), nullptr);
}

// Renders recorded output events for a failure message, as "type <n> param <id>; " for each event.
std::string describe (const std::vector<OutputEvents::Recorded>& events)
{
    std::string text;

    for (const auto& e : events)
        text += "type " + std::to_string (e.type) + " param " + std::to_string (e.paramId) + "; ";

    return text;
}
} // namespace

// A host that reopens a project loads the state it saved: to the host nothing
// has changed, and the plug-in must not say otherwise (hosts take a value
// rescan, a dirty mark or a value event for an edit), while the saved values
// and sound come back.
TEST (ClapState, ASavedStateComesBackWithoutTellingTheHostItChanged)
{
    enum class Order { loadThenActivate, activateThenLoad, reloadWhilePlaying };

    struct Case
    {
        const char* what;
        Order order;
        double oversampling;
        // The host calls expected from the loader while the case runs. Only a load that changes an
        // active instance's latency may call anything.
        std::vector<std::string> calls;
    };

    // Oversampling 0 ("2x") differs from the default; 1 ("4x") matches it. So only the last case
    // changes the active loader's latency.
    const Case cases[] = {
        { "load, then activate", Order::loadThenActivate, 0.0, {} },
        { "activate, then load (as Qtractor does)", Order::activateThenLoad, 1.0, {} },
        { "the state it plays, loaded again", Order::reloadWhilePlaying, 1.0, {} },
        // The saved oversampling moves an active plug-in's latency: that takes a restart.
        { "activate, then load another latency", Order::activateThenLoad, 0.0, { "request_restart" } },
    };

    constexpr uint32_t blockSize = 512;
    // 48 blocks of 512 frames is 24576 frames, about half a second at 48 kHz, which allows for any
    // start-up ramp or restart.
    constexpr int blocks = 48;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Separate hosts keep the saver's calls out of the loader's recorded calls.
        TestHost saverHost, host;
        PluginInstance saver (module(), saverHost), loader (module(), host);
        setUserValues (saver, c.oversampling);
        const auto saved = saver.saveState();

        std::vector<float> l (blockSize), r (blockSize), savedL (blockSize), savedR (blockSize);
        uint64_t frame = 0;
        // Fills both pairs of buffers with the same frames, advances the frame count and plays the
        // saver. An ASSERT inside the lambda only leaves the lambda.
        const auto playBoth = [&]
        {
            fillTestSignal (l, r, 48000, frame);
            fillTestSignal (savedL, savedR, 48000, frame);
            frame += blockSize;
            ASSERT_TRUE (saver.process (savedL, savedR, InputEvents {}));
        };

        // The saver plays from the start in every case, so its output is the reference for an
        // instance that was never reloaded.
        ASSERT_TRUE (saver.activate (48000, blockSize));

        switch (c.order)
        {
            case Order::loadThenActivate:
                ASSERT_TRUE (loader.loadState (saved));
                ASSERT_TRUE (loader.activate (48000, blockSize));
                break;

            case Order::activateThenLoad:
                ASSERT_TRUE (loader.activate (48000, blockSize));
                ASSERT_TRUE (loader.loadState (saved));
                break;

            case Order::reloadWhilePlaying:
                // The loader already holds the values it is about to load and plays one block
                // before loading, so this is a reload of identical state during playback.
                setUserValues (loader, c.oversampling);
                ASSERT_TRUE (loader.activate (48000, blockSize));
                playBoth();
                ASSERT_TRUE (loader.process (l, r, InputEvents {}));
                ASSERT_TRUE (loader.loadState (saved));
                break;
        }

        // Whatever the plug-in has to say comes out at the next flush or block.
        OutputEvents out;
        // An empty input list with an output list: any event caused by the load must show up here
        // or in the blocks below.
        loader.params->flush (loader.plugin, InputEvents().list(), out.list());

        for (int block = 0; block < blocks; ++block)
        {
            playBoth();
            ASSERT_TRUE (loader.process (l, r, InputEvents {}, &out));

            // exchange reads and clears the count together. When a restart was requested, the test
            // restarts the loader as a host would and keeps playing.
            if (host.restartRequests.exchange (0) > 0)
            {
                loader.deactivate();
                ASSERT_TRUE (loader.activate (48000, blockSize));
            }
        }

        // takeCalls must give exactly the expected calls, in order, and nothing else.
        EXPECT_EQ (host.takeCalls(), c.calls);
        EXPECT_TRUE (out.recorded.empty()) << describe (out.recorded);

        for (uint32_t i = 0; i < loader.params->count (loader.plugin); ++i)
        {
            clap_param_info_t info {};
            ASSERT_TRUE (loader.params->get_info (loader.plugin, i, &info));
            // Every parameter must match the saver exactly, not only the six that were set.
            EXPECT_EQ (loader.value (info.id), saver.value (info.id)) << info.name;
        }

        // Latency must follow the loaded oversampling, including after the restart in the last
        // case.
        EXPECT_EQ (loader.latency->get (loader.plugin), saver.latency->get (saver.plugin));

        // Once any start-up ramp or restart has passed, the two play alike.
        std::vector<float> difference (blockSize);

        // Both buffers hold the last block of the same input frames, so their difference is what
        // the reload left behind.
        for (size_t i = 0; i < blockSize; ++i)
            difference[i] = l[i] - savedL[i];

        // The residual must stay below 0.1 % of the saver's level, that is 60 dB down.
        EXPECT_LT (rms (difference), 1e-3 * rms (savedL));
    }
}

//==============================================================================
TEST (ClapGui, EmbeddedEditorSizesWithoutAParentWindow)
{
    // Skipped unless a display is available.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (scripts/test runs under xvfb-run)";

    TestHost host;
    PluginInstance p (module(), host);
    ASSERT_NE (p.gui, nullptr);
    // Only embedded X11 windows are offered; floating windows, Wayland and Win32 are refused.
    EXPECT_TRUE (p.gui->is_api_supported (p.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (p.gui->is_api_supported (p.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (p.gui->is_api_supported (p.plugin, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE (p.gui->create (p.plugin, CLAP_WINDOW_API_WIN32, false));

    // The second round checks that creating the editor again after destroy works, and that it
    // again registers exactly one timer.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE (p.gui->create (p.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_EQ (host.timers.size(), 1u) << "the editor's message loop runs from the host's timer";

        uint32_t w = 0, h = 0;
        ASSERT_TRUE (p.gui->get_size (p.plugin, &w, &h));
        EXPECT_GT (w, 100u);
        EXPECT_GT (h, 100u);

        ASSERT_TRUE (p.gui->set_scale (p.plugin, 2.0));
        uint32_t w2 = 0, h2 = 0;
        ASSERT_TRUE (p.gui->get_size (p.plugin, &w2, &h2));
        // Scale 2 doubles both sides within 2 pixels. Scale then goes back to 1, so the resize
        // checks below use the unscaled size.
        EXPECT_NEAR (w2, 2.0 * w, 2.0);
        EXPECT_NEAR (h2, 2.0 * h, 2.0);
        ASSERT_TRUE (p.gui->set_scale (p.plugin, 1.0));

        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (p.gui->get_resize_hints (p.plugin, &hints));

        if (p.gui->can_resize (p.plugin))
        {
            // The asked sizes are much too wide, much too small, and 37 pixels wider than the
            // default. Each adjusted size, adjusted again, must stay within a pixel of itself, so
            // adjusting is stable.
            for (const auto& [askW, askH] : { std::pair { 3000u, 500u }, std::pair { 100u, 100u }, std::pair { w + 37, h } })
            {
                uint32_t aw = askW, ah = askH;
                ASSERT_TRUE (p.gui->adjust_size (p.plugin, &aw, &ah));
                uint32_t again_w = aw, again_h = ah;
                ASSERT_TRUE (p.gui->adjust_size (p.plugin, &again_w, &again_h));
                EXPECT_NEAR (again_w, aw, 1.0);
                EXPECT_NEAR (again_h, ah, 1.0);

                if (hints.preserve_aspect_ratio)
                {
                    // With the aspect ratio preserved, the adjusted width over height must stay
                    // within 0.02 of the hinted ratio.
                    EXPECT_NEAR ((double) aw / ah, (double) hints.aspect_ratio_width / hints.aspect_ratio_height, 0.02);
                }

                // Setting the adjusted size must take effect as asked, within a pixel, when read
                // back.
                ASSERT_TRUE (p.gui->set_size (p.plugin, aw, ah));
                uint32_t sw = 0, sh = 0;
                p.gui->get_size (p.plugin, &sw, &sh);
                EXPECT_NEAR (sw, aw, 1.0);
                EXPECT_NEAR (sh, ah, 1.0);
            }
        }
        else
        {
            // A fixed-size editor refuses to adjust, even for a modest 50-pixel widening.
            uint32_t aw = w + 50, ah = h;
            EXPECT_FALSE (p.gui->adjust_size (p.plugin, &aw, &ah));
        }

        for (int i = 0; i < 5; ++i)
        {
            // Each pump runs the plug-in's timer and descriptor work, with short sleeps between
            // pumps so the editor's messages can arrive.
            host.pumpEvents (p.plugin);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        p.gui->destroy (p.plugin);
        // Destroying the editor must remove every timer and descriptor it gave the host, which
        // lets the next round start empty.
        EXPECT_TRUE (host.timers.empty());
        EXPECT_TRUE (host.fds.empty());
    }
}

//==============================================================================
TEST (ClapConcurrency, AudioThreadRunsWhileTheMainThreadReadsAndSaves)
{
    TestHost host;
    PluginInstance p (module(), host);
    ASSERT_TRUE (p.activate (48000, 256));
    const auto level = p.paramId ("Output Level");
    const auto lineage = p.paramId ("Circuit Lineage");
    // stop ends the audio thread; blocks counts its finished calls so the main thread can wait for
    // enough of them.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        std::vector<float> l (256), r (256);
        uint64_t frame = 0;

        while (! stop.load())
        {
            fillTestSignal (l, r, 48000, frame);
            InputEvents in;
            // Frames advance by 256 and 256 mod 3 is 1, so the level cycles through 0.5, 1.0 and
            // 1.5. The lineage takes the block number mod 7, stepping through all seven items in
            // turn.
            in.paramValue (31, level, 0.5 + 0.5 * (frame % 3));
            in.paramValue (97, lineage, (double) ((frame / 256) % 7));
            in.noteOn (5, 48 + (int) (frame % 12));
            // The note starts at sample 5 and ends at 200 in the same block. Its pitch is 48 +
            // frame % 12, which steps through 48, 52 and 56.
            in.noteOff (200, 48 + (int) (frame % 12));

            // The thread stops early if processing is refused, so the join below cannot wait
            // forever.
            if (! p.process (l, r, in))
                break;

            frame += 256;
            ++blocks;
        }
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (600);
    const auto count = p.params->count (p.plugin);

    // Runs for at least 600 ms and until at least 20 blocks are done, reading every value and text
    // and saving state while the audio thread processes.
    while (std::chrono::steady_clock::now() < until || blocks.load() < 20)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            clap_param_info_t info {};
            p.params->get_info (p.plugin, i, &info);
            EXPECT_FALSE (p.text (info.id, p.value (info.id)).empty());
        }

        EXPECT_GT (p.saveState().size(), 8u);
    }

    stop = true;
    audio.join();
    EXPECT_GE (blocks.load(), 20);
}

TEST (ClapGui, EditorEmbedsInAHostWindowAndShowsAndHides)
{
    // XOpenDisplay is only tried when DISPLAY is set; otherwise display stays null and the test is
    // skipped.
    Display* display = std::getenv ("DISPLAY") != nullptr ? XOpenDisplay (nullptr) : nullptr;

    if (display == nullptr)
        GTEST_SKIP() << "needs a display (scripts/test runs under xvfb-run)";

    // Hosts keep X errors from ending the process; without a window manager
    // (xvfb) the editor asks for window-manager properties that do not exist.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // An 800 × 600 top-level window stands in for the host's window. Syncing after mapping makes
    // sure the server knows it before the editor is given it.
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    TestHost host;
    PluginInstance p (module(), host);
    ASSERT_TRUE (p.gui->create (p.plugin, CLAP_WINDOW_API_X11, false));
    // Creating the editor must register at least one descriptor with the host; destroying it must
    // remove all of them.
    EXPECT_FALSE (host.fds.empty()) << "JUCE's descriptors are handed to the host";

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    // The parent is passed as an X11 window id, matching the API the editor was created with.
    ASSERT_TRUE (p.gui->set_parent (p.plugin, &window));
    ASSERT_TRUE (p.gui->show (p.plugin));

    // Pumping ten times, 5 ms apart, gives the reparenting time to reach the X server before the
    // tree is queried.
    for (int i = 0; i < 10; ++i)
    {
        host.pumpEvents (p.plugin);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // The editor's window is now a child of the host's.
    Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int childCount = 0;
    // XQueryTree lists the parent's direct children; the only one should be the editor's window.
    XQueryTree (display, parent, &root, &parentOfParent, &children, &childCount);
    EXPECT_EQ (childCount, 1u);

    // The child list is allocated by Xlib and must be freed with XFree.
    if (children != nullptr)
        XFree (children);

    EXPECT_TRUE (p.gui->hide (p.plugin));
    host.pumpEvents (p.plugin);
    p.gui->destroy (p.plugin);
    EXPECT_TRUE (host.fds.empty());

    // The host window is destroyed only after the editor, so the editor never outlives its parent.
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
