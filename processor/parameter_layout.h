#pragma once

// The 24 host parameters: IDs, ranges, defaults, choice lists and value texts.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace qel::parameterId
{
inline constexpr const char* coarse = "coarse";
inline constexpr const char* fine = "fine";
inline constexpr const char* res = "res";
inline constexpr const char* input = "input";
inline constexpr const char* test = "test";
inline constexpr const char* envfm = "envfm";
inline constexpr const char* fm = "fm";
inline constexpr const char* lforate = "lforate";
inline constexpr const char* track = "track";
inline constexpr const char* level = "level";
inline constexpr const char* drive = "drive";
inline constexpr const char* mismatch = "mismatch";
inline constexpr const char* hpf = "hpf";
inline constexpr const char* buzz = "buzz";
inline constexpr const char* mix = "mix";
inline constexpr const char* wave = "wave";
inline constexpr const char* lfoshape = "lfoshape";
inline constexpr const char* instrument = "instrument";
inline constexpr const char* model = "model";
inline constexpr const char* os = "os";
inline constexpr const char* compare4072 = "compare4072";
inline constexpr const char* svfmode = "svfmode";
inline constexpr const char* korgslope = "korgslope";
inline constexpr const char* korgcap = "korgcap";
} // namespace qel::parameterId

namespace qel
{
enum CircuitLineage : int { needham4012_72 = 0, needham4023_35_75, tama2069, victoria8VSvf, london2045Q, inagiK35Bjt, suginami307Ota };
enum FilterRevision : int { rev1 = 0, rev2, rev3 };
enum TestWave : int { saw = 0, square, noise };
enum ModulationMode : int { sine = 0, triangle, sampleAndHold, bpmSyncedSampleAndHold };
enum OversamplingChoice : int { twoTimes = 0, fourTimes };
enum EngineCompareMode : int { vaCore = 0, eePhysical, splitLeftRight, deltaEeMinusVa };
enum SlopeTap : int { pin6 = 0, pin5 };
enum CapBank : int { cap1000pF = 0, cap82pF };
// SvfMode is the circuit models' own (victoria_svf.h).

// The item texts of each choice list, in index order.
juce::StringArray choiceTexts (const char* parameterId);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
juce::NormalisableRange<float> makeCentreSkewedRange (float start, float end);

using ValueToText = juce::String (*) (float);
// The real value a typed text stands for, or nothing when the text is not a
// value in the parameter's unit.
using TextToValue = std::optional<float> (*) (const juce::String&);

// A float parameter whose host text entry reads back its own value texts;
// text that does not parse leaves the value as it is.
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const juce::String& name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue, ValueToText toText,
                                                               TextToValue fromText);

// v with `places` decimals; a text that rounds to zero shows no sign.
juce::String formatDecimals (float v, int places);

juce::String formatFrequency (float v);
juce::String formatPercent (float v);
juce::String formatDecibels (float v);
juce::String formatCents (float v);
juce::String formatSemitones (float v);
juce::String formatSignedSemitones (float v);
juce::String formatLfoRate (float v);

// The inverses of the value texts. Each accepts its own texts, the unit in any
// letter case or left out, and a leading "+". Frequencies: "Hz", "kHz" or "k";
// a bare number is Hz. Percent: a bare number is percent. Decibels: a bare
// number is dB, "-inf" is silence; the result is a gain factor.
std::optional<float> parseFrequency (const juce::String& text);
std::optional<float> parsePercent (const juce::String& text);
std::optional<float> parseDecibels (const juce::String& text);
std::optional<float> parseCents (const juce::String& text);
std::optional<float> parseSemitones (const juce::String& text);
std::optional<float> parseLfoRate (const juce::String& text);
} // namespace qel
