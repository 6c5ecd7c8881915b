#pragma once

// The processor's state blob through the host's streams.

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/stream.h>

namespace qel
{
// The root tag that the processor's own saved state carries.
juce::String stateRootTag (juce::AudioProcessor& processor);

bool saveState (juce::AudioProcessor& processor, const clap_ostream_t& stream);

// Reads the whole stream; false (the processor untouched) for a read error or
// for data that is not a state blob with the given root tag.
bool readStateBlob (const clap_istream_t& stream, const juce::String& rootTag, juce::MemoryBlock& blob);
} // namespace qel
