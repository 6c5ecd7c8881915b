// The audio callback: note input, the block set-up, the oversampled
// per-sample loop and the display feed.

#include "processor/qel_vcf_audio_processor.h"

#include "processor/engine_selection.h"
#include "processor/note_input.h"
#include "processor/parameter_layout.h"

#include "dsp/dsp_common.h"

#include <cmath>

namespace
{
// Relaxed order keeps each display value atomic on its own but gives no ordering between them, so
// a reader may see values from two different blocks side by side.
constexpr auto relaxed = std::memory_order_relaxed;

// The tempo the host's play head carries, else 120.
double hostTempo (juce::AudioPlayHead* playHead)
{
    // getPosition and getBpm both return optionals; the tempo is used only when both are present,
    // otherwise the 120 fallback applies.
    if (playHead != nullptr)
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm())
                return *bpm;
    return 120.0;
}

// An input sample of the oversampled block; one that is not finite counts as silence.
double channelSample (const juce::dsp::AudioBlock<float>& block, int channel, size_t i) noexcept
{
    const float x = block.getSample (channel, (int) i);
    // A NaN let through here would stay in the envelope follower for good: std::min (NaN, 4.0)
    // returns the NaN, and every later update of the follower mixes it back in.
    return std::isfinite (x) ? (double) x : 0.0;
}
} // namespace

void QelVcfAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Denormals are flushed only for this call, so the slowly decaying one-pole states below never
    // reach the slow denormal range.
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    // Output channels with no matching input may hold leftover data, so they are zeroed before any
    // processing.
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, n);

    // A host's program change waiting for this block (see HostProgramChange).
    hostProgramChange.startBlock();
    // Notes are read before setUpBlock because that step reads heldNotes to learn a chord shape
    // and to build this block's chord.
    readNoteInput (midi, n);
    const auto block = setUpBlock (readBlockParameters());

    // The oversamplers and engine records serve two channels; any further
    // channels of the host buffer are left alone.
    const int channels = juce::jmin (buffer.getNumChannels(), 2);
    LoopResults results;
    // The peak starts from the last block's value, so its 0.9995 decay carries on across block
    // boundaries instead of restarting.
    results.peak = peakLevel.load (relaxed);
    // Before prepare sets preparedBlockSize, nothing is rendered and the buffer passes through
    // untouched.
    if (channels > 0 && preparedBlockSize > 0)
    {
        auto& oversampler = oversamplerFor (block.factor);
        // The oversampler only accepts blocks up to the prepared size, so larger host blocks are
        // split. For example, n = 1000 with a prepared size of 512 gives chunks of 512 and 488.
        for (int start = 0; start < n; start += preparedBlockSize)
        {
            const int length = juce::jmin (preparedBlockSize, n - start);
            juce::dsp::AudioBlock<float> host (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) start,
                                               (size_t) length);
            // Rendering works in place on the oversampled block; processSamplesDown then writes
            // the result back into the host channels.
            auto oversampled = oversampler.processSamplesUp (host);
            renderOversampled (oversampled, channels, block, results);
            oversampler.processSamplesDown (host);
        }
    }
    // Display values are published even when nothing was rendered; results.samples is then 0, and
    // the publisher falls back to the smoother's target cutoff.
    publishDisplayValues (block, results);
}

void QelVcfAudioProcessor::readNoteInput (juce::MidiBuffer& midi, int numSamples)
{
    // With no samples the keyboard's events would land before the block;
    // they wait for the next one instead.
    if (numSamples > 0)
        keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    const bool latch = latchState.load();
    // Held notes are cleared only when latch goes from on to off; otherwise notes held while
    // latching would keep sounding.
    if (previousLatch && ! latch)
        std::fill (std::begin (heldNotes), std::end (heldNotes), false);
    previousLatch = latch;
    qel::applyNoteEvents (heldNotes, latch, midi);
}

