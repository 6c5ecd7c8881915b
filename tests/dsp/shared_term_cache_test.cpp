#include "shared_term_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace qel
{
namespace
{
struct Terms
{
    double sum, product;
};

Terms termsFor (double a, double b) { return { a + b, a * b }; }

TEST (SharedTermCache, ComputesOncePerKeyAndTracksKeyChanges)
{
    SharedTermCache<Terms, 2, 4> cache;
    int computed = 0;
    const auto get = [&] (double a, double b) {
        return cache.get ({ a, b }, [&] { ++computed; return termsFor (a, b); });
    };
    for (int i = 0; i < 3; ++i)
    {
        const Terms t = get (48000.0, 16.0);
        EXPECT_EQ (t.sum, 48016.0);
        EXPECT_EQ (t.product, 768000.0);
    }
    EXPECT_EQ (computed, 1);

    // A second key in the other half of the tuple gets its own terms.
    EXPECT_EQ (get (48000.0, 2000.0).sum, 50000.0);
    EXPECT_EQ (get (96000.0, 16.0).product, 1536000.0);
    EXPECT_EQ (get (48000.0, 16.0).sum, 48016.0);
}

// Threads sharing one small cache with keys that collide: every result must
// belong to the key asked for, never a mix of two writers' terms.
TEST (SharedTermCache, ConcurrentReadersNeverSeeAnotherKeysTerms)
{
    SharedTermCache<Terms, 1, 2> cache;
    std::atomic<std::size_t> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 200000; ++i)
            {
                const double key = 1000.0 + ((i + t) % 5);
                const Terms got = cache.get ({ key }, [&] { return termsFor (key, key); });
                if (got.sum != 2.0 * key || got.product != key * key)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong.load(), 0u);
}
} // namespace
} // namespace qel
