/*
 * Tests the London2045QEe engine and its derived parts set. They cover the listed derived values,
 * the cutoff ceiling and resonance gain curves, the per-stage Newton solve, small-signal gains,
 * self-oscillation onset and pitch, DC decay, the two VCA revisions, rate changes, recovery from
 * non-finite state or input, and stability over sweeps. Most engine checks go through makeTick,
 * which wraps one heap engine in a TickFn so its state carries from sample to sample and scales
 * the signal by the parts' inputGain. Tests that read engine fields call process on a local engine
 * directly, and every test builds fresh engines, so no state passes between tests.
 */
#include "london2045q_ee.h"

#include "component_set_harness.h"
#include "engine_harness.h"
#include "self_oscillation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qel
{
namespace
{
using test::TickFn;

constexpr double kRate = 48000.0;
// Drive runs linearly from 0.615 at a control of 0 to 5.56 at 1. Here the control is 1, so the
// drive is 5.56; the full-drive case below uses 1.35, giving 0.615 + 4.945 x 1.35 = 7.29.
constexpr double kUnityVcaDrive = 0.615 + (5.56 - 0.615) * 1.0;
// Linearised loop: the feedback conductance 3.823e-4 S makes a pole pair
// cross the axis at 1.0304 x the cutoff.
constexpr double kLinearThreshold = 0.7856;
constexpr double kOnsetPitchRatio = 1.0304;

// The processor's scaling: the set's input gain in, divided out again.
TickFn makeTick (bool vcaIn = false, double vcaDrive = kUnityVcaDrive, double tolerance = 0.0)
{
    // Held by shared_ptr so the lambda copies can outlive this call while every tick works on the
    // same engine state.
    auto engine = std::make_shared<London2045QEe>();
    // vcaIn and tolerance are set before the first process call, so the engine prepares with them.
    engine->vcaIn = vcaIn;
    engine->tolerance = tolerance;
    const double g = engine->parts->inputGain;
    return [engine, g, vcaDrive] (double d, double fc, double res, double rate) {
        // Multiplying by g and dividing the result by g again makes the reported gain independent
        // of the set's input scaling, so a flat passband reads as 0 dB.
        return engine->process (d * g, fc, res, rate, 0.0, vcaDrive) / g;
    };
}

TEST (London2045QParts, DerivedFieldsMatchTheirListedValues)
{
    const auto& p = getLondon2045QParts();
    // EXPECT_DOUBLE_EQ allows a few ULPs, so these pin the derivation to the listed values almost
    // bit for bit.
    EXPECT_DOUBLE_EQ (p.sumConductance, 0.0013012345679012346);
    EXPECT_DOUBLE_EQ (p.mixConductance, 0.0013580246913580246);
    EXPECT_DOUBLE_EQ (p.vcaInputRatio, 0.08340971585701192);
    EXPECT_DOUBLE_EQ (p.outputScale, 1.8518518518518516);
    EXPECT_DOUBLE_EQ (p.referenceCurrentMilliamps, 6.833333333333333);
    EXPECT_EQ (p.referenceVoltage2, -6.8);
    // A ratio check: the first mix resistor times the mix conductance must come to 11 within
    // 1e-12.
    EXPECT_NEAR (p.mixResistor1 * p.mixConductance, 11.0, 1e-12);
}

TEST (London2045QParts, CutoffCeilingAndResonanceGainCurves)
{
    const auto& p = getLondon2045QParts();
    // Expected ceiling at 1 kHz: the linear value 9.018e-5 softened against the 0.0024 corner as x
    // / (1 + (x / c)^4)^(1/4).
    const double at1k = 9.018e-5 / std::pow (1.0 + std::pow (9.018e-5 / 0.0024, 4.0), 0.25);
    struct Case
    {
        double cutoff, expected, relative;
    };
    const Case ceilings[] = {
        { 1000.0, at1k, 1e-13 },
        { 1.0, p.cutoffCeiling (5.0), 0.0 },
        { 200000.0, p.cutoffCeiling (64000.0), 0.0 },
        { 26613.0, 0.0024 / std::pow (2.0, 0.25), 1e-4 }, // linear value equals the corner
        { 64000.0, 0.0024, 0.01 },
    };
    for (const auto& c : ceilings)
    {
        SCOPED_TRACE (c.cutoff);
        EXPECT_NEAR (p.cutoffCeiling (c.cutoff), c.expected, c.relative * c.expected);
        // Every case, clamped ones included, must stay strictly under the corner.
        EXPECT_LT (p.cutoffCeiling (c.cutoff), 0.0024);
    }

    // Resonance gain is zero until 5.34 x resonance passes 0.625, then rises by 1 / 23800 per volt
    // and is held at its resonance-1 value. For example, 0.5 gives (2.67 - 0.625) / 23800 =
    // 8.59e-5.
    const double slope = 1.0 / 23800.0;
    struct Gain
    {
        double resonance, expected;
    };
    const Gain gains[] = {
        { -1.0, 0.0 },
        { 0.0, 0.0 },
        { 0.625 / 5.34, 0.0 },
        { 0.5, (2.67 - 0.625) * slope },
        { 1.0, (5.34 - 0.625) * slope },
        { 3.0, (5.34 - 0.625) * slope },
    };
    for (const auto& g : gains)
        EXPECT_NEAR (p.resonanceGain (g.resonance), g.expected, 1e-15) << g.resonance;
}

TEST (London2045QParts, ConcurrentFirstCallsShareOneCompleteSet)
{
    // The shared set returned by the getter must equal a fresh derivation from default-constructed
    // parts, even when first requested from several threads at once.
    test::expectConcurrentFirstCallsShareOneCompleteSet (getLondon2045QParts, deriveLondon2045QParts (London2045QParts {}));
}

TEST (London2045QEe, StageNewtonSolvesTheFollowerIntegrator)
{
    struct Case
    {
        double vIn, g, j, c;
    };
    const Case cases[] = {
        { 0.01, 1e-4, 0.0, 9e-5 },     // linear region
        { 2.0, 1e-4, 3e-5, 9e-5 },     // OTA saturated
        { -1.0, 5e-3, -1e-3, 2.4e-3 }, // near the ceiling
    };
    // The OTA linear range, 0.105 V, as in the passband comment below.
    const double l = 0.105;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.vIn);
        const auto s = london2045QStageNewton (c.vIn, c.g, c.j, c.c, l);
        // The solved voltage must balance the stage: conductance current g v less j equals the
        // OTA's tanh current c l tanh((vIn - v) / l), to 1e-15.
        EXPECT_NEAR (c.g * s.voltage - c.j, c.c * l * std::tanh ((c.vIn - s.voltage) / l), 1e-15);
        const double h = 1e-7;
        // Central difference with h = 1e-7 checks that the returned slope is dv/dvIn of the
        // solution.
        const double numeric = (london2045QStageNewton (c.vIn + h, c.g, c.j, c.c, l).voltage
                                - london2045QStageNewton (c.vIn - h, c.g, c.j, c.c, l).voltage)
                               / (2.0 * h);
        EXPECT_NEAR (s.slope, numeric, 1e-6);
    }
}

