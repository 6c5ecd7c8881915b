/*
 * Builds the plug-in window as one fixed-size canvas of controls and painter panels, and scales
 * the whole canvas to the window width with a single transform. A 16 ms timer keeps it in step
 * with the processor. On each tick it reads the lineage and revision parameters, starts a skin
 * cross-fade when the model index changes, advances that fade by one step, syncs the controls and
 * repaints the displays. The skin in use lives in currentTheme, which the look-and-feel reads
 * through a pointer, so showSkin only overwrites it and refreshes the colour IDs. layoutControls
 * works in canvas units and runs again whenever the lineage or the rack/keyboard view changes.
 */
#include "editor/qel_vcf_audio_processor_editor.h"

#include "editor/paint_utilities.h"
#include "processor/parameter_layout.h"
#include "processor/qel_vcf_audio_processor.h"

#include <cmath>

namespace
{
// 1/22 in single precision: a cross-fade takes 22 ticks of the 16 ms timer.
constexpr float themeFadeStep = 0.045454547f;
// The rotary arc runs from 1.25π to 2.75π, a 1.5π sweep whose end lies past 2π so the start angle
// stays below the end; layoutControls gives it to each knob that switches to a rotary style.
constexpr float rotaryStart = 1.25f * juce::MathConstants<float>::pi;
constexpr float rotaryEnd = 2.75f * juce::MathConstants<float>::pi;

// Truncates the parameter's raw float toward zero; an unknown id yields 0, so getCurrentModelIndex
// falls back to the first lineage or revision.
int truncatedRawValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    if (auto* value = state.getRawParameterValue (id))
        return (int) value->load();
    return 0;
}
} // namespace

QelVcfAudioProcessorEditor::Panel::Panel (QelVcfAudioProcessorEditor* owner) : editor (owner)
{
    // Neither the panel nor its children take clicks, so a painter laid over a control never
    // blocks it.
    setInterceptsMouseClicks (false, false);
}

// displayFeed starts from the block count already written, and a null keys argument falls back to
// the system key-state source.
QelVcfAudioProcessorEditor::QelVcfAudioProcessorEditor (QelVcfAudioProcessor& p, std::unique_ptr<qel::KeyStateSource> keys)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      displayFeed (p.displayBlockCount.load (std::memory_order_relaxed)),
      keyboard (p.keyboardState, &p, &currentTheme),
      computerKeyboard (p.keyboardState),
      computerKeys (keys != nullptr ? std::move (keys) : qel::createSystemKeyStateSource())
{
    keyboard.clearLitNotes();

    // All three model indices and all three themes start equal, and themeFadeProgress starts at 1,
    // so the first tick sees no change and runs no fade.
    currentModelIndex = previousModelIndex = getCurrentModelIndex();
    fromTheme = toTheme = currentTheme = getModelTheme (currentModelIndex);

    // The colour IDs are written from the first skin before the look-and-feel is installed, so the
    // first look-and-feel change already finds them.
    lookAndFeel.applyThemeColours();
    setLookAndFeel (&lookAndFeel);

    canvas = std::make_unique<Canvas>();
    addAndMakeVisible (*canvas);

    // The textures never change: every editor of the process shares one set.
    static const juce::Image grain = makeNoiseTexture (256, 0), brushed = makeNoiseTexture (512, 1),
                             speckle = makeNoiseTexture (256, 2);
    // Kept as an image by the panel itself (see Background).
    background = std::make_unique<Background> (this, grain, brushed, speckle);
    // The background is the canvas's first child, so every component added later stacks above it.
    canvas->addAndMakeVisible (*background);

    setupKnobs();
    setupSegmentGroups();
    setupProgramRow();
    setupKeyboardRow();

    responseScreen = std::make_unique<ResponseScreen> (this);
    scopeScreen = std::make_unique<ScopeScreen> (this);
    meter = std::make_unique<Meter> (this);
    nodalJewel = std::make_unique<NodalJewel> (this);
    // The displays are added after the background so they stack over the panel picture.
    for (juce::Component* display : { (juce::Component*) responseScreen.get(), (juce::Component*) scopeScreen.get(),
                                      (juce::Component*) meter.get(), (juce::Component*) nodalJewel.get() })
        canvas->addAndMakeVisible (display);

    keyboard.setOctaveForMiddleC (4);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setWantsKeyboardFocus (false);
    keyboard.setBlackNoteLengthProportion (0.62f);
    // Notes 48..84 span three octaves plus the top C, which is 22 white keys; keyWidth is 1148/22,
    // so those keys fill the 1148-unit keyboard width.
    keyboard.setAvailableRange (48, 84);
    canvas->addAndMakeVisible (keyboard);

    // Ownership passes to the canvas through setCachedComponentImage, so this pointer is kept only
    // for later calls and is never deleted here.
    canvasFade = new CanvasFade (*this);
    canvas->setCachedComponentImage (canvasFade);
    canvasFade->watchControls();

    setWantsKeyboardFocus (true);
    setResizable (true, true);
    // The limits and the aspect ratio are set before setSize, so the constrainer already applies
    // to the first size; 1091 x 774 is about 0.88 of the 1240 x 880 keyboard view.
    updateSizeLimits();
    sendLookAndFeelChange();
    layoutControls();
    setSize (1091, 774);
    // The timers start last, so the first tick finds every control and display built.
    juce::Timer::startTimer (16);
    juce::HighResolutionTimer::startTimer (2);
}

