/*
 * Checks the parameter layout the processor's tree is built from: host order, float ranges, skews
 * and defaults, choice lists, and the texts each parameter shows and parses. Most tests use the
 * ParameterLayout fixture, whose bare LayoutOnlyProcessor builds its tree from
 * createParameterLayout alone. One test builds the real processor through createPluginFilter to
 * confirm it reports the same defaults. The floatRows and choiceRows tables hold the expected
 * values and drive the per-parameter loops. The text tests go both ways: getText shows a value,
 * getValueForText parses the text back, and the result is compared within the precision the text
 * carries.
 */
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
// Just enough processor to own a parameter tree built from the layout.
class LayoutOnlyProcessor final : public juce::AudioProcessor
{
public:
    // Passing nullptr gives the tree no undo manager; the state type name must match the real
    // processor's, which FreshProcessorReportsItsDefaults checks.
    LayoutOnlyProcessor() : tree (*this, nullptr, "QEL2600", qel::createParameterLayout()) {}

    // Every override is a no-op or a fixed answer, so the only behaviour under test is the tree's
    // parameters.
    const juce::String getName() const override { return "layout"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Holds the parameters created from the layout, reachable by ID here and in host order through
    // getParameters.
    juce::AudioProcessorValueTreeState tree;
};

class ParameterLayout : public ::testing::Test
{
protected:
    // Reports the missing ID by name when the layout has no such parameter, so a misspelt ID in a
    // case table shows up in the failure.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.tree.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // The real value a host's typed text leads to.
    float typed (const char* id, const juce::String& text)
    {
        // getValueForText gives a 0..1 value; convertFrom0to1 maps it through the range and skew
        // to the plain value the case tables use.
        auto& p = param (id);
        return p.convertFrom0to1 (p.getValueForText (text));
    }

    // Declared before processor so JUCE is initialised before the tree is built and shut down only
    // after it is destroyed: members are constructed in declaration order and destroyed in
    // reverse.
    juce::ScopedJuceInitialiser_GUI juce;
    LayoutOnlyProcessor processor;
};

// One expected float parameter: ID, host name, range ends, default in plain units and the range's
// skew, where 1.0 means linear travel.
struct FloatRow
{
    const char* id;
    const char* name;
    float start, end, defaultValue, skew;
};

// Rows are in host order, matching the first fifteen IDs in HostOrderIsTheTableOrder. Each skew
// that is not 1 puts the range's geometric centre at mid travel: for coarse, JUCE's centre formula
// gives log(0.5) / log((600 - 20) / (18000 - 20)) = 0.2018491, with 600 = sqrt(20 * 18000).
constexpr FloatRow floatRows[] {
    { "coarse", "Initial Frequency", 20.0f, 18000.0f, 1000.0f, 0.2018491f },
    { "fine", "Fine Tune", -100.0f, 100.0f, 0.0f, 1.0f },
    { "res", "Resonance", 0.0f, 1.0f, 0.2f, 1.0f },
    { "input", "Audio Input", 0.0f, 2.0f, 1.0f, 1.0f },
    { "test", "Test Source", 0.0f, 1.0f, 0.6f, 1.0f },
    { "envfm", "Envelope FM", -48.0f, 48.0f, 0.0f, 1.0f },
    { "fm", "LFO FM Depth", 0.0f, 24.0f, 0.0f, 1.0f },
    { "lforate", "LFO Rate", 0.05f, 20.0f, 0.8f, 0.2276702f },
    { "track", "Keyboard CV", 0.0f, 1.0f, 0.75f, 1.0f },
    { "level", "Output Level", 0.0f, 2.0f, 1.0f, 1.0f },
    { "drive", "Input Drive", 0.25f, 4.0f, 1.0f, 0.4306765f },
    { "mismatch", "Stage Tolerance", 0.0f, 1.0f, 0.0f, 1.0f },
    { "hpf", "High-Pass Filter", 16.0f, 8860.0f, 16.0f, 0.2166103f },
    { "buzz", "Buzz Drive", 0.0f, 1.0f, 0.15f, 1.0f },
    { "mix", "Wet/Dry Mix", 0.0f, 1.0f, 1.0f, 1.0f },
};

// One expected choice parameter: its items in order and the default index into them.
struct ChoiceRow
{
    const char* id;
    const char* name;
    int defaultIndex;
    juce::StringArray items;
};

// A function-local static, built on first call, because StringArray is not a literal type and
// cannot sit in a constexpr table like floatRows.
const std::vector<ChoiceRow>& choiceRows()
{
    static const std::vector<ChoiceRow> rows {
        { "wave", "Test Wave", 0, { "Saw", "Square", "Noise" } },
        { "lfoshape", "Modulation Mode", 0, { "Sine", "Triangle", "Sample & Hold", "BPM Synced S&H" } },
        { "instrument", "Circuit Lineage", 0,
          { "Needham 4012/72", "Needham 4023/35/75", "Tama 2069-5V", "Victoria 8V-SVF", "London 2045-Q",
            "Inagi K35-BJT", "Suginami 307-OTA" } },
        { "model", "Filter Revision", 0,
          { "Rev 1 (4012-L / 4023-B / 2069D / 2P Stereo / 2045 VCA OUT / K35 VCA IN / 307 LPF)",
            "Rev 2 (4072 4k7 / 4035-L / 2069AD / 4P Mono / 2045 VCA IN / K35 DIRECT / 307 DUAL)",
            "Rev 3 (4072 2k2 / 4075-N / 2069BD / 2P Compact / 2045 LINK INV / K35 STUDIO MOD / 307 HPF)" } },
        { "os", "Oversampling", 1, { "2x", "4x" } },
        { "compare4072", "Engine Compare", 1,
          { "VA Core (v0.2)", "EE Physical (MNA)", "Split L/R (VA | EE)", "Delta (EE - VA)" } },
        { "svfmode", "SVF Mode", 0, { "Low Pass", "Band Pass", "High Pass", "Notch" } },
        { "korgslope", "2069 Slope Tap", 0, { "24 dB (Pin 6)", "12 dB (Pin 5)" } },
        { "korgcap", "2069 Cap Bank", 0, { "1000 pF (Warm)", "82 pF (Air)" } },
    };
    return rows;
}
} // namespace

