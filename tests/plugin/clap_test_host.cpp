/*
 * Implements a small in-process CLAP host for tests. ClapModule opens a plug-in library with
 * dlopen, or takes an entry linked into the program, then initialises the entry and fetches its
 * plug-in factory. PluginInstance creates a plug-in through that factory, caches its extension
 * tables, and drives activation, processing, parameter queries and state round trips. TestHost
 * hands out a clap_host_t whose host_data points back at itself, so each callback finds its
 * TestHost and records a call name, bumps a counter or stores a timer or descriptor for pumpEvents
 * to run later. The event lists and the host keep `this` in a context pointer, so these objects
 * must stay at one address while a plug-in holds their pointers.
 */
#include "clap_test_host.h"

#include <clap/ext/thread-check.h>

#include <dlfcn.h>
#include <poll.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qel::test
{
namespace
{
// The plug-in reads this through get_extension as the host side of the posix-fd-support extension,
// so the field order (register, modify, unregister) is the layout it calls through.
struct HostPosixFdSupport
{
    bool (*register_fd) (const clap_host_t*, int, uint32_t);
    bool (*modify_fd) (const clap_host_t*, int, uint32_t);
    bool (*unregister_fd) (const clap_host_t*, int);
};

// Valid only while the TestHost that stored itself in host_data is alive and unmoved.
TestHost& hostOf (const clap_host_t* host) { return *static_cast<TestHost*> (host->host_data); }

std::string rescanName (clap_param_rescan_flags flags)
{
    std::string name = "params.rescan(";

    // Each set bit appends its word, and every word after the first is preceded by '|'. For
    // example, VALUES|TEXT gives "params.rescan(values|text)", and no bits give "params.rescan()".
    for (const auto& [flag, word] : { std::pair { CLAP_PARAM_RESCAN_VALUES, "values" }, std::pair { CLAP_PARAM_RESCAN_TEXT, "text" },
                                      std::pair { CLAP_PARAM_RESCAN_INFO, "info" }, std::pair { CLAP_PARAM_RESCAN_ALL, "all" } })
        if ((flags & flag) != 0)
            name += std::string (name.back() == '(' ? "" : "|") + word;

    return name + ")";
}

// Positional initialisers follow the field order rescan, clear, request_flush. Only a rescan that
// includes the VALUES bit counts in valueRescans.
const clap_host_params_t hostParams {
    [] (const clap_host_t* h, clap_param_rescan_flags flags)
    {
        hostOf (h).recordCall (rescanName (flags));

        if ((flags & CLAP_PARAM_RESCAN_VALUES) != 0)
            ++hostOf (h).valueRescans;
    },
    [] (const clap_host_t* h, clap_id, clap_param_clear_flags) { hostOf (h).recordCall ("params.clear"); },
    [] (const clap_host_t* h)
    {
        hostOf (h).recordCall ("params.request_flush");
        ++hostOf (h).flushRequests;
    },
};

const clap_host_latency_t hostLatency { [] (const clap_host_t* h) { hostOf (h).recordCall ("latency.changed"); } };
const clap_host_state_t hostState { [] (const clap_host_t* h) { hostOf (h).recordCall ("state.mark_dirty"); } };

// A new id starts at the map size plus 100 and steps up past taken ids. With {100, 101} registered
// it tries 102. Registration always succeeds, and unregistering reports false for an unknown id.
const clap_host_timer_support_t hostTimers {
    [] (const clap_host_t* h, uint32_t period, clap_id* id)
    {
        auto& self = hostOf (h);
        *id = (clap_id) self.timers.size() + 100;

        while (self.timers.count (*id) != 0)
            ++*id;

        self.timers[*id] = period;
        return true;
    },
    [] (const clap_host_t* h, clap_id id) { return hostOf (h).timers.erase (id) == 1; },
};

// The flags are ignored. Registering an fd that is already present fails because the set insert
// does not happen, and modify only checks presence.
const HostPosixFdSupport hostFds {
    [] (const clap_host_t* h, int fd, uint32_t) { return hostOf (h).fds.insert (fd).second; },
    [] (const clap_host_t* h, int fd, uint32_t) { return hostOf (h).fds.count (fd) == 1; },
    [] (const clap_host_t* h, int fd) { return hostOf (h).fds.erase (fd) == 1; },
};

// Show and hide requests are refused by returning false, while resize requests are granted and
// counted.
const clap_host_gui_t hostGui {
    [] (const clap_host_t* h) { hostOf (h).recordCall ("gui.resize_hints_changed"); },
    [] (const clap_host_t* h, uint32_t, uint32_t)
    {
        hostOf (h).recordCall ("gui.request_resize");
        ++hostOf (h).resizeRequests;
        return true;
    },
    [] (const clap_host_t* h)
    {
        hostOf (h).recordCall ("gui.request_show");
        return false;
    },
    [] (const clap_host_t* h)
    {
        hostOf (h).recordCall ("gui.request_hide");
        return false;
    },
    [] (const clap_host_t* h, bool) { hostOf (h).recordCall ("gui.closed"); },
};

// Any id not listed gets nullptr, which the plug-in takes as the extension being absent.
const void* hostExtension (const clap_host_t*, const char* id)
{
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_PARAMS)) return &hostParams;
    if (is (CLAP_EXT_LATENCY)) return &hostLatency;
    if (is (CLAP_EXT_STATE)) return &hostState;
    if (is (CLAP_EXT_TIMER_SUPPORT)) return &hostTimers;
    if (is ("clap.posix-fd-support")) return &hostFds;
    if (is (CLAP_EXT_GUI)) return &hostGui;
    return nullptr;
}

