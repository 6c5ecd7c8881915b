// The Victoria VA filter, the Victoria EE engine (one call runs both
// channels) and the 2069 EE engine on the standard signal, each with the
// processor's input and output scaling and stage tolerance 0.5.

#include "engine_bench.h"

#include "tama2069.h"
#include "victoria_svf.h"

namespace
{
using namespace qel;

constexpr double kTolerance = 0.5;
constexpr double kPeriod = 1.0 / test::StandardSignal::kDefaultRate;

template <typename Engine>
Engine withTolerance()
{
    Engine e;
    e.tolerance = kTolerance;
    return e;
}

const bool registered = [] {
    bench::registerEngine (
        "VictoriaSvfVa/lowPass", [] { return VictoriaSvfState {}; },
        [] (VictoriaSvfState& state, double d, double fc, double res, double) {
            return processVictoriaSvf (state, d, fc, res, lowPass, kPeriod, 40000.0);
        });

    bench::registerEngine (
        "VictoriaSvfEe/default", withTolerance<Victoria8VSvfEe>,
        [] (Victoria8VSvfEe& e, double d, double fc, double res, double rate) {
            double left = d, right = d;
            e.process (left, right, fc, res, lowPass, false, 0.0, 1.0, rate, 0.3, false);
            return left + right;
        });

    bench::registerEngine (
        "Tama2069Ee/rev0", withTolerance<Tama2069Ee>,
        [] (Tama2069Ee& e, double d, double fc, double res, double rate) {
            return 3.25 * e.process (2.5 * d * 1.05, 0.0, fc, res, true, 1.0, rate, 0.3, 0, 0.2);
        });
    return true;
}();
} // namespace