TEST_F (ParameterLayout, HostOrderIsTheTableOrder)
{
    // A host addresses parameters by index, so this order fixes which index each ID occupies.
    const juce::StringArray expected {
        "coarse", "fine", "res", "input", "test", "envfm", "fm", "lforate",
        "track", "level", "drive", "mismatch", "hpf", "buzz", "mix", "wave",
        "lfoshape", "instrument", "model", "os", "compare4072", "svfmode", "korgslope", "korgcap",
    };
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), expected.size());

    for (int i = 0; i < params.size(); ++i)
    {
        // The cast yields null for a parameter without an ID, which stops the test before paramID
        // is read.
        const auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, expected[i]) << "host index " << i;
        // Every parameter must carry version hint 1.
        EXPECT_EQ (p->getVersionHint(), 1) << p->paramID;
    }
}

TEST_F (ParameterLayout, FloatParametersHaveTheirRangesDefaultsAndSkews)
{
    for (const auto& row : floatRows)
    {
        SCOPED_TRACE (row.id);
        // A null cast here means the ID exists but is not a float parameter.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (processor.tree.getParameter (row.id));
        ASSERT_NE (p, nullptr);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        // An interval of 0 means continuous travel with no snapping.
        EXPECT_EQ (range.interval, 0.0f);
        EXPECT_NEAR (range.skew, row.skew, 1.0e-6f);
        EXPECT_FALSE (range.symmetricSkew);
        // get returns the plain current value, which on a fresh tree is the default; the tolerance
        // scales with values above 1, so coarse at 1000 allows 0.001.
        EXPECT_NEAR (p->get(), row.defaultValue, 1.0e-6f * std::max (1.0f, row.defaultValue));
        // Read through the base interface as a host does: getDefaultValue is normalised, so it is
        // mapped back through the range, with a wider tolerance for the skewed round trip in
        // single precision.
        const juce::AudioProcessorParameter& hostView = *p;
        EXPECT_NEAR (range.convertFrom0to1 (hostView.getDefaultValue()), row.defaultValue,
                     1.0e-4f * std::max (1.0f, row.defaultValue));
    }
}

TEST_F (ParameterLayout, CentreSkewPutsTheGeometricCentreAtMidTravel)
{
    struct Case
    {
        const char* id;
        float centre;
    };

    // Each centre is the geometric mean of its range ends: sqrt(20 * 18000) = 600, sqrt(16 * 8860)
    // = 376.5103, sqrt(0.25 * 4) = 1 and sqrt(0.05 * 20) = 1.
    for (const auto& c : { Case { "coarse", 600.0f }, Case { "hpf", 376.5103f }, Case { "drive", 1.0f },
                           Case { "lforate", 1.0f } })
    {
        const auto& range = param (c.id).getNormalisableRange();
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), c.centre, c.centre * 1.0e-5f) << c.id;
    }

    // The helper builds the coarse range directly, so its skew is compared with the table's
    // without going through the tree.
    const auto built = qel::makeCentreSkewedRange (20.0f, 18000.0f);
    EXPECT_NEAR (built.skew, 0.2018491f, 1.0e-6f);
    EXPECT_EQ (built.interval, 0.0f);
}

