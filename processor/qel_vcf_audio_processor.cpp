/*
 * Sets up the plug-in processor and handles its side paths: construction, preparing the
 * oversamplers, smoothers and circuit engines, per-block parameter snapshots, chord key tracking,
 * the latency-matched bypass path and the editor's note-input setters. prepareToPlay builds the
 * component sets, sizes both oversamplers for the largest block, and resets engine and modulation
 * state. It also sizes the bypass delay lines from the oversamplers' latency. Parameters are read
 * once into BlockParameters, and setSmootherTargets turns them into smoother targets, jumping
 * there on prepare.
 */
#include "processor/qel_vcf_audio_processor.h"
#include "editor/qel_vcf_audio_processor_editor.h"

#include "processor/engine_selection.h"
#include "processor/note_input.h"
#include "processor/parameter_layout.h"

#include "dsp/hartwell4072_network.h"
#include "dsp/hartwell4075n_network.h"
#include "dsp/inagi_k35_ee.h"
#include "dsp/london2045q_ee.h"
#include "dsp/needham4012l_ee.h"
#include "dsp/needham4023b_ee.h"
#include "dsp/needham4035l_ee.h"

#include <cmath>

namespace
{
using Oversampler = juce::dsp::Oversampling<float>;

constexpr auto halfBandIir = Oversampler::filterHalfBandPolyphaseIIR;
} // namespace

// Both oversamplers are built for two channels. The second argument is the power of two, so 1
// gives 2x and 2 gives 4x. Integer latency is off, so the reported latency can be fractional,
// which is why it is rounded wherever it is used.
QelVcfAudioProcessor::QelVcfAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "QEL2600", qel::createParameterLayout()),
      oversampler2x (2, 1, halfBandIir, true, false),
      oversampler4x (2, 2, halfBandIir, true, false),
      random (1)
{
    random.setSeedRandomly();
    // Each learned interval starts at zero before any shape is captured.
    for (auto& interval : chordIntervals)
        interval.exchange (0);

    // Known before the first prepare, so that preparing (inside a host's
    // activation call) does not announce a change of latency to the host.
    reportLatency();
}

QelVcfAudioProcessor::~QelVcfAudioProcessor() = default;

const juce::String QelVcfAudioProcessor::getName() const { return "Cutoff Velvanne"; }

void QelVcfAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that gives no usable rate still gets finite coefficients.
    baseSampleRate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;

    // Every component set is built here, never on the audio thread.
    qel::getNeedham4012LParts();
    qel::getHartwell4072NNetwork();
    qel::getHartwell4072MNNetwork();
    qel::getNeedham4023BParts();
    qel::getNeedham4035LParts();
    qel::getHartwell4075NNetwork();
    qel::getLondon2045QParts();
    qel::getInagiK35Parts();

    // This is at least 1, so a host reporting zero still gets usable oversampler buffers.
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    // Both factors are prepared here, so switching the oversampling choice needs no allocation on
    // the audio thread.
    for (auto* oversampler : { &oversampler2x, &oversampler4x })
    {
        oversampler->reset();
        oversampler->initProcessing ((size_t) preparedBlockSize);
    }

    engines.prepare (baseSampleRate);
    // Envelope and sample-and-hold state restart from zero, so a re-prepare carries no old level.
    envelopeFollower = envelopePreFilter1 = envelopePreFilter2 = 0.0;
    sampleHoldTarget = sampleHoldValue = 0.0;

    // The first block with an EE engine starts it from rest.
    previousCompareMode = 0;
    previousEngineKey = -1;

    const auto p = readBlockParameters();
    // An os index of 0 means 2x and any other index means 4x, matching OversamplingChoice.
    oversamplingFactor = p.os != 0 ? 4 : 2;

    // The smoothers start where the parameters are, so a re-prepare does not sweep.
    int notes[8];
    int count = 0;
    // The held chord's top note feeds the cutoff target, so the jump lands where key tracking puts
    // it.
    setSmootherTargets (p, topChordNote (notes, count), true);
    // The smoothers are stepped at the oversampled rate. For example, 48 kHz at 4x gives 192000
    // steps per second.
    prepareSmoothers (oversamplingFactor * baseSampleRate);
    reportLatency();

    previousLineage = p.instrument;
    previousLineage1Active = p.instrument == qel::needham4023_35_75;

    // The longest latency either factor reports, plus the sample being written.
    const auto longest = (size_t) std::lround (juce::jmax (oversampler2x.getLatencyInSamples(),
                                                           oversampler4x.getLatencyInSamples()));
    // Each line holds one more slot than the longest latency, so a read that many samples behind
    // the write never overtakes it. For example, a latency of 3 gives 4 slots.
    for (auto& line : bypassDelay)
        line.assign (longest + 1, 0.0f);
    bypassWritePosition = 0;
}

