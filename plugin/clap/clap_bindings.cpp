/*
 * Builds the C function tables the host calls: the plug-in table and one static table per
 * extension, where each lambda finds its ClapPlugin through self and forwards the call. Pointer
 * out-parameters are checked here, and a null one yields false without reaching the plug-in.
 * findClapExtension hands out these tables by identifier string, and offers the editor, timer and
 * file-descriptor tables only when asked with withGui.
 */
#include "plugin/clap/clap_bindings.h"

#include "plugin/clap/clap_extensions.h"
#include "plugin/clap/clap_plugin.h"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <cstring>

namespace qel
{
namespace
{
ClapPlugin& self (const clap_plugin_t* plugin) { return ClapPlugin::from (plugin); }

// Entries are positional, so each table's lambdas follow the field order of its CLAP struct: here
// count, then info.
const clap_plugin_audio_ports_t audioPorts {
    [] (const clap_plugin_t* p, bool isInput) { return self (p).audioPortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return info != nullptr && self (p).audioPortInfo (index, isInput, *info); },
};

const clap_plugin_note_ports_t notePorts {
    [] (const clap_plugin_t* p, bool isInput) { return self (p).notePortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_note_port_info_t* info)
    { return info != nullptr && self (p).notePortInfo (index, isInput, *info); },
};

// Six entries in the params struct's order: count, info, value, value to text, text to value and
// flush.
const clap_plugin_params_t params {
    [] (const clap_plugin_t* p) { return self (p).getParameters().count(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    { return info != nullptr && self (p).getParameters().getInfo (index, *info); },
    [] (const clap_plugin_t* p, clap_id id, double* value)
    { return value != nullptr && self (p).getParameters().getValue (id, *value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    { return self (p).getParameters().valueToText (id, value, display, size); },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    { return value != nullptr && self (p).getParameters().textToValue (id, display, *value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    { self (p).flushParameters (in, out); },
};

// A null stream fails the call without reaching the plug-in.
const clap_plugin_state_t state {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return stream != nullptr && self (p).saveState (*stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return stream != nullptr && self (p).loadState (*stream); },
};

const clap_plugin_latency_t latency {
    [] (const clap_plugin_t* p) { return self (p).latency(); },
};

const clapext::PluginTail tail {
    [] (const clap_plugin_t* p) { return self (p).tail(); },
};

// The timer and fd entries below tolerate a null result and then do nothing.
ClapGui* gui (const clap_plugin_t* p) { return self (p).getGui(); }

// Floating windows are never offered: only embedded X11 is supported, set_transient is refused and
// a suggested title is ignored.
const clap_plugin_gui_t guiExtension {
    [] (const clap_plugin_t*, const char* api, bool isFloating) { return ClapGui::isApiSupported (api, isFloating); },
    [] (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        // Both out-parameters must be present; the preferred window is always embedded X11.
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating) { return gui (p)->create (api, isFloating); },
    [] (const clap_plugin_t* p) { gui (p)->destroy(); },
    [] (const clap_plugin_t* p, double scale) { return gui (p)->setScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && gui (p)->getSize (*width, *height); },
    [] (const clap_plugin_t* p) { return gui (p)->canResize(); },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) { return hints != nullptr && gui (p)->getResizeHints (*hints); },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && gui (p)->adjustSize (*width, *height); },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { return gui (p)->setSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return window != nullptr && gui (p)->setParent (*window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return gui (p)->show(); },
    [] (const clap_plugin_t* p) { return gui (p)->hide(); },
};

const clap_plugin_timer_support_t timerSupport {
    [] (const clap_plugin_t* p, clap_id id)
    {
        // Timer ticks reach the editor's host loop through ClapGui::onTimer.
        if (auto* g = gui (p))
            g->onTimer (id);
    },
};

// The readiness flags are dropped; only the descriptor number is passed on.
const clapext::PluginPosixFdSupport posixFdSupport {
    [] (const clap_plugin_t* p, int fd, uint32_t)
    {
        if (auto* g = gui (p))
            g->onFd (fd);
    },
};
} // namespace

// Value-initialised, so the descriptor, plugin_data and every field not set below start null.
clap_plugin_t makeClapPluginTable() noexcept
{
    clap_plugin_t table {};
    table.init = [] (const clap_plugin_t* p) { return self (p).init(); };
    // Deletes the ClapPlugin the factory created with new; the host's pointer is dead afterwards.
    table.destroy = [] (const clap_plugin_t* p) { delete &self (p); };
    // The minimum frame count is ignored; only the rate and the maximum frame count reach
    // activate.
    table.activate = [] (const clap_plugin_t* p, double sampleRate, uint32_t, uint32_t maxFrames)
    { return self (p).activate (sampleRate, maxFrames); };
    table.deactivate = [] (const clap_plugin_t* p) { self (p).deactivate(); };
    table.start_processing = [] (const clap_plugin_t* p) { return self (p).startProcessing(); };
    table.stop_processing = [] (const clap_plugin_t* p) { self (p).stopProcessing(); };
    table.reset = [] (const clap_plugin_t* p) { self (p).reset(); };
    table.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    { return process != nullptr ? self (p).process (*process) : CLAP_PROCESS_ERROR; };
    table.get_extension = [] (const clap_plugin_t* p, const char* id) { return self (p).getExtension (id); };
    // Main-thread callbacks from the host are ignored.
    table.on_main_thread = [] (const clap_plugin_t*) {};
    return table;
}

const void* findClapExtension (const char* id, bool withGui) noexcept
{
    // A null identifier finds nothing.
    if (id == nullptr)
        return nullptr;

    // Identifiers match only as exact, case-sensitive C strings.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_AUDIO_PORTS)) return &audioPorts;
    if (is (CLAP_EXT_NOTE_PORTS)) return &notePorts;
    if (is (CLAP_EXT_PARAMS)) return &params;
    if (is (CLAP_EXT_STATE)) return &state;
    if (is (CLAP_EXT_LATENCY)) return &latency;
    if (is (clapext::tailId)) return &tail;

    // Without withGui the editor, timer and fd tables stay hidden, so the host sees no GUI.
    if (withGui)
    {
        if (is (CLAP_EXT_GUI)) return &guiExtension;
        if (is (CLAP_EXT_TIMER_SUPPORT)) return &timerSupport;
        if (is (clapext::posixFdSupportId)) return &posixFdSupport;
    }

    // Unknown identifiers get null, which the host reads as unsupported.
    return nullptr;
}
} // namespace qel