TEST_F (ParameterLayout, ChoiceParametersListTheirItemsAndReadThemBack)
{
    for (const auto& row : choiceRows())
    {
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::AudioParameterChoice*> (processor.tree.getParameter (row.id));
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->choices, row.items);
        // choiceTexts must return the same list the parameter was built with, and an empty array
        // for an ID that is not a choice, as the last check shows.
        EXPECT_EQ (qel::choiceTexts (row.id), row.items);
        EXPECT_EQ (p->getIndex(), row.defaultIndex);
        EXPECT_EQ (p->getCurrentValueAsText(), row.items[row.defaultIndex]);

        const juce::AudioProcessorParameter& hostView = *p;

        // Each item text must parse to its own index: the normalised value is mapped back to the
        // index scale and rounded.
        for (int i = 0; i < row.items.size(); ++i)
        {
            const float normalised = hostView.getValueForText (row.items[i]);
            EXPECT_EQ (juce::roundToInt (p->convertFrom0to1 (normalised)), i) << row.items[i];
            EXPECT_EQ (hostView.getText (normalised, 4), row.items[i]) << "the maximum length shortens nothing";
        }
    }

    EXPECT_TRUE (qel::choiceTexts ("coarse").isEmpty());
}

TEST (ParameterLayoutInProcessor, FreshProcessorReportsItsDefaults)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // createPluginFilter is the plugin's factory, so this checks the tree the real processor
    // builds rather than the bare layout.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    auto& tree = dynamic_cast<QelVcfAudioProcessor&> (*p).valueTreeState;

    EXPECT_EQ (p->getParameters().size(), 24);
    EXPECT_EQ (tree.state.getType().toString(), "QEL2600");
    // The defaults in choiceRows and floatRows must hold here too: os index 1 is 4x, compare4072
    // index 1 is the MNA engine, and coarse at 1000 Hz shows as 1.00 kHz.
    EXPECT_EQ (tree.getParameter ("os")->getCurrentValueAsText(), "4x");
    EXPECT_EQ (tree.getParameter ("compare4072")->getCurrentValueAsText(), "EE Physical (MNA)");
    EXPECT_EQ (tree.getParameter ("instrument")->getCurrentValueAsText(), "Needham 4012/72");
    EXPECT_EQ (tree.getParameter ("coarse")->getCurrentValueAsText(), "1.00 kHz");
}

