#pragma once

// The liquid-crystal value box under every fader and knob: a juce::Label
// that paints itself from the current skin instead of from label colours.

#include "editor/model_theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LcdLabel : public juce::Label
{
public:
    explicit LcdLabel (const ModelTheme* currentTheme);

    void paint (juce::Graphics& g) override;

private:
    const ModelTheme* theme;
};
