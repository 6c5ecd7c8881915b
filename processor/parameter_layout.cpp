/*
 * Builds the host parameter layout. It has fifteen float parameters and nine choice parameters,
 * and every parameter ID carries version 1. Each float parameter is created through
 * makeFloatParameter, which pairs a value-to-text function with its inverse, so a typed value is
 * read back in the unit it is shown in. Each choice parameter takes its items from choiceTexts,
 * keyed by the same ID string. Four ranges (initial frequency, LFO rate, drive and high-pass) are
 * skewed so that the geometric mean of their ends sits at mid travel; the other ranges are linear.
 */
#include "processor/parameter_layout.h"

#include <cmath>

namespace qel
{
namespace
{
// The framework's default text-to-value reads only a leading number in the
// parameter's raw unit ("1.00 kHz" gives 1 Hz, "-6 dB" gives a gain of 0), so
// host text entry goes through the inverse of the value text instead.
class TypedFloatParameter final : public juce::AudioParameterFloat
{
public:
    TypedFloatParameter (const juce::ParameterID& id, const juce::String& name, juce::NormalisableRange<float> range,
                         float defaultValue, const juce::AudioParameterFloatAttributes& attributes,
                         TextToValue fromText)
        : juce::AudioParameterFloat (id, name, range, defaultValue, attributes), fromText (fromText)
    {
    }

private:
    // The host calls this for typed text. The parsed real value is mapped into the 0..1 form the
    // framework stores. For example, "1 kHz" parses to 1000 and maps to about 0.556 on the
    // 20..18000 skewed range.
    float getValueForText (const juce::String& text) const override
    {
        if (const auto value = fromText (text))
            return convertTo0to1 (*value);

        // Text that does not parse returns the current value's own normalised position, so setting
        // it leaves the parameter where it was.
        return convertTo0to1 (get());
    }

    // A plain function pointer, so the parameter holds no captured state.
    TextToValue fromText;
};

// defaultIndex is an index into the list choiceTexts returns for the same ID.
std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const char* id, const juce::String& name,
                                                                 int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choiceTexts (id),
                                                         defaultIndex);
}

// An interval of 0 makes the range continuous, and a skew of 1 makes the mapping linear.
juce::NormalisableRange<float> linearRange (float start, float end) { return { start, end, 0.0f, 1.0f }; }
} // namespace

// IDs are compared by text content, not by pointer, so any string equal to a parameterId constant
// matches. An unknown ID yields an empty list.
juce::StringArray choiceTexts (const char* parameterId)
{
    const juce::String id (parameterId);

    if (id == parameterId::wave)
        return { "Saw", "Square", "Noise" };
    if (id == parameterId::lfoshape)
        return { "Sine", "Triangle", "Sample & Hold", "BPM Synced S&H" };
    if (id == parameterId::instrument)
        return { "Needham 4012/72", "Needham 4023/35/75", "Tama 2069-5V", "Victoria 8V-SVF",
                 "London 2045-Q",   "Inagi K35-BJT",      "Suginami 307-OTA" };
    if (id == parameterId::model)
        return { "Rev 1 (4012-L / 4023-B / 2069D / 2P Stereo / 2045 VCA OUT / K35 VCA IN / 307 LPF)",
                 "Rev 2 (4072 4k7 / 4035-L / 2069AD / 4P Mono / 2045 VCA IN / K35 DIRECT / 307 DUAL)",
                 "Rev 3 (4072 2k2 / 4075-N / 2069BD / 2P Compact / 2045 LINK INV / K35 STUDIO MOD / 307 HPF)" };
    if (id == parameterId::os)
        return { "2x", "4x" };
    if (id == parameterId::compare4072)
        return { "VA Core (v0.2)", "EE Physical (MNA)", "Split L/R (VA | EE)", "Delta (EE - VA)" };
    if (id == parameterId::svfmode)
        return { "Low Pass", "Band Pass", "High Pass", "Notch" };
    if (id == parameterId::korgslope)
        return { "24 dB (Pin 6)", "12 dB (Pin 5)" };
    if (id == parameterId::korgcap)
        return { "1000 pF (Warm)", "82 pF (Air)" };

    return {};
}

// The framework maps a real value v to ((v - start) / (end - start))^skew. Setting that to 0.5 at
// the centre gives the skew below. For 20..18000 the centre is 600 and the skew is about 0.202.
// Both ends must be positive, with start below end, for the square root and the logs to be finite.
juce::NormalisableRange<float> makeCentreSkewedRange (float start, float end)
{
    // The geometric centre of the range sits at mid travel.
    const float centre = std::sqrt (start * end);
    const float skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    // With symmetricSkew false, the skew is applied from start upward rather than about the
    // midpoint.
    return { start, end, 0.0f, skew, false };
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const juce::String& name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue, ValueToText toText,
                                                               TextToValue fromText)
{
    // toText is captured by value. The framework calls it for every displayed value, ignoring the
    // host's length limit.
    const auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
        [toText] (float value, int /* maximum length: texts are never shortened */) { return toText (value); });

    // Returned through the base type; the override of getValueForText still handles host text
    // entry.
    return std::make_unique<TypedFloatParameter> (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes,
                                                  fromText);
}

