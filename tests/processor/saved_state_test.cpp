/*
 * Saves the processor's state as a host would and reads it back, both as raw bytes and as the XML
 * inside. The saved root is QEL2600, ending with the presetIndex, latchState and chordTypeIndex
 * attributes, with one PARAM child per parameter holding its real value. The tests check that a
 * round trip gives the same values and bytes, that unparseable blobs change nothing, and that the
 * root tag matches in any letter case. They also check that bad, out-of-range or missing values
 * end up clamped, defaulted or kept. Each test builds a fresh fixture, so its processor starts at
 * its defaults.
 */
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"
#include "processor_state_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel::test;

namespace
{
class SavedState : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    QelVcfAudioProcessor processor;

    // Dereferences the lookup, so the id must name a parameter of the layout.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.valueTreeState.getParameter (id); }
    float realValue (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    // Settings that differ from the defaults everywhere.
    void moveEverything()
    {
        // The program is chosen before the moves, so the moves decide the parameter values while
        // the index stays 19.
        processor.setCurrentProgram (19);
        moveAllParameters (processor, 0.37f);
        parameter (qel::parameterId::os).setValueNotifyingHost (0.0f);
        processor.setLatch (true);
        processor.setChordTypeIndex (7);
    }

    std::unique_ptr<juce::XmlElement> defaultXml() { return savedXml (processor); }
};

// Linear search of the root's children by their id attribute; returns nullptr when none matches.
juce::XmlElement* paramChild (juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}
} // namespace

TEST_F (SavedState, SaveAfterConstructionHoldsDefaultsAndZeroSettings)
{
    const auto xml = defaultXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QEL2600");

    // Counted from the end: the three settings attributes come after any other attributes of the
    // root, in this order.
    const auto n = xml->getNumAttributes();
    ASSERT_GE (n, 3);
    EXPECT_EQ (xml->getAttributeName (n - 3), "presetIndex");
    EXPECT_EQ (xml->getAttributeName (n - 2), "latchState");
    EXPECT_EQ (xml->getAttributeName (n - 1), "chordTypeIndex");
    EXPECT_EQ (xml->getStringAttribute ("presetIndex"), "0");
    EXPECT_EQ (xml->getStringAttribute ("latchState"), "0");
    EXPECT_EQ (xml->getStringAttribute ("chordTypeIndex"), "0");

    // There are 24 PARAM children, one per parameter; the loop checks that each holds its default
    // in real units, not in 0..1.
    EXPECT_EQ (xml->getNumChildElements(), 24);
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        auto* child = paramChild (*xml, ranged->paramID.toRawUTF8());
        ASSERT_NE (child, nullptr) << ranged->paramID;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), ranged->convertFrom0to1 (ranged->getDefaultValue()))
            << ranged->paramID;
    }
}

TEST_F (SavedState, RoundTripRestoresEveryParameterAndSetting)
{
    moveEverything();
    const auto saved = savedState (processor);

    QelVcfAudioProcessor fresh;
    HostListener host;
    // The listener is attached only around the restore, so it counts just the notifications the
    // restore sends.
    fresh.addListener (&host);
    restore (fresh, saved);
    fresh.removeListener (&host);

    EXPECT_EQ (normalisedParameterValues (fresh), normalisedParameterValues (processor));
    EXPECT_EQ (fresh.getCurrentProgram(), 19);
    EXPECT_TRUE (fresh.latchState.load());
    EXPECT_EQ (fresh.chordTypeIndex.load(), 7);
    // The host hears of every parameter, so its view and every attachment follow.
    EXPECT_EQ (host.parameterChanges.size(), fresh.getParameters().size());

    // Saving again gives the same bytes: hosts compare states to mark projects changed.
    EXPECT_EQ (savedState (fresh), saved);
}

TEST_F (SavedState, DataThatDoesNotParseChangesNothing)
{
    moveEverything();
    const auto before = savedState (processor);
    const auto good = savedState (processor);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    // Builds a blob by hand from the magic, a declared length, the text and a closing NUL, so each
    // header field can be made wrong on its own.
    const auto withHeader = [] (juce::uint32 magic, juce::int32 length, const juce::String& text) {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt (length);
        out << text;
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const juce::uint32 magic = 0x21324356;
    // Well-formed text that would set presetIndex and res if it were accepted, so any case that
    // slips through changes the saved bytes.
    const juce::String ours = "<QEL2600 presetIndex=\"3\"><PARAM id=\"res\" value=\"0.9\"/></QEL2600>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes: header only", juce::MemoryBlock (goodBytes, 8) },
        { "wrong magic", withHeader (magic + 1, ours.length() + 1, ours) },
        { "declared length 0", withHeader (magic, 0, ours) },
        { "declared length negative", withHeader (magic, -5, ours) },
        { "declared length cuts the text", withHeader (magic, 20, ours) },
        { "truncated XML", juce::MemoryBlock (goodBytes, good.getSize() / 2) },
        { "not XML", withHeader (magic, 12, "hello world!") },
        { "another root tag", withHeader (magic, 60, "<OTHER presetIndex=\"3\"><PARAM id=\"res\" value=\"0.9\"/></OTHER>") },
        { "parameter tree's child as root", withHeader (magic, 30, "<PARAM id=\"res\" value=\"0.9\"/>") },
    };

    for (const auto& c : cases)
    {
        // Each case restores over the moved settings; comparing whole saved blobs catches a change
        // to any parameter or setting.
        restore (processor, c.blob);
        EXPECT_EQ (savedState (processor), before) << c.what;
    }

    // A null pointer with a non-zero size must be refused too.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (savedState (processor), before) << "no data";
}

