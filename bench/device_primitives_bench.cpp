// Cost per call of the device primitives the engines run several times per
// sample, over arguments spread across their working ranges.

#include "device_primitives.h"

#include <benchmark/benchmark.h>

#include <array>

namespace
{
// Each iteration calls the primitive once on every one of these arguments, and ns_per_call divides
// by this count.
constexpr std::size_t kArguments = 256;
constexpr double kT = qel::kReferenceTemperature;

std::array<double, kArguments> spread (double lo, double hi)
{
    std::array<double, kArguments> values {};
    for (std::size_t i = 0; i < kArguments; ++i)
        values[i] = lo + (hi - lo) * static_cast<double> ((i * 97) % kArguments) / kArguments;
    return values;
}

void setNsPerCall (benchmark::State& state)
{
    // kIsRate divides this value by the elapsed seconds, and kInvert flips the result. For
    // example, 1 ms over 1000 iterations gives 2.56e-4/1e-3 = 0.256, inverted to 3.9 ns per call.
    state.counters["ns_per_call"] = benchmark::Counter (static_cast<double> (state.iterations()) * kArguments * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Calls fn on each argument in turn; results are kept so no call is dropped.
template <typename Fn>
void run (benchmark::State& state, const std::array<double, kArguments>& arguments, Fn fn)
{
    for (auto _ : state)
        for (double a : arguments)
        {
            auto result = fn (a);
            benchmark::DoNotOptimize (result);
        }
    setNsPerCall (state);
}

void limitedExpWithSlope (benchmark::State& state)
{
    // Arguments run from -80 to 45, spread as above.
    run (state, spread (-80.0, 45.0), [] (double x) { return qel::limitedExpWithSlope (x); });
}

void solveDiodeForward (benchmark::State& state)
{
    // Each argument is a voltage for solveDiode with the signalDiode model at the reference
    // temperature.
    run (state, spread (-1.0, 3.0), [] (double v) { return qel::solveDiode (v, qel::signalDiode, kT); });
}

void solveBjtActive (benchmark::State& state)
{
    // Base swept through the knee of the ladder's bias transistor, collector at 5 V.
    run (state, spread (0.4, 0.9), [] (double vB) { return qel::solveBjt (vB, 5.0, 0.0, qel::ladderBiasNpn, kT); });
}

void solveOtaPairFastSmall (benchmark::State& state)
{
    // The differential input is split symmetrically, so the common mode stays at 0. For example,
    // vd=0.06 puts -0.03 and +0.03 on the two inputs.
    run (state, spread (-0.06, 0.06),
         [] (double vd) { return qel::solveOtaPairFast (-vd / 2.0, vd / 2.0, 15.0, 15000.0, 0.0, 9.566e-4, 0.01, kT); });
}

void solveInputPairNoHint (benchmark::State& state)
{
    // This uses the same symmetric split and range as the fast pair, with the pairPnp model.
    run (state, spread (-0.06, 0.06),
         [] (double vd) { return qel::solveInputPair (-vd / 2.0, vd / 2.0, 15.0, 15000.0, qel::pairPnp, 0.0, 0.01, kT, 1e9); });
}

void otaTanhStageDegenerated (benchmark::State& state)
{
    // Arguments from -0.3 to 0.3 feed otaTanhStage with fixed stage values.
    run (state, spread (-0.3, 0.3), [] (double v) { return qel::otaTanhStage (v, 5e-4, 1000.0, 100.0, 0.001, kT); });
}

// Every primitive runs five repetitions, and only the aggregate rows are reported.
BENCHMARK (limitedExpWithSlope)->Name ("DevicePrimitives/limitedExpWithSlope")->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (solveDiodeForward)->Name ("DevicePrimitives/solveDiode")->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (solveBjtActive)->Name ("DevicePrimitives/solveBjt")->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (solveOtaPairFastSmall)->Name ("DevicePrimitives/solveOtaPairFast")->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (solveInputPairNoHint)->Name ("DevicePrimitives/solveInputPair")->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (otaTanhStageDegenerated)->Name ("DevicePrimitives/otaTanhStage")->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
