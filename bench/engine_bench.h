#pragma once

// Per-tick cost of an engine on the standard signal at 192 kHz. Each engine
// registers "<Record>/<variant>/res0.5" and ".../res0.95"; the counter
// ns_per_tick is the time of one engine call, the median of the repetitions
// is the figure to quote, the min the one least touched by a shared core
// (tanh_overlap, see tanh_overlap_probe.h, tells which rows were). Each
// repetition first moves to the quietest CPUs (quiet_cpu.h).

#include "standard_signal.h"
#include "quiet_cpu.h"
#include "tanh_overlap_probe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <string>
#include <vector>

namespace qel::bench
{
struct StandardBlock
{
    std::vector<double> input, cutoffHz;

    StandardBlock()
    {
        test::StandardSignal signal;
        const auto n = static_cast<std::size_t> (signal.sampleRate());
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto s = signal.next();
            input.push_back (s.input);
            cutoffHz.push_back (s.cutoffHz);
        }
    }
};

inline const StandardBlock& standardBlock()
{
    static const StandardBlock block;
    return block;
}

constexpr std::size_t kTicksPerIteration = 4096;

// make() returns a configured engine; tick(engine, input, cutoffHz, resonance, rate) runs one sample.
template <typename Make, typename Tick>
void registerEngine (const std::string& name, Make make, Tick tick)
{
    for (const double resonance : { 0.5, 0.95 })
    {
        const std::string full = name + (resonance == 0.5 ? "/res0.5" : "/res0.95");
        benchmark::RegisterBenchmark (full.c_str(), [make, tick, resonance] (benchmark::State& state) {
            const auto& block = standardBlock();
            moveToQuietCpus();
            const double rate = test::StandardSignal::kDefaultRate;
            auto engine = make();
            std::size_t i = 0;
            double totalSeconds = 0.0;
            TanhOverlapProbe probe;
            std::int64_t iteration = 0;
            for (auto _ : state)
            {
                if (iteration++ % 4 == 0)
                    probe.sample();
                const auto start = std::chrono::steady_clock::now();
                double sum = 0.0;
                for (std::size_t k = 0; k < kTicksPerIteration; ++k)
                {
                    sum += tick (engine, block.input[i], block.cutoffHz[i], resonance, rate);
                    if (++i == block.input.size())
                        i = 0;
                }
                benchmark::DoNotOptimize (sum);
                const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                state.SetIterationTime (seconds);
                totalSeconds += seconds;
            }
            state.counters["ns_per_tick"] = totalSeconds * 1e9
                                            / static_cast<double> (state.iterations() * kTicksPerIteration);
            state.counters["tanh_overlap"] = probe.overlap();
        })
            ->UseManualTime()
            ->Repetitions (5)
            ->ReportAggregatesOnly (true)
            ->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); })
            ->Unit (benchmark::kMicrosecond);
    }
}
} // namespace qel::bench
