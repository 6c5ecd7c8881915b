// A machine yardstick: std::tanh in a dependent chain, so engine figures can
// be compared across machines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
// Each timed iteration makes this many calls, so ns_per_tick divides the total time by iterations
// times this count.
constexpr int kCallsPerIteration = 1000;

void stdTanhChain (benchmark::State& state)
{
    double x = 0.3;
    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCallsPerIteration; ++i)
        {
            // Each argument depends on the previous result, so the calls cannot overlap and the
            // loop measures latency. Because tanh stays in (-1, 1), x*1.7+0.1 stays bounded.
            x = std::tanh (x * 1.7 + 0.1);
            benchmark::DoNotOptimize (x);
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // With UseManualTime, the reported time is this steady_clock span and not the framework's
        // own timing of the loop.
        state.SetIterationTime (seconds);
        totalSeconds += seconds;
    }
    // For example, 0.005 s over 5000 iterations gives 5e6 ns divided by 5e6 calls, which is 1 ns
    // per tick.
    state.counters["ns_per_tick"] = totalSeconds * 1e9 / (static_cast<double> (state.iterations()) * kCallsPerIteration);
}
BENCHMARK (stdTanhChain)->Name ("Baseline/std_tanh_chain")->UseManualTime()->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace

// Defines the main() that runs the registered benchmarks.
BENCHMARK_MAIN();
