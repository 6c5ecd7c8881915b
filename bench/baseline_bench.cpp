// A machine yardstick: one std::tanh per iteration in a dependent chain, so
// engine figures can be compared across machines.

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void stdTanhChain (benchmark::State& state)
{
    double x = 0.3;
    for (auto _ : state)
    {
        x = std::tanh (x * 1.7 + 0.1);
        benchmark::DoNotOptimize (x);
    }
    state.counters["ns_per_tick"] = benchmark::Counter (static_cast<double> (state.iterations()) * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (stdTanhChain)->Name ("Baseline/std_tanh_chain")->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace

BENCHMARK_MAIN();
