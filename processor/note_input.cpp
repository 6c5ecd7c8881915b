/*
 * Turns MIDI note events into a 128-entry map of held notes, expands the held notes into at most
 * eight chord notes using a fixed or learned interval shape, and captures a learned shape from the
 * held notes. applyNoteEvents writes the map; generateChordNotes and captureLearnedShape only read
 * it.
 */
#include "processor/note_input.h"

namespace qel
{
namespace
{
constexpr int maxChordNotes = 8;
constexpr int maxLearnedIntervals = 12;

struct ChordShape
{
    int intervals[4];
    int tones;
};

// Rows for major .. octave. The power chord's repeated root is dropped as a
// duplicate, so it sounds two notes.
constexpr ChordShape chordShapes[9] {
    { { 0, 4, 7, 0 }, 3 },  { { 0, 3, 7, 0 }, 3 },  { { 0, 4, 7, 10 }, 4 },
    { { 0, 3, 7, 10 }, 4 }, { { 0, 4, 7, 11 }, 4 }, { { 0, 2, 7, 0 }, 3 },
    { { 0, 5, 7, 0 }, 3 },  { { 0, 7, 0, 0 }, 3 },  { { 0, 12, 0, 0 }, 2 },
};

bool contains (const int* notes, int count, int note) noexcept
{
    for (int i = 0; i < count; ++i)
        if (notes[i] == note)
            return true;

    return false;
}
} // namespace

const juce::StringArray& chordTypeTexts()
{
    static const juce::StringArray texts { "Chord off", "Major",  "Minor",  "7th",         "Minor 7",
                                           "Major 7",   "Sus 2",  "Sus 4",  "Power / 5th", "Octave",
                                           "Learned shape" };
    return texts;
}

int generateChordNotes (const bool heldNotes[128], int chordType, const int intervals[12], int intervalCount,
                        int outNotes[8]) noexcept
{
    for (int i = 0; i < maxChordNotes; ++i)
        outNotes[i] = -1;

    // A chord type outside the range is clamped to the nearer end, off or learned.
    const int type = juce::jlimit (static_cast<int> (off), static_cast<int> (learned), chordType);
    const int* toneIntervals = nullptr;
    int tones = 1;

    static constexpr int rootOnly[1] { 0 };

    if (type == off)
    {
        toneIntervals = rootOnly;
    }
    else if (type == learned)
    {
        toneIntervals = intervals;
        // With a learned count of zero, no chord tones are produced, even when keys are held.
        tones = juce::jlimit (0, maxLearnedIntervals, intervalCount);
    }
    else
    {
        // The table starts at major, so type 1 reads row 0.
        toneIntervals = chordShapes[type - 1].intervals;
        tones = chordShapes[type - 1].tones;
    }

    int count = 0;

    // Scanning runs from the lowest held note upward, so once eight notes are produced, the higher
    // notes are dropped. For example, a major chord on held notes 60 and 64 gives 60, 64, 67, then
    // 68 and 71, because the second 64 is a duplicate.
    for (int note = 0; note < 128 && count < maxChordNotes; ++note)
    {
        if (! heldNotes[note])
            continue;

        for (int j = 0; j < tones && count < maxChordNotes; ++j)
        {
            // Tones past 127 are clamped to 127; for example, 120 + 12 gives 127, which is dropped
            // if already present.
            const int candidate = juce::jlimit (0, 127, note + toneIntervals[j]);

            if (! contains (outNotes, count, candidate))
                outNotes[count++] = candidate;
        }
    }

    return count;
}

void applyNoteEvents (bool heldNotes[128], bool latch, const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        // Messages shorter than three bytes carry no note and velocity and are ignored.
        if (event.numBytes < 3)
            continue;

        const int status = event.data[0] & 0xf0;
        const int note = event.data[1];
        const int velocity = event.data[2];

        if (note > 127)
            continue;

        const bool noteOn = status == 0x90 && velocity > 0;
        const bool noteOff = status == 0x80 || (status == 0x90 && velocity == 0);

        if (noteOn)
            heldNotes[note] = ! (latch && heldNotes[note]);
        else if (noteOff && ! latch)
            heldNotes[note] = false;
    }
}

void captureLearnedShape (const bool heldNotes[128], std::array<std::atomic<std::int32_t>, 12>& intervals,
                          std::atomic<std::int32_t>& intervalCount) noexcept
{
    int lowest = -1;

    // The loop stops at the first held note, which becomes interval 0.
    for (int note = 0; note < 128 && lowest < 0; ++note)
        if (heldNotes[note])
            lowest = note;

    // With nothing held the old intervals stay; the count alone empties the shape.
    if (lowest < 0)
    {
        // The intervals array is left as it was; only the count changes.
        intervalCount.exchange (0);
        return;
    }

    int found = 0;

    for (int note = lowest; note < 128; ++note)
    {
        if (! heldNotes[note])
            continue;

        // Notes past the twelfth are counted but not stored, and the count is capped at 12 below.
        if (found < maxLearnedIntervals)
            intervals[static_cast<std::size_t> (found)].exchange (note - lowest);

        ++found;
    }

    intervalCount.exchange (juce::jmin (found, maxLearnedIntervals));
}
} // namespace qel
