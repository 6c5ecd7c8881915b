#include "processor/host_program_change.h"

namespace qel
{
namespace
{
// Long enough for a served message thread to have taken the program first.
constexpr double audioFallbackSeconds = 0.05;
} // namespace

void HostProgramChange::deferToMessageThread (int programIndex)
{
    announceOnMessageThread.store (false);
    forNextBlock.store (false);
    deferredAt.store (audioSamples.load());
    pendingProgram.store (programIndex);
    triggerAsyncUpdate();
}

void HostProgramChange::deferToNextBlock (int programIndex)
{
    announceOnMessageThread.store (false);
    forNextBlock.store (true);
    pendingProgram.store (programIndex);
}

void HostProgramChange::cancel() noexcept
{
    pendingProgram.store (none);
    announceOnMessageThread.store (false);
}

void HostProgramChange::startBlock (int numSamples, double sampleRate) noexcept
{
    const auto seen = audioSamples.load (std::memory_order_relaxed);
    audioSamples.store (seen + numSamples, std::memory_order_relaxed);

    if (pendingProgram.load() == none)
        return;

    const bool waitedForMessageThread = (double) (seen - deferredAt.load()) >= audioFallbackSeconds * sampleRate;
    const bool atOnce = forNextBlock.load();
    if (! atOnce && ! waitedForMessageThread)
        return;

    if (const auto program = pendingProgram.exchange (none); program != none)
    {
        apply (program);
        // The message thread, when it was asked, announces it once it runs.
        if (! atOnce)
            announceOnMessageThread.store (true);
    }
}

void HostProgramChange::handleAsyncUpdate()
{
    if (forNextBlock.load())
        return;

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
