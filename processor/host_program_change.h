#pragma once

// When a host's program change, and a state restore after it, reach the host.
//
// A VST3 host chooses a program by setting the program parameter, from its
// GUI thread. Once an editor has been open, that thread is also our message
// thread, and each parameter the program moves would be announced to the
// host from inside the host's own call (performEdit, restartComponent): a
// host that holds a lock across that call hangs. So a program chosen there is
// applied once the call has returned, by the message thread. Should the
// message thread not get to it (a closed editor leaves our messages unserved
// in some hosts), the audio thread applies it after a short wait; the wrapper
// then reports the values to the host with that block.
//
// From any other thread the wrapper keeps the announced values and reports
// them with the next block, after anything the host does in between; a state
// restored before that block would be reported over by them. So after such a
// restore the restored values are announced again, for that block.

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace qel
{
class HostProgramChange : private juce::AsyncUpdater
{
public:
    // applyProgram applies a program's row and announces its values on the calling thread.
    explicit HostProgramChange (std::function<void (int)> applyProgram) : apply (std::move (applyProgram)) {}
    ~HostProgramChange() override { cancelPendingUpdate(); }

    // On the message thread, inside a host's call: apply the program afterwards.
    void defer (int programIndex);
    // A newer choice, or a restored state, replaces a program not yet applied.
    void cancel() noexcept { pendingProgram.store (none); }

    // Values were announced off the message thread: the wrapper holds them for the next block.
    void valuesKeptForNextBlock() noexcept { keptForNextBlock.store (true); }
    // A state was restored off the message thread.
    void stateRestoredOffMessageThread() noexcept;

    // The audio callback, before it reads the parameters, with the block's
    // length and the host's rate: true when every value is to be announced again.
    bool startBlock (int numSamples, double sampleRate) noexcept;

private:
    static constexpr int none = -1;

    void handleAsyncUpdate() override;

    std::function<void (int)> apply;
    std::atomic<int> pendingProgram { none };
    std::atomic<bool> keptForNextBlock { false };
    std::atomic<bool> announceAgain { false };
    // Samples the audio callback has seen, and their count when a program was deferred.
    std::atomic<std::int64_t> audioSamples { 0 };
    std::atomic<std::int64_t> deferredAt { 0 };
};
} // namespace qel
