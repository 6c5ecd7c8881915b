/*
 * Runs one instance's lifecycle. init makes the processor on JUCE's message thread and builds its
 * parameter map, play head and editor; activate prepares the processor; process feeds it the
 * host's audio, notes and parameter events. Each block is cut at every parameter value event so
 * the change lands at its own sample, and notes become MIDI messages in a buffer cleared after
 * each part. As the processor's listener, the instance queues editor changes for the host, asks
 * for a flush when not processing and asks for a restart when the latency moves.
 */
#include "plugin/clap/clap_plugin.h"

#include "plugin/clap/clap_bindings.h"
#include "plugin/clap/clap_state.h"

#include <cmath>
#include <cstring>
#include <limits>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace qel
{
namespace
{
// Room for this many note messages per block without the MIDI buffer growing.
constexpr int maximumMidiEventsPerBlock = 2048;

// The destination must hold CLAP_NAME_SIZE bytes; the last one is always set to zero, so a cut
// name stays terminated.
void copyName (const juce::String& name, char* destination)
{
    name.copyToUTF8 (destination, CLAP_NAME_SIZE);
    destination[CLAP_NAME_SIZE - 1] = 0;
}
} // namespace

ClapPlugin::ClapPlugin (const clap_host_t& hostIn, const clap_plugin_descriptor_t& descriptor) : host (hostIn)
{
    // desc and plugin_data are set after the table is copied in; plugin_data is what from uses to
    // find this instance again.
    plugin = makeClapPluginTable();
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
}

ClapPlugin::~ClapPlugin()
{
    // The editor goes first because it holds a reference to the processor.
    gui.reset();

    if (processor != nullptr)
    {
        // The listener is removed first, so teardown calls no callback on this half-destroyed
        // instance.
        processor->removeListener (this);

        // releaseResources runs only when activate's prepareToPlay was not already undone by
        // deactivate.
        if (active.load())
            processor->releaseResources();

        // No JUCE message may reach the processor from another thread while it goes.
        const juce::SharedResourcePointer<HostDrivenLoop> onThisThread;
        // The parameter map goes before the processor because its entries point at the processor's
        // parameters.
        parameters.reset();
        processor.reset();
    }

    juceForPlugin.reset();
}

ClapPlugin& ClapPlugin::from (const clap_plugin_t* clapPlugin) noexcept
{
    return *static_cast<ClapPlugin*> (clapPlugin->plugin_data);
}

bool ClapPlugin::init()
{
    // A second init does nothing and still succeeds.
    if (processor != nullptr)
        return true;

    juceForPlugin = std::make_unique<JuceForPlugin>();

    {
        // As JUCE's own wrappers do: the processor is made on JUCE's message thread.
        const juce::SharedResourcePointer<HostDrivenLoop> onThisThread;
        processor.reset (createPluginFilter());
    }

    if (processor == nullptr)
        return false;

    // The pointer is null when the host has no params extension; requestFlushIfIdle checks for
    // that.
    hostParams = static_cast<const clap_host_params_t*> (host.get_extension (&host, CLAP_EXT_PARAMS));
    parameters = std::make_unique<ClapParameters> (*processor);
    stateTag = stateRootTag (*processor);
    processor->setPlayHead (&playHead);
    processor->addListener (this);

    // The editor exists only when the processor has one; getExtension passes whether it exists.
    if (processor->hasEditor())
        gui = std::make_unique<ClapGui> (*processor, host);

    return true;
}

bool ClapPlugin::activate (double newSampleRate, uint32_t maxFrames)
{
    // The negated comparison also rejects NaN. maxFrames must fit in an int, because JUCE takes
    // the block size as int.
    if (processor == nullptr || ! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate) || maxFrames == 0
        || maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    sampleRate = newSampleRate;
    maximumFrames = maxFrames;
    // 2048 messages times 16 bytes reserves 32768 bytes of MIDI space.
    midi.ensureSize ((size_t) maximumMidiEventsPerBlock * 16);
    midi.clear();

    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    // The latency at activation is kept for comparison in audioProcessorChanged.
    reportedLatency = processor->getLatencySamples();
    restartRequested = false;
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    // exchange makes a repeated deactivate do nothing, so releaseResources runs once per
    // activation.
    if (! active.exchange (false))
        return;

    processing = false;
    processor->releaseResources();
}

bool ClapPlugin::startProcessing()
{
    processing = true;
    return true;
}

void ClapPlugin::stopProcessing() { processing = false; }

void ClapPlugin::reset()
{
    if (processor != nullptr)
        processor->reset();
}

// Fills each output channel from the input channel with the same index, or from the last input
// channel when there are fewer, so a mono input feeds both stereo outputs. A channel with no input
// is zeroed, and memmove copes with overlapping buffers. The processor then works in place on the
// outputs.
void ClapPlugin::copyInputToOutput (const clap_process_t& p)
{
    const auto& out = p.audio_outputs[0];
    const auto* in = p.audio_inputs_count > 0 ? &p.audio_inputs[0] : nullptr;
    const auto frames = p.frames_count;

    for (uint32_t ch = 0; ch < out.channel_count; ++ch)
    {
        float* destination = out.data32[ch];

        if (destination == nullptr)
            continue;

        const float* source = nullptr;

        if (in != nullptr && in->data32 != nullptr && in->channel_count > 0)
            source = in->data32[juce::jmin (ch, in->channel_count - 1)];

        if (source == nullptr)
            std::fill (destination, destination + frames, 0.0f);
        else if (source != destination)
            std::memmove (destination, source, frames * sizeof (float));
    }
}

void ClapPlugin::addNoteEvent (const clap_event_header_t& event, int samplePosition)
{
    // Events outside the core space, and notes beyond 2048 in one part, are dropped.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || midiEventCount >= maximumMidiEventsPerBlock)
        return;

    uint8_t bytes[3] {};

    switch (event.type)
    {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        // A choke becomes a note-off carrying the choke's velocity.
        case CLAP_EVENT_NOTE_CHOKE:
        {
            const auto& note = reinterpret_cast<const clap_event_note_t&> (event);

            // Keys outside 0..127, including the -1 wildcard, are ignored.
            if (note.key < 0 || note.key > 127)
                return;

            // A wildcard or out-of-range channel maps to MIDI channel 0.
            const auto channel = (uint8_t) (note.channel >= 0 && note.channel < 16 ? note.channel : 0);
            const auto velocity = juce::jlimit (0.0, 1.0, std::isfinite (note.velocity) ? note.velocity : 0.0);

            if (event.type == CLAP_EVENT_NOTE_ON)
            {
                bytes[0] = (uint8_t) (0x90 | channel);
                // A note-on must keep a velocity of at least 1, because velocity 0 would make it a
                // note-off: 0.002 * 127 = 0.25 rounds to 0 and is raised to 1.
                bytes[2] = (uint8_t) juce::jmax (1, juce::roundToInt (velocity * 127.0));
            }
            else
            {
                bytes[0] = (uint8_t) (0x80 | channel);
                bytes[2] = (uint8_t) juce::roundToInt (velocity * 127.0);
            }

            bytes[1] = (uint8_t) note.key;
            break;
        }

        case CLAP_EVENT_MIDI:
        {
            const auto& message = reinterpret_cast<const clap_event_midi_t&> (event);
            const auto status = message.data[0] & 0xf0;

            // Only MIDI note-on and note-off pass; the two data bytes are masked to 7 bits.
            if (status != 0x80 && status != 0x90)
                return;

            bytes[0] = message.data[0];
            bytes[1] = (uint8_t) (message.data[1] & 0x7f);
            bytes[2] = (uint8_t) (message.data[2] & 0x7f);
            break;
        }

        default:
            return;
    }

    midi.addEvent (bytes, 3, samplePosition);
    ++midiEventCount;
}

void ClapPlugin::processRange (const clap_audio_buffer_t& output, uint32_t start, uint32_t length)
{
    // At most two channels, the size of channelPointers, are processed; further output channels
    // keep the copied input.
    const auto numChannels = (int) juce::jmin<uint32_t> (output.channel_count, (uint32_t) channelPointers.size());

    for (int ch = 0; ch < numChannels; ++ch)
        channelPointers[(size_t) ch] = output.data32[ch] + start;

    // The buffer wraps the host's memory offset by start, without copying.
    juce::AudioBuffer<float> buffer (channelPointers.data(), numChannels, (int) length);
    processor->processBlock (buffer, midi);
    // The MIDI is cleared after each part because its positions were relative to that part's
    // start.
    midi.clear();
    midiEventCount = 0;
}

clap_process_status ClapPlugin::process (const clap_process_t& p)
{
    if (! active.load (std::memory_order_relaxed))
        return CLAP_PROCESS_ERROR;

    // Frames are capped at the block size given to prepareToPlay.
    const auto frames = juce::jmin (p.frames_count, maximumFrames);
    const auto* in = p.in_events;
    const auto eventCount = in != nullptr ? in->size (in) : 0u;
    const bool canProcess = frames > 0 && p.audio_outputs_count > 0 && p.audio_outputs[0].data32 != nullptr
                            && p.audio_outputs[0].channel_count > 0;

    // With no usable output, parameter events are still applied so values stay in step, while
    // notes are dropped, since applyHostEvent ignores them.
    if (! canProcess)
    {
        for (uint32_t i = 0; i < eventCount; ++i)
            if (const auto* event = in->get (in, i))
                parameters->applyHostEvent (*event);
    }
    else
    {
        copyInputToOutput (p);
        playHead.update (p.transport, p.steady_time);
        midi.clear();
        midiEventCount = 0;

        // Every parameter change takes effect at its own sample: the block is
        // cut there and the part before it processed with the old values.
        uint32_t start = 0, next = 0;

        for (;;)
        {
            auto end = frames;

            for (; next < eventCount; ++next)
            {
                const auto* event = in->get (in, next);

                if (event == nullptr)
                    continue;

                // Times past the block are clamped to its last frame, so a late event still lands
                // in this block.
                const auto time = juce::jmin (event->time, frames - 1);

                if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE)
                {
                    // A value event after start ends the part at its time, and next is not
                    // advanced, so the next pass applies it first. With frames 256 and an event at
                    // 100, the parts are 0..100 and then 100..256.
                    if (time > start)
                    {
                        end = time;
                        break;
                    }

                    parameters->applyHostEvent (*event);
                }
                else
                {
                    // The note's position is relative to the current part; a note timed before
                    // start goes to the part's first sample.
                    addNoteEvent (*event, (int) (juce::jmax (time, start) - start));
                }
            }

            processRange (p.audio_outputs[0], start, end - start);

            if (end >= frames)
                break;

            start = end;
        }
    }

    // Queued editor changes go out even when no audio was processed.
    if (p.out_events != nullptr)
        parameters->emitQueued (*p.out_events);

    return CLAP_PROCESS_CONTINUE;
}