void QelVcfAudioProcessor::prepareSmoothers (double oversampledRate)
{
    // Floor of rate times seconds: 192000 Hz and 25 ms give 4800 steps.
    const auto rampSteps = [oversampledRate] (double seconds) { return (int) std::floor (oversampledRate * seconds); };
    const auto stopAndSetRamp = [] (Smoother& s, int steps)
    {
        // JUCE's reset jumps to the target; a ramp here stops where it is instead.
        const float current = s.getCurrentValue();
        s.reset (steps);
        s.setCurrentAndTargetValue (current);
    };
    // Cutoff ramps over 25 ms; the other seven smoothers ramp over 20 ms.
    stopAndSetRamp (cutoffSmoother, rampSteps (0.025));
    for (auto* s : { &resonanceSmoother, &levelSmoother, &hpfSmoother, &driveSmoother, &inputSmoother, &buzzSmoother,
                     &mixSmoother })
        stopAndSetRamp (*s, rampSteps (0.02));
}

// Any factor other than 2 selects the 4x oversampler.
juce::dsp::Oversampling<float>& QelVcfAudioProcessor::oversamplerFor (int factor) noexcept
{
    return factor == 2 ? oversampler2x : oversampler4x;
}

void QelVcfAudioProcessor::reportLatency()
{
    // setLatencySamples tells the host only when the value changes.
    setLatencySamples ((int) std::lround (oversamplerFor (oversamplingFactor).getLatencyInSamples()));
}

