#pragma once

// Whether the audio callback still writes the display feed, told on the
// editor's 16 ms tick from the processor's count of blocks. With no audio
// device, a host that stops processing or a suspended plug-in, the feed keeps
// what the last block left, and the displays must not take that for now.

#include <cstdint>

class DisplayFeedWatch
{
public:
    static constexpr double tickSeconds = 0.016;
    // Without a new block for this long the feed counts as stopped; a host's
    // long blocks are given two blocks' time instead.
    static constexpr double quietSeconds = 0.1;

    // Blocks written before the editor looked prove nothing: the feed counts
    // as stopped until the count moves.
    explicit DisplayFeedWatch (std::uint32_t blocksSoFar) noexcept : lastBlocks (blocksSoFar) {}

    // One tick, with the processor's block count and its last block's length in seconds.
    void tick (std::uint32_t blocks, float lastBlockSeconds) noexcept;

    bool isLive() const noexcept { return live; }

private:
    std::uint32_t lastBlocks;
    int quietTicks = 0;
    bool live = false;
};
