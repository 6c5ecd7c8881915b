/*
 * Checks the note input helpers. generateChordNotes builds up to eight notes from 128 held-note
 * flags, working from the lowest held note upward and padding unused slots with -1.
 * applyNoteEvents updates the flags from MIDI, either plainly or as latch toggles.
 * captureLearnedShape stores intervals above the lowest held note for the learned chord type.
 * HeldNotes and the chord helper wrap the raw flag arrays and check the output contract.
 */
#include "processor/note_input.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace
{
// Holds 128 flags indexed by MIDI note number, the array form the functions under test take.
struct HeldNotes
{
    HeldNotes (std::initializer_list<int> notes = {})
    {
        for (int n : notes)
            held[n] = true;
    }

    // Lists the held notes in ascending order, so comparisons do not depend on input order.
    std::vector<int> list() const
    {
        std::vector<int> notes;
        for (int n = 0; n < 128; ++n)
            if (held[n])
                notes.push_back (n);
        return notes;
    }

    bool held[128] {};
};

// Copies at most twelve intervals into the shape array and passes intervalCount on unchanged, so
// counts that disagree with the list can be tested.
std::vector<int> chord (const HeldNotes& notes, int type, std::vector<int> intervals = {}, int intervalCount = 0)
{
    int shape[12] {};
    for (std::size_t i = 0; i < intervals.size() && i < 12; ++i)
        shape[i] = intervals[i];

    // Every slot is prefilled with 1000, so any slot the function neither fills nor pads with -1
    // fails the checks below.
    int out[8];
    for (int& n : out)
        n = 1000; // must all be overwritten

    const int count = qel::generateChordNotes (notes.held, type, shape, intervalCount, out);
    EXPECT_GE (count, 0);
    EXPECT_LE (count, 8);

    // Slots past the returned count must hold -1.
    for (int i = count; i < 8; ++i)
        EXPECT_EQ (out[i], -1) << "unused entry " << i;

    return { out, out + count };
}

// Each message goes at its own sample position, 0, 1, 2 and so on, keeping their order within the
// block.
juce::MidiBuffer events (std::initializer_list<std::vector<juce::uint8>> messages)
{
    juce::MidiBuffer midi;
    int sample = 0;
    for (const auto& bytes : messages)
        midi.addEvent (bytes.data(), static_cast<int> (bytes.size()), sample++);
    return midi;
}
} // namespace

TEST (ChordTypes, TextsInIndexOrder)
{
    const juce::StringArray expected { "Chord off", "Major", "Minor",       "7th",    "Minor 7",      "Major 7",
                                       "Sus 2",     "Sus 4", "Power / 5th", "Octave", "Learned shape" };
    EXPECT_EQ (qel::chordTypeTexts(), expected);
    // learned is the last text's index, so the texts must number learned + 1.
    EXPECT_EQ (qel::chordTypeTexts().size(), qel::learned + 1);
}

