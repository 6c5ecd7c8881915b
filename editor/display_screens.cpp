// The live displays' painters, fed from the editor's processor, skin and
// circuit at paint time.

#include "editor/qel_vcf_audio_processor_editor.h"

#include "editor/level_meter.h"
#include "editor/nodal_jewel.h"
#include "editor/response_screen.h"
#include "editor/scope_screen.h"

void QelVcfAudioProcessorEditor::ResponseScreen::paint (juce::Graphics& g)
{
    // While the editor's theme fade has not reached 1, the layers are handed both themes and the
    // fade weight. Once it reaches 1, the first argument is false.
    layers.followFade (editor->themeFadeProgress < 1.0f, editor->fromTheme, editor->toTheme, editor->themeFadeWeight);
    // Only the response painter gets the feed watch's verdict and the circuit model index.
    paintResponseScreen (g, (float) getWidth(), (float) getHeight(), editor->processorRef, editor->displayFeed.isLive(),
                         editor->currentTheme, editor->currentModelIndex, layers);
}

void QelVcfAudioProcessorEditor::ScopeScreen::paint (juce::Graphics& g)
{
    layers.followFade (editor->themeFadeProgress < 1.0f, editor->fromTheme, editor->toTheme, editor->themeFadeWeight);
    // The scope takes the same layers as the response screen, but nothing about whether the feed
    // is live.
    paintScopeScreen (g, (float) getWidth(), (float) getHeight(), editor->processorRef, editor->currentTheme, layers);
}

void QelVcfAudioProcessorEditor::Meter::paint (juce::Graphics& g)
{
    // The meter and the jewel get no layers, only the current theme, so they follow no fade.
    paintLevelMeter (g, (float) getWidth(), (float) getHeight(), editor->processorRef, editor->currentTheme);
}

void QelVcfAudioProcessorEditor::NodalJewel::paint (juce::Graphics& g)
{
    paintNodalJewel (g, (float) getWidth(), (float) getHeight(), editor->processorRef, editor->currentTheme);
}