// Serves the params flush outside process: host values in first, then queued editor changes out.
void ClapPlugin::flushParameters (const clap_input_events_t* in, const clap_output_events_t* out)
{
    if (parameters == nullptr)
        return;

    if (in != nullptr)
        for (uint32_t i = 0, n = in->size (in); i < n; ++i)
            if (const auto* event = in->get (in, i))
                parameters->applyHostEvent (*event);

    if (out != nullptr)
        parameters->emitQueued (*out);
}

uint32_t ClapPlugin::audioPortCount (bool isInput) const
{
    return processor != nullptr ? (uint32_t) processor->getBusCount (isInput) : 0u;
}

bool ClapPlugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    const auto* bus = processor != nullptr ? processor->getBus (isInput, (int) index) : nullptr;

    if (bus == nullptr)
        return false;

    // The channel count comes from the bus's default layout.
    const auto channels = bus->getDefaultLayout();
    info = {};
    // The port id is its index, port 0 is the main one, and in_place_pair links the input and
    // output ports with the same index.
    info.id = index;
    copyName (bus->getName(), info.name);
    info.flags = index == 0 ? (uint32_t) CLAP_AUDIO_PORT_IS_MAIN : 0u;
    info.channel_count = (uint32_t) channels.size();
    // Layouts other than stereo and mono get no port type.
    info.port_type = channels == juce::AudioChannelSet::stereo() ? CLAP_PORT_STEREO
                     : channels == juce::AudioChannelSet::mono() ? CLAP_PORT_MONO
                                                                 : nullptr;
    info.in_place_pair = index;
    return true;
}

