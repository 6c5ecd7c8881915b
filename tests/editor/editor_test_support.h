#pragma once

// An editor on a real processor, opened on a chosen circuit, for the editor
// tests. The 16 ms tick is called by hand, so every test decides when the
// editor looks at the processor.

#include "editor/qel_vcf_audio_processor_editor.h"
#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace juce
{
// JUCE's own message pump step (not in its headers; modal loops are off).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Delivers the messages posted so far, and those that arrive within `ms`.
inline void pumpMessages (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// The largest difference of any channel between two equally sized images,
// each pixel read as `read` gives it.
template <typename Read>
int largestDifferenceAs (const juce::Image& a, const juce::Image& b, Read read)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = read (a.getPixelAt (x, y)), q = read (b.getPixelAt (x, y));
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}

// In premultiplied levels: a panel's rounded corners are nearly transparent,
// where a level of rounding reads as many once unpremultiplied.
inline int largestDifference (const juce::Image& a, const juce::Image& b)
{
    return largestDifferenceAs (a, b, [] (juce::Colour c) { return c.getPixelARGB(); });
}

// In straight (unpremultiplied) levels, for displays whose edges must match as drawn.
inline int largestStraightDifference (const juce::Image& a, const juce::Image& b)
{
    return largestDifferenceAs (a, b, [] (juce::Colour c) { return c; });
}

// Saves the image as <name>.png under QEL_SNAPSHOT_DIR for people to look at.
inline void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (QEL_SNAPSHOT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

struct EditorFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    QelVcfAudioProcessor processor;
    std::unique_ptr<QelVcfAudioProcessorEditor> editor;

    void setChoice (const char* id, int index)
    {
        auto* param = processor.valueTreeState.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
    }

    void selectModel (int modelIndex)
    {
        setChoice ("instrument", modelIndex / 3);
        setChoice ("model", modelIndex % 3);
    }

    QelVcfAudioProcessorEditor& open (int modelIndex = 0)
    {
        selectModel (modelIndex);
        editor.reset (dynamic_cast<QelVcfAudioProcessorEditor*> (processor.createEditor()));
        return *editor;
    }

    // One 16 ms tick after a circuit change, then the rest of the fade.
    void switchTo (int modelIndex)
    {
        selectModel (modelIndex);
        for (int tick = 0; tick < 22; ++tick)
            editor->timerCallback();
    }

    QelVcfAudioProcessorEditor::ParameterKnob& knob (const char* id)
    {
        for (auto& k : editor->knobs)
            if (juce::String (k.paramId) == id)
                return k;
        ADD_FAILURE() << "no knob " << id;
        return editor->knobs[0];
    }
};
