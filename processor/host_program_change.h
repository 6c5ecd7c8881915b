#pragma once

// When a VST3 host's program change, and a state restored after it, reach the host.
//
// A VST3 host chooses a program by setting the program parameter, from its
// GUI thread, and a host may hold a lock across that call: whatever calls
// back into the host from inside it (restartComponent, performEdit) can hang
// the host. Announcements are therefore made on our message thread once the
// host's call has returned:
// - Once an editor has been open, the host's GUI thread is our message
//   thread: the program itself is applied there afterwards, and announced as
//   it is applied. Should the message thread not get to it (a closed editor
//   leaves our messages unserved in some hosts), the audio thread applies it
//   after a short wait and the wrapper reports the values with that block;
//   the announcement follows when the message thread runs again.
// - Otherwise the program is applied at once; the wrapper keeps the values
//   to report them with the next block, and the message thread (a thread of
//   the wrapper's own) announces them after that block, clear of whatever the
//   host does right after choosing the program, such as restoring a state.
//
// A state restored before the next block replaces the program: nothing of it
// is announced, and the restored values are reported with that block over
// the program's.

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

    // On the message thread, inside a host's call: apply the program afterwards.
    void defer (int programIndex);
    // Off the message thread, just applied: announce after the next block.
    void appliedOffMessageThread() noexcept;
    // A newer choice, or a restored state, replaces what is not yet applied or announced.
    void cancel() noexcept;
    // A state was restored off the message thread.
    void stateRestoredOffMessageThread() noexcept;

    // The audio callback, before it reads the parameters, with the block's
    // length and the host's rate: true when every value is to be announced
    // again with this block.
    bool startBlock (int numSamples, double sampleRate) noexcept;

private:
    static constexpr int none = -1;

    void handleAsyncUpdate() override;

    std::function<void (int)> apply;
    std::function<void()> announce;
    std::atomic<int> pendingProgram { none };
    // Applied where the host did not hear of it: announce on the message thread.
    std::atomic<bool> announceOnMessageThread { false };
    // Applied off the message thread: that announcement waits for a block.
    std::atomic<bool> announceAfterBlock { false };
    // Values the wrapper holds for the next block; restored ones to go over them.
    std::atomic<bool> keptForNextBlock { false };
    std::atomic<bool> reportAgain { false };
    // Samples the audio callback has seen, and their count when a program was deferred.
    std::atomic<std::int64_t> audioSamples { 0 };
    std::atomic<std::int64_t> deferredAt { 0 };
};
} // namespace qel
