#pragma once

// When a VST3 host's program change takes effect, and how the host hears of it.
//
// A VST3 host chooses a program by setting the program parameter from its
// GUI thread, may hold a lock across that call, and right after it reads its
// controls again, pushing values it still holds for the plug-in back into
// the plug-in's controller (Ardour does all of this). So nothing is changed
// or announced inside that call:
// - Once an editor has been open, the host's GUI thread is our message
//   thread: the program is applied there once the host's call has returned,
//   and announced as it is applied. Should the message thread not get to it
//   (a closed editor leaves our messages unserved in some hosts), the audio
//   thread applies it after a short wait, the wrapper reports the values
//   with that block, and the announcement follows when the message thread
//   runs again.
// - Otherwise our message thread is a thread of the wrapper's own, and
//   announcing from it would race the host's GUI thread: the audio thread
//   applies the program with the next block, whose report carries the values
//   to the host.
// A state restored before either replaces the program.

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace qel
{
class HostProgramChange : private juce::AsyncUpdater
{
public:
    // applyProgram applies a program's row and announces its values on the
    // calling thread; announceValues announces every value again.
    HostProgramChange (std::function<void (int)> applyProgram, std::function<void()> announceValues)
        : apply (std::move (applyProgram)), announce (std::move (announceValues))
    {
    }

    ~HostProgramChange() override { cancelPendingUpdate(); }

    // On the message thread, inside a host's call.
    void deferToMessageThread (int programIndex);
    // On a host's thread that is not our message thread.
    void deferToNextBlock (int programIndex);
    // A newer choice, or a restored state, replaces what is not yet applied or announced.
    void cancel() noexcept;

    // The audio callback, before it reads the parameters, with the block's
    // length and the host's rate.
    void startBlock (int numSamples, double sampleRate) noexcept;

private:
    static constexpr int none = -1;

    void handleAsyncUpdate() override;

    std::function<void (int)> apply;
    std::function<void()> announce;
    std::atomic<int> pendingProgram { none };
    // The audio thread takes the pending program at once, not only after the wait.
    std::atomic<bool> forNextBlock { false };
    // Applied by the audio thread: announce when the message thread runs.
    std::atomic<bool> announceOnMessageThread { false };
    // Samples the audio callback has seen, and their count when a program was deferred.
    std::atomic<std::int64_t> audioSamples { 0 };
    std::atomic<std::int64_t> deferredAt { 0 };
};
} // namespace qel
