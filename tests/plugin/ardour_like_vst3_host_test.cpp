// The built VST3 module in a host that acts as Ardour 7 does: a factory
// program chosen from the host's preset menu, and a session saved after a
// program and an edit, reopened in a fresh instance.

#include "tests/plugin/ardour_like_vst3_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#ifndef QEL_VST3_MODULE_FILE
#error "QEL_VST3_MODULE_FILE must name the built module's shared library"
#endif

using namespace qel::test::vst3;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

IPluginFactory& factory()
{
    auto* f = loadFactory (QEL_VST3_MODULE_FILE);
    if (f == nullptr)
        throw std::runtime_error ("cannot load " QEL_VST3_MODULE_FILE);
    return *f;
}

// A parameter's value in the processor's own saved state, or NaN.
double processorValue (ArdourLikeHost& host, const std::string& id)
{
    const std::regex param ("<PARAM id=\"" + id + "\" value=\"([^\"]+)\"");
    std::smatch match;
    const auto text = host.componentStateText();
    return std::regex_search (text, match, param) ? std::stod (match[1]) : std::nan ("");
}

// One second of a bright, steady test signal.
std::vector<float> testSignal()
{
    std::vector<float> signal ((size_t) sampleRate);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.25f * (float) (2.0 * std::fmod (i * 110.0 / sampleRate, 1.0) - 1.0);
    return signal;
}

double levelDb (const std::vector<float>& samples, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < samples.size(); ++i)
        sum += (double) samples[i] * samples[i];
    return 10.0 * std::log10 (sum / (double) (samples.size() - from) + 1e-30);
}

enum class Editor { neverOpened, open, openedAndClosed };

// What the host's GUI and audio threads do for a while after a call: serve
// the plug-in's events (while its editor is open) and process audio (unless
// the host has stopped processing).
void letTimePass (ArdourLikeHost& host, Editor editor, bool audioRuns = true)
{
    for (int i = 0; i < 20; ++i)
    {
        if (editor == Editor::open)
            host.runLoop (std::chrono::milliseconds (10));
        if (audioRuns)
            host.processSilence (blockSize * 2, blockSize);
    }
}
} // namespace

