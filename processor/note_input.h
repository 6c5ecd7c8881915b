#pragma once

// The test source's notes: held notes with latch, the chord generator and the
// learned chord shape. Pure functions over fixed arrays; no allocation.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace qel
{
enum ChordType : int
{
    off = 0, major, minor, seventh, minorSeventh, majorSeventh, sus2, sus4, power, octave, learned
};

// The chord box's texts, index = ChordType.
const juce::StringArray& chordTypeTexts();

// Fills outNotes (8 entries, -1 where unused) and returns how many were written.
int generateChordNotes (const bool heldNotes[128], int chordType, const int intervals[12], int intervalCount,
                        int outNotes[8]) noexcept;

// Applies a block's note-on and note-off events to heldNotes under the latch rule.
void applyNoteEvents (bool heldNotes[128], bool latch, const juce::MidiBuffer& midi) noexcept;

// Stores the held notes' distances above the lowest as the learned shape.
void captureLearnedShape (const bool heldNotes[128], std::array<std::atomic<std::int32_t>, 12>& intervals,
                          std::atomic<std::int32_t>& intervalCount) noexcept;
} // namespace qel
