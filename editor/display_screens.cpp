// The live displays' painters. Until their plots are drawn, each shows its
// empty screen in the current skin.

#include "editor/qel_vcf_audio_processor_editor.h"

#include "editor/paint_utilities.h"

namespace
{
void emptyScreen (juce::Graphics& g, juce::Component& c, const ModelTheme& theme, int columns, int rows)
{
    const auto area = c.getLocalBounds().toFloat();
    drawScreenFrame (g, area, theme, columns, rows);
    drawScreenGlass (g, area, theme);
}
} // namespace

void QelVcfAudioProcessorEditor::ResponseScreen::paint (juce::Graphics& g) { emptyScreen (g, *this, editor->currentTheme, 6, 6); }
void QelVcfAudioProcessorEditor::ScopeScreen::paint (juce::Graphics& g) { emptyScreen (g, *this, editor->currentTheme, 8, 4); }
void QelVcfAudioProcessorEditor::Meter::paint (juce::Graphics& g) { emptyScreen (g, *this, editor->currentTheme, 1, 16); }

void QelVcfAudioProcessorEditor::NodalJewel::paint (juce::Graphics& g)
{
    const auto& t = editor->currentTheme;
    g.setColour (t.colour (11));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
}
