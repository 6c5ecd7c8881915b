/*
 * Checks two things about the step functions chosen by selectCircuitDispatch. First, a NaN written
 * into one engine's state must give exactly one zero sample, followed by finite and audible
 * output. Second, an engine that keeps its coefficients between samples must match, bit for bit, a
 * fresh engine whose kept coefficients are cleared before every sample, while revision, cap82,
 * rate, high-pass and cutoff all move. The step helper hides the difference between mono and
 * stereo dispatches by always reporting channel 0.
 */
#include "processor/circuit_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace
{
// Written into engine state by the poison lambdas below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The name labels the trace. The lineage goes both into the settings and into dispatch selection.
// The ee flag picks the EE step over the VA one. The poison lambda writes the NaN into one state
// field.
struct PoisonCase
{
    const char* name;
    int lineage;
    bool ee;
    std::function<void (qel::CircuitEngines&)> poison;
};

// Engines whose own code makes no finiteness test: a NaN in their state
// must cost one sample of silence, not the rest of the session.
const PoisonCase poisonCases[] = {
    { "2069 VA", 2, false, [] (qel::CircuitEngines& e) { e.tama2069Ee[0].ladderStates[2] = nan; } },
    { "2069 EE", 2, true, [] (qel::CircuitEngines& e) { e.tama2069Ee[0].stageStates[1] = nan; } },
    { "Victoria VA", 3, false, [] (qel::CircuitEngines& e) { e.victoriaSvfStates[0].band = nan; } },
    { "Victoria EE", 3, true, [] (qel::CircuitEngines& e) { e.victoriaSvfEe.svfStates[0].low = nan; } },
};

// One sample through the circuit's VA or EE step, channel 0.
double step (qel::CircuitEngines& engines, const qel::CircuitDispatch& dispatch, bool ee, double x,
             const qel::CircuitSettings& settings)
{
    // Every control except resonance keeps its default.
    qel::SampleControls controls;
    controls.resonance = 0.5;
    // A stereo dispatch processes both channels in one call. Both channels get the same x and the
    // left one is returned, so mono and stereo tests read the same channel 0.
    if (! dispatch.isStereo())
        return (ee ? dispatch.ee : dispatch.va) (engines, 0, x, 1000.0, controls, settings);
    double left = x, right = x;
    (ee ? dispatch.stereoEe : dispatch.stereoVa) (engines, left, right, 1000.0, controls, settings);
    return left;
}
} // namespace

TEST (CircuitDispatch, NonFiniteStateCostsOneSilentSample)
{
    for (const auto& c : poisonCases)
    {
        SCOPED_TRACE (c.name);
        // Each case builds its own engines, so one case's NaN cannot leak into the next.
        auto engines = std::make_unique<qel::CircuitEngines>();
        engines->prepare (48000.0);
        qel::CircuitSettings settings;
        settings.lineage = c.lineage;
        settings.rate = 96000.0;
        const auto dispatch = qel::selectCircuitDispatch (c.lineage, 3);

        // The poison goes in after prepare, so the first step reads the NaN.
        c.poison (*engines);
        EXPECT_EQ (step (*engines, dispatch, c.ee, 0.5, settings), 0.0);

        double sum = 0.0;
        // A square wave of period 200, with 100 samples at +0.5 and 100 at -0.5, drives the engine
        // after the silent sample.
        for (int i = 0; i < 2000; ++i)
        {
            const double y = step (*engines, dispatch, c.ee, i % 200 < 100 ? 0.5 : -0.5, settings);
            ASSERT_TRUE (std::isfinite (y)) << "sample " << i;
            sum += std::abs (y);
        }
        // The mean magnitude must pass 0.01, so the sum over 2000 samples must pass 20. An engine
        // stuck at zero fails here.
        EXPECT_GT (sum / 2000.0, 0.01);
    }
}

// The steps keep coefficients between samples (the lineage-1 VA high-pass,
// the 2069 VA ladder's gain): whatever moves, the output must be what steps
// that work them out every sample give.
TEST (CircuitDispatch, KeptCoefficientsFollowEverySetting)
{
    for (int lineage : { 1, 2 })
    {
        SCOPED_TRACE (lineage);
        auto kept = std::make_unique<qel::CircuitEngines>();
        auto fresh = std::make_unique<qel::CircuitEngines>();
        kept->prepare (48000.0);
        fresh->prepare (48000.0);
        const auto dispatch = qel::selectCircuitDispatch (lineage, 3);
        for (int i = 0; i < 8000; ++i)
        {
            qel::CircuitSettings settings;
            settings.lineage = lineage;
            // The revision cycles 0, 1, 2 every 1000 samples, so samples 3000 to 3999 are back on
            // revision 0.
            settings.revision = (i / 1000) % 3;
            settings.cap82 = (i / 1500) % 2 == 1;
            // The rate doubles halfway through the run, which changes every rate-dependent
            // coefficient mid-run.
            settings.rate = i < 4000 ? 96000.0 : 192000.0;
            qel::SampleControls controls;
            controls.resonance = 0.6;
            // The high-pass holds at 200 for 450 samples, then ramps by 5 per sample up to 200 + 5
            // × 449 = 2445.
            controls.hpf = i % 900 < 450 ? 200.0 : 200.0 + 5.0 * (i % 450);
            // The cutoff holds at 800 for 300 samples, then ramps by 10 per sample up to 3790.
            const double cutoff = i % 600 < 300 ? 800.0 : 800.0 + 10.0 * (i % 300);
            const double x = i % 200 < 100 ? 0.5 : -0.5;

            // Resetting both kept values to their defaults means fresh carries no coefficient over
            // from the previous sample.
            fresh->vaHighPassCoefficients = {};
            fresh->tama2069VaGain = {};
            const double expected = dispatch.va (*fresh, 0, x, cutoff, controls, settings);
            // Exact equality, stopping at the first sample that differs.
            ASSERT_EQ (dispatch.va (*kept, 0, x, cutoff, controls, settings), expected) << "sample " << i;
        }
    }
}
