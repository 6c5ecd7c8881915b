#include "processor/host_program_change.h"

namespace qel
{
namespace
{
// Long enough for a served message thread to have taken the program first.
constexpr double audioFallbackSeconds = 0.05;
} // namespace

void HostProgramChange::defer (int programIndex)
{
    deferredAt.store (audioSamples.load());
    pendingProgram.store (programIndex);
    triggerAsyncUpdate();
}

void HostProgramChange::appliedOffMessageThread() noexcept
{
    keptForNextBlock.store (true);
    announceAfterBlock.store (true);
}

void HostProgramChange::cancel() noexcept
{
    pendingProgram.store (none);
    announceAfterBlock.store (false);
    announceOnMessageThread.store (false);
}

void HostProgramChange::stateRestoredOffMessageThread() noexcept
{
    if (keptForNextBlock.exchange (false))
        reportAgain.store (true);
}

bool HostProgramChange::startBlock (int numSamples, double sampleRate) noexcept
{
    // Whatever the wrapper holds now goes out with this block.
    keptForNextBlock.store (false);

    const auto seen = audioSamples.load (std::memory_order_relaxed);
    audioSamples.store (seen + numSamples, std::memory_order_relaxed);

    if (pendingProgram.load() != none && (double) (seen - deferredAt.load()) >= audioFallbackSeconds * sampleRate)
    {
        if (const auto program = pendingProgram.exchange (none); program != none)
        {
            apply (program);
            // The message thread, already asked, announces it when it runs.
            announceOnMessageThread.store (true);
        }
    }

    if (announceAfterBlock.exchange (false))
    {
        announceOnMessageThread.store (true);
        triggerAsyncUpdate();
    }

    return reportAgain.exchange (false);
}

void HostProgramChange::handleAsyncUpdate()
{
    if (const auto program = pendingProgram.exchange (none); program != none)
    {
        announceOnMessageThread.store (false);
        apply (program);
    }
    else if (announceOnMessageThread.exchange (false))
    {
        announce();
    }
}
} // namespace qel
