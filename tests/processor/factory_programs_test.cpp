/*
 * Checks the 56 factory programs through the processor. Names must be numbered, unique and fixed.
 * Each program must set every parameter, latch and chord type from its factoryPresets row, and
 * some rows must hold listed values. Indices outside the table must leave the saved state
 * untouched. The program index must survive later parameter moves. The host must hear one change
 * per parameter plus one program change.
 */
#include "processor/factory_programs.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"
#include "processor_state_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

using namespace qel::test;

namespace
{
class FactoryPrograms : public ::testing::Test
{
protected:
    // Declared before processor, so the initialiser is constructed first and destroyed last.
    juce::ScopedJuceInitialiser_GUI juce;
    QelVcfAudioProcessor processor;

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.valueTreeState.getParameter (id); }
    // Converts the parameter's normalised value back to real units.
    float realValue (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    // Within what the skewed ranges' single-precision round trip allows.
    void expectValue (const char* id, float expected, int program)
    {
        const auto& range = parameter (id).getNormalisableRange();
        // The tolerance is 1e-5 of the range width. A range of 20 to 20000, for example, would
        // allow about 0.2.
        EXPECT_NEAR (realValue (id), expected, (range.end - range.start) * 1e-5f) << "program " << program << ", " << id;
    }
};
} // namespace

TEST_F (FactoryPrograms, NamesAreListedInOrder)
{
    // Program indices are zero-based, while names are numbered from 01.
    ASSERT_EQ (processor.getNumPrograms(), 56);
    EXPECT_EQ (processor.getProgramName (13), "14 Analog Micro-Wide (VA|EE L/R)");
    EXPECT_EQ (processor.getProgramName (0), "01 Init - 4012 Discrete Ladder");
    EXPECT_EQ (processor.getProgramName (55), "56 Lab - 307 OTA VA|EE 6-Diode");

    std::set<juce::String> names;
    for (int i = 0; i < 56; ++i)
    {
        const auto name = processor.getProgramName (i);
        // Each name starts with its one-based number padded to two digits and a space, so index 0
        // must start with "01 ".
        EXPECT_TRUE (name.startsWith (juce::String (i + 1).paddedLeft ('0', 2) + " ")) << name;
        names.insert (name);
    }
    // Fifty-six distinct entries means no two programs share a name.
    EXPECT_EQ (names.size(), 56u);

    // Any index outside 0 to 55 must give an empty name.
    for (const int outside : { 56, -1, INT_MIN, INT_MAX })
        EXPECT_EQ (processor.getProgramName (outside), juce::String()) << outside;

    // Renaming must be ignored: program 3 keeps its factory name.
    processor.changeProgramName (3, "Mine");
    EXPECT_EQ (processor.getProgramName (3), "04 Init - 4023 Whiteface Biquad");
}

TEST_F (FactoryPrograms, EveryProgramAppliesItsRow)
{
    namespace id = qel::parameterId;

    for (int i = 0; i < 56; ++i)
    {
        // Start away from every row's value, so a parameter left out shows.
        moveAllParameters (processor, i % 2 == 0 ? 0.93f : 0.07f);
        // Latch starts opposite to the row's value, so a program that fails to set it shows up
        // below.
        processor.setLatch (! qel::factoryPresets[(size_t) i].latch);
        processor.setChordTypeIndex (10);

        processor.setCurrentProgram (i);

        const auto& row = qel::factoryPresets[(size_t) i];
        EXPECT_EQ (processor.getCurrentProgram(), i);
        EXPECT_EQ (processor.latchState.load(), row.latch) << i;
        EXPECT_EQ (processor.chordTypeIndex.load(), row.chordType) << i;

        const std::pair<const char*, float> fields[] = {
            { id::instrument, (float) row.instrument }, { id::model, (float) row.model },
            { id::coarse, row.coarse },                 { id::fine, row.fine },
            { id::res, row.res },                       { id::track, row.track },
            { id::envfm, row.envfm },                   { id::fm, row.fm },
            { id::lforate, row.lforate },               { id::lfoshape, (float) row.lfoshape },
            { id::hpf, row.hpf },                       { id::test, row.test },
            { id::input, row.input },                   { id::drive, row.drive },
            { id::mismatch, row.mismatch },             { id::level, row.level },
            { id::wave, (float) row.wave },             { id::os, (float) row.os },
            { id::compare4072, (float) row.compare4072 }, { id::svfmode, (float) row.svfmode },
            { id::buzz, row.buzz },                     { id::mix, row.mix },
            { id::korgslope, (float) row.korgslope },   { id::korgcap, (float) row.korgcap },
        };
        // One field per parameter, so adding a parameter without adding it here fails this
        // assertion.
        ASSERT_EQ (std::size (fields), processor.getParameters().size());
        for (const auto& [parameterId, value] : fields)
            expectValue (parameterId, value, i);
    }
}