QelVcfAudioProcessorEditor::~QelVcfAudioProcessorEditor()
{
    // The poll has stopped before its notes are ended, so each ends once.
    juce::HighResolutionTimer::stopTimer();
    juce::Timer::stopTimer();

    // A note started from the computer keyboard must not outlive the window.
    computerKeyboard.releaseAll();

    // The look-and-feel is a member and is destroyed with the editor, so the editor must stop
    // referring to it first.
    setLookAndFeel (nullptr);
}

// Nothing is painted here: the canvas and its children cover the whole window.
void QelVcfAudioProcessorEditor::paint (juce::Graphics&) {}

void QelVcfAudioProcessorEditor::resized()
{
    // Only the width sets the scale, because the fixed aspect ratio makes the height follow; at
    // the 0.6 minimum, 744 px wide gives a scale of 0.6.
    const auto scale = (float) getWidth() / (float) canvasWidth;
    canvas->setTransform (juce::AffineTransform::scale (scale));
}

int QelVcfAudioProcessorEditor::getCurrentModelIndex() const
{
    auto& state = processorRef.valueTreeState;
    const auto lineage = truncatedRawValue (state, qel::parameterId::instrument);
    const auto revision = truncatedRawValue (state, qel::parameterId::model);
    // Gives revision + 3 × lineage with both clamped, for example lineage 4 revision 1 gives 13.
    return juce::jlimit (0, 2, revision) + 3 * juce::jlimit (0, numLineages - 1, lineage);
}

void QelVcfAudioProcessorEditor::updateSizeLimits()
{
    const auto height = rackMode ? rackViewHeight : keyboardViewHeight;
    // The window may range from 0.6 to 1.8 of the canvas, for example 744 x 528 up to 2232 x 1584
    // in keyboard view.
    setResizeLimits (juce::roundToInt (0.6 * canvasWidth), juce::roundToInt (0.6 * height),
                     juce::roundToInt (1.8 * canvasWidth), juce::roundToInt (1.8 * height));
    getConstrainer()->setFixedAspectRatio ((double) canvasWidth / (double) height);
}

