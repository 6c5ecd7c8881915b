#include "editor/qel_keyboard.h"

#include "processor/qel_vcf_audio_processor.h"

QelKeyboard::QelKeyboard (juce::MidiKeyboardState& state, QelVcfAudioProcessor* p, const ModelTheme* currentTheme)
    : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard),
      processor (p),
      theme (currentTheme)
{
}

void QelKeyboard::updateLitNotes()
{
    bool changed = false;
    for (int note = 0; note < 128; ++note)
    {
        const auto word = processor->chordNoteMask[(size_t) (note / 64)].load (std::memory_order_relaxed);
        const bool lit = ((word >> (note % 64)) & 1u) != 0;
        changed = changed || lit != litNotes[(size_t) note];
        litNotes[(size_t) note] = lit;
    }
    if (changed)
        repaint();
}
