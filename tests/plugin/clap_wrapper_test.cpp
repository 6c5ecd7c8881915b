// Drives the CLAP wrapper linked into this program, playing the editor's part
// on the processor behind it: what the editor changes must reach the host.

#include "clap_test_host.h"

#include "plugin/clap/clap_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>

extern "C" const clap_plugin_entry_t clap_entry;

// Counts heap allocations made by the thread that asks (outside sanitizer
// builds, which bring their own allocator).
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#define QEL_COUNTS_ALLOCATIONS 1
namespace
{
thread_local bool countingAllocations = false;
thread_local int allocations = 0;
} // namespace

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

extern "C" void* malloc (size_t size)
{
    allocations += countingAllocations ? 1 : 0;
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t count, size_t size)
{
    allocations += countingAllocations ? 1 : 0;
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, size_t size)
{
    allocations += countingAllocations ? 1 : 0;
    return __libc_realloc (pointer, size);
}
#endif

using namespace qel::test;

namespace
{
juce::AudioProcessorParameter& parameterNamed (const PluginInstance& p, const char* name)
{
    auto* processor = qel::ClapPlugin::from (p.plugin).getProcessor();

    for (auto* parameter : processor->getParameters())
        if (parameter->getName (100) == name)
            return *parameter;

    throw std::runtime_error (name);
}

// The editor moves a control: gesture, value, gesture end.
void editorSets (juce::AudioProcessorParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

using Recorded = OutputEvents::Recorded;

void expectGestureWithValue (const std::vector<Recorded>& events, clap_id id, double plain)
{
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (events[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (events[2].type, CLAP_EVENT_PARAM_GESTURE_END);

    for (const auto& e : events)
        EXPECT_EQ (e.paramId, id);

    EXPECT_NEAR (events[1].value, plain, 1e-5);
}
} // namespace

TEST (ClapWrapper, EditorChangesReachTheHostAsGestureEvents)
{
    ClapModule module (clap_entry);
    TestHost host;
    PluginInstance p (module, host);
    const auto levelId = p.paramId ("Output Level");
    auto& level = parameterNamed (p, "Output Level");

    // Not processing: the plug-in asks for a flush and hands the events over in it.
    editorSets (level, 0.25f);
    EXPECT_GE (host.flushRequests.load(), 1);
    OutputEvents flushed;
    p.params->flush (p.plugin, InputEvents().list(), flushed.list());
    expectGestureWithValue (flushed.recorded, levelId, 0.5);

    // Processing: the next block carries them, no flush request needed.
    ASSERT_TRUE (p.activate (48000, 128));
    const auto requestsBefore = host.flushRequests.load();
    editorSets (level, 0.75f);
    EXPECT_EQ (host.flushRequests.load(), requestsBefore);

    std::vector<float> l (128), r (128);
    fillTestSignal (l, r, 48000, 0);
    OutputEvents out;
    ASSERT_TRUE (p.process (l, r, InputEvents(), &out));
    expectGestureWithValue (out.recorded, levelId, 1.5);

    // What the host sends, and what a state load sets, is not sent back.
    InputEvents in;
    in.paramValue (3, levelId, 0.1);
    OutputEvents none;
    ASSERT_TRUE (p.process (l, r, in, &none));
    EXPECT_TRUE (p.loadState (p.saveState()));
    ASSERT_TRUE (p.process (l, r, InputEvents(), &none));
    EXPECT_TRUE (none.recorded.empty());
    EXPECT_NEAR (level.getValue(), 0.05f, 1e-6);
}

TEST (ClapWrapper, ProcessingAllocatesNothing)
{
#if QEL_COUNTS_ALLOCATIONS
    ClapModule module (clap_entry);
    TestHost host;
    PluginInstance p (module, host);
    ASSERT_TRUE (p.activate (48000, 512));

    const auto coarse = p.paramId ("Initial Frequency");
    const auto level = p.paramId ("Output Level");
    std::vector<float> l (512), r (512);
    InputEvents in;
    in.noteOn (3, 60);
    in.midi (40, 0x90, 67, 90);
    in.paramValue (101, coarse, 300.0);
    in.paramValue (257, level, 0.7);
    in.noteOff (300, 60);
    in.paramValue (411, coarse, 2000.0);
    OutputEvents out;
    out.recorded.reserve (64);

    for (int block = 0; block < 8; ++block)
    {
        fillTestSignal (l, r, 48000, (uint64_t) block * 512);
        countingAllocations = true;
        ASSERT_TRUE (p.process (l, r, in, &out));
        countingAllocations = false;
    }

    EXPECT_EQ (allocations, 0);
#else
    GTEST_SKIP() << "sanitizer builds count nothing";
#endif
}
