#pragma once

// The built CutoffVelvanne.vst3, loaded through JUCE's VST3 hosting the way a
// host loads it. The test program's main thread is the host's message thread
// (vst3_host_main.cpp); audio runs on a thread of its own, as in a host.
//
//     qel::test::Vst3Plugin plugin (48000.0, 512);
//     auto* cutoff = plugin.parameter ("Initial Frequency");
//     plugin.setParameter (cutoff, 0.3f);
//     auto out = plugin.render (4800, 512, 48);   // held note 48
//     auto state = plugin.getState();

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#ifndef QEL_VST3_MODULE_FILE
#error "QEL_VST3_MODULE_FILE must name the built module's shared library"
#endif

namespace qel::test
{
// The bundle folder (.vst3) around the shared library the build made.
inline juce::File builtVst3Bundle()
{
    auto file = juce::File (QEL_VST3_MODULE_FILE);
    while (file.exists() && ! file.hasFileExtension ("vst3"))
        file = file.getParentDirectory();
    return file;
}

inline juce::PluginDescription builtVst3Description()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, builtVst3Bundle().getFullPathName());
    return found.isEmpty() ? juce::PluginDescription {} : *found.getFirst();
}

// Largest magnitude over all channels, or infinity when a sample is not finite.
inline float peakOrInfinity (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (ch, i);
            if (! std::isfinite (v))
                return std::numeric_limits<float>::infinity();
            peak = std::max (peak, std::abs (v));
        }
    return peak;
}

class Vst3Plugin
{
public:
    static constexpr int numOwnParameters = 24;

    // Loads a new instance and prepares it; fails the calling test when the
    // module does not load.
    explicit Vst3Plugin (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        instancePtr = format.createInstanceFromDescription (builtVst3Description(), sampleRate, blockSize, error);
        if (instancePtr == nullptr)
        {
            ADD_FAILURE() << "cannot load " << builtVst3Bundle().getFullPathName() << ": " << error;
            return;
        }
        prepare (sampleRate, blockSize);
    }

    ~Vst3Plugin()
    {
        if (instancePtr != nullptr)
            instancePtr->releaseResources();
    }

    bool loaded() const { return instancePtr != nullptr; }
    juce::AudioPluginInstance& instance() { return *instancePtr; }

    void prepare (double sampleRate, int blockSize)
    {
        rate = sampleRate;
        maxBlock = blockSize;
        instancePtr->prepareToPlay (sampleRate, blockSize);
        // What the plug-in reports while it prepares (its latency) reaches
        // the host through the message loop, as in a host whose loop runs.
        pumpMessages (20);
    }

    double sampleRate() const { return rate; }
    int maximumBlockSize() const { return maxBlock; }

    // Every parameter the host sees, in the host's order; the plug-in's own
    // come first, the wrapper's bypass and program parameters after them.
    juce::Array<juce::AudioProcessorParameter*> parameters() const { return instancePtr->getParameters(); }

    // The parameter with this display name, or nullptr.
    juce::AudioProcessorParameter* parameter (juce::StringRef name) const
    {
        for (auto* p : instancePtr->getParameters())
            if (p->getName (128) == name)
                return p;
        return nullptr;
    }

    // As a host's automation does; the value reaches the processor with the next block.
    static void setParameter (juce::AudioProcessorParameter* p, float normalised)
    {
        p->setValueNotifyingHost (normalised);
    }

    // Runs f on a thread of its own, as a host's audio thread, and waits.
    static void onAudioThread (const std::function<void()>& f)
    {
        std::thread audio (f);
        audio.join();
    }

    // Processes one block in place; call from the audio thread.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { instancePtr->processBlock (buffer, midi); }

    // Renders numSamples of silent input on the audio thread, in blocks whose
    // sizes come from nextBlockSize (never above the prepared maximum), with
    // heldNote (if not negative) pressed at the start. beforeBlock runs on the
    // audio thread ahead of every block.
    juce::AudioBuffer<float> render (int numSamples, const std::function<int()>& nextBlockSize, int heldNote = -1,
                                     const std::function<void()>& beforeBlock = {})
    {
        const int channels = std::max (instancePtr->getTotalNumInputChannels(), instancePtr->getTotalNumOutputChannels());
        juce::AudioBuffer<float> out (channels, numSamples);
        out.clear();
        onAudioThread ([&] {
            juce::AudioBuffer<float> block (channels, maxBlock);
            juce::MidiBuffer midi;
            for (int done = 0; done < numSamples;)
            {
                const int n = juce::jlimit (1, std::min (maxBlock, numSamples - done), nextBlockSize());
                if (beforeBlock)
                    beforeBlock();
                block.setSize (channels, n, false, false, true);
                block.clear();
                midi.clear();
                if (done == 0 && heldNote >= 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, heldNote, 1.0f), 0);
                process (block, midi);
                for (int ch = 0; ch < channels; ++ch)
                    out.copyFrom (ch, done, block, ch, 0, n);
                done += n;
            }
        });
        return out;
    }

    juce::AudioBuffer<float> render (int numSamples, int blockSize, int heldNote = -1)
    {
        return render (numSamples, [blockSize] { return blockSize; }, heldNote);
    }

    juce::MemoryBlock getState()
    {
        juce::MemoryBlock state;
        instancePtr->getStateInformation (state);
        return state;
    }

    void setState (const juce::MemoryBlock& state)
    {
        instancePtr->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    // Lets the plug-in's messages to the host (latency, parameter and state
    // changes) arrive; returns as soon as done() holds, or after the timeout.
    static bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    static void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> instancePtr;
    double rate = 0.0;
    int maxBlock = 0;
};
} // namespace qel::test
