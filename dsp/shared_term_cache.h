#pragma once

// Per-sample terms that depend only on a few slowly moving values (the rate,
// a fixed cutoff), kept in a handful of slots shared by every record and
// thread, for engines whose record has no room for them.
//
// Each slot is a seqlock: a reader takes it only when its sequence number is
// even and unchanged across the read; a writer claims it with one
// compare-exchange and never waits, and a thread that loses the claim uses the
// terms it computed itself. Lock-free, allocation-free, and every caller gets
// exactly the terms compute() gives; keys that share a slot only cost the
// recomputation.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qel
{
template <typename Terms, std::size_t keyCount, std::size_t slotCount = 4>
class SharedTermCache
{
public:
    using Key = std::array<double, keyCount>;

    template <typename Compute>
    Terms get (const Key& key, Compute&& compute) noexcept
    {
        Slot& slot = slots[slotOf (key)];
        std::uint64_t sequence = slot.sequence.load (std::memory_order_acquire);
        if ((sequence & 1) == 0)
        {
            std::array<double, kWords> raw;
            for (std::size_t i = 0; i < kWords; ++i)
                raw[i] = slot.words[i].load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);
            if (slot.sequence.load (std::memory_order_relaxed) == sequence && keyOf (raw) == key)
                return termsOf (raw);
        }

        const Terms terms = compute();
        if ((sequence & 1) == 0
            && slot.sequence.compare_exchange_strong (sequence, sequence + 1, std::memory_order_relaxed))
        {
            std::atomic_thread_fence (std::memory_order_release);
            const auto raw = std::bit_cast<std::array<double, kTermWords>> (terms);
            for (std::size_t i = 0; i < keyCount; ++i)
                slot.words[i].store (key[i], std::memory_order_relaxed);
            for (std::size_t i = 0; i < kTermWords; ++i)
                slot.words[keyCount + i].store (raw[i], std::memory_order_relaxed);
            slot.sequence.store (sequence + 2, std::memory_order_release);
        }
        return terms;
    }

private:
    static_assert (std::is_trivially_copyable_v<Terms> && sizeof (Terms) % sizeof (double) == 0,
                   "terms are a plain record of doubles");
    static_assert (std::atomic<double>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);
    static constexpr std::size_t kTermWords = sizeof (Terms) / sizeof (double);
    static constexpr std::size_t kWords = keyCount + kTermWords;

    // Key first, then the terms; a fresh slot holds a key of zeros, which no
    // caller uses (rates and cutoffs are positive).
    struct Slot
    {
        std::atomic<std::uint64_t> sequence { 0 };
        std::atomic<double> words[kWords] {};
    };

    static std::size_t slotOf (const Key& key) noexcept
    {
        std::uint64_t h = 0;
        for (const double k : key)
            h = (h ^ std::bit_cast<std::uint64_t> (k)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t> (h >> 32) % slotCount;
    }

    static Key keyOf (const std::array<double, kWords>& raw) noexcept
    {
        Key key;
        for (std::size_t i = 0; i < keyCount; ++i)
            key[i] = raw[i];
        return key;
    }

    static Terms termsOf (const std::array<double, kWords>& raw) noexcept
    {
        std::array<double, kTermWords> words;
        for (std::size_t i = 0; i < kTermWords; ++i)
            words[i] = raw[keyCount + i];
        return std::bit_cast<Terms> (words);
    }

    Slot slots[slotCount];
};
} // namespace qel
