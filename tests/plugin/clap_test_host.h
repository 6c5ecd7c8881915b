#pragma once

// A minimal CLAP host for tests: loads a plug-in module (or takes an entry
// linked in), offers the host callbacks the plug-in asks for and records what
// the plug-in requests.

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qel::test
{
// The tail and file-descriptor extensions, declared here as a host would.
struct PluginTail
{
    uint32_t (*get) (const clap_plugin_t*);
};

struct PluginPosixFdSupport
{
    void (*on_fd) (const clap_plugin_t*, int fd, uint32_t flags);
};

class ClapModule
{
public:
    // Loads a module file, or uses an entry linked into the test program.
    explicit ClapModule (const std::string& path);
    explicit ClapModule (const clap_plugin_entry_t& entry);
    ~ClapModule();

    const clap_plugin_entry_t& entry() const { return *entryPoint; }
    const clap_plugin_factory_t& factory() const { return *pluginFactory; }

private:
    void* handle = nullptr;
    const clap_plugin_entry_t* entryPoint = nullptr;
    const clap_plugin_factory_t* pluginFactory = nullptr;
};

class TestHost
{
public:
    TestHost();

    const clap_host_t* clapHost() const { return &host; }

    // Runs the timers and file descriptors the plug-in registered.
    void pumpEvents (const clap_plugin_t* plugin);

    // What the plug-in told or asked the host since the last call, by name, in
    // order ("params.rescan(values)", "request_restart", ...). Timers and file
    // descriptors are kept in their own records below.
    std::vector<std::string> takeCalls();
    void recordCall (std::string name);

    std::atomic<int> restartRequests { 0 };
    std::atomic<int> flushRequests { 0 };
    std::atomic<int> callbackRequests { 0 };
    std::atomic<int> valueRescans { 0 };
    std::atomic<int> resizeRequests { 0 };
    std::map<clap_id, uint32_t> timers;
    std::set<int> fds;

private:
    clap_host_t host {};
    clap_id nextTimerId = 1;
    std::mutex callsLock;
    std::vector<std::string> calls;
};

// Event lists the way a host fills and drains them.
class InputEvents
{
public:
    InputEvents();
    const clap_input_events_t* list() const { return &events; }

    void noteOn (uint32_t time, int key, double velocity = 0.8);
    void noteOff (uint32_t time, int key);
    void midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
    void paramValue (uint32_t time, clap_id id, double value);
    void clear() { storage.clear(); }
    size_t size() const { return storage.size(); }

private:
    template <typename Event>
    void add (const Event& event);

    std::vector<std::vector<std::uint64_t>> storage;
    clap_input_events_t events {};
};

class OutputEvents
{
public:
    OutputEvents();
    const clap_output_events_t* list() const { return &events; }

    struct Recorded
    {
        uint16_t type = 0;
        clap_id paramId = CLAP_INVALID_ID;
        double value = 0.0;
    };

    std::vector<Recorded> recorded;

private:
    clap_output_events_t events {};
};

class PluginInstance
{
public:
    PluginInstance (const ClapModule& module, TestHost& host, const char* id = nullptr);
    ~PluginInstance();

    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const PluginTail* tail = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_note_ports_t* notePorts = nullptr;
    const clap_plugin_gui_t* gui = nullptr;

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();

    // Processes in place on a stereo buffer; false when the plug-in reports an error.
    bool process (std::vector<float>& left, std::vector<float>& right, const InputEvents& in, OutputEvents* out = nullptr,
                  uint32_t start = 0, uint32_t frames = 0);

    clap_id paramId (const std::string& name) const;
    double value (clap_id id) const;
    std::string text (clap_id id, double value) const;
    std::vector<uint8_t> saveState() const;
    bool loadState (const std::vector<uint8_t>& data) const;

private:
    bool active = false;
    bool processing = false;
};

// A stereo test signal: a saw and a slower one, at moderate level.
void fillTestSignal (std::vector<float>& left, std::vector<float>& right, double sampleRate, uint64_t startFrame);

// A state blob in JUCE's binary XML form, made by hand.
std::vector<uint8_t> binaryXml (const std::string& xmlText);
} // namespace qel::test
