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

// Stage tolerance 0.5, as in the standard runs.
template <typename Engine>
void registerLadder (const char* name, double (*tick) (Engine&, double, double, double, double))
{
    bench::registerEngine (
        name,
        [] {
            Engine e;
            e.tolerance = 0.5;
            return e;
        },
        tick);
}

// Input and output at the processor's scaling.
double tick4012 (Needham4012LEe& e, double x, double fc, double res, double rate)
{
    return 0.2 * e.process (5.0 * x, fc, res, rate, 0.0);
}

double tick4035 (Needham4035LEe& e, double x, double fc, double res, double rate)
{
    return e.process (3.0 * x, fc, res, rate, 0.0) / e.parts->outputNormalisation;
}

const bool registered = [] {
    registerLadder<Needham4012LEe> ("Needham4012LEe/default", tick4012);
    registerLadder<Needham4035LEe> ("Needham4035LEe/default", tick4035);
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
