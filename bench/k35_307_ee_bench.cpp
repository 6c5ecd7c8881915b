/*
 * Registers per-tick rows for the InagiK35 engine in three revisions, once as a single record and
 * once as both channels' records in one pair tick, and for the Suginami307 engine in three
 * revisions. Every row goes through registerEngine, so each one yields a res0.5 and a res0.95
 * benchmark. It also registers a row for building the InagiK35 parts set. All of this runs inside
 * a lambda that initialises a static bool, so the rows are registered before the benchmark main
 * starts.
 */
#include "engine_bench.h"
#include "inagi_k35_ee.h"
#include "k35_307_drive.h"
#include "suginami307_ee.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qel::bench
{
namespace
{
const bool registered = [] {
    // The revision number is captured by the maker, so every engine the row creates is built at
    // that revision.
    for (const auto& [name, revision] : { std::pair { "vcaIn", 0 }, std::pair { "c32Direct", 1 }, std::pair { "studioMod", 2 } })
        registerEngine (
            std::string ("InagiK35Ee/") + name,
            [revision] {
                InagiK35Ee e;
                e.revision = revision;
                e.tolerance = 0.5;
                return e;
            },
            [] (InagiK35Ee& e, double d, double fc, double res, double rate) {
                return test::inagiK35Tick (e, d, fc, res, rate);
            });

    // Both channels' records in one pair tick (ns_per_tick covers the two),
    // as the processor runs them: the same input and cutoff, their own noise.
    struct BothRecords
    {
        InagiK35Ee lane[2];
    };
    for (const auto& [name, revision] : { std::pair { "vcaIn", 0 }, std::pair { "c32Direct", 1 }, std::pair { "studioMod", 2 } })
        registerEngine (
            std::string ("InagiK35EePair/") + name,
            [revision] {
                BothRecords both;
                for (int r = 0; r < 2; ++r)
                {
                    both.lane[r].revision = revision;
                    both.lane[r].tolerance = 0.5;
                    // Lane 1's noise state starts one above lane 0's.
                    both.lane[r].noiseState += static_cast<std::uint64_t> (r);
                }
                return both;
            },
            [] (BothRecords& both, double d, double fc, double res, double rate) {
                // Both lanes share one revision, so lane 0's parts supply the input gain and the
                // output normalisation for both.
                const auto& parts = *both.lane[0].parts;
                // The standard runs' hpf, 20 Hz, is below the high-pass emphasis.
                const LanePair y = InagiK35Ee::processPair (both.lane[0], both.lane[1], LanePair (d * parts.inputGain),
                                                            LanePair (fc), res, rate, 20.0, 0.0, 0.0, 5.0);
                // The two lanes' outputs are summed, so ns_per_tick covers the pair tick of both
                // records.
                return (y[0] + y[1]) / parts.outputNormalisation;
            });

    // Unlike the InagiK35 rows, the revision goes to each tick call rather than into the engine.
    for (const auto& [name, revision] : { std::pair { "lpf", 0 }, std::pair { "dual", 1 }, std::pair { "hpf", 2 } })
        registerEngine (
            std::string ("Suginami307Ee/") + name,
            [] {
                Suginami307Ee e;
                e.tolerance = 0.5;
                return e;
            },
            [revision] (Suginami307Ee& e, double d, double fc, double res, double rate) {
                return test::suginami307Tick (e, revision, d, fc, res, rate);
            });

    // The set's build from scratch, not the cached getter.
    benchmark::RegisterBenchmark ("InagiK35Parts/build", [] (benchmark::State& state) {
        for (auto _ : state)
        {
            // Each iteration derives a whole parts set.
            auto parts = buildInagiK35Parts();
            benchmark::DoNotOptimize (parts);
        }
    })->Repetitions (5)->ReportAggregatesOnly (true);
    return true;
}();
} // namespace
} // namespace qel::bench
