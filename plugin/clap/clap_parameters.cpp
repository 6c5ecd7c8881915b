/*
 * Maps each of the processor's parameters to a CLAP id. The constructor builds this once into
 * entries, kept in the processor's order, and a sorted id index that find searches by binary
 * search. Host queries convert between JUCE's normalised 0..1 values and CLAP plain values through
 * Entry::toPlain and toNormalised. Host value events are applied under a ScopedHostChange, whose
 * thread-local marker makes queueValue and queueGesture drop the listener callbacks they cause.
 * Editor values and gestures go into a bounded queue that emitQueued drains into the host's output
 * events.
 */
#include "plugin/clap/clap_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel
{
namespace
{
// The instance whose host values are being applied on this thread, if any.
thread_local const ClapParameters* applyingHostChangesFor = nullptr;

// Writes at most size bytes of UTF-8 and then forces the last byte to zero, so the result is
// terminated even when the text was cut; a zero size writes nothing at all.
void copyText (const juce::String& text, char* destination, uint32_t size)
{
    if (size == 0)
        return;

    text.copyToUTF8 (destination, size);
    destination[size - 1] = 0;
}
} // namespace

double ClapParameters::Entry::toPlain (float normalised) const noexcept
{
    // Clamping first keeps an out-of-range normalised value from producing a plain value beyond
    // the parameter's range; without a ranged parameter the plain value is the clamped 0..1 value
    // itself.
    const auto clamped = juce::jlimit (0.0f, 1.0f, normalised);
    return ranged != nullptr ? (double) ranged->convertFrom0to1 (clamped) : (double) clamped;
}

float ClapParameters::Entry::toNormalised (double plain) const noexcept
{
    // A NaN or infinite plain value falls back to the parameter's current value, so applying it
    // leaves the parameter where it is.
    if (! std::isfinite (plain))
        return parameter->getValue();

    const auto normalised = ranged != nullptr ? ranged->convertTo0to1 ((float) plain) : (float) plain;
    // Clamped afterwards because a plain value outside the range, or a non-ranged value outside
    // 0..1, would otherwise give a normalised value beyond 0..1.
    return juce::jlimit (0.0f, 1.0f, normalised);
}

ClapParameters::ClapParameters (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        Entry entry;
        entry.parameter = parameter;
        entry.ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        // Parameters with a string id get its hash as their CLAP id; the others use their index.
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            entry.id = idFor (withId->getParameterID());
        else
            entry.id = (clap_id) parameter->getParameterIndex();

        // The pair records the entry's position before push_back, so it is the index the entry is
        // about to take.
        indexById.emplace_back (entry.id, (int) entries.size());
        entries.push_back (entry);
    }

    // Sorted so find can use lower_bound; the assertion checks, in debug builds only, that no two
    // parameters share an id, for example two hashes that collide or an index equal to a hash.
    std::sort (indexById.begin(), indexById.end());
    jassert (std::adjacent_find (indexById.begin(), indexById.end(),
                                 [] (auto& a, auto& b) { return a.first == b.first; })
             == indexById.end());
}

clap_id ClapParameters::idFor (const juce::String& parameterId) noexcept
{
    // hashCode gives an int, so a negative hash becomes a large unsigned id through the cast.
    return (clap_id) parameterId.hashCode();
}

const ClapParameters::Entry* ClapParameters::find (clap_id id) const noexcept
{
    // Searching with index 0 finds the first pair carrying this id, because stored indices are
    // never negative.
    const auto it = std::lower_bound (indexById.begin(), indexById.end(), std::pair<clap_id, int> { id, 0 });
    return it != indexById.end() && it->first == id ? &entries[(size_t) it->second] : nullptr;
}

bool ClapParameters::getInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= entries.size())
        return false;

    const auto& entry = entries[index];
    const auto& parameter = *entry.parameter;

    info = {};
    info.id = entry.id;
    info.flags = 0;

    if (parameter.isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;

    if (parameter.isDiscrete() || parameter.isBoolean())
        info.flags |= CLAP_PARAM_IS_STEPPED;

    // The cookie points into entries, which only grows in the constructor, so the host can hand it
    // back in value events and applyHostEvent can skip the lookup.
    info.cookie = const_cast<Entry*> (&entry);
    // The name is limited to CLAP_NAME_SIZE - 1 characters, and copyText then clips it by bytes.
    copyText (parameter.getName (CLAP_NAME_SIZE - 1), info.name, CLAP_NAME_SIZE);
    info.module[0] = 0;
    // The range ends and the default are the plain values of normalised 0, 1 and the parameter's
    // default.
    info.min_value = entry.toPlain (0.0f);
    info.max_value = entry.toPlain (1.0f);
    info.default_value = entry.toPlain (parameter.getDefaultValue());
    return true;
}