// Rows checked against the published table, one column or more each.
TEST_F (FactoryPrograms, RowsHoldThePublishedValues)
{
    struct Case
    {
        int program;
        const char* id;
        float value;
    };
    // Programs are zero-based, so 54 is the one named "55".
    const Case cases[] = {
        { 54, "coarse", 95.0f },     { 54, "hpf", 6200.0f },      { 54, "instrument", 6.0f }, { 54, "model", 2.0f },
        { 10, "fine", -8.0f },       { 10, "mismatch", 0.72f },   { 10, "fm", 1.2f },         { 10, "lfoshape", 1.0f },
        { 7, "envfm", -26.0f },      { 18, "res", 0.95f },        { 18, "lforate", 9.2f },    { 18, "wave", 2.0f },
        { 18, "test", 0.04f },       { 18, "input", 0.5f },       { 20, "drive", 3.2f },      { 23, "level", 1.45f },
        { 13, "compare4072", 2.0f }, { 30, "compare4072", 3.0f }, { 36, "svfmode", 3.0f },    { 37, "buzz", 0.68f },
        { 39, "mix", 0.78f },        { 34, "korgslope", 1.0f },   { 35, "korgcap", 1.0f },    { 26, "track", 0.85f },
        { 32, "buzz", 0.0f },        { 0, "os", 1.0f },
    };
    for (const auto& c : cases)
    {
        processor.setCurrentProgram (c.program);
        expectValue (c.id, c.value, c.program);
    }

    // Latch and chord type are not parameters, so they are checked separately. Program 19 latches
    // with chord type 4, program 0 clears both, and program 20 picks type 8.
    processor.setCurrentProgram (19);
    EXPECT_TRUE (processor.latchState.load());
    EXPECT_EQ (processor.chordTypeIndex.load(), 4);
    processor.setCurrentProgram (0);
    EXPECT_FALSE (processor.latchState.load());
    EXPECT_EQ (processor.chordTypeIndex.load(), 0);
    processor.setCurrentProgram (20);
    EXPECT_EQ (processor.chordTypeIndex.load(), 8);
}

TEST_F (FactoryPrograms, IndicesOutsideTheTableChangeNothing)
{
    processor.setCurrentProgram (12);
    moveAllParameters (processor, 0.41f);
    processor.setLatch (true);
    processor.setChordTypeIndex (6);
    // The whole saved state, taken after every parameter, latch and chord type has been moved, is
    // the reference the out-of-range calls must not change.
    const auto before = savedState (processor);

    for (const int outside : { 56, -1, 57, 1000, INT_MIN, INT_MAX })
    {
        processor.setCurrentProgram (outside);
        EXPECT_EQ (savedState (processor), before) << outside;
        // The current program also stays at 12.
        EXPECT_EQ (processor.getCurrentProgram(), 12);
    }
}

TEST_F (FactoryPrograms, CurrentProgramStaysWhenAParameterMovesAfterwards)
{
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (7);
    // A later host-notified parameter move must not reset the reported program.
    parameter ("coarse").setValueNotifyingHost (0.9f);
    EXPECT_EQ (processor.getCurrentProgram(), 7);
}

TEST_F (FactoryPrograms, HostHearsEveryParameterAndTheProgramChange)
{
    HostListener host;
    processor.addListener (&host);
    processor.setCurrentProgram (45);
    processor.removeListener (&host);

    // Setting a program must announce every parameter once and the program change exactly once.
    EXPECT_EQ (host.parameterChanges.size(), processor.getParameters().size());
    EXPECT_EQ (host.programChanges, 1);
}
