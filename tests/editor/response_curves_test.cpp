// The response plot's curves: reference values, agreement of the two
// engines where they model the same circuit, mended faults, and finite
// values over every setting the plot can see.

#include "editor/circuit_response.h"
#include "editor/response_curves.h"
#include "editor/response_maths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace qel;

namespace
{
// Picks which of the two response functions curve() calls: va goes to vaResponseDb and ee goes to
// eeResponseDb.
enum class Engine { va, ee };

// Plot settings handed to either engine. The defaults are a 1 kHz cutoff, no resonance, a 20 Hz
// high-pass and every mode, tap and bank choice at 0. The brace initialisation further down relies
// on this field order: fc, resonance, hpf, svfMode, slopeTap, capBank.
struct Settings
{
    // Tests change only the fields under study, so a case at 1 kHz is measured exactly at the
    // default cutoff.
    float fc = 1000.0f, resonance = 0.0f, hpf = 20.0f;
    int svfMode = 0, slopeTap = 0, capBank = 0;
};

// Passes every Settings field, in the same order, to whichever engine is chosen. A single call
// site therefore compares both engines on identical arguments.
float curve (Engine e, int index, float f, const Settings& s)
{
    return e == Engine::va ? vaResponseDb (index, f, s.fc, s.resonance, s.hpf, s.svfMode, s.slopeTap, s.capBank)
                           : eeResponseDb (index, f, s.fc, s.resonance, s.hpf, s.svfMode, s.slopeTap, s.capBank);
}

// Highest value on a log grid of n points over lo..hi Hz.
double peakDb (Engine e, int index, const Settings& s, double lo = 20.0, double hi = 20000.0, int n = 4000)
{
    // Starts at minus infinity, so the first sample always replaces it.
    double peak = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i)
    {
        // Point i is lo·(hi/lo)^(i/(n−1)), so i = 0 gives lo and i = n−1 gives hi. With the
        // defaults, 4000 points cover 20 Hz to 20 kHz, each a fixed ratio above the last. n must
        // be at least 2, or the exponent divides by zero.
        const auto f = static_cast<float> (lo * std::pow (hi / lo, i / (n - 1.0)));
        peak = std::max<double> (peak, curve (e, index, f, s));
    }
    return peak;
}
} // namespace

