/*
 * Reads, moves, saves and restores a processor's parameters and state through the calls a host
 * uses, and counts what a host listener is told. The two readers and the mover visit only
 * RangedAudioParameter instances and skip any other kind. The state helpers pass blobs straight to
 * getStateInformation and setStateInformation.
 */
#pragma once

// Reading and moving a processor's parameters and state as a host would.

#include "processor/qel_vcf_audio_processor.h"

#include <map>

namespace qel::test
{
// Keyed by paramID and given in real units: the normalised value is run back through the
// parameter's own range.
inline std::map<juce::String, float> realParameterValues (juce::AudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

inline std::map<juce::String, float> normalisedParameterValues (juce::AudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->paramID] = ranged->getValue();
    return values;
}

// Every parameter to the legal value nearest `position` (0..1) of its travel.
inline void moveAllParameters (juce::AudioProcessor& processor, float position)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto& range = ranged->getNormalisableRange();
            // The position is mapped into the range, snapped to a legal value and normalised
            // again, so a stepped parameter lands on a step rather than between two.
            ranged->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (position))));
        }
}

inline juce::MemoryBlock savedState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline std::unique_ptr<juce::XmlElement> savedXml (juce::AudioProcessor& processor)
{
    const auto block = savedState (processor);
    // Null when the saved bytes do not parse as an XML blob.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

inline juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Counts what a host's listener hears.
struct HostListener : juce::AudioProcessorListener
{
    std::map<int, int> parameterChanges;
    int programChanges = 0;

    // Keyed by parameter index, so the map's size is the number of distinct parameters reported.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++parameterChanges[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        programChanges += details.programChanged ? 1 : 0;
    }
};
} // namespace qel::test