void QelVcfAudioProcessorEditor::setRackMode (bool rack)
{
    if (rack == rackMode)
        return;

    // The width is read before the limits change, so the new height keeps the same scale.
    const auto w = getWidth();
    rackMode = rack;
    rackModeButton.setToggleState (rack, juce::dontSendNotification);
    rackModeButton.setButtonText (rack ? "KEYS 3-OCT" : "RACK 3U");

    updateSizeLimits();
    layoutControls();

    const auto s = (float) w / (float) canvasWidth;
    const auto h = rack ? rackViewHeight : keyboardViewHeight;
    // Straight to the new size: the constrainer already kept the width legal.
    setBounds (getX(), getY(), juce::roundToInt (s * (float) canvasWidth), juce::roundToInt ((float) h * s));

    background->repaint();
    canvas->repaint();
}

void QelVcfAudioProcessorEditor::layoutControls()
{
    const auto canvasHeight = rackMode ? rackViewHeight : keyboardViewHeight;
    canvas->setBounds (0, 0, canvasWidth, canvasHeight);
    background->setBounds (0, 0, canvasWidth, canvasHeight);

    previousProgramButton.setBounds (588, 40, 28, 30);
    programBox.setBounds (618, 40, 202, 30);
    nextProgramButton.setBounds (822, 40, 28, 30);
    rackModeButton.setBounds (588, 88, 112, 30);

    for (int k = 0; k < (int) lineageButtons.size(); ++k)
        lineageButtons[(size_t) k].setBounds (864 + 50 * k, 39, 48, 33);
    for (int k = 0; k < (int) revisionButtons.size(); ++k)
        revisionButtons[(size_t) k].setBounds (864 + 116 * k, 88, 112, 30);

    const auto lineage = getCurrentModelIndex() / 3;

    // Lineages 5 and 6 label the resonance knob "PEAK / RES".
    knobs[2].slider.setName ((lineage == 5 || lineage == 6) ? "PEAK / RES" : "RESONANCE");

    // The four SVF mode buttons exist only in lineage 3, and the slope and capacitor buttons only
    // in lineage 2; hidden buttons keep their old bounds.
    const bool svf = lineage == 3;
    for (int k = 0; k < (int) svfModeButtons.size(); ++k)
    {
        auto& b = svfModeButtons[(size_t) k];
        b.setVisible (svf);
        if (svf)
            b.setBounds (46 + 175 * k, 145, 169, 28);
    }

    const bool chip = lineage == 2;
    for (int k = 0; k < 2; ++k)
    {
        slopeButtons[(size_t) k].setVisible (chip);
        capButtons[(size_t) k].setVisible (chip);
        if (chip)
        {
            slopeButtons[(size_t) k].setBounds (348 + 80 * k, 145, 76, 24);
            capButtons[(size_t) k].setBounds (566 + 88 * k, 145, 84, 24);
        }
    }

    // Lineages 0–2 use vertical faders and the rest use rotary knobs; a knob whose style already
    // matches is skipped, so its rotary parameters are not set again.
    const auto style = lineage >= 3 ? juce::Slider::RotaryHorizontalVerticalDrag : juce::Slider::LinearVertical;
    for (auto& knob : knobs)
    {
        if (knob.slider.getSliderStyle() == style)
            continue;
        knob.slider.setSliderStyle (style);
        knob.slider.setRotaryParameters (rotaryStart, rotaryEnd, true);
    }

    // Knob grid of the lineage: paramId -> rectangle; knobs not named are hidden.
    struct Place { const char* id; juce::Rectangle<int> bounds; };
    std::vector<Place> places;
    const auto upperRowLinear = [&] (std::initializer_list<const char*> ids, int y, int height)
    {
        // 700 units are split evenly among the row's ids with integer division: seven ids give
        // 100-unit columns, and eight give 87-unit columns that span 696.
        const auto columnWidth = 700 / (int) ids.size();
        int i = 0;
        for (auto* id : ids)
            places.push_back ({ id, { 44 + columnWidth * i++, y, columnWidth, height } });
    };
    int lowerY = 466, lowerHeight = 182;
    switch (lineage)
    {
        case 0:
            upperRowLinear ({ "coarse", "fine", "res", "track", "envfm", "fm", "lforate" }, 148, 276);
            break;
        case 1:
            upperRowLinear ({ "coarse", "fine", "res", "track", "envfm", "fm", "lforate", "hpf" }, 148, 276);
            break;
        case 2:
            upperRowLinear ({ "coarse", "fine", "res", "track", "envfm", "fm", "lforate" }, 176, 248);
            break;
        case 3:
            places = { { "coarse", { 44, 180, 175, 126 } }, { "res", { 219, 180, 175, 126 } },
                       { "buzz", { 394, 180, 175, 126 } }, { "mix", { 569, 180, 175, 126 } },
                       { "fine", { 44, 310, 140, 114 } }, { "track", { 184, 310, 140, 114 } },
                       { "envfm", { 324, 310, 140, 114 } }, { "fm", { 464, 310, 140, 114 } },
                       { "lforate", { 604, 310, 140, 114 } } };
            lowerY = 484;
            lowerHeight = 152;
            break;
        case 4:
            places = { { "coarse", { 44, 148, 175, 140 } }, { "res", { 219, 148, 175, 140 } },
                       { "envfm", { 394, 148, 175, 140 } }, { "fm", { 569, 148, 175, 140 } },
                       { "fine", { 100, 296, 180, 126 } }, { "track", { 304, 296, 180, 126 } },
                       { "lforate", { 508, 296, 180, 126 } } };
            lowerY = 480;
            lowerHeight = 156;
            break;
        // Lineages 5 and 6, and any other value, share this grid.
        default:
            places = { { "hpf", { 44, 148, 175, 140 } }, { "coarse", { 219, 148, 175, 140 } },
                       { "res", { 394, 148, 175, 140 } }, { "track", { 569, 148, 175, 140 } },
                       { "fine", { 44, 296, 175, 126 } }, { "envfm", { 219, 296, 175, 126 } },
                       { "fm", { 394, 296, 175, 126 } }, { "lforate", { 569, 296, 175, 126 } } };
            lowerY = 480;
            lowerHeight = 156;
            break;
    }
    int i = 0;
    // The lower row is the same five knobs in every lineage; only its y position and height depend
    // on the lineage.
    for (auto* id : { "test", "input", "drive", "mismatch", "level" })
        places.push_back ({ id, { 44 + 102 * i++, lowerY, 102, lowerHeight } });

    for (auto& knob : knobs)
    {
        const auto place = std::find_if (places.begin(), places.end(),
                                         [&] (const Place& p) { return juce::String (p.id) == knob.paramId; });
        // A knob whose id is in no place is hidden, so "buzz" and "mix" appear only in lineage 3
        // and "hpf" only in lineage 1 and the default grid.
        knob.slider.setVisible (place != places.end());
        if (place != places.end())
            knob.slider.setBounds (place->bounds);
    }

    for (int k = 0; k < 3; ++k)
        testWaveButtons[(size_t) k].setBounds (566 + 60 * k, 468, 58, 23);
    for (int k = 0; k < 4; ++k)
        modulationButtons[(size_t) k].setBounds (566 + 44 * k, 508, 42, 23);
    for (int k = 0; k < 2; ++k)
        oversamplingButtons[(size_t) k].setBounds (566 + 90 * k, 548, 86, 23);
    for (int k = 0; k < 4; ++k)
    {
        engineButtons[(size_t) k].setVisible (true);
        engineButtons[(size_t) k].setBounds (566 + 44 * k, 588, 42, 23);
    }
    nodalJewel->setBounds (566, 621, 174, 24);

    responseScreen->setBounds (782, 150, 414, 272);
    scopeScreen->setBounds (782, 468, 300, 178);
    meter->setBounds (1094, 468, 102, 178);

    const bool keys = ! rackMode;
    for (juce::Component* c : { (juce::Component*) &latchButton, (juce::Component*) &chordBox,
                                (juce::Component*) &learnChordButton, (juce::Component*) &octaveDownButton,
                                (juce::Component*) &octaveUpButton, (juce::Component*) &keyboard })
        c->setVisible (keys);
    // In rack view the keyboard row is only hidden; its bounds are left as they were.
    if (! keys)
        return;

    latchButton.setBounds (46, 690, 110, 30);
    chordBox.setBounds (168, 690, 180, 30);
    learnChordButton.setBounds (360, 690, 140, 30);
    octaveDownButton.setBounds (512, 690, 80, 30);
    octaveUpButton.setBounds (600, 690, 80, 30);
    keyboard.setBounds (46, 730, 1148, 110);
    // The key width is set only when it differs from the keyboard's current one.
    if (keyboard.getKeyWidth() != keyWidth)
        keyboard.setKeyWidth (keyWidth);
}

