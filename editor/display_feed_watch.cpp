#include "editor/display_feed_watch.h"

#include <algorithm>

void DisplayFeedWatch::tick (std::uint32_t blocks, float lastBlockSeconds) noexcept
{
    if (blocks != lastBlocks)
    {
        lastBlocks = blocks;
        quietTicks = 0;
        live = true;
        return;
    }

    // Capped: an editor may stay open for longer than an int counts ticks.
    quietTicks = std::min (quietTicks + 1, 1 << 20);
    const double allowed = std::max (quietSeconds, 2.0 * static_cast<double> (lastBlockSeconds));
    if (quietTicks * tickSeconds >= allowed)
        live = false;
}