// The parameters are added, and so indexed, in this order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    namespace id = parameterId;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The default of 1000 Hz sits a little above mid travel, because the centre of this range is
    // 600 Hz.
    layout.add (makeFloatParameter (id::coarse, "Initial Frequency", makeCentreSkewedRange (20.0f, 18000.0f), 1000.0f,
                                    formatFrequency, parseFrequency));
    layout.add (makeFloatParameter (id::fine, "Fine Tune", linearRange (-100.0f, 100.0f), 0.0f, formatCents,
                                    parseCents));
    layout.add (makeFloatParameter (id::res, "Resonance", linearRange (0.0f, 1.0f), 0.2f, formatPercent,
                                    parsePercent));
    // A linear gain of 0..2 shown in decibels, where 1 is 0 dB. Typed dB converts back to gain, so
    // "-6 dB" gives about 0.5.
    layout.add (makeFloatParameter (id::input, "Audio Input", linearRange (0.0f, 2.0f), 1.0f, formatDecibels,
                                    parseDecibels));
    layout.add (makeFloatParameter (id::test, "Test Source", linearRange (0.0f, 1.0f), 0.6f, formatDecibels,
                                    parseDecibels));
    layout.add (makeFloatParameter (id::envfm, "Envelope FM", linearRange (-48.0f, 48.0f), 0.0f,
                                    formatSignedSemitones, parseSemitones));
    layout.add (makeFloatParameter (id::fm, "LFO FM Depth", linearRange (0.0f, 24.0f), 0.0f, formatSemitones,
                                    parseSemitones));
    // The centre is sqrt(0.05 * 20) = 1 Hz at mid travel, so the 0.8 Hz default sits just below
    // it.
    layout.add (makeFloatParameter (id::lforate, "LFO Rate", makeCentreSkewedRange (0.05f, 20.0f), 0.8f,
                                    formatLfoRate, parseLfoRate));
    layout.add (makeFloatParameter (id::track, "Keyboard CV", linearRange (0.0f, 1.0f), 0.75f, formatPercent,
                                    parsePercent));
    layout.add (makeFloatParameter (id::level, "Output Level", linearRange (0.0f, 2.0f), 1.0f, formatDecibels,
                                    parseDecibels));
    // The centre is sqrt(0.25 * 4) = 1, so the default drive of 1 sits exactly at mid travel.
    layout.add (makeFloatParameter (id::drive, "Input Drive", makeCentreSkewedRange (0.25f, 4.0f), 1.0f,
                                    formatDecibels, parseDecibels));
    layout.add (makeFloatParameter (id::mismatch, "Stage Tolerance", linearRange (0.0f, 1.0f), 0.0f, formatPercent,
                                    parsePercent));
    // The centre is about 376 Hz; the default of 16 Hz is the lowest end of the range.
    layout.add (makeFloatParameter (id::hpf, "High-Pass Filter", makeCentreSkewedRange (16.0f, 8860.0f), 16.0f,
                                    formatFrequency, parseFrequency));
    layout.add (makeFloatParameter (id::buzz, "Buzz Drive", linearRange (0.0f, 1.0f), 0.15f, formatPercent,
                                    parsePercent));
    layout.add (makeFloatParameter (id::mix, "Wet/Dry Mix", linearRange (0.0f, 1.0f), 1.0f, formatPercent,
                                    parsePercent));

    // Default indices come from the enums in parameter_layout.h, and these must stay in the same
    // order as choiceTexts' lists. The SVF mode default of 0 is its first item.
    layout.add (makeChoiceParameter (id::wave, "Test Wave", saw));
    layout.add (makeChoiceParameter (id::lfoshape, "Modulation Mode", sine));
    layout.add (makeChoiceParameter (id::instrument, "Circuit Lineage", needham4012_72));
    layout.add (makeChoiceParameter (id::model, "Filter Revision", rev1));
    layout.add (makeChoiceParameter (id::os, "Oversampling", fourTimes));
    layout.add (makeChoiceParameter (id::compare4072, "Engine Compare", eePhysical));
    layout.add (makeChoiceParameter (id::svfmode, "SVF Mode", 0));
    layout.add (makeChoiceParameter (id::korgslope, "2069 Slope Tap", pin6));
    layout.add (makeChoiceParameter (id::korgcap, "2069 Cap Bank", cap1000pF));

    return layout;
}
} // namespace qel