// Holds only a reference, so it must not outlive the vector it reads. position counts the bytes
// already handed out.
struct ByteReader
{
    const std::vector<uint8_t>& data;
    size_t position = 0;
};

struct ByteWriter
{
    std::vector<uint8_t> data;
};
} // namespace

// RTLD_NOW makes unresolved symbols fail here rather than at first call. RTLD_LOCAL keeps this
// module's symbols from binding into modules loaded later.
ClapModule::ClapModule (const std::string& path)
{
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        throw std::runtime_error (dlerror());

    entryPoint = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));

    // A failed init is treated like a missing entry symbol.
    if (entryPoint == nullptr || ! entryPoint->init (path.c_str()))
        throw std::runtime_error ("no usable clap_entry in " + path);

    pluginFactory = static_cast<const clap_plugin_factory_t*> (entryPoint->get_factory (CLAP_PLUGIN_FACTORY_ID));
}

// No library is opened, so handle stays null and the destructor skips dlclose.
ClapModule::ClapModule (const clap_plugin_entry_t& entry) : entryPoint (&entry)
{
    entryPoint->init ("");
    pluginFactory = static_cast<const clap_plugin_factory_t*> (entryPoint->get_factory (CLAP_PLUGIN_FACTORY_ID));
}

ClapModule::~ClapModule()
{
    // deinit runs before dlclose because the entry's code lives in the library being closed.
    entryPoint->deinit();

    if (handle != nullptr)
        dlclose (handle);
}

// host_data = this ties every callback to this object's address.
TestHost::TestHost()
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "Test host";
    host.vendor = "Cutoff Velvanne tests";
    host.url = "";
    host.version = "1";
    host.get_extension = hostExtension;
    host.request_restart = [] (const clap_host_t* h)
    {
        hostOf (h).recordCall ("request_restart");
        ++hostOf (h).restartRequests;
    };
    host.request_process = [] (const clap_host_t* h) { hostOf (h).recordCall ("request_process"); };
    host.request_callback = [] (const clap_host_t* h)
    {
        hostOf (h).recordCall ("request_callback");
        ++hostOf (h).callbackRequests;
    };
}

// Swaps the list out under the lock, so each call returns only what was recorded since the
// previous take and leaves the list empty.
std::vector<std::string> TestHost::takeCalls()
{
    const std::lock_guard<std::mutex> locked (callsLock);
    return std::exchange (calls, {});
}

// Shares callsLock with takeCalls, so a plug-in calling back from another thread cannot interleave
// with a take.
void TestHost::recordCall (std::string name)
{
    const std::lock_guard<std::mutex> locked (callsLock);
    calls.push_back (std::move (name));
}

// Each call polls every registered fd once with a zero timeout and runs every timer once, whatever
// its period. If the plug-in lacks either extension, that half is skipped.
void TestHost::pumpEvents (const clap_plugin_t* plugin)
{
    if (auto* fdSupport = static_cast<const PluginPosixFdSupport*> (plugin->get_extension (plugin, "clap.posix-fd-support")))
    {
        std::vector<pollfd> polled;

        for (auto fd : fds)
            polled.push_back ({ fd, POLLIN, 0 });

        if (! polled.empty() && poll (polled.data(), polled.size(), 0) > 0)
            for (auto& p : polled)
                if ((p.revents & POLLIN) != 0)
                    fdSupport->on_fd (plugin, p.fd, 1);
    }

    if (auto* timerSupport = static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT)))
    {
        // Iterating a copy lets on_timer register or unregister timers without invalidating the
        // loop.
        const auto ids = timers;

        for (auto& [id, period] : ids)
            timerSupport->on_timer (plugin, id);
    }
}