TEST (ValueTexts, ExamplesAndEdgeCases)
{
    using Format = juce::String (*) (float);

    struct Case
    {
        Format format;
        float value;
        const char* text;
    };

    // Values the framework hands over are floats; the dB edges are picked
    // from the single-precision level they straddle.
    const float justBelowUnity = 0.999f;                     // -0.0087 dB
    const float smallGain = std::pow (10.0f, 0.04f / 20.0f); // +0.04 dB
    // gain(db) is the linear gain for a dB level, so gain(-0.06) gives a value just past where
    // -0.05 dB rounds away from zero.
    const auto gain = [] (float db) { return std::pow (10.0f, db / 20.0f); };
    // A lambda with no captures converts to the plain function pointer Format, so it can share the
    // table with the named formatters.
    const Format oneDecimal = [] (float v) { return qel::formatDecimals (v, 1); };

    // Frequencies choose their decimals from the value before rounding: 999.6 is under 1000 so it
    // shows whole hertz and becomes 1000 Hz, and 9999.9 is under 10000 so it keeps two kHz
    // decimals as 10.00 kHz. Gains show 20 * log10 of the value, so 0.6 gives -4.437 and -4.4 dB,
    // with -inf below 0.001 (-60 dB). Rates under 1 Hz keep two decimals, so 0.999 shows 1.00 Hz
    // while 1.0 shows 1.0 Hz.
    const Case cases[] {
        { qel::formatFrequency, 1000.0f, "1.00 kHz" },
        { qel::formatFrequency, 18000.0f, "18.0 kHz" },
        { qel::formatFrequency, 20.0f, "20 Hz" },
        { qel::formatFrequency, 16.0f, "16 Hz" },
        { qel::formatFrequency, 999.6f, "1000 Hz" },
        { qel::formatFrequency, 9999.9f, "10.00 kHz" },
        { qel::formatFrequency, 10000.0f, "10.0 kHz" },
        { qel::formatFrequency, 376.5f, "376 Hz" }, // halves go to the even neighbour
        { qel::formatPercent, 0.2f, "20 %" },
        { qel::formatPercent, 0.0f, "0 %" },
        { qel::formatPercent, 1.0f, "100 %" },
        { qel::formatDecibels, 1.0f, "0.0 dB" },
        { qel::formatDecibels, 2.0f, "+6.0 dB" },
        { qel::formatDecibels, 0.6f, "-4.4 dB" },
        { qel::formatDecibels, 4.0f, "+12.0 dB" },
        { qel::formatDecibels, 0.25f, "-12.0 dB" },
        { qel::formatDecibels, 0.0f, "-inf dB" },
        { qel::formatDecibels, 0.000999f, "-inf dB" },
        { qel::formatDecibels, 0.001f, "-60.0 dB" },
        { qel::formatDecibels, justBelowUnity, "0.0 dB" }, // rounds to zero: no minus
        { qel::formatDecibels, smallGain, "0.0 dB" },
        { qel::formatCents, 12.0f, "+12 ct" },
        { qel::formatCents, -7.0f, "-7 ct" },
        { qel::formatCents, 0.5f, "0 ct" },
        { qel::formatCents, 0.6f, "+1 ct" },
        { qel::formatCents, -0.4f, "0 ct" },
        { qel::formatSemitones, 24.0f, "24.0 st" },
        { qel::formatSemitones, 0.0f, "0.0 st" },
        { qel::formatSignedSemitones, -26.0f, "-26.0 st" },
        { qel::formatSignedSemitones, 0.04f, "0.0 st" },
        { qel::formatSignedSemitones, -0.04f, "0.0 st" },
        { qel::formatSignedSemitones, 0.05f, "+0.1 st" },
        { qel::formatSignedSemitones, 48.0f, "+48.0 st" },
        { qel::formatLfoRate, 0.8f, "0.80 Hz" },
        { qel::formatLfoRate, 6.0f, "6.0 Hz" },
        { qel::formatLfoRate, 0.999f, "1.00 Hz" },
        { qel::formatLfoRate, 1.0f, "1.0 Hz" },
        { qel::formatLfoRate, 0.05f, "0.05 Hz" },
        // A text that rounds to zero shows no sign, whichever side of zero the
        // value lies; the first text away from zero shows its sign.
        { oneDecimal, -0.04f, "0.0" },
        { oneDecimal, -0.06f, "-0.1" },
        { qel::formatDecibels, 0.99999994f, "0.0 dB" }, // the drive's default back from mid travel
        { qel::formatDecibels, 1.0000001f, "0.0 dB" },
        { qel::formatDecibels, gain (-0.04f), "0.0 dB" },
        { qel::formatDecibels, gain (-0.06f), "-0.1 dB" },
        { qel::formatDecibels, gain (0.06f), "+0.1 dB" },
        { qel::formatSignedSemitones, 0.0f, "0.0 st" },
        { qel::formatSignedSemitones, -0.0f, "0.0 st" },
        { qel::formatSignedSemitones, -0.06f, "-0.1 st" },
        { qel::formatSignedSemitones, 0.06f, "+0.1 st" },
        { qel::formatCents, -0.0f, "0 ct" },
        { qel::formatCents, -0.5f, "0 ct" },
        { qel::formatCents, -0.6f, "-1 ct" },
    };

    // Each formatter is called directly with the float value, with no parameter range in between.
    for (const auto& c : cases)
        EXPECT_EQ (c.format (c.value), juce::String (c.text)) << "value " << c.value;
}

