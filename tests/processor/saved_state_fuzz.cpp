// Random and mutated state blobs: run under AddressSanitizer, where a read
// outside a blob or a non-finite value left in a parameter shows.

#include "processor/qel_vcf_audio_processor.h"
#include "processor_state_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace qel::test;

namespace
{
void expectSoundSettings (QelVcfAudioProcessor& processor, int iteration)
{
    for (auto* p : processor.getParameters())
    {
        const auto v = p->getValue();
        ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << "iteration " << iteration << ": " << v;
    }
    const auto preset = processor.getCurrentProgram();
    const auto chord = processor.chordTypeIndex.load();
    ASSERT_TRUE (preset >= 0 && preset < 56) << "iteration " << iteration << ": " << preset;
    ASSERT_TRUE (chord >= 0 && chord <= 10) << "iteration " << iteration << ": " << chord;
}

juce::MemoryBlock mutated (const juce::MemoryBlock& seed, std::mt19937& random)
{
    juce::MemoryBlock blob (seed);
    auto* bytes = static_cast<juce::uint8*> (blob.getData());
    const auto pick = [&random] (size_t n) { return (size_t) std::uniform_int_distribution<size_t> (0, n - 1) (random); };

    switch (pick (6))
    {
        case 0: // a few bytes anywhere, the header included
            for (auto n = 1 + pick (4); n > 0; --n)
                bytes[pick (blob.getSize())] = (juce::uint8) pick (256);
            break;
        case 1: // cut short
            blob.setSize (pick (blob.getSize()));
            break;
        case 2: // a declared length that lies
        {
            const juce::int32 lengths[] = { 0, -1, 1, INT32_MAX, INT32_MIN, (juce::int32) blob.getSize() * 4 };
            const auto length = lengths[pick (std::size (lengths))];
            std::memcpy (bytes + 4, &length, 4);
            break;
        }
        case 3: // a character of the XML text turned into markup
        {
            const char markup[] = "<>\"=/&;!?-[] \0";
            bytes[8 + pick (blob.getSize() - 8)] = (juce::uint8) markup[pick (sizeof (markup))];
            break;
        }
        case 4: // a stretch removed
        {
            const auto from = pick (blob.getSize());
            const auto count = std::min (blob.getSize() - from, 1 + pick (40));
            blob.removeSection (from, count);
            break;
        }
        default: // a stretch repeated
        {
            const auto from = pick (blob.getSize());
            const auto count = std::min (blob.getSize() - from, 1 + pick (40));
            juce::MemoryBlock stretch (bytes + from, count);
            blob.insert (stretch.getData(), count, from);
            break;
        }
    }
    return blob;
}

juce::MemoryBlock randomBlob (std::mt19937& random, bool ourMagic)
{
    juce::MemoryBlock blob (std::uniform_int_distribution<size_t> (0, 200) (random));
    for (size_t i = 0; i < blob.getSize(); ++i)
        blob[i] = (char) std::uniform_int_distribution<int> (0, 255) (random);
    if (ourMagic && blob.getSize() >= 4)
    {
        const juce::uint32 magic = 0x21324356;
        std::memcpy (blob.getData(), &magic, 4);
    }
    return blob;
}
} // namespace

TEST (SavedStateFuzz, RandomAndMutatedBlobsLeaveSoundSettings)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QelVcfAudioProcessor processor, other;
    processor.setCurrentProgram (36);
    const auto seed = savedState (processor);

    std::mt19937 random (20261214);
    constexpr int iterations = 10000;
    int accepted = 0;

    for (int i = 0; i < iterations; ++i)
    {
        const auto kind = i % 4;

        if (kind == 0)
        {
            // Without our magic number nothing may change.
            processor.presetIndex.store (1);
            const auto before = normalisedParameterValues (processor);
            restore (processor, randomBlob (random, false));
            ASSERT_EQ (normalisedParameterValues (processor), before) << "iteration " << i;
            ASSERT_EQ (processor.getCurrentProgram(), 1) << "iteration " << i;
            continue;
        }

        const auto blob = kind == 1 ? randomBlob (random, true) : mutated (seed, random);
        // The seed's program is 36; a blob that gets through sets some index again.
        processor.presetIndex.store (1);
        restore (processor, blob);
        accepted += processor.getCurrentProgram() != 1 ? 1 : 0;
        expectSoundSettings (processor, i);

        // Whatever was accepted saves and restores to itself.
        if (i % 97 == 0)
        {
            const auto saved = savedState (processor);
            restore (other, saved);
            ASSERT_EQ (savedState (other), saved) << "iteration " << i;
        }

        if (i % 16 == 3)
            restore (processor, seed);
    }

    // The mutations must reach the restore, not only the parser's refusals.
    EXPECT_GT (accepted, iterations / 10);
}
