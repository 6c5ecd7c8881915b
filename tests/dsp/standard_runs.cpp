#include "standard_runs.h"

#include "standard_signal.h"

// --- K35 and 307 EE ---
#include "inagi_k35_ee.h"
#include "k35_307_drive.h"
#include "suginami307_ee.h"
// --- end K35 and 307 EE ---

namespace qel::test
{
namespace
{
constexpr double kResonance = 0.5;
constexpr double kTolerance = 0.5;

// Feeds one second of the standard signal through tick(input, cutoffHz, rate).
template <typename Tick>
std::vector<double> runStandard (Tick&& tick)
{
    StandardSignal signal;
    const auto n = static_cast<std::size_t> (signal.sampleRate());
    std::vector<double> y (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto s = signal.next();
        y[i] = tick (s.input, s.cutoffHz, signal.sampleRate());
    }
    return y;
}
} // namespace

const std::vector<StandardRun>& standardRuns()
{
    static const std::vector<StandardRun> runs = [] {
        std::vector<StandardRun> r;
        // One entry per engine, e.g.
        // r.push_back ({ "VaCore/needham4012L", [] { VaCore e; ...; return runStandard (...); } });
        (void) kResonance;
        (void) kTolerance;

        // --- K35 and 307 EE ---
        for (const auto& [name, revision] : { std::pair { "lpf", 0 }, std::pair { "dual", 1 }, std::pair { "hpf", 2 } })
            r.push_back ({ std::string ("Suginami307Ee/") + name, [revision] {
                              Suginami307Ee e;
                              e.tolerance = kTolerance;
                              return runStandard ([&] (double d, double fc, double rate) {
                                  return suginami307Tick (e, revision, d, fc, kResonance, rate);
                              });
                          } });
        for (const auto& [name, revision] : { std::pair { "vcaIn", 0 }, std::pair { "c32Direct", 1 }, std::pair { "studioMod", 2 } })
            r.push_back ({ std::string ("InagiK35Ee/") + name, [revision] {
                              InagiK35Ee e;
                              e.revision = revision;
                              e.tolerance = kTolerance;
                              return runStandard ([&] (double d, double fc, double rate) {
                                  return inagiK35Tick (e, d, fc, kResonance, rate);
                              });
                          } });
        // --- end K35 and 307 EE ---
        return r;
    }();
    return runs;
}
} // namespace qel::test
