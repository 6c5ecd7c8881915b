#pragma once

// The panel look of every standard control: segment buttons, LED toggles,
// lineage buttons with their swatch, combo boxes and menus, faders, knobs and
// value boxes. Everything is drawn from the editor's current skin, read
// through a pointer on every call, so a cross-fade recolours every control.

#include "editor/model_theme.h"
#include "editor/shadow_cache.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit QelLookAndFeel (const ModelTheme* currentTheme);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    // Writes the colour IDs that JUCE's own drawing reads (menus, the value
    // box's text editor) from the current skin; call after every skin change.
    void applyThemeColours();

    const ModelTheme& currentTheme() const noexcept { return *theme; }

private:
    const ModelTheme* theme;
    ShadowCache shadows;
};
