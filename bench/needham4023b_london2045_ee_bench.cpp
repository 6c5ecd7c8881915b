// Per-tick cost of the Miller-biquad and 2045 component-level engines on the
// standard signal, and the cost of building their component sets.

#include "engine_bench.h"
#include "london2045q_ee.h"
#include "needham4023b_ee.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace qel;

// Both engines and all their rows use this stage tolerance.
constexpr double kTolerance = 0.5;
// Passed as the last argument of every London2045QEe process call.
constexpr double kUnityVcaDrive = 5.56;

Needham4023BEe makeNeedham4023B()
{
    Needham4023BEe e;
    e.tolerance = kTolerance;
    return e;
}

London2045QEe makeLondon2045Q (bool vcaIn)
{
    London2045QEe e;
    e.tolerance = kTolerance;
    e.vcaIn = vcaIn;
    return e;
}

double tickLondon2045Q (London2045QEe& e, double d, double fc, double res, double rate)
{
    // The input is multiplied by the parts' input gain and the output divided by it. For example,
    // with a gain of 2, d=0.1 enters as 0.2.
    const double g = e.parts->inputGain;
    return e.process (d * g, fc, res, rate, 0.0, kUnityVcaDrive) / g;
}

// The derivation on a fresh record: what the getter's first call costs.
template <typename Parts, Parts (*derive) (const Parts&)>
void buildParts (benchmark::State& state)
{
    for (auto _ : state)
    {
        Parts fresh;
        // DoNotOptimize on the fresh record makes its value opaque, so derive cannot be folded
        // into a constant.
        benchmark::DoNotOptimize (fresh);
        auto built = derive (fresh);
        benchmark::DoNotOptimize (built);
    }
}

const bool registered = [] {
    bench::registerEngine ("Needham4023BEe/default", makeNeedham4023B,
                           [] (Needham4023BEe& e, double d, double fc, double res, double rate) {
                               // The input is scaled by 3, and the output is divided by the parts'
                               // outputNormalisation.
                               return e.process (3.0 * d, fc, res, rate, 0.0) / e.parts->outputNormalisation;
                           });
    // The two London rows differ only in vcaIn and share one tick function.
    bench::registerEngine ("London2045QEe/default", [] { return makeLondon2045Q (false); }, tickLondon2045Q);
    bench::registerEngine ("London2045QEe/vcaIn", [] { return makeLondon2045Q (true); }, tickLondon2045Q);
    // The derive function is a template argument, so each parts type gets its own benchmark
    // function.
    benchmark::RegisterBenchmark ("Needham4023BParts/build", buildParts<Needham4023BParts, deriveNeedham4023BParts>)
        ->Repetitions (5)->ReportAggregatesOnly (true);
    benchmark::RegisterBenchmark ("London2045QParts/build", buildParts<London2045QParts, deriveLondon2045QParts>)
        ->Repetitions (5)->ReportAggregatesOnly (true);
    return true;
}();
} // namespace