uint32_t ClapPlugin::notePortCount (bool isInput) const
{
    // There is one input note port when the processor accepts MIDI, and never an output note port.
    return isInput && processor != nullptr && processor->acceptsMidi() ? 1u : 0u;
}

bool ClapPlugin::notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const
{
    if (index >= notePortCount (isInput))
        return false;

    info = {};
    info.id = 0;
    info.supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info.preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    copyName ("Notes", info.name);
    return true;
}

bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    return processor != nullptr && qel::saveState (*processor, stream);
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    juce::MemoryBlock blob;

    // Fails without a processor, or when no blob can be read with this instance's state tag.
    if (processor == nullptr || ! readStateBlob (stream, stateTag, blob))
        return false;

    // The host that loads a state knows every value may have moved and reads
    // them back itself; value events or a value rescan would report a change,
    // which hosts count as an edit (a reopened project would open modified).
    const ClapParameters::ScopedHostChange fromHost (*parameters);
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    return true;
}

uint32_t ClapPlugin::latency() const
{
    // A negative latency is reported as 0.
    return processor != nullptr ? (uint32_t) juce::jmax (0, processor->getLatencySamples()) : 0u;
}

uint32_t ClapPlugin::tail() const
{
    if (processor == nullptr)
        return 0;

    // The tail in seconds times the current rate: a 0.5 second tail at 48000 Hz gives 24000
    // samples.
    const auto samples = processor->getTailLengthSeconds() * sampleRate;

    // NaN, zero and negative tails give 0, and a tail too long for uint32_t gives its maximum.
    if (std::isnan (samples) || samples <= 0.0)
        return 0;

    if (samples >= (double) std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();

    return (uint32_t) std::llround (samples);
}

const void* ClapPlugin::getExtension (const char* id) const
{
    // No extension is offered before init has made the processor.
    return processor != nullptr ? findClapExtension (id, gui != nullptr) : nullptr;
}

void ClapPlugin::requestFlushIfIdle()
{
    // While processing, process drains the queue itself, so the host is asked for a flush only
    // when it is idle.
    if (! processing.load() && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (&host);
}

// queueValue returns false for changes made while host values are applied, so those cause no flush
// request.
void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    if (parameters != nullptr && parameters->queueValue (index, value))
        requestFlushIfIdle();
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (parameters != nullptr && parameters->queueGesture (index, true))
        requestFlushIfIdle();
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (parameters != nullptr && parameters->queueGesture (index, false))
        requestFlushIfIdle();
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // The latency may only change across a restart; the processor changes it
    // from the audio callback when the oversampling factor changes.
    if (details.latencyChanged && active.load() && processor->getLatencySamples() != reportedLatency
        && ! restartRequested.exchange (true))
        host.request_restart (&host);
}
} // namespace qel
