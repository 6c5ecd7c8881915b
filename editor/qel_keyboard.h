#pragma once

// The three-octave keyboard of the keyboard view: the framework keyboard on
// the processor's keyboardState, painted in the current skin, with the chord
// generator's notes lit beside the held ones.

#include "editor/model_theme.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>

class QelVcfAudioProcessor;

class QelKeyboard : public juce::MidiKeyboardComponent
{
public:
    QelKeyboard (juce::MidiKeyboardState& state, QelVcfAudioProcessor* processor, const ModelTheme* currentTheme);

    // Copies the processor's chord-note mask; repaints when a light changed.
    void updateLitNotes();
    void clearLitNotes() noexcept { litNotes.fill (false); }

    void paint (juce::Graphics&) override;
    void drawWhiteNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;

private:
    // Held, or sounded by the chord generator.
    bool isLit (int note, bool isDown) const;

    QelVcfAudioProcessor* processor;
    const ModelTheme* theme;
    std::array<bool, 128> litNotes {};
};
