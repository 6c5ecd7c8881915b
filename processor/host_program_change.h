#pragma once

// When a VST3 host's program change takes effect.
//
// A VST3 host chooses a program by setting the program parameter from its
// GUI thread, may hold a lock across that call, and right after it reads its
// controls again, pushing values it still holds for the plug-in back into
// the plug-in's controller (Ardour does all of this). So nothing is changed
// or announced inside that call:
// - While our editor is open, the host's GUI thread is our message thread:
//   the program is applied there once the host's call has returned, and
//   announced as it is applied.
// - Otherwise our message thread is a thread of the wrapper's own, and
//   announcing from it would race the host's GUI thread: the audio thread
//   applies the program with the next block, whose report carries the values
//   to the host.
// A state restored before either replaces the program.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace qel
{
class HostProgramChange : private juce::AsyncUpdater
{
public:
    // applyProgram applies a program's row and announces its values on the calling thread.
    explicit HostProgramChange (std::function<void (int)> applyProgram) : apply (std::move (applyProgram)) {}
    ~HostProgramChange() override { cancelPendingUpdate(); }

    // On the message thread, inside a host's call.
    void deferToMessageThread (int programIndex);
    // On a host's thread that is not our message thread.
    void deferToNextBlock (int programIndex) noexcept { pending.store (programIndex * 2 + byAudio); }
    // A newer choice, or a restored state, replaces a program not yet applied.
    void cancel() noexcept { pending.store (none); }

    // The audio callback, before it reads the parameters.
    void startBlock() { take (byAudio); }

private:
    // The program's index and who applies it, in one value so that both change together.
    static constexpr int none = -1, byMessageThread = 0, byAudio = 1;

    void handleAsyncUpdate() override { take (byMessageThread); }
    void take (int by);

    std::function<void (int)> apply;
    std::atomic<int> pending { none };
};
} // namespace qel
