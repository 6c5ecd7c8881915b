#pragma once

// Whether a figure was timed with the core to itself. On this shared machine
// the engines now and then run 1.1x to 1.4x slower for seconds at a time,
// the same binary, whatever the record's address, while a dependent chain
// such as Baseline/std_tanh_chain does not move: something outside the
// machine's view (a busy sibling hardware thread, say) takes part of the
// core's out-of-order resources, which only code with independent work in
// flight needs.
//
// The probe times std::tanh two ways, one dependent chain and eight
// independent ones; tanh_overlap, the chain's time per call over the eight's,
// is how many calls the core keeps in flight. Where this was written it reads
// about 4.3 with the core to itself and about 2.4 without. Compare figures
// only between rows, and runs, whose tanh_overlap agree.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qel::bench
{
class TanhOverlapProbe
{
public:
    // About 0.3 ms; call it outside the timed region.
    void sample() noexcept
    {
        double chain = 1e300, parallel = 1e300;
        for (int k = 0; k < 3; ++k) // the fastest of three: an interrupt spoils one, not the figure
        {
            chain = std::min (chain, secondsOf ([] {
                double x = 0.3;
                for (int i = 0; i < kCalls; ++i)
                {
                    x = std::tanh (x * 1.7 + 0.1);
                    benchmark::DoNotOptimize (x);
                }
            }));
            parallel = std::min (parallel, secondsOf ([] {
                double x[kLanes];
                for (int j = 0; j < kLanes; ++j)
                    x[j] = 0.1 * (j + 1);
                for (int i = 0; i < kCalls / kLanes; ++i)
                    for (double& v : x)
                    {
                        v = std::tanh (v * 1.7 + 0.1);
                        benchmark::DoNotOptimize (v);
                    }
            }));
        }
        if (parallel > 0.0)
        {
            sum += chain / parallel;
            ++samples;
        }
    }

    // The mean of the samples so far, 0 without any.
    double overlap() const noexcept { return samples > 0 ? sum / samples : 0.0; }

private:
    static constexpr int kCalls = 1024;
    static constexpr int kLanes = 8;

    template <typename F>
    static double secondsOf (F f)
    {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    double sum = 0.0;
    int samples = 0;
};
} // namespace qel::bench