void QelVcfAudioProcessorEditor::updateRevisionTexts()
{
    // Rounds down to the lineage's first model, so index 13 gives 12 and the buttons show models
    // 12, 13 and 14.
    const auto first = currentModelIndex / 3 * 3;
    for (int n = 0; n < (int) revisionButtons.size(); ++n)
    {
        const juce::String text (circuitModelInfo[(size_t) juce::jlimit (0, numCircuitModels - 1, first + n)].shortName);
        // A label is changed only when its text differs from the new one.
        if (revisionButtons[(size_t) n].getButtonText() != text)
            revisionButtons[(size_t) n].setButtonText (text);
    }
}

void QelVcfAudioProcessorEditor::followCircuitChoice()
{
    const auto m = getCurrentModelIndex();
    const auto old = currentModelIndex;
    if (m == old)
        return;

    // Fade from what is on screen now, so a change during a fade never jumps.
    fromTheme = currentTheme;
    toTheme = getModelTheme (m);
    previousModelIndex = old;
    currentModelIndex = m;
    themeFadeProgress = 0.0f;

    // A new revision in the same lineage, such as 12 to 13, only fades the skin; a new lineage,
    // such as 13 to 16, also lays out the controls again.
    if (m / 3 != old / 3)
    {
        layoutControls();
        background->repaint();
        updateRevisionTexts();
    }
}

