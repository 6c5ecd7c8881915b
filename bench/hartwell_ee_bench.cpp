// Per-tick cost of the Hartwell Norton-cascade engines on the standard
// signal, and the build time of their networks on a fresh record.

#include "engine_bench.h"

#include "hartwell4072_ee.h"
#include "hartwell4075n_ee.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace qel;

// Each iteration builds a whole network. DoNotOptimize on its first cutoff entry keeps the build
// from being discarded.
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

// Starts from the default parts and then sets every stage tail to one resistance. The build rows
// use 4700 for the 4072N network and 2200 for the 4072MN network.
Hartwell4072Parts partsWithStageTails (double resistance)
{
    Hartwell4072Parts parts;
    initHartwell4072Parts (parts);
    for (double& r : parts.stageTailResistance)
        r = resistance;
    return parts;
}

// Both channel records, the right one on a quieter signal a little higher up,
// one after the other ("twoRecords") or in lockstep ("pair").
template <typename Engine>
struct Records
{
    // Index 0 is the left record and index 1 is the right.
    Engine records[2];
};

template <typename Engine, typename Make, typename Process, typename Pair>
void registerBothChannels (const std::string& name, Make make, double inScale, Process outScale, Pair pair)
{
    // make is called twice, so the two records are independent engines with the same
    // configuration.
    const auto makeBoth = [make] { return Records<Engine> { { make(), make() } }; };
    bench::registerEngine (name + "/twoRecords", makeBoth,
                           [inScale, outScale] (Records<Engine>& r, double x, double fc, double res, double rate) {
                               // The right record gets 0.7 of the input at 1.2 times the cutoff.
                               // For example, with inScale 5, x=0.1 and fc=1000, the left record
                               // processes 0.5 at 1000 and the right record processes 0.35 at
                               // 1200. ns_per_tick covers both records.
                               return outScale (r.records[0], r.records[0].process (inScale * x, fc, res, rate, 0.0))
                                      + outScale (r.records[1],
                                                  r.records[1].process (0.7 * inScale * x, 1.2 * fc, res, rate, 0.0));
                           });
    bench::registerEngine (name + "/pair", makeBoth,
                           [inScale, outScale, pair] (Records<Engine>& r, double x, double fc, double res, double rate) {
                               // The pair row feeds the same inputs and cutoffs through the pair
                               // step, so it can be compared directly with twoRecords.
                               const LanePair y = pair (r.records[0], r.records[1], LanePair { inScale * x, 0.7 * inScale * x },
                                                        LanePair { fc, 1.2 * fc }, res, rate, 0.0);
                               return outScale (r.records[0], y[0]) + outScale (r.records[1], y[1]);
                           });
}

const bool registered = [] {
    // Takes a network getter and returns a maker that points a new engine at that shared network.
    const auto make4072 = [] (const Hartwell4072Network& (*network)()) {
        return [network] {
            Hartwell4072Ee e;
            e.network = &network();
            e.tolerance = 0.5;
            // reset() runs only after the network pointer and tolerance are set.
            e.reset();
            return e;
        };
    };
    const auto tick4072 = [] (Hartwell4072Ee& e, double x, double fc, double res, double rate) {
        // The input is scaled by 5 and the output by 0.2, so for example x=0.1 enters the engine
        // as 0.5.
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
            // The input is scaled by 3, and the output is divided by the network's own
            // outputNormalisation.
            return e.process (3.0 * x, fc, res, rate, 0.0) / e.network->outputNormalisation;
        });

    // This matches tick4072's 0.2 output scale, so single and both-channel rows share one scaling.
    const auto scale4072 = [] (const Hartwell4072Ee&, double y) { return 0.2 * y; };
    // processPair is called for both engine types, so the lambda fixes which overload is passed as
    // Pair.
    const auto pair4072 = [] (Hartwell4072Ee& a, Hartwell4072Ee& b, LanePair x, LanePair fc, double r, double rate,
                              double drift) { return processPair (a, b, x, fc, r, rate, drift); };
    registerBothChannels<Hartwell4072Ee> ("Hartwell4072Ee/4072N", make4072 (getHartwell4072NNetwork), 5.0, scale4072,
                                          pair4072);
    registerBothChannels<Hartwell4072Ee> ("Hartwell4072Ee/4072MN", make4072 (getHartwell4072MNNetwork), 5.0,
                                          scale4072, pair4072);
    registerBothChannels<Hartwell4075NEe> (
        "Hartwell4075NEe/default",
        [] {
            Hartwell4075NEe e;
            e.tolerance = 0.5;
            return e;
        },
        3.0, [] (const Hartwell4075NEe& e, double y) { return y / e.network->outputNormalisation; },
        [] (Hartwell4075NEe& a, Hartwell4075NEe& b, LanePair x, LanePair fc, double r, double rate, double drift) {
            return processPair (a, b, x, fc, r, rate, drift);
        });

    // The two 4072 builds differ only in the stage tail resistance.
    registerBuild ("Hartwell4072NNetwork/build", [] { return buildHartwell4072Network (partsWithStageTails (4700.0)); });
    registerBuild ("Hartwell4072MNNetwork/build", [] { return buildHartwell4072Network (partsWithStageTails (2200.0)); });
    // The 4075N build starts from freshly initialised default parts.
    registerBuild ("Hartwell4075NNetwork/build", [] {
        Hartwell4075NParts parts;
        initHartwell4075NParts (parts);
        return buildHartwell4075NNetwork (parts);
    });
    return true;
}();
} // namespace
