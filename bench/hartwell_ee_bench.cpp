// Per-tick cost of the Hartwell Norton-cascade engines on the standard
// signal, and the build time of their networks on a fresh record.

#include "engine_bench.h"

#include "hartwell4072_ee.h"
#include "hartwell4075n_ee.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qel;

template <typename Build>
void registerBuild (const char* name, Build build)
{
    benchmark::RegisterBenchmark (name, [build] (benchmark::State& state) {
        for (auto _ : state)
        {
            auto network = build();
            benchmark::DoNotOptimize (network.cutoffTable[0]);
        }
    })->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true);
}

Hartwell4072Parts partsWithStageTails (double resistance)
{
    Hartwell4072Parts parts;
    initHartwell4072Parts (parts);
    for (double& r : parts.stageTailResistance)
        r = resistance;
    return parts;
}

const bool registered = [] {
    const auto make4072 = [] (const Hartwell4072Network& (*network)()) {
        return [network] {
            Hartwell4072Ee e;
            e.network = &network();
            e.tolerance = 0.5;
            e.reset();
            return e;
        };
    };
    const auto tick4072 = [] (Hartwell4072Ee& e, double x, double fc, double res, double rate) {
        return 0.2 * e.process (5.0 * x, fc, res, rate, 0.0);
    };
    bench::registerEngine ("Hartwell4072Ee/4072N", make4072 (getHartwell4072NNetwork), tick4072);
    bench::registerEngine ("Hartwell4072Ee/4072MN", make4072 (getHartwell4072MNNetwork), tick4072);
    bench::registerEngine (
        "Hartwell4075NEe/default",
        [] {
            Hartwell4075NEe e;
            e.tolerance = 0.5;
            return e;
        },
        [] (Hartwell4075NEe& e, double x, double fc, double res, double rate) {
            return e.process (3.0 * x, fc, res, rate, 0.0) / e.network->outputNormalisation;
        });

    registerBuild ("Hartwell4072NNetwork/build", [] { return buildHartwell4072Network (partsWithStageTails (4700.0)); });
    registerBuild ("Hartwell4072MNNetwork/build", [] { return buildHartwell4072Network (partsWithStageTails (2200.0)); });
    registerBuild ("Hartwell4075NNetwork/build", [] {
        Hartwell4075NParts parts;
        initHartwell4075NParts (parts);
        return buildHartwell4075NNetwork (parts);
    });
    return true;
}();
} // namespace
