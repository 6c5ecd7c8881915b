#pragma once

// Fonts and drawing pieces that every painted part of the editor shares. None
// keeps state; the themed ones read colours and styles from the theme given.

#include "editor/model_theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Numbers, menus and value boxes.
juce::Font monoFont (float height);
// Captions and labels.
juce::Font labelFont (float height, float kerning);
// Brand lettering and circuit names.
juce::Font titleFont (float height, float kerning);

// Grey noise with alpha, size x size: type 0 coarse grain, 1 brushed streaks,
// any other speckle. The same arguments always give the same pixels.
juce::Image makeNoiseTexture (int size, int type);

// An octagon with corners cut by `cut` units when chamfered, else a rectangle
// rounded by `corner`.
juce::Path makeChamferedOutline (juce::Rectangle<float> area, float cut, bool chamfered, float corner);
// Octagon with 10-unit cuts on chamfered skins, else a rounded rectangle.
juce::Path makePanelOutline (juce::Rectangle<float> area, const ModelTheme& theme);

void drawThemeSwatch (juce::Graphics& g, juce::Point<float> origin, float dotSize, float gap,
                      juce::Colour c0, juce::Colour c1, juce::Colour c2, float alpha, bool withPlate);

void drawShadowedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                       juce::Justification justification, juce::Colour colour);

void strokeWithGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width);

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float angle, bool hexSocket);

void drawCornerBlocks (juce::Graphics& g, juce::Rectangle<float> area, float intensity);

void drawScreenGlass (juce::Graphics& g, juce::Rectangle<float> area, const ModelTheme& theme);

void drawScreenFrame (juce::Graphics& g, juce::Rectangle<float> area, const ModelTheme& theme,
                      int columns, int rows);

void drawIcPackage (juce::Graphics& g, juce::Rectangle<float> area, const ModelTheme& theme);