// What hosts list and the value boxes show around zero, through each
// parameter's range, and typed back in: the same text again.
TEST_F (ParameterLayout, TextsAroundZeroShowNoSignAndReadBackToThemselves)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    // Each value lies just inside or just outside the band that rounds to zero: 0.999 is -0.0087
    // dB and shows 0.0, while 0.99 is -0.087 dB and shows -0.1; envfm at -0.04 st shows 0.0 but
    // -0.06 shows -0.1; fine at -0.4 ct shows 0 but -0.6 shows -1.
    const Case cases[] {
        { "drive", 1.0f, "0.0 dB" },     { "drive", 0.999f, "0.0 dB" },   { "drive", 1.001f, "0.0 dB" },
        { "drive", 0.99f, "-0.1 dB" },   { "input", 1.0f, "0.0 dB" },     { "input", 0.9995f, "0.0 dB" },
        { "test", 1.0f, "0.0 dB" },      { "level", 0.9995f, "0.0 dB" },  { "level", 1.0005f, "0.0 dB" },
        { "level", 1.01f, "+0.1 dB" },   { "envfm", 0.0f, "0.0 st" },     { "envfm", -0.04f, "0.0 st" },
        { "envfm", 0.04f, "0.0 st" },    { "envfm", -0.06f, "-0.1 st" },  { "fine", 0.0f, "0 ct" },
        { "fine", -0.4f, "0 ct" },       { "fine", 0.4f, "0 ct" },        { "fine", -0.6f, "-1 ct" },
    };

    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // The value goes through the parameter's range to 0..1 first, so it picks up the same
        // single-precision error as a host's value on skewed ranges such as drive.
        const auto text = p.getText (p.convertTo0to1 (c.value), 0);
        EXPECT_EQ (text, juce::String (c.text)) << c.id << " at " << c.value;
        // Typing the shown text back must give a value that shows the same text, so a signless 0.0
        // never reads back as a value that gains a sign.
        EXPECT_EQ (p.getText (p.getValueForText (text), 0), text) << c.id << " \"" << text << "\" typed back";
    }

    // The defaults as a host lists them first.
    for (const auto* id : { "input", "level", "drive" })
    {
        auto& p = param (id);
        // getDefaultValue is normalised, so this is the text a host lists before any change; all
        // three defaults are unity gain.
        EXPECT_EQ (p.getText (p.getDefaultValue(), 0), juce::String ("0.0 dB")) << id;
        EXPECT_EQ (p.getCurrentValueAsText(), juce::String ("0.0 dB")) << id;
    }
}

TEST_F (ParameterLayout, HostTextsComeFromTheValueTextsUnshortened)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    for (const auto& c : { Case { "coarse", 18000.0f, "18.0 kHz" }, Case { "hpf", 16.0f, "16 Hz" },
                           Case { "res", 0.2f, "20 %" }, Case { "test", 0.6f, "-4.4 dB" },
                           Case { "drive", 4.0f, "+12.0 dB" }, Case { "fine", -7.0f, "-7 ct" },
                           Case { "fm", 24.0f, "24.0 st" }, Case { "envfm", -26.0f, "-26.0 st" },
                           Case { "lforate", 0.8f, "0.80 Hz" } })
    {
        auto& p = param (c.id);
        // A maximum length of 3 is passed, yet the full text is expected, so the parameters' text
        // functions must ignore the host's length limit.
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 3), c.text) << c.id;
    }
}

TEST_F (ParameterLayout, TypedTextsGiveTheValueTheyName)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
        float tolerance;
    };

    // Parsing accepts a bare number in the display unit, k as a thousands suffix, any letter case,
    // surrounding spaces and exponent notation. Values outside the range clamp to its ends, so 100
    // kHz gives 18000 and 150 % gives 1. For gains, -inf maps to the range start, 0 for level but
    // 0.25 for drive, and +20 dB on level clamps to its top of 2.
    const Case cases[] {
        { "coarse", "1.00 kHz", 1000.0f, 0.05f },
        { "coarse", "1000 Hz", 1000.0f, 0.05f },
        { "coarse", "1000", 1000.0f, 0.05f }, // a bare frequency is in Hz
        { "coarse", "2.5k", 2500.0f, 0.2f },
        { "coarse", "  440 hz ", 440.0f, 0.05f },
        { "coarse", "1.5 KHZ", 1500.0f, 0.1f },
        { "coarse", "100 kHz", 18000.0f, 0.0f }, // clamped to the range
        { "coarse", "1e3 Hz", 1000.0f, 0.05f },
        { "hpf", "16 Hz", 16.0f, 0.001f },
        { "res", "50 %", 0.5f, 1.0e-6f },
        { "res", "50%", 0.5f, 1.0e-6f },
        { "res", "50", 0.5f, 1.0e-6f }, // a bare percentage
        { "res", "150 %", 1.0f, 0.0f },
        { "level", "-6.0 dB", 0.50119f, 1.0e-4f },
        { "level", "-6", 0.50119f, 1.0e-4f },
        { "level", "+6.0 dB", 1.99526f, 1.0e-4f },
        { "level", "-inf dB", 0.0f, 0.0f },
        { "level", "-INF", 0.0f, 0.0f },
        { "level", "+20 dB", 2.0f, 0.0f },
        { "drive", "-12.0 dB", 0.25119f, 1.0e-4f },
        { "drive", "-inf dB", 0.25f, 0.0f },
        { "fine", "+12 ct", 12.0f, 1.0e-4f },
        { "fine", "-7 ct", -7.0f, 1.0e-4f },
        { "fine", "-7 cents", -7.0f, 1.0e-4f },
        { "fine", "-500", -100.0f, 0.0f },
        { "fm", "24.0 st", 24.0f, 1.0e-4f },
        { "envfm", "-26.0 st", -26.0f, 1.0e-4f },
        { "envfm", "+0.1 st", 0.1f, 1.0e-4f },
        { "envfm", "0.0 st", 0.0f, 1.0e-4f },
        { "lforate", "0.80 Hz", 0.8f, 1.0e-5f },
        { "lforate", ".8", 0.8f, 1.0e-5f },
        { "lforate", "6.0 Hz", 6.0f, 1.0e-4f },
    };

    // The relative term of 2e-6 allows for the single-precision trip through the skewed 0..1
    // range.
    for (const auto& c : cases)
        EXPECT_NEAR (typed (c.id, c.text), c.value, c.tolerance + 2.0e-6f * std::abs (c.value))
            << c.id << " \"" << c.text << '"';
}