TEST (London2045QEe, PassbandAndCutoffGains)
{
    // Small signals: the OTAs' linear range is only 0.105 V.
    struct Case
    {
        double freq, cutoff, resonance, expectedDb, toleranceDb;
    };
    const Case cases[] = {
        { 100.0, 2000.0, 0.0, 0.0, 0.05 },
        { 250.0, 250.0, 0.0, -6.33, 0.1 },
        { 1000.0, 1000.0, 0.0, -6.33, 0.1 },
        { 4000.0, 4000.0, 0.0, -6.33, 0.1 },
        { 4000.0, 1000.0, 0.0, -43.6, 0.5 }, // four poles: 24 dB per octave
        { 100.0, 2000.0, 0.5, -4.03, 0.1 },  // resonance costs passband gain
        { 1000.0, 1000.0, 0.5, 1.04, 0.1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("f " + std::to_string (c.freq) + " fc " + std::to_string (c.cutoff) + " res "
                      + std::to_string (c.resonance));
        // An amplitude of 0.01 keeps the signal well inside the 0.105 V range, so the gains are
        // those of the linearised filter.
        const double gain = test::sineGain (makeTick(), c.freq, c.cutoff, c.resonance, kRate, 0.01, 0.1, 0.05);
        EXPECT_NEAR (test::toDb (gain), c.expectedDb, c.toleranceDb);
    }
}

TEST (London2045QEe, SelfOscillationOnsetAndPitch)
{
    // Thresholds sit 0.03 either side of the linear onset: just below, the ring must die under
    // 1e-4 RMS; just above, it must sustain over 0.05.
    EXPECT_LT (test::ringRms (makeTick(), 1000.0, kLinearThreshold - 0.03, kRate, 0.5, 0.5), 1e-4);
    EXPECT_GT (test::ringRms (makeTick(), 1000.0, kLinearThreshold + 0.03, kRate, 0.5, 0.5), 0.05);

    // At the onset the ring sits at the linear pole frequency; more
    // resonance pulls it down towards the cutoff.
    struct Case
    {
        double cutoff, resonance, expectedRatio, toleranceRatio;
    };
    const Case cases[] = {
        { 250.0, kLinearThreshold + 0.01, kOnsetPitchRatio, 0.01 },
        { 1000.0, kLinearThreshold + 0.01, kOnsetPitchRatio, 0.01 },
        { 4000.0, kLinearThreshold + 0.01, kOnsetPitchRatio, 0.01 },
        { 1000.0, 1.0, 1.0, 0.05 },
        { 4000.0, 1.0, 1.0, 0.05 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("fc " + std::to_string (c.cutoff) + " res " + std::to_string (c.resonance));
        // Rendered at 96 kHz, whatever kRate is, so the measured pitch is less affected by
        // sampling.
        const auto ring = test::sustainedOscillation (makeTick(), c.cutoff, c.resonance, 96000.0, 0.4);
        EXPECT_GT (ring.rms, 0.02);
        EXPECT_NEAR (ring.pitchHz / c.cutoff, c.expectedRatio, c.toleranceRatio);
    }
}

TEST (London2045QEe, ConstantInputDecaysThroughTheDcBlocker)
{
    for (const bool vcaIn : { false, true })
    {
        SCOPED_TRACE (vcaIn);
        // A constant 0.05 input for 1.2 s. The peak must pass 0.02 so the step is seen at all, and
        // the last sample must fall under 1e-5 once the DC blocker has removed it; this holds on
        // both revisions.
        const auto y = test::render (makeTick (vcaIn), 1000.0, 0.5, kRate, static_cast<std::size_t> (1.2 * kRate),
                                     [] (std::size_t) { return 0.05; });
        EXPECT_GT (test::peakOf (y), 0.02);
        EXPECT_LT (std::abs (y.back()), 1e-5);
    }
}

TEST (London2045QEe, RevisionsDifferOnlyThroughTheVca)
{
    // VCA OUT (and LINK INV, which differs only in the processor's
    // modulation) is the plain output; VCA IN runs through the class-A VCA:
    // a gain set by the drive, a tanh for loud signals, silence when shut.
    struct Case
    {
        const char* name;
        bool vcaIn;
        double vcaDrive, amplitude, expectedDb, toleranceDb;
    };
    const Case cases[] = {
        { "vca out", false, kUnityVcaDrive, 0.01, 0.0, 0.05 },
        { "vca out ignores the drive", false, 0.0, 0.01, 0.0, 0.05 },
        { "vca in, unity", true, kUnityVcaDrive, 0.01, -0.14, 0.05 },
        { "vca in, full drive", true, 0.615 + (5.56 - 0.615) * 1.35, 0.01, 2.44, 0.05 },
        { "vca in, loud", true, kUnityVcaDrive, 3.0, -3.6, 0.3 },
        { "vca out, loud", false, kUnityVcaDrive, 3.0, 0.0, 0.1 },
        { "vca in, shut", true, 0.615, 0.5, -400.0, 1e9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double gain = test::sineGain (makeTick (c.vcaIn, c.vcaDrive), 100.0, 2000.0, 0.0, kRate, c.amplitude,
                                            0.1, 0.05);
        // A drive at or below 0.615 shuts the VCA, so the VCA IN case must be exactly silent; it
        // is compared for zero rather than in dB.
        if (c.vcaDrive <= 0.615 && c.vcaIn)
            EXPECT_EQ (gain, 0.0);
        else
            EXPECT_NEAR (test::toDb (gain), c.expectedDb, c.toleranceDb);
    }
}

TEST (London2045QEe, RateChangeKeepsTheSignalState)
{
    London2045QEe engine;
    double last = 0.0;
    // 400 samples at 48 kHz put the filter into a nonzero state before the rate doubles.
    for (int i = 0; i < 400; ++i)
        last = engine.process (0.5 * std::sin (0.05 * i), 1000.0, 0.3, kRate, 0.0, kUnityVcaDrive);
    const double coefficient = engine.inputFilterCoefficient;
    // The next sample continues the same sine at twice the rate. The engine must re-prepare,
    // recompute its input filter coefficient and still land within 10 % of the previous output, so
    // the signal state survives the rate change.
    const double next = engine.process (0.5 * std::sin (0.05 * 400), 1000.0, 0.3, 2.0 * kRate, 0.0, kUnityVcaDrive);
    EXPECT_EQ (engine.preparedRate, 2.0 * kRate);
    EXPECT_NE (engine.inputFilterCoefficient, coefficient);
    // Guards against a trivial pass: with near-zero output the closeness check would prove
    // nothing.
    EXPECT_GT (std::abs (last), 0.05);
    EXPECT_NEAR (next, last, 0.1 * std::abs (last));
}

TEST (London2045QEe, NonFiniteStateResetsAndRestartsFromRest)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        // Each case returns a pointer to one state field so the same loop can poison any of them
        // with NaN.
        double* (*field) (London2045QEe&);
    };
    const Case cases[] = {
        { "stage 1 voltage", [] (London2045QEe& e) { return &e.capacitors[0].voltage; } },
        { "stage 4 current", [] (London2045QEe& e) { return &e.capacitors[3].current; } },
        { "input filter", [] (London2045QEe& e) { return &e.inputFilterState; } },
        { "loop input", [] (London2045QEe& e) { return &e.loopInput; } },
        { "vca state", [] (London2045QEe& e) { return &e.vcaState; } },
    };
    auto input = [] (int i) { return 2.0 * std::sin (0.05 * i); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        London2045QEe engine, fresh;
        engine.vcaIn = fresh.vcaIn = true;
        engine.tolerance = fresh.tolerance = 0.7;
        for (int i = 0; i < 200; ++i)
            engine.process (input (i), 800.0, 0.9, kRate, 0.01 * i, kUnityVcaDrive);
        *c.field (engine) = nan;
        EXPECT_EQ (engine.process (input (200), 800.0, 0.9, kRate, 2.0, kUnityVcaDrive), 0.0);
        EXPECT_FALSE (engine.prepared);
        EXPECT_TRUE (engine.vcaIn);
        EXPECT_EQ (engine.tolerance, 0.7);
        // After the reset the engine must match a never-used engine bit for bit for 200 samples,
        // so the reset restores every state field to rest.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ (engine.process (input (i), 800.0, 0.9, kRate, 0.01 * i, kUnityVcaDrive),
                       fresh.process (input (i), 800.0, 0.9, kRate, 0.01 * i, kUnityVcaDrive))
                << "sample " << i;
    }
}