// Both callbacks recover this object from ctx. An index past the end returns nullptr rather than
// reading out of bounds.
InputEvents::InputEvents()
{
    events.ctx = this;
    events.size = [] (const clap_input_events_t* list)
    { return (uint32_t) static_cast<const InputEvents*> (list->ctx)->storage.size(); };
    events.get = [] (const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t*
    {
        auto& storage = static_cast<const InputEvents*> (list->ctx)->storage;
        return index < storage.size() ? reinterpret_cast<const clap_event_header_t*> (storage[index].data()) : nullptr;
    };
}

// The size is rounded up to whole 64-bit words, so a 56-byte event takes 7 words and a 57-byte one
// takes 8. Word storage keeps each event 8-byte aligned for its double fields. The inner buffers
// do not move when storage grows, so pointers from get stay valid until clear.
template <typename Event>
void InputEvents::add (const Event& event)
{
    std::vector<std::uint64_t> bytes ((sizeof (Event) + 7) / 8);
    std::memcpy (bytes.data(), &event, sizeof (Event));
    storage.push_back (std::move (bytes));
}

// A note_id of -1 leaves the note unidentified. The key is narrowed to int16_t.
void InputEvents::noteOn (uint32_t time, int key, double velocity)
{
    clap_event_note_t note {};
    note.header = { sizeof (note), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 };
    note.note_id = -1;
    note.port_index = 0;
    note.channel = 0;
    note.key = (int16_t) key;
    note.velocity = velocity;
    add (note);
}

// The zeroed struct leaves port_index at 0 and velocity at 0.
void InputEvents::noteOff (uint32_t time, int key)
{
    clap_event_note_t note {};
    note.header = { sizeof (note), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, 0 };
    note.note_id = -1;
    note.channel = 0;
    note.key = (int16_t) key;
    add (note);
}

void InputEvents::midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    clap_event_midi_t message {};
    message.header = { sizeof (message), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
    message.port_index = 0;
    message.data[0] = status;
    message.data[1] = data1;
    message.data[2] = data2;
    add (message);
}

// The -1 fields make the change apply to every note, port, channel and key rather than one voice.
void InputEvents::paramValue (uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t change {};
    change.header = { sizeof (change), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    change.param_id = id;
    change.note_id = -1;
    change.port_index = -1;
    change.channel = -1;
    change.key = -1;
    change.value = value;
    add (change);
}

// Every push is accepted. Value events keep the id and value, gesture events keep only the id, and
// any other type keeps just its type.
OutputEvents::OutputEvents()
{
    events.ctx = this;
    events.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* event)
    {
        auto& self = *static_cast<OutputEvents*> (list->ctx);
        Recorded r;
        r.type = event->type;

        if (event->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* change = reinterpret_cast<const clap_event_param_value_t*> (event);
            r.paramId = change->param_id;
            r.value = change->value;
        }
        else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            r.paramId = reinterpret_cast<const clap_event_param_gesture_t*> (event)->param_id;
        }

        self.recorded.push_back (r);
        return true;
    };
}

