#pragma once

// The processor's parameters as the host sees them: stable ids, plain-value
// ranges, texts, host value events in, and the editor's gestures and values
// out through a lock-free queue.

#include "plugin/clap/bounded_event_queue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/events.h>
#include <clap/ext/params.h>

#include <vector>

namespace qel
{
class ClapParameters
{
public:
    explicit ClapParameters (juce::AudioProcessor& processor);

    // Stable across versions and shared with the VST3 build: the hash of the
    // parameter's string id, as JUCE's VST3 wrapper makes it.
    static clap_id idFor (const juce::String& parameterId) noexcept;

    uint32_t count() const noexcept { return (uint32_t) entries.size(); }
    bool getInfo (uint32_t index, clap_param_info_t& info) const;
    bool getValue (clap_id id, double& value) const noexcept;
    bool valueToText (clap_id id, double value, char* display, uint32_t size) const;
    bool textToValue (clap_id id, const char* display, double& value) const;

    // Applies a host CLAP_EVENT_PARAM_VALUE; other events are ignored. The
    // processor's listeners hear the change, but it is not sent back to the host.
    bool applyHostEvent (const clap_event_header_t& event) noexcept;

    // While one lives on a thread, changes made on that thread are not queued for the host.
    class ScopedHostChange
    {
    public:
        explicit ScopedHostChange (const ClapParameters& owner) noexcept;
        ~ScopedHostChange();

    private:
        const ClapParameters* previous;
    };

    // From the processor's listener callbacks. True when something was queued.
    bool queueValue (int index, float normalisedValue) noexcept;
    bool queueGesture (int index, bool starting) noexcept;

    // Sends everything queued so far to the host (one consumer at a time).
    void emitQueued (const clap_output_events_t& out) noexcept;

private:
    // One per processor parameter, in the processor's (the host's) order.
    struct Entry
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr; // null: the plain value is the 0..1 value
        clap_id id = CLAP_INVALID_ID;

        double toPlain (float normalised) const noexcept;
        float toNormalised (double plain) const noexcept;
    };

    struct QueuedChange
    {
        enum class Kind : uint8_t { value, gestureBegin, gestureEnd };
        Kind kind = Kind::value;
        int index = 0;
        float normalisedValue = 0.0f;
    };

    const Entry* find (clap_id id) const noexcept;
    bool changeComesFromHost() const noexcept;

    std::vector<Entry> entries;
    std::vector<std::pair<clap_id, int>> indexById; // sorted by id
    BoundedEventQueue<QueuedChange, 1024> editorChanges;
};
} // namespace qel