TEST (London2045QEe, NonFiniteInputAndRateAreTakenAsDefaults)
{
    London2045QEe engine, fresh;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN input is taken as 0 and a NaN rate as 48 kHz. The following sample must also match, so
    // the state after both calls is identical.
    EXPECT_EQ (engine.process (nan, 1000.0, 0.5, nan, 0.0, kUnityVcaDrive),
               fresh.process (0.0, 1000.0, 0.5, 48000.0, 0.0, kUnityVcaDrive));
    EXPECT_EQ (engine.preparedRate, 48000.0);
    EXPECT_EQ (engine.process (0.3, 1000.0, 0.5, 48000.0, 0.0, kUnityVcaDrive),
               fresh.process (0.3, 1000.0, 0.5, 48000.0, 0.0, kUnityVcaDrive));
}

TEST (London2045QEe, StableAcrossSweeps)
{
    test::StabilityLimits limits;
    // The rail bound 13.55 is divided by inputGain because the tick divides the engine output by
    // it.
    limits.outputBound = 13.55 / getLondon2045QParts().inputGain;
    limits.rates = { 88200.0, 192000.0 };
    // Below this resonance, 0.05 under the onset, rings must decay.
    limits.decayBelowResonance = kLinearThreshold - 0.05;
    limits.sweepSeconds = 0.1;
    test::expectStableAcrossSweep ([] { return makeTick (false, kUnityVcaDrive, 1.0); }, limits);
    // The VCA IN revision at full drive is swept only at resonance 0 and 1 and at 88.2 kHz.
    limits.resonances = { 0.0, 1.0 };
    limits.rates = { 88200.0 };
    test::expectStableAcrossSweep ([] { return makeTick (true, 0.615 + (5.56 - 0.615) * 1.35, 1.0); }, limits);
}
} // namespace
} // namespace qel
