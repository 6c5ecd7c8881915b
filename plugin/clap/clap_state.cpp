/*
 * Moves the processor's state blob between the processor and the host's CLAP streams. Saving keeps
 * writing until the whole blob is out. Loading reads the whole input stream into the caller's
 * block and accepts it only if it parses as JUCE binary XML with the expected root tag, so a
 * rejected stream never reaches the processor. stateRootTag reads that tag from the processor's
 * current state; an empty tag accepts any root.
 */
#include "plugin/clap/clap_state.h"

#include <limits>

namespace qel
{
namespace
{
// Far beyond any real state; stops a broken stream from filling memory.
constexpr size_t maximumStateBytes = 64u << 20;
} // namespace

juce::String stateRootTag (juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->getTagName() : juce::String();
}

bool saveState (juce::AudioProcessor& processor, const clap_ostream_t& stream)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    auto* data = static_cast<const char*> (blob.getData());
    size_t written = 0;

    while (written < blob.getSize())
    {
        const auto result = stream.write (&stream, data + written, blob.getSize() - written);

        // A zero or negative count counts as failure, so a stream that accepts nothing cannot keep
        // this loop spinning.
        if (result <= 0)
            return false;

        written += (size_t) result;
    }

    return true;
}

bool readStateBlob (const clap_istream_t& stream, const juce::String& rootTag, juce::MemoryBlock& blob)
{
    // false means the block is written from its start rather than appended to.
    juce::MemoryOutputStream collected (blob, false);
    char chunk[4096];

    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));

        if (result < 0)
            return false;

        if (result == 0)
            break;

        // The count is capped at the chunk size, so a stream reporting more than it was asked for
        // cannot make the copy read past chunk.
        collected.write (chunk, (size_t) juce::jmin<int64_t> (result, (int64_t) sizeof (chunk)));

        // The check runs after each chunk, so collection can pass the cap by at most one chunk
        // before it stops.
        if (collected.getDataSize() > maximumStateBytes)
            return false;
    }

    collected.flush();
    blob.setSize (collected.getDataSize());

    // getXmlFromBinary takes an int size, so anything larger is refused before the cast.
    if (blob.getSize() > (size_t) std::numeric_limits<int>::max())
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr && (rootTag.isEmpty() || xml->hasTagName (rootTag));
}
} // namespace qel