// The ID must name a parameter in the layout, because both lookups are dereferenced directly. A
// non-finite value falls back to the default, converted from its normalised form into the real
// range.
float QelVcfAudioProcessor::readRawParameter (const char* parameterId) const
{
    const float value = valueTreeState.getRawParameterValue (parameterId)->load();
    if (std::isfinite (value))
        return value;
    const auto* parameter = valueTreeState.getParameter (parameterId);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

QelVcfAudioProcessor::BlockParameters QelVcfAudioProcessor::readBlockParameters() const
{
    namespace id = qel::parameterId;
    // Choice values are held as floats containing the index, and the cast truncates them, so 2.0
    // gives 2.
    const auto choice = [this] (const char* parameterId) { return (int) readRawParameter (parameterId); };
    BlockParameters p;
    p.coarse = readRawParameter (id::coarse);
    p.fine = readRawParameter (id::fine);
    p.res = readRawParameter (id::res);
    p.input = readRawParameter (id::input);
    p.test = readRawParameter (id::test);
    p.envfm = readRawParameter (id::envfm);
    p.fm = readRawParameter (id::fm);
    p.lforate = readRawParameter (id::lforate);
    p.track = readRawParameter (id::track);
    p.level = readRawParameter (id::level);
    p.drive = readRawParameter (id::drive);
    p.mismatch = readRawParameter (id::mismatch);
    p.hpf = readRawParameter (id::hpf);
    p.buzz = readRawParameter (id::buzz);
    p.mix = readRawParameter (id::mix);
    p.wave = choice (id::wave);
    p.lfoshape = choice (id::lfoshape);
    p.instrument = choice (id::instrument);
    p.model = choice (id::model);
    p.svfmode = choice (id::svfmode);
    p.korgslope = choice (id::korgslope);
    p.korgcap = choice (id::korgcap);
    p.os = choice (id::os);
    p.compare4072 = choice (id::compare4072);
    return p;
}

// The atomics are copied into a plain array first, so generateChordNotes sees one set of
// intervals. top stays -1 when count is 0.
int QelVcfAudioProcessor::topChordNote (int (&notes)[8], int& count) noexcept
{
    int intervals[12];
    for (int i = 0; i < 12; ++i)
        intervals[i] = chordIntervals[(size_t) i].load();
    count = qel::generateChordNotes (heldNotes, chordTypeIndex.load(), intervals, chordIntervalCount.load(), notes);
    int top = -1;
    for (int i = 0; i < count; ++i)
        top = juce::jmax (top, notes[i]);
    return top;
}

// With jump set, current and target are set together (used on prepare); otherwise each smoother
// ramps from where it is. Key tracking scales the cutoff by track times the semitones above note
// 60. For example, note 72 with track 0.75 gives 2^(9/12), about 1.68, and note 48 at full track
// gives 0.5.
void QelVcfAudioProcessor::setSmootherTargets (const BlockParameters& p, int topNote, bool jump) noexcept
{
    // Key tracking from the highest chord note, 1 with none held.
    const double keyTrack = topNote >= 0 ? std::exp2 ((double) ((float) (topNote - 60) * p.track) / 12.0) : 1.0;
    const std::pair<Smoother*, float> targets[] = {
        { &cutoffSmoother, qel::cutoffTargetHz (p.coarse, p.fine, keyTrack) },
        { &resonanceSmoother, p.res }, { &levelSmoother, p.level }, { &hpfSmoother, p.hpf },
        { &driveSmoother, p.drive },   { &inputSmoother, p.input }, { &buzzSmoother, p.buzz },
        { &mixSmoother, p.mix },
    };
    for (const auto& [smoother, value] : targets)
    {
        if (jump)
            smoother->setCurrentAndTargetValue (value);
        else
            smoother->setTargetValue (value);
    }
}

// Nothing is freed here; the buffers are kept until the next prepare resizes them.
void QelVcfAudioProcessor::releaseResources() {}

void QelVcfAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    // A host's program change waiting for this block (see HostProgramChange).
    hostProgramChange.startBlock();
    const int n = buffer.getNumSamples();
    // Output channels beyond the inputs carry no input signal, so they are cleared to silence.
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, n);

    const auto capacity = bypassDelay[0].size();
    const auto latency = (size_t) juce::jmax (0, getLatencySamples());
    // Before prepare the lines are empty, and a latency at or above the capacity could not be read
    // back. In either case the dry buffer passes through undelayed.
    if (capacity == 0 || latency >= capacity)
        return;

    // Only two delay lines exist, so any further channels pass through unchanged.
    const int channels = juce::jmin (buffer.getNumChannels(), 2);
    auto write = bypassWritePosition;
    for (int i = 0; i < n; ++i)
    {
        // The read position trails the write position by latency. With capacity 5, latency 3 and
        // write 1, the read is 3, the slot written three samples earlier. Writing before reading
        // makes a latency of 0 a straight pass.
        const auto read = (write + capacity - latency) % capacity;
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& line = bypassDelay[ch];
            line[write] = buffer.getSample (ch, i);
            buffer.setSample (ch, i, line[read]);
        }
        write = (write + 1) % capacity;
    }
    // Kept so that the delay continues seamlessly across blocks.
    bypassWritePosition = write;
}

double QelVcfAudioProcessor::getTailLengthSeconds() const { return 2.0; }
bool QelVcfAudioProcessor::acceptsMidi() const { return true; }
bool QelVcfAudioProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* QelVcfAudioProcessor::createEditor() { return new QelVcfAudioProcessorEditor (*this); }
bool QelVcfAudioProcessor::hasEditor() const { return true; }

// Only the output set is checked; a mono or stereo output is accepted whatever the input layout.
bool QelVcfAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

bool QelVcfAudioProcessor::isNoteInChord (int note) const noexcept
{
    // The unsigned cast also rejects negative notes.
    if ((unsigned) note > 127u)
        return false;
    // Notes 0..63 are bits of word 0 and notes 64..127 are bits of word 1. For example, note 70
    // reads bit 6 of word 1.
    const auto word = chordNoteMask[note >= 64 ? 1 : 0].load (std::memory_order_relaxed);
    return ((word >> (note & 63)) & 1u) != 0;
}

void QelVcfAudioProcessor::requestChordLearn() noexcept { learnChordRequested.exchange (true); }
// The index is clamped to 0..10, the ChordType range from off to learned.
void QelVcfAudioProcessor::setChordTypeIndex (int index) noexcept { chordTypeIndex.exchange (juce::jlimit (0, 10, index)); }
void QelVcfAudioProcessor::setLatch (bool on) noexcept { latchState.exchange (on); }

// The framework's plug-in entry point; the wrapper owns the returned processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QelVcfAudioProcessor(); }