void QelVcfAudioProcessorEditor::showSkin (const ModelTheme& skin)
{
    // Only the look changes: the controls' pictures of a running fade stay good.
    const CanvasFade::Quiet quiet (*canvasFade);
    currentTheme = skin;
    lookAndFeel.applyThemeColours();
    // A combo box copies its text colour into its label once, when its
    // look-and-feel changes; without this its text keeps the first skin.
    for (auto* box : { &programBox, &chordBox })
        box->lookAndFeelChanged();
}

bool QelVcfAudioProcessorEditor::advanceThemeFade()
{
    if (themeFadeProgress >= 1.0f)
        return false;

    // The clamp makes the last step land exactly on 1, which ends the fade on the next call.
    const auto p = std::min (themeFadeProgress + themeFadeStep, 1.0f);
    themeFadeProgress = p;
    // Smoothstep 3p² − 2p³: the first tick, at p ≈ 0.0455, gives a weight of about 0.006, and p =
    // 0.5 gives 0.5, so the blend starts and ends slowly.
    themeFadeWeight = (3.0f - 2.0f * p) * p * p;
    showSkin (blendThemes (fromTheme, toTheme, themeFadeWeight));
    background->repaint();
    canvas->repaint();
    return true;
}

void QelVcfAudioProcessorEditor::timerCallback()
{
    // The circuit choice is read first, so a fade it starts takes its first step in the same tick.
    followCircuitChoice();
    advanceThemeFade();
    syncControlsWithProcessor();
    followComputerKeyboard();
    displayFeed.tick (processorRef.displayBlockCount.load (std::memory_order_relaxed),
                      processorRef.displayBlockSeconds.load (std::memory_order_relaxed));

    responseScreen->repaint();
    scopeScreen->repaint();
    meter->repaint();
    nodalJewel->repaint();

    // Lit notes are updated only in keyboard view, where the keyboard is visible.
    if (! rackMode)
        keyboard.updateLitNotes();
}
