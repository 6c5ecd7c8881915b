/*
 * Holds the host's transport for the current block as a JUCE PositionInfo. The audio thread
 * refreshes it through update before each block, and the processor reads it back through
 * getPosition.
 */
#pragma once

// The host's transport of the current block, as JUCE's play head reports it.

#include <juce_audio_basics/juce_audio_basics.h>

#include <clap/events.h>

namespace qel
{
class ClapPlayHead : public juce::AudioPlayHead
{
public:
    // Audio thread, before the block is processed.
    void update (const clap_event_transport_t* transport, int64_t steadyTime) noexcept
    {
        // Starting from an empty PositionInfo each block leaves fields the host omits this time
        // unset, rather than stale.
        PositionInfo info;

        // A negative steady time means unknown, so the sample time stays unset.
        if (steadyTime >= 0)
            info.setTimeInSamples (steadyTime);

        if (transport != nullptr)
        {
            const auto flags = transport->flags;

            if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
                info.setBpm (transport->tempo);

            if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
                info.setTimeSignature (TimeSignature { transport->tsig_num, transport->tsig_denom });

            if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
            {
                // CLAP beat and second positions are fixed-point numbers; dividing by the factor
                // gives quarter notes or seconds, so a song_pos_beats of 2 * CLAP_BEATTIME_FACTOR
                // becomes 2.0.
                info.setPpqPosition ((double) transport->song_pos_beats / (double) CLAP_BEATTIME_FACTOR);
                info.setPpqPositionOfLastBarStart ((double) transport->bar_start / (double) CLAP_BEATTIME_FACTOR);
                info.setBarCount (transport->bar_number);
            }

            if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
                info.setTimeInSeconds ((double) transport->song_pos_seconds / (double) CLAP_SECTIME_FACTOR);

            // The play, record and loop states are set whenever a transport exists; a clear flag
            // gives false.
            info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
            info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
            info.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
        }

        position = info;
        hasTransport = transport != nullptr;
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        // Without a transport the processor gets no position at all, even when a steady time was
        // stored.
        if (! hasTransport)
            return {};

        return position;
    }

private:
    PositionInfo position;
    bool hasTransport = false;
};
} // namespace qel
