#pragma once

// Drives a processor the way a host does: parameters by ID and real value,
// prepare, and blocks of a fixed size over a test signal.

#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace qel::test
{
// Channel c's input at host sample i.
using HostSignal = std::function<float (int channel, long i)>;

// A 110 Hz saw, the right channel a little later, at half scale.
inline HostSignal sawSignal (double rate, double hz = 110.0)
{
    return [rate, hz] (int channel, long i)
    {
        const double phase = std::fmod (hz * (double) i / rate + 0.13 * channel, 1.0);
        return (float) (0.5 * (2.0 * phase - 1.0));
    };
}

inline HostSignal silence()
{
    return [] (int, long) { return 0.0f; };
}

using Settings = std::vector<std::pair<const char*, float>>;

inline void setParameter (QelVcfAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.valueTreeState.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline void apply (QelVcfAudioProcessor& p, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        setParameter (p, id, value);
}

// Output per channel of one run; the host sample counter continues across runs.
struct Renderer
{
    QelVcfAudioProcessor& processor;
    int channels = 2;
    int blockSize = 256;
    long position = 0;

    // Runs n samples of signal; midi goes into the first block.
    std::vector<std::vector<float>> run (long n, const HostSignal& signal, const juce::MidiBuffer& midi = {})
    {
        std::vector<std::vector<float>> out ((size_t) channels);
        juce::AudioBuffer<float> buffer (channels, blockSize);
        bool first = true;
        for (long done = 0; done < n;)
        {
            const int len = (int) std::min<long> (blockSize, n - done);
            buffer.setSize (channels, len, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < len; ++i)
                    buffer.setSample (c, i, signal (c, position + i));
            juce::MidiBuffer blockMidi;
            if (first)
                blockMidi = midi;
            first = false;
            processor.processBlock (buffer, blockMidi);
            for (int c = 0; c < channels; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + len);
            done += len;
            position += len;
        }
        return out;
    }
};

inline juce::MidiBuffer noteOns (std::initializer_list<int> notes)
{
    juce::MidiBuffer midi;
    for (int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    return midi;
}

inline double rms (const std::vector<float>& y, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < y.size(); ++i)
        sum += (double) y[i] * y[i];
    return y.size() > from ? std::sqrt (sum / (double) (y.size() - from)) : 0.0;
}

inline float peak (const std::vector<float>& y)
{
    float p = 0.0f;
    for (float v : y)
        p = std::max (p, std::abs (v));
    return p;
}

inline bool allFinite (const std::vector<float>& y)
{
    for (float v : y)
        if (! std::isfinite (v))
            return false;
    return true;
}

// Every processor test runs with JUCE's message manager alive.
class ProcessorTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    static std::unique_ptr<QelVcfAudioProcessor> makeProcessor (const Settings& settings, double rate, int blockSize)
    {
        auto p = std::make_unique<QelVcfAudioProcessor>();
        apply (*p, settings);
        p->prepareToPlay (rate, blockSize);
        return p;
    }
};
} // namespace qel::test
