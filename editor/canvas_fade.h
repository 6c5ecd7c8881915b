#pragma once

// A skin cross-fade of the whole canvas for the cost of one image mix a tick.
//
// The look-and-feel paints every control from the current skin, so a fade
// would repaint all of them on each of its 22 ticks. Instead, the fade's
// first paint renders the panel with its controls once in each end skin (the
// panel from the background's own pictures, the controls drawn over them);
// every tick then shows the mix of the two, with the panel's lettering and
// the live displays drawn over it as they always are. A control paints each
// colour as a blend of the two skins' colours at a coverage that does not
// depend on the skin, so the mix is what a full repaint in the blended skin
// shows, within a few levels; only a style switch dissolves instead of
// flipping halfway, as it does on the panel. The controls' own lettering is
// mixed too: the renderer fills glyphs in light colours with more coverage
// than in dark ones, so a label that turns from dark to light shows faintly
// doubled halfway through (the panel's lettering stays live, as before).
//
// The controls stay live: they take the mouse as ever, and one that repaints
// itself (a new value, the mouse over it, a key lit) is rendered again in
// both end skins where it lies, so the next paint shows it as it is now. The
// fade's last tick shows the end picture; after it the canvas paints itself
// as usual and the pictures are let go. Message thread only.

#include "editor/model_theme.h"
#include "editor/panel_mix.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

class QelVcfAudioProcessorEditor;

class CanvasFade : public juce::CachedComponentImage
{
public:
    // Installed on the editor's canvas; the canvas owns it.
    explicit CanvasFade (QelVcfAudioProcessorEditor&);

    // Watches every child of the canvas but the panel painters (the
    // background and the displays) for repaints of its own.
    void watchControls();

    void paint (juce::Graphics&) override;
    bool invalidateAll() override { return true; }
    bool invalidate (const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override { letGo(); }

    // True while the canvas is shown as the mix of two pictures.
    bool isMixing() const noexcept { return ends[0].isValid(); }

    // While one exists, repaints of the controls are the fade's own doing (a
    // skin put in place to render an end), not changes of theirs.
    class Quiet
    {
    public:
        explicit Quiet (CanvasFade& f) : fade (f) { ++fade.quietDepth; }
        ~Quiet() { --fade.quietDepth; }
        Quiet (const Quiet&) = delete;
        Quiet& operator= (const Quiet&) = delete;

    private:
        CanvasFade& fade;
    };

private:
    class Watch;

    // What the pictures of the controls were rendered for.
    struct Placement
    {
        juce::Rectangle<int> bounds;
        bool visible;
        juce::String name;

        bool operator== (const Placement& other) const noexcept
        {
            return bounds == other.bounds && visible == other.visible && name == other.name;
        }
    };

    void controlChanged (juce::Component&);
    std::vector<Placement> placements() const;
    bool endsFit (float scale) const;
    void renderEnds (float scale);
    void renderChangedAreas();
    // The panel in `panel`'s pixels of `area`, and every control meeting it
    // painted over them in `skin`.
    void renderArea (juce::Image& end, const juce::Image& panel, const ModelTheme& skin, juce::Rectangle<int> area);
    void paintMixed (juce::Graphics&, float weight);
    void letGo();

    QelVcfAudioProcessorEditor& editor;
    std::vector<juce::Component*> controls;

    std::array<juce::Image, 2> ends;
    std::array<ModelTheme, 2> endSkins;
    std::vector<Placement> endPlacements;
    float endScale = 0.0f;
    std::uint64_t endSerial = 0;
    // In canvas units: where controls changed since their pictures were drawn.
    juce::RectangleList<int> changed;
    PanelMix mix;
    bool lastTickPending = false;
    int quietDepth = 0;
};
