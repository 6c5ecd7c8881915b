#pragma once

// The plug-in's window: a themed front panel laid out in a logical canvas
// 1240 units wide and 880 (keyboard view) or 684 (rack view) tall, scaled as
// a whole to the window width.

#include "editor/canvas_fade.h"
#include "editor/computer_keyboard.h"
#include "editor/display_feed_watch.h"
#include "editor/model_theme.h"
#include "editor/qel_keyboard.h"
#include "editor/qel_look_and_feel.h"
#include "editor/screen_layers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QelVcfAudioProcessor;

class QelVcfAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer,
                                   public juce::HighResolutionTimer
{
public:
    static constexpr int canvasWidth = 1240;
    static constexpr int keyboardViewHeight = 880;
    static constexpr int rackViewHeight = 684;
    static constexpr int numKnobs = 15;
    static constexpr float keyWidth = 1148.0f / 22.0f;

    // keys: where the computer keyboard is read from; none = the display's.
    explicit QelVcfAudioProcessorEditor (QelVcfAudioProcessor&, std::unique_ptr<qel::KeyStateSource> keys = {});
    ~QelVcfAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void timerCallback() override;
    void hiResTimerCallback() override;

    // Places, shows and hides every control for the current lineage and view.
    void layoutControls();
    void updateSizeLimits();
    void setRackMode (bool rack);
    int getCurrentModelIndex() const;

    // Sets a choice parameter inside one change gesture, also when it keeps its value.
    void setChoiceParameter (const char* parameterId, int index);
    // Selects the neighbouring factory program, wrapping at both ends.
    void stepProgram (int delta);
    // Moves the keyboard's three-octave range by whole octaves within 24..120.
    void shiftKeyboardOctave (int delta);
    // Makes `skin` the one everything is painted with.
    void showSkin (const ModelTheme& skin);

    struct Canvas : juce::Component
    {
    };

    // The nested painters: each reads what it needs from the editor at paint
    // time and lets every mouse click through.
    struct Panel : juce::Component
    {
        explicit Panel (QelVcfAudioProcessorEditor* owner);
        QelVcfAudioProcessorEditor* editor;
    };

    struct Background : Panel
    {
        Background (QelVcfAudioProcessorEditor* owner, juce::Image grain, juce::Image brushed, juce::Image speckle);
        ~Background() override;
        void paint (juce::Graphics&) override;
        // A section's well and frame; its title plate straddles the frame.
        void drawSectionFrame (const ModelTheme& theme, juce::Graphics&, juce::Rectangle<float> area);
        void drawSectionTitle (const ModelTheme& theme, juce::Graphics&, juce::Rectangle<float> area,
                               const juce::String& title, float panelHeight);
        void drawModelPlate (const ModelTheme& theme, juce::Graphics&, int modelIndex, float alpha);
        // Model plates, captions, section titles, the chip and the footer.
        void paintLettering (juce::Graphics&, const ModelTheme&);
        // The panel without its lettering in the skins at both ends of the
        // fade, rendered at this pixel scale; the images share the cache's pixels.
        std::array<juce::Image, 2> panelsForFade (float scale);

        juce::Image grainTexture, brushedTexture, speckleTexture;

    private:
        struct Rendering;
        struct Cache;
        std::unique_ptr<Cache> cache;
        // The images that depend only on the size and the pixel scale.
        void prepare (float scale);
        // The panel without its lettering painted with theme, from the cache
        // when it holds one; a new one never replaces slot keepSlot.
        const Rendering& rendering (const ModelTheme& theme, int keepSlot);
        void paintPanel (juce::Graphics&, const ModelTheme&);
        void paintSections (juce::Graphics&, const ModelTheme&);
    };

    struct ResponseScreen : Panel { using Panel::Panel; void paint (juce::Graphics&) override; ScreenLayers layers; };
    struct ScopeScreen : Panel { using Panel::Panel; void paint (juce::Graphics&) override; ScreenLayers layers; };
    struct Meter : Panel { using Panel::Panel; void paint (juce::Graphics&) override; };
    struct NodalJewel : Panel { using Panel::Panel; void paint (juce::Graphics&) override; };

    struct ParameterKnob
    {
        const char* paramId;
        const char* label;
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    QelVcfAudioProcessor& processorRef;
    // Whether audio blocks still write the display feed, or the plot must
    // show the parameters instead.
    DisplayFeedWatch displayFeed;

    ModelTheme fromTheme, toTheme, currentTheme;
    float themeFadeProgress = 1.0f;
    float themeFadeWeight = 1.0f;
    int currentModelIndex = -1;
    int previousModelIndex = -1;
    bool rackMode = false;

    QelLookAndFeel lookAndFeel { &currentTheme };

    std::unique_ptr<Canvas> canvas;
    // The canvas's cached image, which it owns: paints skin cross-fades.
    CanvasFade* canvasFade = nullptr;
    std::unique_ptr<Background> background;
    std::unique_ptr<ResponseScreen> responseScreen;
    std::unique_ptr<ScopeScreen> scopeScreen;
    std::unique_ptr<Meter> meter;
    std::unique_ptr<NodalJewel> nodalJewel;

    std::array<ParameterKnob, numKnobs> knobs;

    std::array<juce::TextButton, 7> lineageButtons;
    std::array<juce::TextButton, 3> revisionButtons;
    std::array<juce::TextButton, 3> testWaveButtons;
    std::array<juce::TextButton, 4> modulationButtons;
    std::array<juce::TextButton, 2> oversamplingButtons;
    std::array<juce::TextButton, 4> engineButtons;
    std::array<juce::TextButton, 4> svfModeButtons;
    std::array<juce::TextButton, 2> slopeButtons;
    std::array<juce::TextButton, 2> capButtons;

    juce::TextButton previousProgramButton { "<" };
    juce::TextButton nextProgramButton { ">" };
    juce::TextButton rackModeButton { "RACK 3U" };
    juce::ComboBox programBox;
    juce::TextButton latchButton { "LATCH" };
    juce::TextButton learnChordButton { "LEARN CHORD" };
    juce::TextButton octaveDownButton { "OCT -" };
    juce::TextButton octaveUpButton { "OCT +" };
    juce::ComboBox chordBox;

    QelKeyboard keyboard;

    // Plays from the computer keyboard on the 2 ms timer's thread; its base
    // note is the keyboard's lowest.
    qel::ComputerKeyboardPlayer computerKeyboard;
    std::unique_ptr<qel::KeyStateSource> computerKeys;

private:
    // One cross-fade tick of the skin; true while the fade runs.
    bool advanceThemeFade();
    void followCircuitChoice();
    void updateRevisionTexts();

    // Creation of the controls; their wiring to the processor is added here.
    void setupKnobs();
    void setupSegmentGroups();
    void setupProgramRow();
    void setupKeyboardRow();
    void setupSegmentButtons (juce::TextButton* buttons, int count, int radioGroupId, const juce::StringArray& texts,
                              std::function<void (int)> handler);
    // Per 16 ms tick: radio states, program box, latch and chord box.
    void syncControlsWithProcessor();
    // Latch toggle and chord box from the processor, without notification.
    void showLatchAndChord();
    // Per 16 ms tick: what the 2 ms poll may not read itself, and its octave presses.
    void followComputerKeyboard();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QelVcfAudioProcessorEditor)
};
