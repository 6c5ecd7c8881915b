// The transistor-ladder EE engines per tick on the standard signal, and the
// cost of deriving each component set from scratch.

#include "engine_bench.h"
#include "needham4012l_ee.h"
#include "needham4035l_ee.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qel;

template <typename Parts>
void buildParts (benchmark::State& state)
{
    for (auto _ : state)
    {
        Parts parts;
        parts.derive();
        benchmark::DoNotOptimize (parts);
    }
}

const bool registered = [] {
    bench::registerEngine (
        "Needham4012LEe/default",
        [] {
            Needham4012LEe e;
            e.tolerance = 0.5;
            return e;
        },
        [] (Needham4012LEe& e, double x, double fc, double res, double rate) {
            return 0.2 * e.process (5.0 * x, fc, res, rate, 0.0);
        });
    bench::registerEngine (
        "Needham4035LEe/default",
        [] {
            Needham4035LEe e;
            e.tolerance = 0.5;
            return e;
        },
        [] (Needham4035LEe& e, double x, double fc, double res, double rate) {
            return e.process (3.0 * x, fc, res, rate, 0.0) / e.parts->outputNormalisation;
        });
    benchmark::RegisterBenchmark ("Needham4012LParts/build", buildParts<Needham4012LParts>)
        ->Repetitions (5)
        ->ReportAggregatesOnly (true)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Needham4035LParts/build", buildParts<Needham4035LParts>)
        ->Repetitions (5)
        ->ReportAggregatesOnly (true)
        ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
