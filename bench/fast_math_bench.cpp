// The fast transcendental functions against the standard library: a dependent
// chain (latency, as inside a Newton loop) and independent calls over a table
// of arguments (throughput).

#include "fast_math.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>

namespace
{
using Function = double (*) (double);

// These wrappers give the overloaded std functions a single double(double) address, which they
// need to serve as a Function template argument.
double stdExp (double x) { return std::exp (x); }
double stdTanh (double x) { return std::tanh (x); }
double stdLog (double x) { return std::log (x); }

// callsPerIteration is 1 for a chain and the table size for a throughput run. Kinvert turns the
// rate into nanoseconds per call.
void setNsPerCall (benchmark::State& state, double callsPerIteration)
{
    state.counters["ns_per_call"] = benchmark::Counter (static_cast<double> (state.iterations()) * callsPerIteration * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each call takes the previous result; the affine map keeps the argument in
// the range the engines use.
template <Function f>
void chain (benchmark::State& state, double scale, double offset, double start)
{
    double x = start;
    for (auto _ : state)
    {
        // For example, exp with scale -0.9, offset 0.4 and start 0.1 computes exp(0.31)=1.363 and
        // then exp(-0.827)=0.437. The argument stays near the offset and does not run away.
        x = f (x * scale + offset);
        benchmark::DoNotOptimize (x);
    }
    setNsPerCall (state, 1.0);
}

template <Function f>
void throughput (benchmark::State& state, double lo, double hi)
{
    std::array<double, 1024> arguments {};
    for (std::size_t i = 0; i < arguments.size(); ++i)
        arguments[i] = lo + (hi - lo) * static_cast<double> ((i * 337) % arguments.size()) / arguments.size();
    for (auto _ : state)
    {
        double sum = 0.0;
        // Each call's argument is independent of the previous result, so calls can overlap. Only
        // the sum depends on them all.
        for (double a : arguments)
            sum += f (a);
        benchmark::DoNotOptimize (sum);
    }
    setNsPerCall (state, static_cast<double> (arguments.size()));
}

template <Function fast, Function reference>
void registerPair (const char* name, double scale, double offset, double start, double lo, double hi)
{
    const std::string n (name);
    // Every row registered through add gets five repetitions and reports only aggregates.
    const auto add = [] (const std::string& benchName, auto fn) { benchmark::RegisterBenchmark (benchName.c_str(), fn)->Repetitions (5)->ReportAggregatesOnly (true); };
    // The lambdas capture by value because the registered benchmarks run after registerPair has
    // returned.
    add ("FastMath/" + n + "_chain", [=] (benchmark::State& s) { chain<fast> (s, scale, offset, start); });
    add ("StdMath/" + n + "_chain", [=] (benchmark::State& s) { chain<reference> (s, scale, offset, start); });
    add ("FastMath/" + n + "_throughput", [=] (benchmark::State& s) { throughput<fast> (s, lo, hi); });
    add ("StdMath/" + n + "_throughput", [=] (benchmark::State& s) { throughput<reference> (s, lo, hi); });
}

// Registration happens during static initialisation, before the benchmark main runs the rows.
const bool registered = []
{
    registerPair<qel::fastmath::exp, stdExp> ("exp", -0.9, 0.4, 0.1, -80.0, 40.0);
    registerPair<qel::fastmath::tanh, stdTanh> ("tanh", 2.3, 0.05, 0.1, -4.0, 4.0);
    registerPair<qel::fastmath::tanh, stdTanh> ("tanh_small", 0.3, 0.01, 0.1, -0.17, 0.17); // near-linear stages
    // For log, the chain from start 1.0 computes log(1.8)=0.588 and then log(1.594)=0.466. With
    // offset 1.3, the argument stays above 1 while x is positive.
    registerPair<qel::fastmath::log, stdLog> ("log", 0.5, 1.3, 1.0, 1e-3, 1e3);
    return true;
}();
} // namespace
