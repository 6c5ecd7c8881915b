#include "standard_runs.h"

#include "standard_signal.h"

// --- transistor-ladder EE engines
#include "needham4012l_ee.h"
#include "needham4035l_ee.h"
// --- end transistor-ladder EE engines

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

        // --- transistor-ladder EE engines (input and output at the processor's scaling)
        r.push_back ({ "Needham4012LEe/default", [] {
                          Needham4012LEe e;
                          e.tolerance = kTolerance;
                          return runStandard ([&] (double x, double fc, double rate) {
                              return 0.2 * e.process (5.0 * x, fc, kResonance, rate, 0.0);
                          });
                      } });
        r.push_back ({ "Needham4035LEe/default", [] {
                          Needham4035LEe e;
                          e.tolerance = kTolerance;
                          return runStandard ([&] (double x, double fc, double rate) {
                              return e.process (3.0 * x, fc, kResonance, rate, 0.0) / e.parts->outputNormalisation;
                          });
                      } });
        // --- end transistor-ladder EE engines
        return r;
    }();
    return runs;
}
} // namespace qel::test
