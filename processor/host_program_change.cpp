/*
 * Packs a deferred program into one atomic int as index × 2 plus the applier's tag (program 5 for
 * the audio thread is 11), and applies it only from the tagged side, once, through a
 * compare-exchange that a cancel made in between defeats.
 */
#include "processor/host_program_change.h"

namespace qel
{
void HostProgramChange::deferToMessageThread (int programIndex)
{
    pending.store (programIndex * 2 + byMessageThread);
    triggerAsyncUpdate();
}

void HostProgramChange::take (int by)
{
    auto expected = pending.load();
    if (expected != none && expected % 2 == by && pending.compare_exchange_strong (expected, none))
        apply (expected / 2);
}
} // namespace qel