QelVcfAudioProcessor::BlockState QelVcfAudioProcessor::setUpBlock (const BlockParameters& p)
{
    BlockState b;
    // Any nonzero os value selects 4x oversampling; zero selects 2x.
    const int factor = p.os != 0 ? 4 : 2;
    const int lineage = juce::jlimit (0, 6, p.instrument);
    // Revisions 0 and 1 are kept as they are; every other value becomes 2.
    const int revision = p.model == 0 || p.model == 1 ? p.model : 2;
    const int variant = qel::engineVariant (lineage, revision);
    const int compareMode = juce::jlimit (0, 3, p.compare4072);
    const bool eeOn = compareMode > 0;

    double lfoRate = p.lforate;
    if (p.lfoshape == qel::bpmSyncedSampleAndHold)
        lfoRate = qel::bpmSyncedRate (p.lforate, hostTempo (getPlayHead()));

    // When the factor changes, the smoothers are re-prepared at the new oversampled rate, the
    // high-pass states are zeroed, and the latency is reported again, because the oversampler
    // switches too.
    if (factor != oversamplingFactor)
    {
        oversamplingFactor = factor;
        prepareSmoothers (factor * baseSampleRate);
        for (auto& highPass : engines.postHighPass)
            highPass = {};
        // The oversampler coming into service holds the signal of its last use.
        oversamplerFor (factor).reset();
        scopeDecimation = 0;
        reportLatency();
    }

    const double tolerance = qel::clamp ((double) p.mismatch, 0.0, 1.0);
    engines.setVaVariantAndTolerance (variant, tolerance);

    if (lineage != previousLineage)
    {
        engines.resetOnLineageChange();
        previousLineage = lineage;
    }

    // Because revision is at most 2, the key is unique for each lineage and revision pair. For
    // example, lineage 3 with revision 2 gives key 32.
    const int engineKey = 10 * lineage + revision;
    // In EE-only mode the right VA record may not run at all (see vaOnRight), so its state is
    // stale when another mode takes over.
    if (previousCompareMode == qel::eePhysical && compareMode != qel::eePhysical)
        engines.resetRightVa();

    if (eeOn)
    {
        // EE engines start clean when EE switches on or when the engine changes; their
        // configuration is refreshed every block.
        if (previousCompareMode == 0 || engineKey != previousEngineKey)
            engines.resetEeEngines();
        engines.configureEe (variant, revision, tolerance);
    }
    previousCompareMode = eeOn ? compareMode : 0;
    previousEngineKey = engineKey;
    eeActive.store (eeOn, relaxed);

    // Exchanging with false consumes a request exactly once, even if it is set again during this
    // block.
    if (learnChordRequested.exchange (false))
        qel::captureLearnedShape (heldNotes, chordIntervals, chordIntervalCount);
    int notes[8];
    int count = 0;
    const int topNote = topChordNote (notes, count);
    std::uint64_t mask[2] = { 0, 0 };
    // Notes 0 to 63 set bits in mask[0] and notes 64 to 127 set bits in mask[1]. For example, note
    // 70 sets bit 6 of mask[1].
    for (int i = 0; i < count; ++i)
        mask[notes[i] >= 64 ? 1 : 0] |= std::uint64_t { 1 } << (notes[i] & 63);
    chordNoteMask[0].store (mask[0], relaxed);
    chordNoteMask[1].store (mask[1], relaxed);

    const double rate = factor * baseSampleRate;
    b.period = 1.0 / rate;
    // Each coefficient is 1 - exp(-T/tau), with time constants of 2.8 ms (attack), 95 ms (release)
    // and 0.45 ms (hold). At 96 kHz, T ≈ 10.4 µs, so the attack coefficient is about 0.0037.
    b.attack = 1.0 - std::exp (-b.period / 0.0028);
    b.release = 1.0 - std::exp (-b.period / 0.095);
    b.hold = 1.0 - std::exp (-b.period / 0.00045);
    // This is a one-pole low-pass coefficient with its corner at 68 Hz.
    b.preFilter = 1.0 - std::exp (-qel::kTwoPi * 68.0 * b.period);
    // The LFO phase step is in radians per oversampled sample.
    b.lfoIncrement = qel::kTwoPi * lfoRate * b.period;

    qel::assignTestVoices (voiceSlots, notes, count, b.period);
    b.voiceGain = qel::voiceGainFor (count);

    const bool lineage1 = lineage == qel::needham4023_35_75;
    // The lineage-1 high passes are cleared only on the block where that lineage becomes active.
    if (lineage1 && ! previousLineage1Active)
        engines.clearLineage1HighPasses();
    previousLineage1Active = lineage1;

    setSmootherTargets (p, topNote, false);
    displayResonance.store (p.res, relaxed);

    b.dispatch = qel::selectCircuitDispatch (lineage, variant);
    b.circuit.lineage = lineage;
    b.circuit.revision = revision;
    b.circuit.variant = variant;
    b.circuit.svfMode = juce::jlimit (0, 3, p.svfmode);
    b.circuit.slope24 = p.korgslope == qel::pin6;
    b.circuit.cap82 = p.korgcap == qel::cap82pF;
    b.circuit.rate = rate;
    b.factor = factor;
    b.compareMode = compareMode;
    b.eeOn = eeOn;
    b.lfoShape = p.lfoshape;
    b.wave = p.wave;
    b.lineage4 = lineage == qel::london2045Q;
    // The VCA follows the envelope only for this variant, and only when the envelope depth is at
    // least 0.05 in either direction.
    b.vcaFollowsEnvelope = variant == qel::london2045VcaIn && std::abs (p.envfm) >= 0.05f;
    b.linkInverted = variant == qel::london2045LinkInv;
    b.test = p.test;
    b.envfm = p.envfm;
    b.fm = p.fm;
    return b;
}

