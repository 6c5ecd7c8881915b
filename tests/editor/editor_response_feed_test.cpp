// The response plot with and without audio running. While blocks run it shows
// the display feed, which carries what only the audio thread knows (here key
// tracking); before any block, and soon after they stop, it shows what the
// parameters set: a moved cutoff, a chosen program, a restored session.

#include "editor_test_support.h"

#include "editor/response_screen.h"
#include "editor/screen_layers.h"
#include "processor/factory_programs.h"
#include "processor/parameter_layout.h"

#include <cmath>
#include <functional>

namespace
{
namespace id = qel::parameterId;

struct ResponsePlot : EditorFixture
{
    void setParameter (const char* parameterId, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter (parameterId);
        ASSERT_NE (parameter, nullptr) << parameterId;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            editor->timerCallback();
    }

    // One host block, as the audio thread runs it between two ticks.
    void runBlock()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    juce::Image shown()
    {
        auto& screen = *editor->responseScreen;
        return screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
    }

    // The screen drawn afresh at this cutoff and resonance, every other
    // setting the processor's: from a twin whose feed holds them.
    juce::Image drawnAt (float cutoffHz, float resonance)
    {
        QelVcfAudioProcessor twin;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        twin.setStateInformation (state.getData(), (int) state.getSize());
        twin.displayCutoffHz = cutoffHz;
        twin.displayResonance = resonance;

        const auto& screen = *editor->responseScreen;
        juce::Image image (juce::Image::ARGB, screen.getWidth(), screen.getHeight(), true);
        juce::Graphics g (image);
        ScreenLayers layers;
        paintResponseScreen (g, (float) screen.getWidth(), (float) screen.getHeight(), twin, true,
                             editor->currentTheme, editor->currentModelIndex, layers);
        return image;
    }

    // Within the few levels a skin fade's mixed frame may stray (the test of
    // the screens mid-fade holds it to 6); a curve moved by a few hertz moves
    // whole pixels of the trace and its marker by far more.
    void expectShows (float cutoffHz, float resonance, const juce::String& snapshot = {})
    {
        const auto image = shown();
        if (snapshot.isNotEmpty())
            saveSnapshot (image, snapshot);
        EXPECT_LE (largestStraightDifference (image, drawnAt (cutoffHz, resonance)), 6)
            << "expected " << cutoffHz << " Hz, resonance " << resonance;
    }
};

juce::MemoryBlock sessionWith (float coarse, float res)
{
    QelVcfAudioProcessor saved;
    for (const auto& [parameterId, value] : { std::pair { id::coarse, coarse }, std::pair { id::res, res } })
    {
        auto* parameter = saved.valueTreeState.getParameter (parameterId);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    return state;
}
} // namespace

TEST_F (ResponsePlot, WithoutAudioFollowsTheParameters)
{
    const auto& program = qel::factoryPresets[54];
    ASSERT_EQ (program.coarse, 95.0f);
    struct Case
    {
        const char* name;
        std::function<void (ResponsePlot&)> change;
        float cutoffHz, resonance;
    };
    const Case cases[] = {
        { "cutoff", [] (ResponsePlot& t) { t.setParameter (id::coarse, 4200.0f); }, 4200.0f, 0.2f },
        { "fine tune", [] (ResponsePlot& t) { t.setParameter (id::coarse, 600.0f); t.setParameter (id::fine, -100.0f); },
          (float) (600.0 * std::exp2 (-100.0 / 1200.0)), 0.2f },
        { "resonance", [] (ResponsePlot& t) { t.setParameter (id::res, 0.9f); }, 1000.0f, 0.9f },
        { "program", [] (ResponsePlot& t) { t.processor.setCurrentProgram (54); }, program.coarse, program.res },
        { "session", [] (ResponsePlot& t) {
              const auto state = sessionWith (7100.0f, 0.61f);
              t.processor.setStateInformation (state.getData(), (int) state.getSize());
          }, 7100.0f, 0.61f },
    };
    const auto raw = [this] (const char* parameterId) { return processor.valueTreeState.getRawParameterValue (parameterId)->load(); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.setCurrentProgram (0);
        setParameter (id::coarse, 1000.0f);
        setParameter (id::fine, 0.0f);
        setParameter (id::res, 0.2f);
        editor.reset();
        open (0);
        ticks (2);
        expectShows (1000.0f, 0.2f);

        c.change (*this);
        // What the audio would form from the values the parameters now hold,
        // with no modulation and no note held.
        const auto cutoffHz = (float) (raw (id::coarse) * std::exp2 (raw (id::fine) / 1200.0));
        ASSERT_NEAR (cutoffHz, c.cutoffHz, 0.001f * c.cutoffHz);
        ASSERT_NEAR (raw (id::res), c.resonance, 1.0e-6f);
        ticks (3);
        expectShows (cutoffHz, raw (id::res), juce::String ("response_without_audio_") + juce::String (c.name).replace (" ", "_"));
    }
}

TEST_F (ResponsePlot, WhileAudioRunsShowsTheFeedThenTheParametersOnceItStops)
{
    // A held note two octaves up moves the audio's cutoff to four times "coarse".
    setParameter (id::track, 1.0f);
    processor.prepareToPlay (48000.0, 256);
    processor.keyboardState.noteOn (1, 84, 1.0f);
    open (0);
    for (int block = 0; block < 40; ++block)
    {
        runBlock();
        ticks (1);
    }
    const float feedHz = processor.displayCutoffHz.load();
    ASSERT_NEAR (feedHz, 4000.0f, 1.0f);
    expectShows (feedHz, 0.2f, "response_audio_running");
    EXPECT_GT (largestStraightDifference (shown(), drawnAt (1000.0f, 0.2f)), 64);

    // Stopped: the last block's picture for a moment, then the parameters'.
    ticks (2);
    expectShows (feedHz, 0.2f);
    ticks (6);
    expectShows (1000.0f, 0.2f);
    setParameter (id::coarse, 2500.0f);
    ticks (1);
    expectShows (2500.0f, 0.2f, "response_audio_stopped");

    // Running again: the feed once more.
    runBlock();
    ticks (1);
    expectShows (processor.displayCutoffHz.load(), 0.2f);
}

// The reported session: reopened, nothing played yet, the faders and the
// plot agree, seen in a real window.
TEST_F (ResponsePlot, ReopenedSessionInAWindow)
{
    const auto state = sessionWith (7100.0f, 0.61f);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    auto& e = open (0);
    e.addToDesktop (0);
    e.setVisible (true);
    e.timerCallback();
    pumpMessages (30);
    saveSnapshot (e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f), "editor_session_without_audio");
    expectShows (7100.0f, 0.61f);
    e.removeFromDesktop();
}
