// Two 307 EE records (the channels, the right one's signal a little later)
// per tick: each by process(), and both by processPair(). ns_per_tick is the
// time of one stereo tick on the standard signal at 192 kHz.

#include "engine_bench.h"
#include "k35_307_drive.h"
#include "suginami307_ee.h"

#include <string>

namespace qel::bench
{
namespace
{
// Both records and the read position i carry over from one iteration to the next, so the filters
// keep their state and the block is walked continuously, wrapping at its end. The right channel
// reads 37 samples further on. For example, with n = 1000 and i = 980, it reads j = 17.
void stereoTicks (benchmark::State& state, int revision, double resonance, bool paired)
{
    const auto& block = standardBlock();
    const double rate = test::StandardSignal::kDefaultRate;
    const std::size_t n = block.input.size();
    // Two independent records, both at tolerance 0.5. In the paired case they are handed to
    // processPair together, and in the other case each is driven by its own process() call.
    Suginami307Ee records[2];
    for (auto& r : records)
        r.tolerance = 0.5;
    std::size_t i = 0;
    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        double sum = 0.0;
        for (std::size_t k = 0; k < kTicksPerIteration; ++k)
        {
            const std::size_t j = (i + 37) % n;
            // Both channels' tunings are computed inside the timed region in both modes, so the
            // pair and records rows carry the same tuning cost.
            const auto left = test::suginami307Tuning (revision, block.cutoffHz[i], resonance, 40.0);
            const auto right = test::suginami307Tuning (revision, block.cutoffHz[j], resonance, 40.0);
            if (paired)
            {
                // Cutoffs go in per lane, but only the left tuning's high-pass and low-pass
                // resonance values are passed, and they serve both lanes.
                const LanePair y = Suginami307Ee::processPair (
                    records[0], records[1], { block.input[i], block.input[j] }, { left.highPassHz, right.highPassHz },
                    left.highPassResonance, { left.lowPassHz, right.lowPassHz }, left.lowPassResonance, rate, 0.0);
                sum += y[0] + y[1];
            }
            else
            {
                sum += records[0].process (block.input[i], left.highPassHz, left.highPassResonance, left.lowPassHz,
                                           left.lowPassResonance, rate, 0.0);
                sum += records[1].process (block.input[j], right.highPassHz, right.highPassResonance, right.lowPassHz,
                                           right.lowPassResonance, rate, 0.0);
            }
            if (++i == n)
                i = 0;
        }
        // Keeps the summed outputs live, so the filter calls cannot be dropped as unused.
        benchmark::DoNotOptimize (sum);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        totalSeconds += seconds;
    }
    // Each tick is one stereo sample. For example, an iteration of 4096 ticks taking 0.4 ms
    // reports about 97.7 ns per tick.
    state.counters["ns_per_tick"] = totalSeconds * 1e9 / static_cast<double> (state.iterations() * kTicksPerIteration);
}

// Registers 12 benchmarks at static initialisation: 3 revisions, 2 resonances and 2 modes. One
// name is "Suginami307EeStereo/dual/res0.95/pair".
const bool registered = [] {
    for (const auto& [name, revision] : { std::pair { "lpf", 0 }, std::pair { "dual", 1 }, std::pair { "hpf", 2 } })
        for (const double resonance : { 0.5, 0.95 })
            for (const bool paired : { false, true })
            {
                const std::string full = std::string ("Suginami307EeStereo/") + name
                                         + (resonance == 0.5 ? "/res0.5" : "/res0.95")
                                         + (paired ? "/pair" : "/records");
                benchmark::RegisterBenchmark (full.c_str(), stereoTicks, revision, resonance, paired)
                    ->UseManualTime()
                    ->Repetitions (5)
                    ->ReportAggregatesOnly (true)
                    ->Unit (benchmark::kMicrosecond);
            }
    return true;
}();
} // namespace
} // namespace qel::bench
