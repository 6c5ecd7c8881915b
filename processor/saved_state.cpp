#include "processor/saved_state.h"

#include "processor/factory_programs.h"

#include <cmath>

namespace qel
{
namespace
{
const juce::Identifier presetIndexAttribute { "presetIndex" };
const juce::Identifier latchStateAttribute { "latchState" };
const juce::Identifier chordTypeIndexAttribute { "chordTypeIndex" };
// The framework's own names for a parameter's child in the tree.
const juce::Identifier parameterType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

constexpr int lastChordType = 10;

// The value a parameter takes from its child: the framework's reading (its default
// when the child has no value), but never a non-finite one.
float storedValue (const juce::ValueTree& child, const juce::RangedAudioParameter& parameter)
{
    const auto fallback = parameter.convertFrom0to1 (parameter.getDefaultValue());
    const auto value = static_cast<float> (child.getProperty (valueProperty, fallback));
    return std::isfinite (value) ? value : fallback;
}

juce::ValueTree parameterChild (const juce::String& parameterId, float value)
{
    juce::ValueTree child (parameterType);
    child.setProperty (idProperty, parameterId, nullptr);
    child.setProperty (valueProperty, value, nullptr);
    return child;
}

// One child per known parameter, in the blob's order (hosts compare saved states
// byte by byte); a repeated ID keeps its last value, as the framework would read
// it, and a parameter the blob lacks keeps its current value, written out so the
// next save holds it too.
juce::ValueTree cleanedTree (const juce::ValueTree& stored, juce::AudioProcessorValueTreeState& state)
{
    juce::ValueTree cleaned (state.state.getType());
    cleaned.copyPropertiesFrom (stored, nullptr);

    for (const auto& child : stored)
    {
        if (! child.hasType (parameterType))
            continue;

        const auto parameterId = child.getProperty (idProperty).toString();
        auto* parameter = state.getParameter (parameterId);

        if (parameter == nullptr)
            continue;

        const auto value = storedValue (child, *parameter);
        auto existing = cleaned.getChildWithProperty (idProperty, parameterId);

        if (existing.isValid())
            existing.setProperty (valueProperty, value, nullptr);
        else
            cleaned.appendChild (parameterChild (parameterId, value), nullptr);
    }

    for (auto* p : state.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! cleaned.getChildWithProperty (idProperty, parameter->paramID).isValid())
                cleaned.appendChild (parameterChild (parameter->paramID, parameter->convertFrom0to1 (parameter->getValue())),
                                     nullptr);

    return cleaned;
}
} // namespace

void writeSavedState (juce::AudioProcessorValueTreeState& state, const ProcessorSettings& settings,
                      juce::MemoryBlock& destination)
{
    auto xml = state.copyState().createXml();

    if (xml == nullptr)
        return;

    xml->setAttribute (presetIndexAttribute, settings.presetIndex);
    xml->setAttribute (latchStateAttribute, settings.latch ? 1 : 0);
    xml->setAttribute (chordTypeIndexAttribute, settings.chordType);

    destination.reset();
    juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

std::optional<RestoredState> readSavedState (const void* data, int sizeInBytes,
                                             juce::AudioProcessorValueTreeState& state)
{
    if (data == nullptr)
        return std::nullopt;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (state.state.getType().toString()))
        return std::nullopt;

    RestoredState restored;
    // A program index outside the table would make hosts switch to (and apply)
    // some other program, and the editor cannot step from it.
    restored.settings.presetIndex = juce::jlimit (0, numFactoryPresets - 1, xml->getIntAttribute (presetIndexAttribute));
    restored.settings.latch = xml->getBoolAttribute (latchStateAttribute);
    restored.settings.chordType = juce::jlimit (0, lastChordType, xml->getIntAttribute (chordTypeIndexAttribute));
    restored.tree = cleanedTree (juce::ValueTree::fromXml (*xml), state);
    return restored;
}

void resnapParameters (juce::AudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        auto normalised = parameter->getValue();
        normalised = std::isfinite (normalised) ? juce::jlimit (0.0f, 1.0f, normalised) : parameter->getDefaultValue();
        const auto snapped = range.snapToLegalValue (range.snapToLegalValue (range.convertFrom0to1 (normalised)));
        const auto result = range.convertTo0to1 (snapped);
        parameter->setValue (result);
        parameter->sendValueChangedMessageToListeners (result);
    }
}
} // namespace qel