void QelVcfAudioProcessor::renderOversampled (juce::dsp::AudioBlock<float>& block, int channels, const BlockState& b,
                                              LoopResults& results) noexcept
{
    const auto numSamples = block.getNumSamples();
    // Cutoffs are capped at 0.44 of the oversampled rate. For example, 96 kHz gives 42240 Hz.
    const double maxCutoff = 0.44 * b.circuit.rate;
    const auto& dispatch = b.dispatch;
    const auto& circuit = b.circuit;
    // The write index is kept in a local and stored after each scope write, so readers see it
    // advance sample by sample.
    int scopeIndex = scopeWriteIndex.load (relaxed);

    // The level product formed in double, stored as float; channel 0 feeds
    // the difference readout, the peak and the scope.
    const auto output = [&] (int c, size_t i, double level, double va, double ee, double y)
    {
        const auto vaOut = (float) (level * va);
        // With EE off, the EE trace copies the VA trace, so the difference sum stays at zero.
        const auto eeOut = b.eeOn ? (float) (level * ee) : vaOut;
        const auto out = (float) (level * y);
        block.setSample (c, (int) i, out);
        if (c != 0)
            return;
        if (b.eeOn)
            results.deltaSum += (double) (eeOut - vaOut) * (double) (eeOut - vaOut);
        // The peak jumps up at once, then decays by a factor of 0.9995 per oversampled sample of
        // channel 0.
        results.peak = juce::jmax (std::abs (out), 0.9995f * results.peak);
        // The scope takes every factor-th sample, which gives one scope point per host sample.
        if (++scopeDecimation >= b.factor)
        {
            scopeDecimation = 0;
            scopeBufferVa[(size_t) scopeIndex].store (vaOut, relaxed);
            scopeBufferEe[(size_t) scopeIndex].store (eeOut, relaxed);
            scopeIndex = (scopeIndex + 1) % scopeSize;
            scopeWriteIndex.store (scopeIndex, relaxed);
        }
    };

    // What channel c plays from its VA and EE outputs.
    const auto heard = [&] (int c, double vaY, double eeY)
    {
        if (b.compareMode == qel::eePhysical)
            return eeY;
        if (b.compareMode == qel::splitLeftRight)
            return channels == 1 ? 0.5 * (vaY + eeY) : (c == 0 ? vaY : eeY);
        if (b.compareMode == qel::deltaEeMinusVa)
            return eeY - vaY;
        return vaY;
    };

    // In EE-only mode the VA may run on channel 0 alone. Where both channels
    // run an engine and it has a pair step, one call serves both records.
    const bool vaOnRight = ! (b.compareMode == qel::eePhysical && ! dispatch.vaOnEveryChannelWhenEeOnly);
    const bool vaInLanes = channels == 2 && dispatch.vaPair != nullptr && vaOnRight;
    const bool eeInLanes = channels == 2 && dispatch.eePair != nullptr && b.eeOn;
    const bool inLanes = vaInLanes || eeInLanes;

    for (size_t i = 0; i < numSamples; ++i)
    {
        const double cutoff = cutoffSmoother.getNextValue();
        qel::SampleControls s;
        s.resonance = resonanceSmoother.getNextValue();
        const double level = levelSmoother.getNextValue();
        s.hpf = hpfSmoother.getNextValue();
        s.drive = driveSmoother.getNextValue();
        const double input = inputSmoother.getNextValue();
        s.buzz = buzzSmoother.getNextValue();
        s.mix = mixSmoother.getNextValue();

        // The random draw at every wrap keeps one sequence whichever mode is heard.
        lfoPhase += b.lfoIncrement;
        // A new sample-and-hold target is drawn at every wrap, even when fm is 0, so random
        // numbers are consumed at a steady rate.
        if (lfoPhase >= qel::kTwoPi)
        {
            lfoPhase -= qel::kTwoPi;
            sampleHoldTarget = 2.0 * random.nextFloat() - 1.0;
        }
        // The held value glides toward its target with the 0.45 ms hold coefficient rather than
        // stepping.
        sampleHoldValue += (sampleHoldTarget - sampleHoldValue) * b.hold;
        // The LFO and the envelope only act through their depths: at depth 0
        // (the defaults) their transcendental calls are skipped, with the
        // same result, since the exponent is then exactly zero.
        double lfo = 0.0;
        if (b.fm != 0.0)
        {
            lfo = sampleHoldValue;
            if (b.lfoShape == qel::sine)
                lfo = std::sin (lfoPhase);
            else if (b.lfoShape == qel::triangle)
                lfo = std::asin (std::sin (lfoPhase)) * 0.6366197723675814;
        }

        // Drift time advances 0.11 units per second of signal, whatever the oversampling factor.
        driftTime += 0.11 * b.period;
        s.drift = driftTime;

        const double voiceSum = qel::nextTestVoicesSample (voiceSlots, b.wave, b.voiceGain,
                                                           [this] { return 2.0 * random.nextFloat() - 1.0; });

        double inSum = 0.0;
        for (int c = 0; c < channels; ++c)
            inSum += channelSample (block, c, i);
        const double inMono = inSum / channels;

        // The follower's input is capped at 4, so a loud burst cannot push the envelope
        // arbitrarily high.
        double e = std::min (std::abs (inMono * input + voiceSum * b.test), 4.0);
        if (b.lineage4)
        {
            // For lineage 4, the follower hears the level through two cascaded 68 Hz one-poles
            // instead of directly.
            envelopePreFilter1 += (e - envelopePreFilter1) * b.preFilter;
            envelopePreFilter2 += (envelopePreFilter1 - envelopePreFilter2) * b.preFilter;
            e = envelopePreFilter2;
        }
        // The attack coefficient is used while the level rises and the release coefficient while
        // it falls.
        envelopeFollower += (e - envelopeFollower) * (e > envelopeFollower ? b.attack : b.release);

        const double envMod = b.envfm != 0.0 ? std::tanh (1.4 * envelopeFollower) * b.envfm : 0.0;
        s.vca = b.vcaFollowsEnvelope ? qel::clamp (0.18 + 0.82 * std::tanh (2.2 * envelopeFollower), 0.0, 1.25) : 1.0;
        const auto limitCutoff = [maxCutoff] (double hz) { return std::max (std::min (hz, maxCutoff), 5.0); };
        const bool swept = b.fm != 0.0 || envMod != 0.0;
        // The modulation is in semitones. For example, fm 12 with lfo 1 doubles the cutoff. The
        // result is then held between 5 Hz and maxCutoff.
        const double cutL = limitCutoff (swept ? cutoff * std::exp2 ((b.fm * lfo + envMod) / 12.0) : cutoff);
        // When the link is inverted, the right channel gets the LFO with its sign flipped, while
        // the envelope shift stays the same on both sides.
        const double cutR = b.linkInverted && swept ? limitCutoff (cutoff * std::exp2 ((-b.fm * lfo + envMod) / 12.0)) : cutL;
        // Only the last sample's left cutoff survives to the display.
        results.lastLeftCutoff = cutL;

        const auto driven = [&] (double x)
        { return qel::clamp ((input * x + b.test * voiceSum) * s.drive, -12.0, 12.0); };

        if (dispatch.isStereo())
        {
            const double dL = driven (channelSample (block, 0, i));
            // With a mono host, the right side reuses the left input.
            const double dR = channels < 2 ? dL : driven (channelSample (block, 1, i));
            double vaL = dL, vaR = dR;
            if (! (b.eeOn && b.compareMode == qel::eePhysical))
                dispatch.stereoVa (engines, vaL, vaR, cutL, s, circuit);
            double eeL = dL, eeR = dR;
            if (b.eeOn)
                dispatch.stereoEe (engines, eeL, eeR, cutL, s, circuit);

            double left = vaL, right = vaR;
            if (b.compareMode == qel::eePhysical)
                left = eeL, right = eeR;
            else if (b.compareMode == qel::splitLeftRight)
                right = eeR;
            else if (b.compareMode == qel::deltaEeMinusVa)
                left = eeL - vaL, right = eeR - vaR;

            output (0, i, level, vaL, eeL, left);
            if (channels >= 2)
                output (1, i, level, vaR, eeR, right);
        }
        else if (inLanes)
        {
            // Records are independent, so running each engine on both before
            // the next engine gives what the channel order gives.
            const qel::LanePair d (driven (channelSample (block, 0, i)), driven (channelSample (block, 1, i)));
            const qel::LanePair fc (cutL, cutR);
            qel::LanePair vaY (0.0), eeY (0.0);
            if (vaInLanes)
                vaY = dispatch.vaPair (engines, d, fc, s, circuit);
            else
                for (int c = 0; c < (vaOnRight ? 2 : 1); ++c)
                    vaY.set (c, dispatch.va (engines, c, d[c], fc[c], s, circuit));
            if (eeInLanes)
                eeY = dispatch.eePair (engines, d, fc, s, circuit);
            else if (b.eeOn)
                for (int c = 0; c < 2; ++c)
                    eeY.set (c, dispatch.ee (engines, c, d[c], fc[c], s, circuit));
            for (int c = 0; c < 2; ++c)
                output (c, i, level, vaY[c], eeY[c], heard (c, vaY[c], eeY[c]));
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                const int record = c; // channels beyond the second never reach here
                const double fc = record == 1 ? cutR : cutL;
                const double d = driven (channelSample (block, c, i));
                const bool runVa = c == 0 || vaOnRight;
                // A skipped VA contributes 0 to the difference sum and to what is heard.
                const double vaY = runVa ? dispatch.va (engines, record, d, fc, s, circuit) : 0.0;
                const double eeY = b.eeOn ? dispatch.ee (engines, record, d, fc, s, circuit) : 0.0;
                output (c, i, level, vaY, eeY, heard (c, vaY, eeY));
            }
        }
        // The count is of oversampled samples, which is what both the RMS and the block-duration
        // display divide by.
        ++results.samples;
    }
}