// A null id selects the first descriptor in the factory. Any extension the plug-in lacks stays
// null, and the helpers that call through params or state need those present.
PluginInstance::PluginInstance (const ClapModule& module, TestHost& host, const char* id)
{
    const auto* descriptor = module.factory().get_plugin_descriptor (&module.factory(), 0);
    plugin = module.factory().create_plugin (&module.factory(), host.clapHost(), id != nullptr ? id : descriptor->id);

    if (plugin == nullptr || ! plugin->init (plugin))
        throw std::runtime_error ("plug-in did not initialise");

    const auto ext = [this] (const char* name) { return plugin->get_extension (plugin, name); };
    params = static_cast<const clap_plugin_params_t*> (ext (CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*> (ext (CLAP_EXT_STATE));
    latency = static_cast<const clap_plugin_latency_t*> (ext (CLAP_EXT_LATENCY));
    tail = static_cast<const PluginTail*> (ext ("clap.tail"));
    audioPorts = static_cast<const clap_plugin_audio_ports_t*> (ext (CLAP_EXT_AUDIO_PORTS));
    notePorts = static_cast<const clap_plugin_note_ports_t*> (ext (CLAP_EXT_NOTE_PORTS));
    gui = static_cast<const clap_plugin_gui_t*> (ext (CLAP_EXT_GUI));
}

// deactivate runs first so that stop_processing and deactivate reach the plug-in before destroy.
PluginInstance::~PluginInstance()
{
    if (plugin != nullptr)
    {
        deactivate();
        plugin->destroy (plugin);
    }
}

// Deactivating first lets a second activate, such as one at a new sample rate, pass through the
// full stop sequence. start_processing is tried only after a successful activate.
bool PluginInstance::activate (double sampleRate, uint32_t maxFrames)
{
    deactivate();
    active = plugin->activate (plugin, sampleRate, 1, maxFrames);
    processing = active && plugin->start_processing (plugin);
    return active && processing;
}

// Teardown runs in reverse of activate: processing stops before deactivation.
void PluginInstance::deactivate()
{
    if (processing)
        plugin->stop_processing (plugin);

    if (active)
        plugin->deactivate (plugin);

    active = processing = false;
}

// With frames 0 the block runs from start to the end. For example, a 512-sample buffer with start
// 100 gives 412 frames.
bool PluginInstance::process (std::vector<float>& left, std::vector<float>& right, const InputEvents& in,
                              OutputEvents* out, uint32_t start, uint32_t frames)
{
    if (frames == 0)
        frames = (uint32_t) left.size() - start;

    // Input and output share the same channel pointers, so the plug-in processes in place.
    float* channels[2] = { left.data() + start, right.data() + start };
    clap_audio_buffer_t input {}, output {};
    input.data32 = channels;
    input.channel_count = 2;
    output.data32 = channels;
    output.channel_count = 2;

    OutputEvents discard;
    clap_process_t p {};
    p.steady_time = -1;
    p.frames_count = frames;
    p.transport = nullptr;
    p.audio_inputs = &input;
    p.audio_outputs = &output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = in.list();
    // With no caller list, events go to a local list that is dropped on return.
    p.out_events = out != nullptr ? out->list() : discard.list();
    return plugin->process (plugin, &p) != CLAP_PROCESS_ERROR;
}

// Performs a linear search by display name, returns the first match and throws if nothing matches.
clap_id PluginInstance::paramId (const std::string& name) const
{
    for (uint32_t i = 0; i < params->count (plugin); ++i)
    {
        clap_param_info_t info {};

        if (params->get_info (plugin, i, &info) && name == info.name)
            return info.id;
    }

    throw std::runtime_error ("no parameter " + name);
}

// The value stays NaN if get_value leaves it unwritten.
double PluginInstance::value (clap_id id) const
{
    double v = std::nan ("");
    params->get_value (plugin, id, &v);
    return v;
}

std::string PluginInstance::text (clap_id id, double v) const
{
    char buffer[256] {};
    return params->value_to_text (plugin, id, v, buffer, sizeof (buffer)) ? std::string (buffer) : std::string ("<none>");
}

std::vector<uint8_t> PluginInstance::saveState() const
{
    ByteWriter writer;
    clap_ostream_t stream {};
    stream.ctx = &writer;
    stream.write = [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
    {
        auto& w = *static_cast<ByteWriter*> (s->ctx);
        // A host may accept less than it is offered; take at most 100 bytes a call.
        const auto n = std::min<uint64_t> (size, 100);
        w.data.insert (w.data.end(), static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + n);
        return (int64_t) n;
    };

    // A false from save is turned into an exception, so callers get either the bytes or a throw.
    if (! state->save (plugin, &stream))
        throw std::runtime_error ("state save failed");

    return writer.data;
}

bool PluginInstance::loadState (const std::vector<uint8_t>& data) const
{
    ByteReader reader { data };
    clap_istream_t stream {};
    stream.ctx = &reader;
    stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& r = *static_cast<ByteReader*> (s->ctx);
        // Hands out at most 77 bytes a call and returns 0 once the data is used up. A 200-byte
        // blob reads as 77, 77 and 46, then 0.
        const auto n = std::min<uint64_t> ({ size, (uint64_t) (r.data.size() - r.position), (uint64_t) 77 });
        if (n > 0)
            std::memcpy (buffer, r.data.data() + r.position, n);

        r.position += n;
        return (int64_t) n;
    };

    return state->load (plugin, &stream);
}

// Left carries a 110 Hz saw and right a 55.3 Hz saw, both at ±0.3. startFrame keeps the phase
// continuous across blocks, and right must be at least as long as left.
void fillTestSignal (std::vector<float>& left, std::vector<float>& right, double sampleRate, uint64_t startFrame)
{
    for (size_t i = 0; i < left.size(); ++i)
    {
        const auto t = (double) (startFrame + i) / sampleRate;
        const auto saw = 2.0 * std::fmod (t * 110.0, 1.0) - 1.0;
        const auto slow = 2.0 * std::fmod (t * 55.3, 1.0) - 1.0;
        left[i] = (float) (0.3 * saw);
        right[i] = (float) (0.3 * slow);
    }
}

std::vector<uint8_t> binaryXml (const std::string& xmlText)
{
    // Magic number, text length, the text and its terminating zero.
    std::vector<uint8_t> blob (8 + xmlText.size() + 1, 0);
    // Both 32-bit fields are copied in native byte order. The trailing zero comes from the
    // zero-initialised vector.
    const uint32_t magic = 0x21324356, length = (uint32_t) xmlText.size();
    std::memcpy (blob.data(), &magic, 4);
    std::memcpy (blob.data() + 4, &length, 4);
    std::memcpy (blob.data() + 8, xmlText.data(), xmlText.size());
    return blob;
}
} // namespace qel::test
