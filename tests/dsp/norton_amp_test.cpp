/*
 * Checks the Norton-amplifier model's numerical parts and the two engines built on it, mostly as
 * tables of cases. The 4x4 and 5x5 linear solves and the damped Newton solver must either succeed
 * or refuse, and a refusal must leave its output untouched. Further tests check the current
 * mirror, the tabulated pair and stage pass against the closed form from solveOtaPairAt, the
 * integrator companions with tolerance spread, the per-sample trig, and the control-table lookup.
 * The engine tests run each engine for 2000 samples before copying it, so whatever it keeps
 * between samples is filled before tolerance or network changes.
 */
#include "norton_amp.h"
#include "norton_stage_chain.h"

#include "hartwell4072_ee.h"
#include "hartwell4075n_ee.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qel
{
namespace
{
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct LinearCase
{
    std::string name;
    std::vector<double> a, b;
    bool solvable;
};

// The length of b picks the solver: 5 entries select the 5x5 solve and anything else the 4x4. In
// both cases a is read row-major as n*n values.
bool solveBySize (const std::vector<double>& a, const std::vector<double>& b, double* x)
{
    return b.size() == 5 ? solveLinear5x5 (a.data(), b.data(), x) : solveLinear4x4 (a.data(), b.data(), x);
}
} // namespace

TEST (NortonAmp, LinearSolvesSolveOrRefuseWithoutWritingTheResult)
{
    // The first case has a zero at the top-left, so the solver must pivot. "equal pivots" puts 2
    // and -2 in column 0. The refused cases expect a 5e-19 pivot, a NaN and an infinity to be
    // rejected.
    const std::vector<LinearCase> cases {
        { "4x4 needing row swaps", { 0, 2, 1, 0, 3, 0, 0, 1, 1, 1, 0, 0, 0, 0, 4, 2 }, { 1, 2, 3, 4 }, true },
        { "5x5 dense", { 4, 1, 0, 2, 1, 1, 5, 1, 0, 2, 0, 1, 6, 1, 0, 2, 0, 1, 7, 1, 1, 2, 0, 1, 8 },
          { 1, -2, 3, -4, 5 }, true },
        { "equal pivots, both kept exact", { 2, 1, 0, 0, -2, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 5 }, { 3, -1, 6, 10 }, true },
        { "singular", { 1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, { 1, 2, 3, 4 }, false },
        { "pivot 5e-19", { 5e-19, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, { 1, 1, 1, 1 }, false },
        { "NaN entry", { kNan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, { 1, 1, 1, 1 }, false },
        { "infinite entry", { 1, 0, 0, 0, 0, INFINITY, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, { 1, 1, 1, 1 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& a = c.a;
        const auto& b = c.b;
        const int n = static_cast<int> (b.size());
        std::array<double, 5> x;
        // A 123.0 sentinel in every slot shows whether a refused solve wrote anything.
        x.fill (123.0);
        EXPECT_EQ (solveBySize (a, b, x.data()), c.solvable);
        for (int i = 0; i < n; ++i)
        {
            if (! c.solvable)
            {
                EXPECT_EQ (x[static_cast<std::size_t> (i)], 123.0);
                continue;
            }
            // Solvable cases are checked by multiplying a back into x and comparing with b to
            // 1e-12, so no exact solution needs to be listed.
            double row = 0.0;
            for (int j = 0; j < n; ++j)
                row += a[static_cast<std::size_t> (i * n + j)] * x[static_cast<std::size_t> (j)];
            EXPECT_NEAR (row, b[static_cast<std::size_t> (i)], 1e-12);
        }
    }
}

namespace
{
using Residual4 = std::function<void (const double*, double*)>;

struct NewtonCase
{
    std::string name;
    Residual4 residual;
    std::array<double, 4> start;
    double maxStep;
    int maxPasses;
    bool converges;
    std::array<double, 4> expected; // v after the solve
    double precision;
};

// The root of linearResidual. The Jacobian there is the identity, so a full undamped step reaches
// kTarget from any start.
const std::array<double, 4> kTarget { 1.0, -2.0, 0.5, 3.0 };

void linearResidual (const double* v, double* f)
{
    for (int i = 0; i < 4; ++i)
        f[i] = v[i] - kTarget[static_cast<std::size_t> (i)];
}
} // namespace

TEST (NortonAmp, DampedNewtonStepsBacktracksAndStops)
{
    const std::array<double, 4> atTarget = kTarget;
    const std::array<double, 4> twoVoltsOff { 3.0, -2.0, 0.5, 3.0 };
    const std::array<double, 4> zero {};
    // In the scaled case the Newton step from {3,-1,0,3} is {-2,-1,0.5,0}. Its largest component
    // is 2 and maxStep is 0.5, so every component is scaled by 0.25, which lands on
    // {2.5,-1.25,0.125,3} after one pass. The "lambda / 128" case expects that same -0.5 step
    // halved seven times when no trial lowers the norm.
    const std::vector<NewtonCase> cases {
        { "start already within tolerance", linearResidual, atTarget, 0.5, 10, true, atTarget, 0.0 },
        { "2 V step scaled by 0.25 in every component", linearResidual, { 3.0, -1.0, 0.0, 3.0 }, 0.5, 1, false,
          { 2.5, -1.25, 0.125, 3.0 }, 1e-9 },
        { "unlimited steps converge", linearResidual, twoVoltsOff, 10.0, 5, true, kTarget, 1e-9 },
        { "no trial lowers the norm: lambda / 128 taken",
          [] (const double* v, double* f) {
              // Linear near the start (so the Jacobian is good), worse anywhere a step lands.
              const bool nearStart = std::abs (v[0] - 3.0) < 1e-3;
              for (int i = 0; i < 4; ++i)
                  f[i] = nearStart ? v[i] - kTarget[static_cast<std::size_t> (i)] : 1e3;
          },
          twoVoltsOff, 0.5, 1, false, { 3.0 - 0.5 / 128.0, -2.0, 0.5, 3.0 }, 1e-9 },
        { "singular Jacobian leaves v",
          [] (const double*, double* f) {
              // A constant residual gives a zero Jacobian, so the solve must fail and v must stay
              // exactly at its start.
              for (int i = 0; i < 4; ++i)
                  f[i] = 1.0;
          },
          twoVoltsOff, 0.5, 10, false, twoVoltsOff, 0.0 },
        { "NaN residual never counts as converged",
          [] (const double*, double* f) {
              // Only one component is NaN and the rest are zero. A norm that skipped NaN would
              // read 0 here and report convergence.
              f[0] = kNan;
              f[1] = f[2] = f[3] = 0.0;
          },
          zero, 0.5, 10, false, zero, 0.0 },
        { "nonlinear system",
          [] (const double* v, double* f) {
              // Roots: exp(v0) = 2 gives ln 2, v1^3 + v1 = 10 gives 2, v2 = 1 - 0.1 ln 2, and
              // tanh(v3) = 0.5 gives atanh(0.5). From zero with 0.5 V steps this needs several
              // damped passes, so 50 are allowed.
              f[0] = std::exp (v[0]) - 2.0;
              f[1] = v[1] * v[1] * v[1] + v[1] - 10.0;
              f[2] = v[2] + 0.1 * v[0] - 1.0;
              f[3] = std::tanh (v[3]) - 0.5;
          },
          zero, 0.5, 50, true, { std::log (2.0), 2.0, 1.0 - 0.1 * std::log (2.0), std::atanh (0.5) }, 1e-9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto v = c.start;
        EXPECT_EQ (solveDampedNewton<4> (c.residual, v.data(), 1e-12, c.maxStep, c.maxPasses), c.converges);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (v[i], c.expected[i], c.precision) << "component " << i;
    }
}

// A NaN placed first and a NaN placed last must both reach the result, because a maximum built
// from comparisons can drop a NaN at one of the two ends. The plain case shows that magnitude is
// taken, so -5 yields 5.
TEST (NortonAmp, LargestMagnitudeSeesNanAnywhere)
{
    const double first[3] { kNan, 1.0, 2.0 };
    const double last[3] { 1.0, 2.0, kNan };
    const double plain[3] { 1.0, -5.0, 2.0 };
    EXPECT_TRUE (std::isnan (largestMagnitude (first, 3)));
    EXPECT_TRUE (std::isnan (largestMagnitude (last, 3)));
    EXPECT_EQ (largestMagnitude (plain, 3), 5.0);
}

TEST (NortonAmp, MirrorPassesSmallCurrentsAndLimitsLargeOnes)
{
    NortonAmpModel amp;
    initNortonAmpModel (amp);
    // Negative, zero and NaN inputs must all give exactly 0. At 1e-6 A the output must be 0.995e-6
    // A to within 1e-12.
    EXPECT_EQ (nortonMirror (-1e-3, amp.mirrorRatio, amp), 0.0);
    EXPECT_EQ (nortonMirror (0.0, amp.mirrorRatio, amp), 0.0);
    EXPECT_EQ (nortonMirror (kNan, amp.mirrorRatio, amp), 0.0);
    EXPECT_NEAR (nortonMirror (1e-6, amp.mirrorRatio, amp), 0.995e-6, 1e-12);
    double previous = 0.0;
    // The sweep runs from 1e-5 A to below 1 A in steps of x1.5. Each output must be positive and
    // no more than mirrorRatio * min(i, outputCurrentLimit), and the last one must stay under the
    // limit.
    for (double i = 1e-5; i < 1.0; i *= 1.5)
    {
        const double m = nortonMirror (i, amp.mirrorRatio, amp);
        EXPECT_LT (m, amp.mirrorRatio * std::min (i, amp.outputCurrentLimit) + 1e-15) << i;
        EXPECT_GT (m, 0.0);
        previous = m;
    }
    EXPECT_LT (previous, amp.outputCurrentLimit);
}

// The table-read pair and the one-division stage pass against the closed form
// they stand in for, across the table, its cell edges, beyond it and at NaN.
TEST (NortonAmp, TabulatedPairAndStagePassMatchTheClosedForm)
{
    NortonAmpModel amp;
    initNortonAmpModel (amp);
    const auto& curves = getNortonPairCurves();
    const OtaPairConstants pair = prepareOtaPair (-5.3, 4700.0, -5.95, 1e-4, 0.03, 300.15);
    // Signed zeros, ±1e-9, ±11.5 and 40 test the origin and points beyond the table. The 0.00731
    // grid step does not line up with the cells, so it lands at scattered positions inside them.
    std::vector<double> inputs { 0.0, -0.0, 1e-9, -1e-9, 11.5, -11.5, 40.0 };
    for (double x = -12.0; x <= 12.0; x += 0.00731)
        inputs.push_back (x);
    for (int edge = 1; edge < 64; ++edge) // where the exponential's reduction switches
        inputs.push_back ((edge - 0.5) * 0.6931471805599453 / 2.0 * (1.0 + 1e-15));

    for (const double drive : { -0.04, 0.0, 0.04 })
        for (const double x : inputs)
        {
            SCOPED_TRACE (testing::Message() << "x " << x << " drive " << drive);
            const OtaPairInput in { x, drive };
            const auto expected = solveOtaPairAt (in, 0.0, 0.0, pair);
            const auto got = nortonPairAt (in, 0.0, 0.0, pair, curves);
            // Current tolerances scale with the expected totalCurrent: 1e-10 of it for collector
            // currents and 1e-3 of that for base currents.
            const double scale = 1e-10 * expected.totalCurrent;
            EXPECT_NEAR (got.totalCurrent, expected.totalCurrent, scale);
            EXPECT_NEAR (got.collector1, expected.collector1, scale);
            EXPECT_NEAR (got.collector2, expected.collector2, scale);
            EXPECT_NEAR (got.base1, expected.base1, 1e-3 * scale);
            EXPECT_NEAR (got.base2, expected.base2, 1e-3 * scale);
            EXPECT_NEAR (got.transconductance, expected.transconductance, 1e-8 * std::abs (expected.transconductance) + 1e-3 * scale);

            const double feedback = 0.017, gc = 3e-4, balance = 2e-6 * drive - 1e-5;
            const auto pass = nortonStagePass (in, balance, feedback, gc, amp.mirrorRatio, pair, amp, curves);
            // The reference is the single-division step. The 1e-12 floor bounds the denominator
            // from below; for example, with zero transconductance the denominator is gc = 3e-4.
            const double denominator = std::max (expected.transconductance * feedback + gc, 1e-12);
            const double step = (expected.collector2 + balance - nortonMirror (expected.collector1, amp.mirrorRatio, amp))
                                / denominator;
            // Between |x| = 1 and 11.1 either validity is accepted. Step, denominator and base
            // current are compared only when the pass is valid.
            if (std::abs (x) < 1.0)
            {
                EXPECT_TRUE (pass.valid);
            }
            if (std::abs (x) > 11.1)
            {
                EXPECT_FALSE (pass.valid);
            }
            if (pass.valid)
            {
                EXPECT_NEAR (pass.step, step, 1e-9 * std::abs (step) + 1e-15);
                EXPECT_NEAR (pass.denominator, denominator, 1e-9 * denominator);
                EXPECT_NEAR (pass.base1, expected.base1, 1e-3 * scale);
            }
        }
    // A NaN position must give an invalid share lookup and a NaN collector current.
    EXPECT_FALSE (nortonPairShares (std::numeric_limits<double>::quiet_NaN(), curves).valid);
    EXPECT_TRUE (std::isnan (nortonPairAt ({ kNan, 0.0 }, 0.0, 0.0, pair, curves).collector1));
}

TEST (NortonAmp, StageToleranceSpreadsTheIntegratorCapacitors)
{
    const double capacitance[4] { 4.7e-9, 4.7e-9, 4.7e-9, 4.7e-9 };
    const double voltages[4] { 1.0, 2.0, 3.0, 4.0 };
    const double currents[4] { 1e-6, 2e-6, 3e-6, 4e-6 };
    const double prewarp = 2.0e4;
    for (const double tolerance : { 0.0, 1e-7, 0.5, 1.0 })
        for (const double drift : { 0.0, 0.7, 123.4 })
        {
            double conductance[4], history[4];
            nortonIntegratorCompanions (capacitance, prewarp, tolerance, drift, voltages, currents, conductance, history);
            for (int i = 0; i < 4; ++i)
            {
                // Above a tolerance of 1e-6 the spread is a ramp centred between stages 1 and 2
                // plus a drift-dependent sine. For example, tolerance 1, drift 0 and stage 0 give
                // -0.0375, so g = 2e4 * 4.7e-9 * 0.9625 = 9.0475e-5. The 1e-7 case checks that
                // tolerances below the threshold add nothing.
                const double spread = tolerance > 1e-6 ? (i - 1.5) * 0.025 * tolerance
                                                             + 0.003 * tolerance * std::sin (1.7 * i + drift)
                                                       : 0.0;
                EXPECT_NEAR (conductance[i], prewarp * capacitance[i] * (1.0 + spread), 1e-12 * conductance[i])
                    << tolerance << " " << drift << " stage " << i;
                EXPECT_NEAR (history[i], conductance[i] * voltages[i] + currents[i], 1e-18) << i;
            }
        }
}

// The per-sample tangent and drift sine come from the last ones by short
// series; they must stay on the exact values through glides, jumps and
// angles the series may not take.
TEST (NortonAmp, SampleTrigFollowsTheExactFunctions)
{
    // trig carries its last values between calls, so the order of inputs matters. A smooth x1.002
    // glide from 100 Hz and drifts in 1e-4 steps come first, then jumps.
    NortonSampleTrig trig;
    const double period = 1.0 / 192000.0;
    std::vector<double> cutoffs, drifts;
    for (int i = 0; i < 4000; ++i)
    {
        cutoffs.push_back (100.0 * std::pow (1.002, i));
        drifts.push_back (1e-4 * i);
    }
    cutoffs.insert (cutoffs.end(), { 3.0, 60000.0, 1000.0, 1e6, 20.0 });
    drifts.insert (drifts.end(), { 5.0, -40.0, -40.01, 1e5 });
    for (const double f : cutoffs)
    {
        // The reference clamps the frequency to at least 5 Hz and the tangent's argument to at
        // most 1.42 rad. For example, 3 Hz is taken as 5 Hz, and 1e6 Hz gives pi * 1e6 / 192000 ≈
        // 16.4, which is capped.
        const double omega = 2.0 * 3.14159265358979323846 * std::max (f, 5.0);
        const double expected = omega / std::tan (std::min (omega * period / 2.0, 1.42));
        EXPECT_NEAR (trig.prewarp (f, period), expected, 1e-13 * expected) << f;
    }
    for (const double d : drifts)
    {
        double s = 0.0, c = 0.0;
        trig.drift (d, s, c);
        // Sine and cosine must match to 1e-15 absolute, even after the jump from 5 to -40 and at
        // 1e5.
        EXPECT_NEAR (s, std::sin (d), 1e-15) << d;
        EXPECT_NEAR (c, std::cos (d), 1e-15) << d;
    }
}

namespace
{
template <typename Engine>
void driveWithSine (Engine& e, int from, int count, double* out = nullptr)
{
    // Every argument depends on the absolute index i, so a run started at from continues the same
    // drive a single longer run would give.
    for (int i = from; i < from + count; ++i)
    {
        const double y = e.process (1.5 * std::sin (0.01 * i), 800.0 + 0.3 * i, 0.7, 96000.0, 1e-5 * i);
        if (out != nullptr)
            out[i - from] = y;
    }
}

// A record keeps what depends only on its network and tolerance between
// samples; after change() it must go on exactly as a copy that kept nothing,
// and differently from a copy left unchanged.
template <typename Engine, typename Change>
void expectChangeActsFromTheNextSample (const Engine& kept, Change&& change)
{
    constexpr int n = 300;
    Engine same = kept, carried = kept, fresh = kept;
    // fresh differs from carried only in its chain workspace, which is default-constructed here.
    fresh.chain = NortonChainWorkspace {};
    change (carried);
    change (fresh);
    double unchanged[n], a[n], b[n];
    driveWithSine (same, 2000, n, unchanged);
    driveWithSine (carried, 2000, n, a);
    driveWithSine (fresh, 2000, n, b);
    // Exact equality is required: rebuilding nothing from the kept workspace must not change a
    // single bit.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (a[i], b[i]) << "sample " << i;
    EXPECT_NE (a[n - 1], unchanged[n - 1]);
}
} // namespace

TEST (NortonAmp, EnginesTakeToleranceAndNetworkChangesFromTheNextSample)
{
    // The 2000 warm-up samples fill the kept workspace under the starting network and tolerance
    // before any copy is made.
    Hartwell4072Ee kept4072;
    driveWithSine (kept4072, 0, 2000);
    const struct
    {
        const char* name;
        double tolerance;
        const Hartwell4072Network& (*network)();
    } changes[] { { "tolerance", 1.0, getHartwell4072NNetwork },
                  { "network", 0.0, getHartwell4072MNNetwork },
                  { "both", 0.5, getHartwell4072MNNetwork } };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        expectChangeActsFromTheNextSample (kept4072, [&c] (Hartwell4072Ee& e) {
            e.tolerance = c.tolerance;
            // The engine stores the address of the reference the getter returns.
            e.network = &c.network();
        });
    }

    // The 4075-N engine is checked for a tolerance change only.
    SCOPED_TRACE ("4075-N tolerance");
    Hartwell4075NEe kept4075;
    driveWithSine (kept4075, 0, 2000);
    expectChangeActsFromTheNextSample (kept4075, [] (Hartwell4075NEe& e) { e.tolerance = 1.0; });
}

TEST (NortonAmp, ControlTableIndexStaysInsideTheTable)
{
    const struct
    {
        double cv;
        int index;
        double fraction;
    } cases[] { { -1.0, 0, 0.0 },   { kControlTableLow, 0, 0.0 }, { 0.35, 510, 1.0 }, { 5.0, 510, 1.0 },
                { kNan, 0, 0.0 },   { -INFINITY, 0, 0.0 },        { INFINITY, 510, 1.0 },
                { controlTableVoltage (100) + 0.25 * kControlTableSpan / 511.0, 100, 0.25 } };
    for (const auto& c : cases)
    {
        const auto at = controlTableIndex (c.cv);
        EXPECT_EQ (at.index, c.index) << c.cv;
        EXPECT_NEAR (at.fraction, c.fraction, 1e-9) << c.cv;
    }
}
} // namespace qel
