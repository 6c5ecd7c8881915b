#pragma once

// Checks of the build-once rule every component set follows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace qel::test
{
// Two threads make the getter's first call together: both must see the same
// record, and it must equal `expected` byte for byte (a complete build).
// Each ctest entry runs in its own process, so this is the first call there.
template <typename Parts, typename Getter>
void expectConcurrentFirstCallsShareOneCompleteSet (Getter&& getter, const Parts& expected)
{
    const Parts* seen[2] = { nullptr, nullptr };
    std::atomic<int> ready { 0 };
    auto call = [&] (int slot) {
        ready.fetch_add (1);
        while (ready.load() < 2)
        {
        }
        seen[slot] = &getter();
    };
    std::thread first (call, 0), second (call, 1);
    first.join();
    second.join();
    ASSERT_EQ (seen[0], seen[1]);
    EXPECT_EQ (std::memcmp (seen[0], &expected, sizeof expected), 0);
}
} // namespace qel::test