TEST (Vst3InArdour, ProgramFromThePresetMenuIsAnnouncedAfterTheHostsCallReturns)
{
    struct Case
    {
        const char* name;
        Editor editor;
        bool audioRuns;
    };
    const Case cases[] = {
        { "editor never opened", Editor::neverOpened, true },
        { "editor open", Editor::open, true },
        { "editor open, no audio processed", Editor::open, false },
        // Closed, the editor gives our messages back to a thread of our own.
        { "editor opened and closed again", Editor::openedAndClosed, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArdourLikeHost host (factory(), sampleRate, blockSize);
        ASSERT_TRUE (host.loaded());
        if (c.editor != Editor::neverOpened)
        {
            ASSERT_TRUE (host.openEditor()) << "no X display";
            host.runLoop (std::chrono::milliseconds (300));
            if (c.editor == Editor::openedAndClosed)
                host.closeEditor();
        }
        host.reentrantCalls.clear();

        host.loadFactoryProgram (18); // "19 Cinema - 1977 Astromech 4012"

        EXPECT_EQ (host.restartsThatWouldHang, 0);
        for (const auto& call : host.reentrantCalls)
            ADD_FAILURE() << call.what << " called back from inside " << call.during;

        letTimePass (host, c.editor, c.audioRuns);

        // The processor plays the program, and the host shows it.
        EXPECT_NEAR (processorValue (host, "coarse"), 980.0, 0.5);
        EXPECT_NEAR (processorValue (host, "res"), 0.95, 1e-5);
        const std::pair<const char*, const char*> shown[] = {
            { "Initial Frequency", "980 Hz" }, { "Resonance", "95 %" },        { "LFO Rate", "9.2 Hz" },
            { "Modulation Mode", "Sample & Hold" }, { "Test Wave", "Noise" }, { "Audio Input", "-6.0 dB" },
        };
        for (const auto& [title, text] : shown)
        {
            const int index = host.indexOf (title);
            ASSERT_GE (index, 0) << title;
            EXPECT_EQ (host.parameterText (index, host.getParameter (index)), text) << title;
            // Its sliders move only by an edit announced on its GUI thread,
            // which is our message thread only while our editor is open.
            if (c.editor == Editor::open)
            {
                EXPECT_EQ (host.parameterText (index, host.controlValue (index)), text) << title << "'s slider";
            }
        }
        for (const auto& call : host.racingCalls)
            ADD_FAILURE() << call.what << " called from a thread of the plug-in's own during " << call.during;
    }
}

TEST (Vst3InArdour, ProgramsChosenOneAfterAnotherEachPlayWhatTheyHold)
{
    // Nothing reads the host's controls between the choices (its parameter
    // window is closed): what the host still holds of one program, and
    // pushes to the plug-in right after choosing the next, must not land
    // over the next.
    struct Program
    {
        int index;
        double coarse, lforate;
    };
    const Program programs[] = { { 18, 980.0, 9.2 }, { 36, 860.0, 0.28 }, { 22, 440.0, 0.8 }, { 18, 980.0, 9.2 } };

    for (const auto editor : { Editor::neverOpened, Editor::open, Editor::openedAndClosed })
    {
        SCOPED_TRACE (editor == Editor::neverOpened ? "editor never opened" : editor == Editor::open ? "editor open" : "editor opened and closed");
        ArdourLikeHost host (factory(), sampleRate, blockSize);
        ASSERT_TRUE (host.loaded());
        if (editor != Editor::neverOpened)
        {
            ASSERT_TRUE (host.openEditor());
            host.runLoop (std::chrono::milliseconds (300));
            if (editor == Editor::openedAndClosed)
                host.closeEditor();
        }
        for (const auto& p : programs)
        {
            host.loadFactoryProgram (p.index);
            letTimePass (host, editor);
            EXPECT_NEAR (processorValue (host, "coarse"), p.coarse, 0.5) << "program " << p.index + 1;
            EXPECT_NEAR (processorValue (host, "lforate"), p.lforate, 0.01) << "program " << p.index + 1;
        }
        for (const auto& call : host.racingCalls)
            ADD_FAILURE() << call.what << " called from a thread of the plug-in's own during " << call.during;
    }
}

TEST (Vst3InArdour, ReopenedSessionPlaysWhatWasSavedAfterAProgramAndAnEdit)
{
    struct Case
    {
        int program;
        const char* title;
        double value;
        double levelToleranceDb; // program 19's sample-and-hold is random
    };
    const Case cases[] = { { 55, "Initial Frequency", 0.75, 0.05 }, { 18, "Resonance", 0.33, 3.0 } };
    const auto input = testSignal();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("program ") + std::to_string (c.program + 1) + ", " + c.title);

        SavedSession session;
        {
            ArdourLikeHost before (factory(), sampleRate, blockSize);
            ASSERT_TRUE (before.loaded());
            before.loadFactoryProgram (c.program);
            letTimePass (before, Editor::neverOpened);
            before.setParameter (before.indexOf (c.title), c.value);
            letTimePass (before, Editor::neverOpened);
            session = before.save();
        }

        // The same state restored without a program chosen first: what must play.
        SavedSession plain = session;
        plain.lastFactoryProgram = -1;
        ArdourLikeHost reference (factory(), sampleRate, blockSize);
        reference.restore (plain);
        const auto expected = reference.process (input, blockSize);

        ArdourLikeHost reopened (factory(), sampleRate, blockSize);
        ASSERT_TRUE (reopened.loaded());
        reopened.handlerCalls.clear();
        reopened.restore (session);
        const auto played = reopened.process (input, blockSize);
        letTimePass (reopened, Editor::neverOpened);

        const int index = reopened.indexOf (c.title);
        EXPECT_NEAR (reopened.getParameter (index), c.value, 1e-6);
        EXPECT_NEAR (reopened.controlValue (index), c.value, 1e-6);
        for (const auto& [id, value] : session.ports)
        {
            for (int i = 0; i < reopened.parameterCount(); ++i)
                if (reopened.idOf (i) == id)
                {
                    EXPECT_NEAR (reopened.getParameter (i), value, 1e-6) << reopened.parameterText (i, value);
                }
        }

        const auto half = input.size() / 2;
        // The program's values played over the saved ones were 7 to 27 dB away.
        EXPECT_NEAR (levelDb (played, half), levelDb (expected, half), c.levelToleranceDb);
        const auto again = reopened.process (input, blockSize);
        const auto expectedAgain = reference.process (input, blockSize);
        EXPECT_NEAR (levelDb (again, 0), levelDb (expectedAgain, 0), c.levelToleranceDb);

        // Opening a session is not an edit.
        EXPECT_FALSE (reopened.sessionMarkedChanged);
        for (const auto& call : reopened.handlerCalls)
            EXPECT_TRUE (call == "restartComponent") << call << " while a session opened";
    }
}
