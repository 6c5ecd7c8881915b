// When the editor takes the display feed for the audio's own: from the first
// block that comes while it watches, as long as blocks keep coming (a host's
// long ones too), and no longer soon after they stop.

#include "editor/display_feed_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST (DisplayFeedWatch, BlocksFromBeforeTheEditorOpenedProveNothing)
{
    DisplayFeedWatch watch (41);
    for (int tick = 0; tick < 50; ++tick)
    {
        watch.tick (41, 0.005f);
        ASSERT_FALSE (watch.isLive()) << "tick " << tick;
    }
    watch.tick (42, 0.005f);
    EXPECT_TRUE (watch.isLive());
}

TEST (DisplayFeedWatch, LiveWhileBlocksComeStoppedSoonAfter)
{
    struct Case
    {
        const char* host;
        double blockSeconds;
    };
    const Case cases[] = {
        { "256 samples at 48 kHz", 256.0 / 48000.0 },
        { "4096 samples at 44.1 kHz", 4096.0 / 44100.0 },
        { "8192 samples at 44.1 kHz", 8192.0 / 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        // Blocks in real time for five seconds, then none; the ticks every 16 ms.
        const int audioTicks = 5 * 1000 / 16;
        const auto blocksBy = [&] (int tick)
        { return (std::uint32_t) std::floor (std::min (tick, audioTicks) * 0.016 / c.blockSeconds); };
        const int firstBlockTick = (int) std::ceil (c.blockSeconds / 0.016);

        DisplayFeedWatch watch (0);
        int lastBlockTick = 0;
        int tick = 1;
        for (; tick <= audioTicks; ++tick)
        {
            watch.tick (blocksBy (tick), (float) c.blockSeconds);
            if (blocksBy (tick) != blocksBy (tick - 1))
                lastBlockTick = tick;
            if (tick >= firstBlockTick)
                ASSERT_TRUE (watch.isLive()) << "tick " << tick;
        }
        for (; watch.isLive() && tick < audioTicks + 1000; ++tick)
            watch.tick (blocksBy (tick), (float) c.blockSeconds);

        // Stopped after 100 ms without a block, or two of the host's long blocks.
        const double quiet = (tick - 1 - lastBlockTick) * 0.016;
        const double allowed = std::max (0.1, 2.0 * c.blockSeconds);
        EXPECT_GE (quiet, allowed);
        EXPECT_LT (quiet, allowed + 0.016);
    }
}