void QelVcfAudioProcessor::publishDisplayValues (const BlockState& b, const LoopResults& results) noexcept
{
    // When no sample was rendered, the display shows the cutoff the smoother is heading for.
    displayCutoffHz.store (results.samples > 0 ? (float) results.lastLeftCutoff : cutoffSmoother.getTargetValue(),
                           relaxed);
    peakLevel.store (results.peak, relaxed);

    float g;
    if (b.eeOn && results.samples > 0)
    {
        // The difference RMS is taken over oversampled samples and shown in dB, floored at -120.
        // For example, an RMS of 0.01 gives -40 dB.
        const auto rms = (float) std::sqrt (results.deltaSum / (double) results.samples);
        deltaLevelDb.store (rms > 0.0f ? juce::jmax (20.0f * std::log10 (rms), -120.0f) : -120.0f, relaxed);
        g = rms * 3.8f + juce::jmax (results.peak - 0.62f, 0.0f) * 1.15f;
    }
    else
    {
        g = juce::jmax (results.peak - 0.65f, 0.0f) * 1.4f * driveSmoother.getCurrentValue();
    }
    g = juce::jlimit (0.0f, 1.0f, g);
    const float glow = glowLevel.load (relaxed);
    // The glow rises to a new value at once; when falling it moves only 14% of the way toward the
    // new value per block.
    glowLevel.store (g > glow ? g : 0.86f * glow + 0.14f * g, relaxed);

    // This is the host time the block covered. For example, 1024 oversampled samples at 96 kHz
    // gives about 10.7 ms.
    displayBlockSeconds.store ((float) ((double) results.samples * b.period), relaxed);
    // This thread is the only writer.
    displayBlockCount.store (displayBlockCount.load (relaxed) + 1u, relaxed);
}