TEST (ResponseCurves, ReferenceValuesAtTheCutoff)
{
    struct Case
    {
        const char* what;
        Engine engine;
        int index;
        float resonance;
        int svfMode, slopeTap;
        double expected, tolerance;
    };
    // Only resonance, SVF mode and slope tap vary between cases. Cutoff, high-pass and cap bank
    // stay at their defaults, and every value is read at 1 kHz, which is the cutoff itself.
    const Case cases[] = {
        { "2069 24 dB, res 0", Engine::va, 6, 0.0f, 0, 0, -12.041, 1e-3 },
        { "2069 24 dB, res 1", Engine::va, 6, 1.0f, 0, 0, 21.938, 1e-3 },
        { "2069 12 dB, res 0", Engine::va, 6, 0.0f, 0, 1, -6.021, 1e-3 },
        { "2069 12 dB, res 1", Engine::va, 6, 1.0f, 0, 1, 27.959, 1e-3 },
        { "SVF low pass, res 0", Engine::va, 9, 0.0f, 0, 0, -7.959, 1e-3 },
        { "SVF low pass, res 1", Engine::va, 9, 1.0f, 0, 0, 27.959, 1e-3 },
        { "SVF 4P low pass, res 1", Engine::va, 10, 1.0f, 0, 0, 55.918, 1e-3 },
        { "4012-L ladder", Engine::va, 0, 0.0f, 0, 0, -12.04, 1e-2 },
        { "4023-B, res 0", Engine::va, 3, 0.0f, 0, 0, -7.29, 1e-2 },
        { "4023-B, res 1", Engine::va, 3, 1.0f, 0, 0, 32.04, 1e-2 },
        { "2045, res 0", Engine::va, 12, 0.0f, 0, 0, -6.333, 1e-3 },
        { "2045, res 1", Engine::va, 12, 1.0f, 0, 0, 16.95, 1e-2 },
        { "K35 C32 DIRECT", Engine::va, 16, 0.0f, 0, 0, -8.361, 1e-3 },
        { "307 LPF", Engine::va, 18, 0.0f, 0, 0, -6.022, 1e-3 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        s.resonance = c.resonance;
        s.svfMode = c.svfMode;
        s.slopeTap = c.slopeTap;
        // The case name is streamed into the failure message, so a failing row can be told apart
        // from the others.
        EXPECT_NEAR (curve (c.engine, c.index, 1000.0f, s), c.expected, c.tolerance) << c.what;
    }

    // SVF mode 3 on circuit 9 is expected to sit at the -120 dB floor at its centre; the 1e-4
    // margin absorbs float rounding.
    Settings notch;
    notch.svfMode = 3;
    EXPECT_LE (curve (Engine::va, 9, 1000.0f, notch), -120.0f + 1e-4f) << "notch at its centre";
}

TEST (ResponseCurves, EveryCutoffEstimateLiesNearTheRequestedCutoff)
{
    // All 21 circuit indices are asked for a 1 kHz cutoff with the last argument at 0, and each
    // estimate must come back within ±10 Hz.
    for (int index = 0; index < 21; ++index)
        EXPECT_NEAR (estimateCutoffHz (index, 1000.0f, 0), 1000.0f, 10.0f) << "circuit " << index;

    // The compact SVF keeps its readout inside 20 Hz .. 20 kHz.
    EXPECT_FLOAT_EQ (estimateCutoffHz (11, 5.0f, 0), 20.0f);
    // Requests outside the range are pinned to its edges: 5 Hz reads as 20 Hz, and 84480 Hz reads
    // as 20 kHz.
    EXPECT_FLOAT_EQ (estimateCutoffHz (11, 84480.0f, 0), 20000.0f);
}

TEST (ResponseCurves, CircuitsWithoutAnEeModelOfTheirOwnDrawTheVaCurve)
{
    // The circuits expected to fall back to the VA curve. Every other index is checked against its
    // own EE model in the tests below.
    const int indices[] = { 6, 7, 8, 9, 10, 11, 18, 19, 20 };
    for (const int index : indices)
        for (const float resonance : { 0.0f, 0.6f, 1.0f })
            for (int choice = 0; choice < 4; ++choice)
            {
                Settings s;
                s.resonance = resonance;
                // Moved off the 20 Hz default so that the high-pass term is exercised in both
                // engines.
                s.hpf = 60.0f;
                // One loop variable covers all four combinations of tap and bank: choice 0..3
                // gives tap 0,1,0,1 and bank 0,0,1,1, while SVF mode runs 0..3. For example,
                // choice 3 is mode 3, tap 1, bank 1.
                s.svfMode = choice;
                s.slopeTap = choice % 2;
                s.capBank = choice / 2;
                for (int i = 0; i < responsePlotPoints; ++i)
                {
                    const float f = responsePlotFrequency (i);
                    // Exact equality, not a tolerance: the EE path must hand back the very same
                    // float the VA path computes.
                    ASSERT_EQ (curve (Engine::ee, index, f, s), curve (Engine::va, index, f, s))
                        << "circuit " << index << " at " << f << " Hz";
                }
            }
}

TEST (ResponseCurves, EeAndVaAgreeWhereTheyModelTheSameCircuit)
{
    // The K35's EE sections carry DC-tracking and coupling poles of a few
    // hertz that the VA model leaves out: compared from 100 Hz up.
    struct Case
    {
        int index;
        float resonance;
        double tolerance;
        float fromHz;
    };
    // Each row gives circuit, resonance, tolerance in dB and the lowest frequency compared. The
    // K35 rows (16, 17) start at 100 Hz and allow 0.05 dB, for the reason given above.
    const Case cases[] = {
        { 12, 0.0f, 0.03, 20.0f },  { 12, 0.5f, 0.03, 20.0f },  { 12, 0.75f, 0.03, 20.0f }, { 13, 0.25f, 0.03, 20.0f },
        { 13, 0.75f, 0.03, 20.0f }, { 14, 0.75f, 0.03, 20.0f }, { 16, 0.0f, 0.05, 100.0f }, { 17, 0.0f, 0.05, 100.0f },
    };
    for (const auto& c : cases)
    {
        Settings s;
        s.resonance = c.resonance;
        for (int i = 0; i < responsePlotPoints; ++i)
        {
            const float f = responsePlotFrequency (i);
            // Plot points below the case's starting frequency are skipped, so the low-frequency
            // poles do not enter the comparison.
            if (f < c.fromHz)
                continue;
            EXPECT_NEAR (curve (Engine::ee, c.index, f, s), curve (Engine::va, c.index, f, s), c.tolerance)
                << "circuit " << c.index << " res " << c.resonance << " at " << f << " Hz";
        }
    }
}

// The "VCA IN" output network is a high-pass into an 11 kOhm divider; drawn
// as a plain differentiator it put the EE curve 36 dB above the VA one.
TEST (ResponseCurves, K35VcaInOutputNetworkMatchesTheVaModel)
{
    Settings s;
    // A first single-point check at 1 kHz with default settings, before the full sweep.
    EXPECT_NEAR (curve (Engine::ee, 15, 1000.0f, s), curve (Engine::va, 15, 1000.0f, s), 0.01);

    for (const float resonance : { 0.0f, 0.5f, 1.0f })
    {
        s.resonance = resonance;
        for (int i = 0; i < responsePlotPoints; ++i)
        {
            const float f = responsePlotFrequency (i);
            if (f < 100.0f)
                continue;
            // The network alone: "VCA IN" against "C32 DIRECT" of the same engine.
            const float ee = curve (Engine::ee, 15, f, s) - curve (Engine::ee, 16, f, s);
            // Subtracting circuit 16 from circuit 15 within one engine cancels the shared filter
            // core. What remains is the output network's own contribution, and the two engines are
            // compared on that alone.
            const float va = curve (Engine::va, 15, f, s) - curve (Engine::va, 16, f, s);
            EXPECT_NEAR (ee, va, 0.01) << "res " << resonance << " at " << f << " Hz";
        }
    }
}

// Resonance beyond the point where the loop gain is held must not shrink the
// peak: the 2045's EE peak used to collapse to +3 dB at full resonance, and
// the 4035-L's to spike (+64 dB near 0.80) and then dip until 0.824.
TEST (ResponseCurves, ResonantPeaksRiseWithResonanceAndStayFinite)
{
    struct Case
    {
        int index;
        double lo, hi; // grid around the peak
        double ceilingDb;
    };
    // Each row gives circuit, frequency grid and a ceiling in dB. The grid is kept narrow around
    // the resonant peak so that 1500 points resolve it finely.
    const Case cases[] = { { 12, 300.0, 3000.0, 26.0 }, { 13, 300.0, 3000.0, 26.0 }, { 4, 600.0, 1600.0, 24.0 } };
    for (const auto& c : cases)
    {
        double previous = -1e9;
        for (int step = 0; step <= 150; ++step)
        {
            Settings s;
            // Resonance runs from 0.7 to 1.0 in 151 steps of 0.002; step 150 gives 0.7 + 0.3 =
            // 1.0.
            s.resonance = 0.7f + 0.002f * static_cast<float> (step);
            const double peak = peakDb (Engine::ee, c.index, s, c.lo, c.hi, 1500);
            // A dip of up to 0.05 dB below the best peak so far is allowed for grid rounding.
            EXPECT_GE (peak, previous - 0.05) << "circuit " << c.index << " res " << s.resonance;
            EXPECT_LT (peak, c.ceilingDb) << "circuit " << c.index << " res " << s.resonance;
            // previous keeps the running maximum rather than the last value. A slow decline spread
            // over many steps therefore still fails once it falls 0.05 dB below the best.
            previous = std::max (previous, peak);
        }
    }

    Settings full;
    full.resonance = 1.0f;
    // On the full 20 Hz..20 kHz grid, the 2045's EE peak at full resonance must come within 3 dB
    // of the VA peak.
    EXPECT_GT (peakDb (Engine::ee, 12, full), peakDb (Engine::va, 12, full) - 3.0) << "2045 held like the VA model";
}

TEST (ResponseCurves, StageWithoutCurrentGivesTheFloor)
{
    // Tail voltages at the stages' base voltage: no pair conducts, every
    // stage corner is zero and its quotient is not a number.
    auto dead = std::make_unique<Hartwell4072Network> (getHartwell4072NNetwork());
    // Every entry in the tail-voltage table is set to the reference voltage, which produces the
    // no-current case described above.
    std::fill (std::begin (dead->tailVoltageTable), std::end (dead->tailVoltageTable), dead->referenceVoltage());
    for (const double f : { 20.0, 1000.0, 20000.0 })
    {
        const double db = hartwell4072Response (*dead, f, 1000.0, 0.5);
        EXPECT_TRUE (std::isfinite (db));
        // Exactly the -120 dB floor, not merely some finite value, at the low, middle and high
        // ends of the band.
        EXPECT_DOUBLE_EQ (db, -120.0);
    }
}

TEST (ResponseCurves, MagnitudesThatAreNotFiniteNumbersReadAsTheFloor)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN, both infinities, zero, a negative value and a magnitude below the 1e-6 second argument
    // all read as -120 dB.
    for (const double m : { nan, inf, -inf, 0.0, -1.0, 1e-9 })
        EXPECT_DOUBLE_EQ (response::decibels (m, 1e-6), -120.0) << m;
    // A finite magnitude above that limit converts normally: 20·log10(10) = 20 dB.
    EXPECT_DOUBLE_EQ (response::decibels (10.0, 1e-6), 20.0);
    EXPECT_DOUBLE_EQ (response::powerDecibels (nan, 1e-12), -120.0);
}