TEST (ChordGeneration, FillsFromTheLowestHeldNoteUpward)
{
    struct Case
    {
        const char* what;
        HeldNotes held;
        int type;
        std::vector<int> intervals;
        int intervalCount;
        std::vector<int> expected;
    };

    const std::vector<int> majorSeventhShape { 0, 4, 7, 11 };

    // Each held note's chord is added in turn, lowest note first, skipping notes already present
    // and stopping at eight. Major on 60 and 64 gives 60, 64, 67, then from 64 only 68 and 71 are
    // new. Seventh on 48 fills 48, 52, 55, 58, then 50 adds four more and 52 gets no room. Notes
    // above 127 clamp to 127 and notes below 0 clamp to 0, so clamped duplicates drop out, as in 2
    // with {0, -5, -7}, which gives just 2 and 0.
    const Case cases[] {
        { "nothing held", {}, qel::major, {}, 0, {} },
        { "off sounds the held notes", { 60, 64 }, qel::off, {}, 0, { 60, 64 } },
        { "major on C4 and E4 shares E4's root", { 60, 64 }, qel::major, {}, 0, { 60, 64, 67, 68, 71 } },
        { "minor", { 57 }, qel::minor, {}, 0, { 57, 60, 64 } },
        { "off with ten held keeps the eight lowest", { 40, 41, 42, 43, 44, 45, 46, 47, 48, 49 }, qel::off, {}, 0,
          { 40, 41, 42, 43, 44, 45, 46, 47 } },
        { "seventh on three notes stops at eight", { 48, 50, 52 }, qel::seventh, {}, 0,
          { 48, 52, 55, 58, 50, 54, 57, 60 } },
        { "minor seventh", { 60 }, qel::minorSeventh, {}, 0, { 60, 63, 67, 70 } },
        { "major seventh", { 60 }, qel::majorSeventh, {}, 0, { 60, 64, 67, 71 } },
        { "sus2", { 60 }, qel::sus2, {}, 0, { 60, 62, 67 } },
        { "sus4", { 60 }, qel::sus4, {}, 0, { 60, 65, 67 } },
        { "power on one note is two notes", { 60 }, qel::power, {}, 0, { 60, 67 } },
        { "octave at the top is clamped", { 120 }, qel::octave, {}, 0, { 120, 127 } },
        { "octave on 127 collapses to one note", { 127 }, qel::octave, {}, 0, { 127 } },
        { "learned major seventh", { 60 }, qel::learned, majorSeventhShape, 4, { 60, 64, 67, 71 } },
        { "learned with an empty shape is silent", { 60 }, qel::learned, majorSeventhShape, 0, {} },
        { "learned count above twelve is clamped", { 0 }, qel::learned, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 40,
          { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { "learned negative count is empty", { 60 }, qel::learned, majorSeventhShape, -3, {} },
        { "learned interval below the keyboard is clamped", { 2 }, qel::learned, { 0, -5, -7 }, 3, { 2, 0 } },
        { "a type below range acts as off", { 60 }, -4, {}, 0, { 60 } },
        { "a type above range acts as learned", { 60 }, 99, { 0, 3 }, 2, { 60, 63 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (chord (c.held, c.type, c.intervals, c.intervalCount), c.expected) << c.what;
}

TEST (ChordGeneration, LearnedShapeMatchesTheBuiltInChordItCopies)
{
    const HeldNotes held { 36, 43, 60 };
    // The learned path must match the built-in types note for note across several held roots.
    EXPECT_EQ (chord (held, qel::learned, { 0, 4, 7, 11 }, 4), chord (held, qel::majorSeventh));
    EXPECT_EQ (chord (held, qel::learned, { 0, 7 }, 2), chord (held, qel::power));
}

TEST (NoteInput, LatchRules)
{
    struct Case
    {
        const char* what;
        HeldNotes before;
        bool latch;
        juce::MidiBuffer midi;
        std::vector<int> after;
    };

    // Without latch, note-on holds a note and note-off, or note-on at velocity 0, releases it, on
    // any channel. With latch, each press toggles the note and every release form is ignored.
    // Press, release, press therefore ends released.
    const Case cases[] {
        { "note-on holds", {}, false, events ({ { 0x90, 60, 100 } }), { 60 } },
        { "note-off releases", { 60, 64 }, false, events ({ { 0x80, 60, 0 } }), { 64 } },
        { "velocity 0 is a note-off", { 60 }, false, events ({ { 0x90, 60, 0 } }), {} },
        { "on then off in one block", {}, false, events ({ { 0x90, 60, 1 }, { 0x80, 60, 64 } }), {} },
        { "any channel", {}, false, events ({ { 0x9f, 61, 20 }, { 0x93, 62, 20 } }), { 61, 62 } },
        { "latch: first press holds", {}, true, events ({ { 0x90, 60, 100 } }), { 60 } },
        { "latch: second press releases", { 60 }, true, events ({ { 0x90, 60, 100 } }), {} },
        { "latch: press, release, press again", {}, true,
          events ({ { 0x90, 60, 100 }, { 0x80, 60, 0 }, { 0x90, 60, 100 } }), {} },
        { "latch: note-offs change nothing", { 60 }, true, events ({ { 0x80, 60, 0 }, { 0x90, 60, 0 } }), { 60 } },
        { "other messages are ignored", { 60 }, false,
          events ({ { 0xb0, 60, 0 }, { 0xe0, 0, 64 }, { 0xa0, 60, 0 }, { 0xc0, 5 }, { 0xf8 } }), { 60 } },
        { "a note byte above 127 is ignored", { 64 }, false, events ({ { 0x90, 200, 100 }, { 0x80, 192, 0 } }),
          { 64 } },
    };

    for (const auto& c : cases)
    {
        auto held = c.before;
        const auto copy = c.midi;
        // The events are applied to a copy of the row's held notes, so the table itself stays
        // untouched.
        qel::applyNoteEvents (held.held, c.latch, c.midi);
        EXPECT_EQ (held.list(), c.after) << c.what;

        // The buffer must come back with the same events in the same order.
        ASSERT_EQ (c.midi.getNumEvents(), copy.getNumEvents()) << c.what;
        for (auto a = c.midi.cbegin(), b = copy.cbegin(); a != c.midi.cend(); ++a, ++b)
            EXPECT_EQ ((*a).getMessage().getDescription(), (*b).getMessage().getDescription()) << c.what;
    }
}

TEST (LearnedShape, CapturedAsDistancesAboveTheLowestHeldNote)
{
    struct Case
    {
        const char* what;
        HeldNotes held;
        std::vector<int> intervals; // the first entries after capture
        int count;
    };

    // The lowest held note is 0 and each other note is stored as its distance above it. With
    // fourteen notes, only the twelve lowest are kept, so 20 through 50 give intervals up to 30,
    // and 60 and 127 are dropped.
    const Case cases[] {
        { "C3 E3 G3 B3", { 48, 52, 55, 59 }, { 0, 4, 7, 11 }, 4 },
        { "one note", { 70 }, { 0 }, 1 },
        { "fourteen notes keep the first twelve", { 20, 21, 23, 25, 27, 30, 31, 33, 35, 40, 41, 50, 60, 127 },
          { 0, 1, 3, 5, 7, 10, 11, 13, 15, 20, 21, 30 }, 12 },
    };

    for (const auto& c : cases)
    {
        // Entries are prefilled with 99 and the count with 7, so entries the capture leaves alone
        // show as 99 below.
        std::array<std::atomic<std::int32_t>, 12> intervals {};
        for (auto& i : intervals)
            i = 99;
        std::atomic<std::int32_t> count { 7 };

        qel::captureLearnedShape (c.held.held, intervals, count);

        EXPECT_EQ (count.load(), c.count) << c.what;
        for (std::size_t k = 0; k < c.intervals.size(); ++k)
            EXPECT_EQ (intervals[k].load(), c.intervals[k]) << c.what << ", interval " << k;
        for (std::size_t k = c.intervals.size(); k < 12; ++k)
            EXPECT_EQ (intervals[k].load(), 99) << c.what << ": entries past the shape stay";
    }
}

// Capturing with nothing held sets the count to 0 but leaves the old intervals in place. A learned
// chord then yields no notes, because the count, not the array, bounds the shape.
TEST (LearnedShape, NothingHeldEmptiesTheShapeButKeepsOldIntervals)
{
    std::array<std::atomic<std::int32_t>, 12> intervals {};
    std::atomic<std::int32_t> count { 0 };

    qel::captureLearnedShape (HeldNotes { 60, 63, 67 }.held, intervals, count);
    ASSERT_EQ (count.load(), 3);

    qel::captureLearnedShape (HeldNotes {}.held, intervals, count);
    EXPECT_EQ (count.load(), 0);
    EXPECT_EQ (intervals[1].load(), 3);
    EXPECT_EQ (intervals[2].load(), 7);

    int shape[12];
    for (std::size_t k = 0; k < 12; ++k)
        shape[k] = intervals[k].load();
    int out[8];
    EXPECT_EQ (qel::generateChordNotes (HeldNotes { 60 }.held, qel::learned, shape, count.load(), out), 0);
}