TEST_F (SavedState, RootTagIsComparedWithoutLetterCase)
{
    auto xml = defaultXml();
    xml->setTagName ("qel2600");
    // res changes as well, so its value afterwards proves that the lowercase root was accepted
    // rather than ignored.
    paramChild (*xml, "res")->setAttribute ("value", 0.9);
    restore (processor, blobOf (*xml));

    EXPECT_NEAR (realValue ("res"), 0.9f, 1e-6f);
    // Saving writes the upper-case tag, whatever case was restored.
    EXPECT_EQ (savedXml (processor)->getTagName(), "QEL2600");
}

TEST_F (SavedState, SettingsAttributesAreClampedOrDefaulted)
{
    struct Case
    {
        const char *preset, *latch, *chord;
        int expectedPreset;
        bool expectedLatch;
        int expectedChord;
    };
    // nullptr: attribute absent.
    const Case cases[] = {
        { "5", "1", "3", 5, true, 3 },
        { "99", "0", "42", 55, false, 10 },
        { "-1", "1", "-3", 0, true, 0 },
        { nullptr, nullptr, nullptr, 0, false, 0 },
        { "12abc", "0", "x", 12, false, 0 },
    };

    // Program 30's saved XML is the base of every case, with only the three settings attributes
    // replaced.
    processor.setCurrentProgram (30);
    const auto programValues = normalisedParameterValues (processor);
    const auto programXml = defaultXml();

    // Traced: presetIndex 99 clamps to 55, the last of 56 programs, and chord 42 clamps to 10.
    // Negatives go to 0, absent or non-numeric attributes give 0 and false, and "12abc" reads its
    // leading digits as 12.
    for (const auto& c : cases)
    {
        // Moving every parameter away before each restore means a value that merely stayed put
        // cannot pass.
        moveAllParameters (processor, 0.8f);
        auto xml = std::make_unique<juce::XmlElement> (*programXml);
        xml->removeAttribute ("presetIndex");
        xml->removeAttribute ("latchState");
        xml->removeAttribute ("chordTypeIndex");
        if (c.preset != nullptr) xml->setAttribute ("presetIndex", c.preset);
        if (c.latch != nullptr) xml->setAttribute ("latchState", c.latch);
        if (c.chord != nullptr) xml->setAttribute ("chordTypeIndex", c.chord);

        restore (processor, blobOf (*xml));
        // The stored values, not those of the program the index names.
        EXPECT_EQ (normalisedParameterValues (processor), programValues) << c.preset;
        EXPECT_EQ (processor.getCurrentProgram(), c.expectedPreset) << c.preset;
        EXPECT_EQ (processor.latchState.load(), c.expectedLatch) << c.latch;
        EXPECT_EQ (processor.chordTypeIndex.load(), c.expectedChord) << c.chord;
    }
}

TEST_F (SavedState, StoredValuesEndOnLegalValues)
{
    struct Case
    {
        const char* id;
        const char* stored;
        float expected;
    };
    const auto defaultOf = [this] (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getDefaultValue()); };
    // Out-of-range values snap to the range ends, so coarse goes to 20 or 18000. Instrument 2.6
    // rounds to the step 3, and korgcap 7 clamps to 1.
    const Case cases[] = {
        { "res", "0.45", 0.45f },
        { "coarse", "1e9", 18000.0f },
        { "coarse", "-5", 20.0f },
        { "instrument", "2.6", 3.0f },
        { "korgcap", "7", 1.0f },
        // Not finite: the parameter's default, never a value that would poison the audio path.
        { "res", "nan", defaultOf ("res") },
        { "coarse", "inf", defaultOf ("coarse") },
        { "drive", "-inf", defaultOf ("drive") },
        { "os", "nan", defaultOf ("os") },
    };

    const auto defaults = defaultXml();
    for (const auto& c : cases)
    {
        moveAllParameters (processor, 0.8f);
        auto xml = std::make_unique<juce::XmlElement> (*defaults);
        paramChild (*xml, c.id)->setAttribute ("value", c.stored);
        restore (processor, blobOf (*xml));

        // The tolerance scales with the expected value: 0.45 allows 4.5e-7 and 18000 allows 0.018.
        EXPECT_NEAR (realValue (c.id), c.expected, std::abs (c.expected) * 1e-6f) << c.id << " " << c.stored;
        EXPECT_NEAR (realValue ("level"), 1.0f, 1e-6f) << "the other parameters restore too";
        const auto saved = savedXml (processor);
        // The value written back is finite even when the stored one was not.
        EXPECT_TRUE (std::isfinite (paramChild (*saved, c.id)->getDoubleAttribute ("value", -1.0)));
    }
}

TEST_F (SavedState, ParameterMissingFromTheBlobKeepsItsValueAndIsSavedAgain)
{
    auto xml = defaultXml();
    xml->removeChildElement (paramChild (*xml, "fine"), true);
    // fine is set after the XML was taken, so the blob lacks fine and -40 must survive the
    // restore.
    parameter ("fine").setValueNotifyingHost (parameter ("fine").convertTo0to1 (-40.0f));

    restore (processor, blobOf (*xml));
    EXPECT_NEAR (realValue ("fine"), -40.0f, 1e-4f);

    // The kept value is saved again: a fresh processor restored from the new blob matches in every
    // parameter.
    QelVcfAudioProcessor fresh;
    restore (fresh, savedState (processor));
    EXPECT_EQ (normalisedParameterValues (fresh), normalisedParameterValues (processor));
}
