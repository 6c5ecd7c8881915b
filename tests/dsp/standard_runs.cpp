#include "standard_runs.h"

#include "standard_signal.h"

#include "hartwell4072_ee.h"
#include "hartwell4075n_ee.h"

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

        // Hartwell Norton cascades, with the processor's input and output scaling.
        const auto hartwell4072 = [] (const Hartwell4072Network& network) {
            Hartwell4072Ee e;
            e.network = &network;
            e.tolerance = kTolerance;
            e.reset();
            return runStandard ([&] (double x, double fc, double rate) {
                return 0.2 * e.process (5.0 * x, fc, kResonance, rate, 0.0);
            });
        };
        r.push_back ({ "Hartwell4072Ee/4072N", [=] { return hartwell4072 (getHartwell4072NNetwork()); } });
        r.push_back ({ "Hartwell4072Ee/4072MN", [=] { return hartwell4072 (getHartwell4072MNNetwork()); } });
        r.push_back ({ "Hartwell4075NEe/default", [] {
                          Hartwell4075NEe e;
                          e.tolerance = kTolerance;
                          const double scale = 1.0 / e.network->outputNormalisation;
                          return runStandard ([&] (double x, double fc, double rate) {
                              return e.process (3.0 * x, fc, kResonance, rate, 0.0) * scale;
                          });
                      } });
        // End of the Hartwell Norton cascades.
        return r;
    }();
    return runs;
}
} // namespace qel::test