TEST (ResponseCurves, InputsOutsideTheirRangesAreClamped)
{
    const auto& n4012 = getNeedham4012LParts();
    // A first argument of 0.25 gives the same result as 1.0, so the lower limit on that argument
    // is at least 1.
    EXPECT_EQ (needham4012LResponse (n4012, 0.25, 1000.0, 0.3), needham4012LResponse (n4012, 1.0, 1000.0, 0.3));
    // Resonance is held to 0..1: 1.7 reads as 1.0, and -0.5 reads as 0.0.
    EXPECT_EQ (needham4012LResponse (n4012, 500.0, 1000.0, 1.7), needham4012LResponse (n4012, 500.0, 1000.0, 1.0));
    EXPECT_EQ (needham4012LResponse (n4012, 500.0, 1000.0, -0.5), needham4012LResponse (n4012, 500.0, 1000.0, 0.0));

    const auto& n4072 = getHartwell4072NNetwork();
    // Cutoffs of 1 and 5 give the same result, and so do 90000 and 35000: the cutoff is clamped at
    // both ends.
    EXPECT_EQ (hartwell4072Response (n4072, 300.0, 1.0, 0.5), hartwell4072Response (n4072, 300.0, 5.0, 0.5));
    EXPECT_EQ (hartwell4072Response (n4072, 300.0, 90000.0, 0.5), hartwell4072Response (n4072, 300.0, 35000.0, 0.5));

    // The compact SVF keeps its cutoff inside 20 Hz .. 20 kHz; the four-pole
    // revision is the two-pole one squared.
    EXPECT_EQ (victoriaSvfResponse (100.0, 5.0, 0.3, 0, false, true), victoriaSvfResponse (100.0, 20.0, 0.3, 0, false, true));
    // Squaring a magnitude doubles its value in decibels, so the four-pole result must equal twice
    // the two-pole one.
    EXPECT_NEAR (victoriaSvfResponse (700.0, 1000.0, 0.3, 1, true, false),
                 2.0 * victoriaSvfResponse (700.0, 1000.0, 0.3, 1, false, false), 1e-9);
    // A mode number outside those the filter knows (7 here) gives the floor.
    EXPECT_DOUBLE_EQ (victoriaSvfResponse (700.0, 1000.0, 0.3, 7, false, false), -120.0);

    // The 307's sections never tune below 8 Hz.
    EXPECT_EQ (vaResponseDb (18, 30.0f, 2.0f, 0.5f, 16.0f, 0, 0, 0), vaResponseDb (18, 30.0f, 8.0f, 0.5f, 16.0f, 0, 0, 0));
}