bool ClapParameters::getValue (clap_id id, double& value) const noexcept
{
    const auto* entry = find (id);

    if (entry == nullptr)
        return false;

    value = entry->toPlain (entry->parameter->getValue());
    return true;
}

bool ClapParameters::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const auto* entry = find (id);

    if (entry == nullptr || display == nullptr || size == 0)
        return false;

    // The plain value is normalised before the parameter formats it, with at most size - 1
    // characters so the terminator fits.
    copyText (entry->parameter->getText (entry->toNormalised (value), (int) size - 1), display, size);
    return true;
}

bool ClapParameters::textToValue (clap_id id, const char* display, double& value) const
{
    const auto* entry = find (id);

    if (entry == nullptr || display == nullptr)
        return false;

    const auto text = juce::String (juce::CharPointer_UTF8 (display)).trim();

    if (text.isEmpty())
        return false;

    // A list parameter would turn unknown text into its first item: refuse it,
    // and take the item's own spelling whatever the letter case typed.
    if (const auto items = entry->parameter->getAllValueStrings(); ! items.isEmpty())
    {
        const auto index = items.indexOf (text, true);

        if (index < 0)
            return false;

        value = entry->toPlain (entry->parameter->getValueForText (items[index]));
        return true;
    }

    // Free text goes through the parameter's own parser, which gives a normalised value; that
    // value is then made plain for the host.
    value = entry->toPlain (entry->parameter->getValueForText (text));
    return true;
}

bool ClapParameters::applyHostEvent (const clap_event_header_t& event) noexcept
{
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE)
        return false;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    // The host's cookie is used first, because it saves the binary search.
    const auto* entry = change.cookie != nullptr ? static_cast<const Entry*> (change.cookie) : find (change.param_id);

    // A cookie whose entry carries a different id from param_id is ignored, and the id is looked
    // up instead.
    if (entry == nullptr || entry->id != change.param_id)
        entry = find (change.param_id);

    if (entry == nullptr)
        return false;

    const auto normalised = entry->toNormalised (change.value);
    // The scope opens before the value is set, so the processor listener reached through
    // sendValueChangedMessageToListeners finds changeComesFromHost true and queues nothing back
    // for the host.
    const ScopedHostChange fromHost (*this);
    entry->parameter->setValue (normalised);
    entry->parameter->sendValueChangedMessageToListeners (normalised);
    return true;
}

// Saves whatever marker this thread already had and restores it in the destructor, so nested
// scopes unwind correctly, even scopes for different instances.
ClapParameters::ScopedHostChange::ScopedHostChange (const ClapParameters& owner) noexcept
    : previous (applyingHostChangesFor)
{
    applyingHostChangesFor = &owner;
}

ClapParameters::ScopedHostChange::~ScopedHostChange() { applyingHostChangesFor = previous; }

// The marker is compared against this instance, so a scope for one instance does not silence
// another on the same thread.
bool ClapParameters::changeComesFromHost() const noexcept { return applyingHostChangesFor == this; }

bool ClapParameters::queueValue (int index, float normalisedValue) noexcept
{
    // Indices are checked here so emitQueued can index entries without checking. The result is
    // also false when push refuses the change.
    if (changeComesFromHost() || index < 0 || index >= (int) entries.size())
        return false;

    return editorChanges.push ({ QueuedChange::Kind::value, index, normalisedValue });
}

bool ClapParameters::queueGesture (int index, bool starting) noexcept
{
    if (changeComesFromHost() || index < 0 || index >= (int) entries.size())
        return false;

    const auto kind = starting ? QueuedChange::Kind::gestureBegin : QueuedChange::Kind::gestureEnd;
    return editorChanges.push ({ kind, index, 0.0f });
}

void ClapParameters::emitQueued (const clap_output_events_t& out) noexcept
{
    QueuedChange change;

    // Events go to the host in the order they were queued.
    while (editorChanges.pop (change))
    {
        const auto& entry = entries[(size_t) change.index];

        if (change.kind == QueuedChange::Kind::value)
        {
            clap_event_param_value_t event {};
            // Time 0 puts every event at the block's first sample.
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_IS_LIVE };
            event.param_id = entry.id;
            event.cookie = const_cast<Entry*> (&entry);
            // The -1 fields are CLAP wildcards, so the value applies to the whole parameter and
            // not to one note, port, channel or key.
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = entry.toPlain (change.normalisedValue);
            out.try_push (&out, &event.header);
        }
        else
        {
            clap_event_param_gesture_t event {};
            const auto type = change.kind == QueuedChange::Kind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                             : CLAP_EVENT_PARAM_GESTURE_END;
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, (uint16_t) type, CLAP_EVENT_IS_LIVE };
            event.param_id = entry.id;
            out.try_push (&out, &event.header);
        }
    }
}
} // namespace qel
