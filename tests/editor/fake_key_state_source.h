#pragma once

// A keyboard the tests press by hand. Every field is atomic: the editor's
// 2 ms poll may read it from its own thread while a test writes it.

#include "editor/computer_keyboard.h"

#include <array>
#include <atomic>

class FakeKeys final : public qel::KeyStateSource
{
public:
    void poll() override { polls.fetch_add (1); }
    bool isKeyDown (int code) const override { return code >= 0 && code < (int) down.size() && down[(size_t) code].load(); }
    bool isModifierDown() const override { return modifier.load(); }
    bool isInForeground (std::uintptr_t window) override { return window != 0 && window == foregroundWindow.load(); }

    void set (int code, bool isDown) { down[(size_t) code].store (isDown); }
    void releaseEveryKey()
    {
        for (auto& key : down)
            key.store (false);
    }

    std::array<std::atomic<bool>, 256> down {};
    std::atomic<bool> modifier { false };
    std::atomic<std::uintptr_t> foregroundWindow { 7 };
    std::atomic<int> polls { 0 };
};