TEST (ResponseCurves, EveryValueIsFiniteAndAtLeastItsFloor)
{
    // The cutoffs run from below the plot's range to above it, and the resonances include
    // out-of-range values and NaN. This checks that the clamping seen above keeps every output
    // finite.
    const float cutoffs[] = { 5.0f, 20.0f, 1000.0f, 35000.0f, 84480.0f };
    const float resonances[] = { -1.0f, 0.0f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN() };
    const float highPasses[] = { 16.0f, 24.0f, 80.0f, 8860.0f };
    for (int index = 0; index < 21; ++index)
    {
        // The EE high-pass term of the 4023/35/75 lineage adds its own floor (-240 dB).
        const float eeFloor = index >= 12 && index <= 17 ? -160.0f : (index >= 3 && index <= 5 ? -360.0f : -120.0f);
        for (const float fc : cutoffs)
            for (const float resonance : resonances)
                for (const float hpf : highPasses)
                {
                    // The choices vary with the circuit index: index 7, for example, gets SVF mode
                    // 3, tap 1 and cap bank 1.
                    Settings s { fc, resonance, hpf, index % 4, index % 2, (index / 2) % 2 };
                    for (int i = 0; i < responsePlotPoints; ++i)
                    {
                        const float f = responsePlotFrequency (i);
                        const float va = curve (Engine::va, index, f, s);
                        const float ee = curve (Engine::ee, index, f, s);
                        ASSERT_TRUE (std::isfinite (va) && std::isfinite (ee))
                            << "circuit " << index << " fc " << fc << " res " << resonance << " hpf " << hpf << " at " << f;
                        // The VA engine never goes below its -120 dB floor; 1e-3 allows for float
                        // rounding.
                        ASSERT_GE (va, -120.0f - 1e-3f) << "circuit " << index;
                        // The EE bound depends on the circuit, as set by eeFloor above.
                        ASSERT_GE (ee, eeFloor - 1e-3f) << "circuit " << index;
                    }
                }
        // With the last argument at 1, the cutoff estimate must also stay finite for every cutoff,
        // including the out-of-range ones.
        for (const float fc : cutoffs)
            ASSERT_TRUE (std::isfinite (estimateCutoffHz (index, fc, 1))) << "circuit " << index << " fc " << fc;
    }
}

TEST (ResponseCurves, PlotFrequenciesSpanTwentyHertzToTwentyKilohertz)
{
    // The first plot point is exactly 20 Hz.
    EXPECT_FLOAT_EQ (responsePlotFrequency (0), 20.0f);
    // The last point is 20 kHz to within 0.01 Hz.
    EXPECT_NEAR (responsePlotFrequency (responsePlotPoints - 1), 20000.0f, 0.01f);
    // The frequencies rise strictly from point to point, so no two plot points share a frequency.
    for (int i = 1; i < responsePlotPoints; ++i)
        EXPECT_GT (responsePlotFrequency (i), responsePlotFrequency (i - 1));
}
