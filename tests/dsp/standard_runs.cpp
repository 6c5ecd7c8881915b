#include "standard_runs.h"

#include "standard_signal.h"
#include "va_core.h"
#include "va_variant_names.h"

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

        // ---- VaCore: every variant, driven input unscaled ----
        for (std::uint32_t v = 0; v < kVaVariantNames.size(); ++v)
            r.push_back ({ "VaCore/" + std::string (kVaVariantNames[v]), [v] {
                              VaCore core;
                              core.variant = static_cast<EngineVariant> (v);
                              core.stageTolerance = kTolerance;
                              return runStandard ([&core] (double input, double cutoffHz, double rate) {
                                  return core.process (input, cutoffHz, kResonance, rate, 0.0);
                              });
                          } });
        // ---- end VaCore ----
        return r;
    }();
    return runs;
}
} // namespace qel::test
