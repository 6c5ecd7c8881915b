/*
 * Owns one instance: the CLAP plug-in table whose plugin_data points back to it, the processor
 * with its parameter map, editor and play head, and the MIDI and channel state used by process.
 * Calls that arrive through the table reach the instance with from. init must come first, because
 * activate fails without a processor, and process returns an error until activate succeeds.
 */
#pragma once

// One plug-in instance: the processor made by createPluginFilter, reached only
// through juce::AudioProcessor, behind the CLAP plug-in interface.

#include "plugin/clap/clap_gui.h"
#include "plugin/clap/clap_parameters.h"
#include "plugin/clap/clap_play_head.h"
#include "plugin/clap/juce_message_loop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin.h>

#include <array>
#include <atomic>
#include <memory>

namespace qel
{
// Listens privately to the processor, forwarding editor changes and latency changes to the host.
class ClapPlugin : private juce::AudioProcessorListener
{
public:
    ClapPlugin (const clap_host_t& host, const clap_plugin_descriptor_t& descriptor);
    ~ClapPlugin() override;

    const clap_plugin_t* getClapPlugin() const noexcept { return &plugin; }
    static ClapPlugin& from (const clap_plugin_t* plugin) noexcept;

    // The processor, for tests that play the editor's part.
    juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }

    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process_t& process);
    const void* getExtension (const char* id) const;

    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;
    uint32_t notePortCount (bool isInput) const;
    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const;

    ClapParameters& getParameters() noexcept { return *parameters; }
    void flushParameters (const clap_input_events_t* in, const clap_output_events_t* out);

    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);

    uint32_t latency() const;
    uint32_t tail() const;

    ClapGui* getGui() noexcept { return gui.get(); }

private:
    void processRange (const clap_audio_buffer_t& output, uint32_t start, uint32_t length);
    void addNoteEvent (const clap_event_header_t& event, int samplePosition);
    void copyInputToOutput (const clap_process_t& process);
    void requestFlushIfIdle();

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    // The host is given this table's address, so the instance must stay at one address while the
    // host holds it.
    clap_plugin_t plugin {};
    const clap_host_t& host;
    // Null when the host offers no params extension.
    const clap_host_params_t* hostParams = nullptr;

    // Reset last in the destructor, after the processor and everything else that uses JUCE.
    std::unique_ptr<JuceForPlugin> juceForPlugin;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapParameters> parameters;
    std::unique_ptr<ClapGui> gui;
    juce::String stateTag;

    ClapPlayHead playHead;
    juce::MidiBuffer midi;
    // Counts the messages added since the MIDI buffer was last cleared, up to
    // maximumMidiEventsPerBlock.
    int midiEventCount = 0;
    // Two pointers, so at most two output channels reach the processor.
    std::array<float*, 2> channelPointers {};

    // tail uses this default until activate sets the real rate.
    double sampleRate = 44100.0;
    // Zero until activate; process caps each block's frames at it.
    uint32_t maximumFrames = 0;
    // The latency at activation, compared when the processor reports a latency change.
    int reportedLatency = 0;
    // Set by activate and cleared by deactivate; process returns an error while it is false.
    std::atomic<bool> active { false };
    // True between startProcessing and stopProcessing, while process drains the editor queue
    // itself.
    std::atomic<bool> processing { false };
    // Set once a restart has been requested, so only one request is made per activation.
    std::atomic<bool> restartRequested { false };
};
} // namespace qel