TEST_F (ParameterLayout, TextThatDoesNotParseLeavesTheValueAsItIs)
{
    struct Case
    {
        const char* id;
        const char* text;
    };

    // Rejected texts include unit mismatches (dB on a frequency, Hz on a gain or rate, st on
    // cents), malformed numbers, values that are not finite, hex and a sign split from its number.
    const Case cases[] {
        { "coarse", "" },       { "coarse", "abc" },    { "coarse", "kHz" },     { "coarse", "12 dB" },
        { "coarse", "1.2.3" },  { "coarse", "nan" },    { "coarse", "inf Hz" },  { "coarse", "1e999" },
        { "coarse", "0x10" },   { "res", "half" },      { "res", "50 % more" }, { "level", "- 6 dB" },
        { "level", "loud" },    { "level", "6 Hz" },    { "level", "-inf Hz" },  { "fine", "12 st" },
        { "envfm", "up" },      { "lforate", "1 kHz" }, { "lforate", "++1" },
    };

    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // A known position set first makes the rule concrete: text that does not parse must return
        // the current normalised value.
        p.setValueNotifyingHost (0.37f);
        EXPECT_EQ (p.getValueForText (c.text), p.getValue()) << c.id << " \"" << c.text << '"';
    }
}

TEST_F (ParameterLayout, EveryValueTextReadsBackWithinItsPrecision)
{
    // The value a text shows is exact to half its last digit; the skewed
    // ranges add a little single-precision error on the way through 0..1.
    const auto closeEnough = [] (const char* id, float shown, float back)
    {
        const juce::String name (id);
        const float a = std::abs (shown);

        if (name == "coarse" || name == "hpf")
            return std::abs (back - shown) <= (a < 1000.0f ? 0.5f : a < 10000.0f ? 5.0f : 50.0f) + 1.0e-4f * a;
        if (name == "input" || name == "test" || name == "level" || name == "drive")
            return shown < 0.001f ? back <= std::max (0.001f, shown)
                                  : std::abs (20.0f * std::log10 (back / shown)) <= 0.0501f;
        if (name == "fine")
            return std::abs (back - shown) <= 0.5001f;
        if (name == "fm" || name == "envfm")
            return std::abs (back - shown) <= 0.0501f;
        if (name == "lforate")
            return std::abs (back - shown) <= (a < 1.0f ? 0.005f : 0.05f) + 1.0e-5f;
        return std::abs (back - shown) <= 0.005f + 1.0e-6f; // percentages
    };

    for (const auto& row : floatRows)
    {
        auto& p = param (row.id);

        // 201 evenly spaced normalised positions, both ends included, cover each float parameter's
        // whole travel, spaced the way the skew spaces them.
        for (int step = 0; step <= 200; ++step)
        {
            const float normalised = static_cast<float> (step) / 200.0f;
            const float shown = p.convertFrom0to1 (normalised);
            const auto text = p.getText (normalised, 0);
            const float back = p.convertFrom0to1 (p.getValueForText (text));
            EXPECT_TRUE (closeEnough (row.id, shown, back))
                << row.id << ": " << shown << " shows \"" << text << "\", reads back as " << back;
        }
    }
}
