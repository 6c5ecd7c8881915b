/*
 * Checks the analog device models against independent formulas, central-difference derivatives and
 * alternative solving paths of the same models. The groups cover the limited exponential and soft
 * clamp, the diode with series resistance, and saturation current against temperature. They also
 * cover the BJT solve and its prepared junction forms, the exact and fast differential pairs, the
 * OTA tanh stage and the log-taper pot. Many cross-checks demand bitwise equality (EXPECT_EQ), so
 * reordering floating-point steps in one path but not the other breaks them. relativeError and
 * derivative are the shared measuring helpers.
 */
#include "device_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>

namespace qel
{
namespace
{
constexpr double kT0 = kReferenceTemperature;
const double kNan = std::numeric_limits<double>::quiet_NaN();

double relativeError (double actual, double expected)
{
    // When the expected value is zero, the denominator floors at 1e-300, which magnifies the error
    // enormously; in effect the actual value must then be zero too, as the limitedExp case at -81
    // needs.
    return std::abs (actual - expected) / std::max (std::abs (expected), 1e-300);
}

// Central difference of f at x.
template <typename F>
double derivative (F&& f, double x, double h)
{
    // The error of this estimate shrinks with h squared. Callers pick h against rounding
    // cancellation, e.g. 1e-5 for limitedExp and 1e-7 for softClamp.
    return (f (x + h) - f (x - h)) / (2.0 * h);
}
} // namespace

TEST (DevicePrimitives, ThermalVoltageAtRoomTemperature)
{
    // Tolerance of 1 µV around kT/q at the reference temperature.
    EXPECT_NEAR (thermalVoltage (kT0), 0.0258649, 1e-6);
}

// ---------------------------------------------------------------- limitedExp

TEST (DevicePrimitives, LimitedExpFloorsAndContinuesLinearly)
{
    // Above the limit the value continues along the tangent, exp(limit)·(1 + x − limit): x 50 with
    // limit 40 gives exp(40)·11, and x 12 with limit 10 gives exp(10)·3. At and below the limit it
    // is exp(x) down to −80, and at −81 it is exactly zero.
    struct Case { double x, limit, expected; };
    const Case cases[] = {
        { 50.0, 40.0, std::exp (40.0) * 11.0 },
        { -81.0, 40.0, 0.0 },
        { -80.0, 40.0, std::exp (-80.0) },
        { 0.0, 40.0, 1.0 },
        { 40.0, 40.0, std::exp (40.0) },
        { 12.0, 10.0, std::exp (10.0) * 3.0 },
        { -3.5, 10.0, std::exp (-3.5) },
    };
    // A 1e-14 relative bound leaves room only for rounding, so the formulas above must be matched
    // almost bit for bit.
    for (const auto& c : cases)
        EXPECT_LE (relativeError (limitedExp (c.x, c.limit), c.expected), 1e-14) << "x=" << c.x << " limit=" << c.limit;
}

TEST (DevicePrimitives, LimitedExpSlopeIsTheDerivativeOfTheLimitedExp)
{
    // The slope takes no limit argument and is checked against limit 40. It is zero below the
    // floor at −80 and the constant exp(40) anywhere above 40, as at 55.
    EXPECT_EQ (limitedExpSlope (-81.0), 0.0);
    EXPECT_DOUBLE_EQ (limitedExpSlope (55.0), std::exp (40.0));
    // The points sit just inside the corners (−79 near the floor, 39 and 41 around the limit), so
    // the ±1e-5 difference never straddles a corner.
    for (double x : { -79.0, -10.0, 0.0, 3.0, 39.0, 41.0, 70.0 })
    {
        const double numeric = derivative ([] (double v) { return limitedExp (v, 40.0); }, x, 1e-5);
        EXPECT_LE (relativeError (limitedExpSlope (x), numeric), 1e-8) << "x=" << x;
    }
}

TEST (DevicePrimitives, LimitedExpWithSlopeMatchesTheSeparateFunctions)
{
    // The combined form must be bit-identical to the two separate functions; the 0.37 stride from
    // −90 to 60 crosses both the floor and the limit.
    for (double x = -90.0; x <= 60.0; x += 0.37)
    {
        const auto both = limitedExpWithSlope (x);
        EXPECT_EQ (both.value, limitedExp (x, 40.0)) << "x=" << x;
        EXPECT_EQ (both.slope, limitedExpSlope (x)) << "x=" << x;
    }
}

// ---------------------------------------------------------------- softClamp

TEST (DevicePrimitives, SoftClampWithoutUsableKneeIsHard)
{
    // Knee zero, knee at half the range and beyond: all hard.
    for (double knee : { 0.0, 1e-10, 1.0, 3.0 })
    {
        // The expected slope is 0 at exactly ±1, so a point on a rail already counts as clamped.
        struct Point { double x, expected, slope; };
        const Point points[] = { { -5.0, -1.0, 0.0 }, { -1.0, -1.0, 0.0 }, { -0.3, -0.3, 1.0 },
                                 { 0.99, 0.99, 1.0 }, { 1.0, 1.0, 0.0 }, { 7.0, 1.0, 0.0 } };
        for (const auto& p : points)
        {
            EXPECT_EQ (softClamp (p.x, -1.0, 1.0, knee), p.expected) << "knee=" << knee << " x=" << p.x;
            EXPECT_EQ (softClampSlope (p.x, -1.0, 1.0, knee), p.slope) << "knee=" << knee << " x=" << p.x;
        }
    }
}

TEST (DevicePrimitives, SoftClampPassesTheMiddleAndBendsIntoTheRails)
{
    // With knee 0.2 on [−1, 1] the output stays exactly linear up to 0.8, which is hi minus the
    // knee, and the slope there is exactly 1.
    for (double x : { -0.8, -0.5, 0.0, 0.31, 0.8 })
    {
        EXPECT_EQ (softClamp (x, -1.0, 1.0, 0.2), x);
        EXPECT_EQ (softClampSlope (x, -1.0, 1.0, 0.2), 1.0);
    }
    // Far out the tanh rounds to 1: the rail itself, never beyond it.
    EXPECT_LE (softClamp (100.0, -1.0, 1.0, 0.2), 1.0);
    EXPECT_GT (softClamp (100.0, -1.0, 1.0, 0.2), 0.999999);
    // 1.2 lies past the rail, inside the bend, yet the output must stay between 0.99 and 1.
    EXPECT_LT (softClamp (1.2, -1.0, 1.0, 0.2), 1.0);
    EXPECT_GT (softClamp (1.2, -1.0, 1.0, 0.2), 0.99);
    EXPECT_GE (softClamp (-100.0, -1.0, 1.0, 0.2), -1.0);
    EXPECT_LT (softClamp (-100.0, -1.0, 1.0, 0.2), -0.999999);

    // Offset, asymmetric rails: the knee sits inside [lo, hi] on both sides.
    EXPECT_EQ (softClamp (9.0, 2.0, 10.0, 1.0), 9.0);
    // With knee 1 on [2, 10], 9 = hi − knee still passes unchanged. 9.5 is bent down, and 2.5,
    // within a knee of lo, is bent up.
    EXPECT_LT (softClamp (9.5, 2.0, 10.0, 1.0), 9.5);
    EXPECT_GT (softClamp (2.5, 2.0, 10.0, 1.0), 2.5);
}

TEST (DevicePrimitives, SoftClampSlopeIsItsDerivativeAndFallsOutside)
{
    struct Range { double lo, hi, knee; };
    const Range ranges[] = { { -1.0, 1.0, 0.2 }, { 2.0, 10.0, 1.0 }, { -0.5, 3.0, 1.5 } };
    for (const auto& r : ranges)
    {
        // The walk starts at the middle, where the slope is 1, and steps a sixteenth of a knee up
        // to three knees past hi. At each step the slope must match the numeric derivative, never
        // rise, and mirror around the middle.
        double previousSlope = 1.0;
        const double mid = 0.5 * (r.lo + r.hi);
        for (double x = mid; x < r.hi + 3.0 * r.knee; x += r.knee / 16.0)
        {
            const double slope = softClampSlope (x, r.lo, r.hi, r.knee);
            const double numeric = derivative ([&] (double v) { return softClamp (v, r.lo, r.hi, r.knee); }, x, 1e-7);
            EXPECT_NEAR (slope, numeric, 1e-6) << "x=" << x << " knee=" << r.knee;
            EXPECT_LE (slope, previousSlope);
            previousSlope = slope;
            // Mirror image below the middle.
            EXPECT_NEAR (softClampSlope (2.0 * mid - x, r.lo, r.hi, r.knee), slope, 1e-12);
        }
        // Three knees beyond the rail the slope must have fallen below 0.01.
        EXPECT_LT (previousSlope, 0.01);
    }
}

// ---------------------------------------------------------------- solveDiode

namespace
{
// Junction voltage implied by a diode solution, and what is left of v
// across the series resistance.
double junctionVoltageOf (const DiodeSolution& s, double v, const DiodeModel& m, double temperature)
{
    // The minimum conductance acts across the whole terminal voltage, not the junction, so it is
    // removed before inverting I = Is·(e^(x/(n·Vt)) − 1).
    const double junctionCurrent = s.current - m.minimumConductance * v;
    return m.emissionCoefficient * thermalVoltage (temperature) * std::log1p (junctionCurrent / m.saturationCurrent);
}
} // namespace

TEST (DevicePrimitives, DiodeAtZeroVoltsConductsOnlyItsZeroBiasConductance)
{
    for (const DiodeModel* m : { &signalDiode, &clipperDiode })
    {
        const auto s = solveDiode (0.0, *m, kT0);
        EXPECT_EQ (s.current, 0.0);
        // Small-signal junction conductance Is/(n·Vt). In series with Rs it becomes gj/(1 + gj·Rs)
        // = 1/(1/gj + Rs), and the minimum conductance adds in parallel.
        const double gj = m->saturationCurrent / (m->emissionCoefficient * thermalVoltage (kT0));
        EXPECT_LE (relativeError (s.conductance, gj / (1.0 + gj * m->seriesResistance) + m->minimumConductance), 1e-12);
    }
}

TEST (DevicePrimitives, DiodeSolutionSatisfiesTheSeriesCircuit)
{
    struct Case { const DiodeModel* model; double temperature; };
    const Case cases[] = { { &signalDiode, kT0 }, { &clipperDiode, kT0 }, { &clipperDiode, 310.0 } };
    for (const auto& c : cases)
    {
        // The voltages span reverse bias, the knee and the region far up the series resistance,
        // for two models and one warmer temperature.
        for (double v : { -5.0, -0.3, 0.1, 0.45, 0.6, 0.75, 0.9, 1.3, 2.0, 2.7, 3.0, 4.0, 5.0, 7.5, 10.0, 30.0 })
        {
            const auto s = solveDiode (v, *c.model, c.temperature);
            ASSERT_TRUE (std::isfinite (s.current)) << "v=" << v;
            if (v <= 0.0)
            {
                // In reverse, the current may not exceed the saturation current plus the
                // minimum-conductance leakage.
                EXPECT_LE (std::abs (s.current), c.model->saturationCurrent + c.model->minimumConductance * std::abs (v));
                continue;
            }
            const double x = junctionVoltageOf (s, v, *c.model, c.temperature);
            const double junctionCurrent = s.current - c.model->minimumConductance * v;
            // Forward, the junction voltage plus the drop on Rs must reproduce v to 1 nV. The
            // current may never exceed v/Rs, the value with no junction drop at all.
            EXPECT_NEAR (x + junctionCurrent * c.model->seriesResistance, v, 1e-9) << "v=" << v;
            EXPECT_LE (s.current, v / c.model->seriesResistance) << "v=" << v;
        }
    }
}

TEST (DevicePrimitives, DiodeCurrentAtHighVoltageIsLimitedBySeriesResistance)
{
    // From 5 V up almost all of v is across Rs; the junction holds about 1 V.
    struct Case { double v, minimumCurrent; };
    const Case cases[] = { { 5.0, 6.9 }, { 10.0, 15.7 } };
    for (const auto& c : cases)
    {
        const auto s = solveDiode (c.v, signalDiode, kT0);
        const double x = junctionVoltageOf (s, c.v, signalDiode, kT0);
        EXPECT_GT (x, 0.85);
        EXPECT_LT (x, 1.1);
        EXPECT_LE (s.current, c.v / signalDiode.seriesResistance);
        EXPECT_GE (s.current, c.minimumCurrent);
        // The current must equal what Rs carries once the junction drop is removed, to 1e-9 of
        // itself.
        EXPECT_NEAR (s.current, (c.v - x) / signalDiode.seriesResistance, 1e-9 * s.current);
    }
}

TEST (DevicePrimitives, DiodeConductanceIsTheDerivativeOfItsCurrent)
{
    for (double v : { -2.0, 0.0, 0.3, 0.55, 0.7, 1.0, 2.0, 2.5, 3.0, 4.0, 5.0, 10.0 })
    {
        const auto s = solveDiode (v, signalDiode, kT0);
        // The points run from reverse bias through the knee into the Rs-limited region. The 1e-5
        // relative bound leaves room for the central-difference error where the curve bends most.
        const double numeric = derivative ([] (double u) { return solveDiode (u, signalDiode, kT0).current; }, v, 1e-6);
        EXPECT_LE (relativeError (s.conductance, numeric), 1e-5) << "v=" << v;
    }
}

// Started from an earlier solution, wherever it lies (forward, reverse, far
// up the series resistance, across a polarity flip), the solve lands on the
// same root as from its cold start, and leaves its start at that root.
TEST (DevicePrimitives, DiodeSolveFromAnEarlierSolutionFindsTheSameRoot)
{
    DiodeModel m = clipperDiode;
    m.saturationCurrent *= 1.015;
    // The list crosses zero in nanovolt steps and reaches 5 V in both directions. Each target is
    // also nudged by 0.1 µV and −0.3 mV, so starts lie both near and far from the root.
    const double voltages[] = { -5.0, -0.6, -1e-9, 0.0, 1e-9, 0.01, 0.3, 0.45, 0.6, 0.7, 0.75, 0.9, 2.0, 5.0 };
    for (const double from : voltages)
        for (const double to : voltages)
            for (const double nudge : { 0.0, 1e-7, -3e-4 })
            {
                const double v = to + nudge;
                DiodeStart start;
                // This solve only fills start and its result is discarded; the same start then
                // seeds the warm solve.
                solveDiode (from, m, kT0, start);
                const auto warm = solveDiode (v, m, kT0, start);
                const auto cold = solveDiode (v, m, kT0);
                // The 1e-24 absolute term lets the zero-current case at 0 V pass, where a relative
                // bound alone is meaningless.
                EXPECT_LE (std::abs (warm.current - cold.current), 1e-13 * std::abs (cold.current) + 1e-24)
                    << from << " -> " << v;
                EXPECT_LE (relativeError (warm.conductance, cold.conductance), 1e-12) << from << " -> " << v;
                // After the warm solve, start must hold the new terminal voltage and a junction
                // voltage x with x + Is·Rs·(e^(x/(n·Vt)) − 1) = v. That is the series equation
                // without the minimum conductance.
                EXPECT_EQ (start.terminal, v);
                const double x = start.junction;
                const double seriesDrop = m.saturationCurrent * m.seriesResistance
                                          * std::expm1 (x / (m.emissionCoefficient * thermalVoltage (kT0)));
                EXPECT_NEAR (x + seriesDrop, v, 1e-12 * std::max (1.0, std::abs (v))) << from << " -> " << v;
            }
}

// ---------------------------------------------------------------- saturationCurrentAt

TEST (DevicePrimitives, SaturationCurrentFollowsTemperature)
{
    // At exactly the reference temperature, and 5e-7 K off it, the stored saturation current must
    // come back unchanged, bit for bit.
    EXPECT_EQ (saturationCurrentAt (pairPnp, kT0), pairPnp.saturationCurrent);
    EXPECT_EQ (saturationCurrentAt (k35Npn, kT0 + 5e-7), k35Npn.saturationCurrent);

    // XTI 3 and 1.11 eV: roughly x4.6 for ten kelvin, d ln Is / dT = (XTI + Eg / Vt) / T.
    const double ratio = saturationCurrentAt (pairPnp, 310.0) / pairPnp.saturationCurrent;
    // The linearised log slope times the temperature step must match ln of the ratio within 0.05;
    // the linearisation ignores curvature over those ten kelvin.
    const double logSlope = (3.0 + 1.11 / thermalVoltage (kT0)) / kT0;
    EXPECT_NEAR (std::log (ratio), logSlope * (310.0 - kT0), 0.05);
    // Colder means smaller.
    EXPECT_LT (saturationCurrentAt (pairPnp, 290.0), pairPnp.saturationCurrent);
}

// ---------------------------------------------------------------- solveBjt

namespace
{
const BjtModel* const kAllTransistors[] = { &ladderBiasPnp, &ladderBiasNpn, &pairPnp, &networkPnp, &networkNpn, &k35Npn };

// Twelve biases: off, forward active, saturated, reverse, an emitter off ground, and a high-side
// case with the emitter at 5 V.
struct Bias { double vB, vC, vE; };
// Terminal voltages as seen by an NPN; PNP cases use them negated.
const Bias kBiases[] = { { 0.0, 0.0, 0.0 },   { 0.6, 5.0, 0.0 },   { 0.7, 5.0, 0.0 },  { 0.75, 0.2, 0.0 },
                         { 0.9, 10.0, 0.0 },  { 1.2, 3.0, 0.0 },   { 0.7, 0.0, 0.0 },  { -3.0, 2.0, 0.0 },
                         { 0.5, -0.2, -0.2 }, { 5.65, 12.0, 5.0 }, { 0.3, 0.3, -0.6 }, { 2.0, 2.0, 0.0 } };

// Copies the model so one parameter set can run as either an NPN or a PNP.
BjtModel withPolarity (BjtModel m, std::int32_t polarity)
{
    m.polarity = polarity;
    return m;
}
} // namespace

TEST (DevicePrimitives, BjtCurrentsSumToZeroAndPnpMirrorsNpn)
{
    for (const BjtModel* m : kAllTransistors)
    {
        const BjtModel npn = withPolarity (*m, +1);
        const BjtModel pnp = withPolarity (*m, -1);
        for (const auto& b : kBiases)
        {
            const auto n = solveBjt (b.vB, b.vC, b.vE, npn, 305.0);
            const auto p = solveBjt (-b.vB, -b.vC, -b.vE, pnp, 305.0);
            // Exact zero sums demand Kirchhoff's current law with no rounding leftover.
            EXPECT_EQ (n.base + n.collector + n.emitter, 0.0);
            EXPECT_EQ (p.base + p.collector + p.emitter, 0.0);
            // A PNP at negated voltages must give exactly the negated NPN currents, bit for bit.
            EXPECT_EQ (p.base, -n.base) << "vB=" << b.vB;
            EXPECT_EQ (p.collector, -n.collector) << "vB=" << b.vB;
            EXPECT_EQ (p.emitter, -n.emitter) << "vB=" << b.vB;
        }
    }
}

TEST (DevicePrimitives, BjtForwardActiveHasBetaAndEarlyEffect)
{
    for (const BjtModel* m : kAllTransistors)
    {
        // Multiplying by the polarity turns the NPN bias into each device's own forward-active
        // bias, so the sign checks read the same for both.
        const double s = static_cast<double> (m->polarity);
        const auto on = solveBjt (s * 0.65, s * 5.0, 0.0, *m, kT0);
        EXPECT_GT (s * on.base, 0.0);
        EXPECT_GT (s * on.collector, 0.0);
        EXPECT_LT (s * on.emitter, 0.0);
        // Early factor 1 + 5/VA above 1 and the knee below it.
        const double gain = on.collector / on.base;
        EXPECT_GT (gain, 0.9 * m->forwardBeta);
        EXPECT_LT (gain, (1.0 + 5.0 / m->earlyVoltage) * m->forwardBeta);

        // Raising vCE from 5 to 10 V must raise the collector current: the Early effect's output
        // slope.
        const auto higher = solveBjt (s * 0.65, s * 10.0, 0.0, *m, kT0);
        EXPECT_GT (s * higher.collector, s * on.collector);
    }
}

TEST (DevicePrimitives, BjtSeriesResistanceLimitsTheCurrent)
{
    // With resistance the junction keeps part of vBE; without, the clamped start is the answer.
    BjtModel bare = k35Npn;
    // The same transistor with all three resistances zeroed serves as the ideal reference.
    bare.baseResistance = bare.emitterResistance = bare.collectorResistance = 0.0;
    for (double vBE : { 0.8, 0.85, 1.0 })
    {
        const auto resisted = solveBjt (vBE, 5.0, 0.0, k35Npn, kT0);
        const auto ideal = solveBjt (vBE, 5.0, 0.0, bare, kT0);
        // At vBE of 0.8 to 1.0 V, the drops across the series resistances must pull the collector
        // current below the ideal one.
        EXPECT_LT (resisted.collector, ideal.collector) << "vBE=" << vBE;
        // Emitter current times RE cannot exceed what is applied.
        EXPECT_LT (-resisted.emitter * k35Npn.emitterResistance, vBE);
    }
}

// Ebers-Moll transport currents with roll-off, Early effect and gmin, written
// out independently for an NPN at internal junction voltages (xBE, xBC).
namespace
{
struct TerminalCurrents { double base, collector; };

TerminalCurrents transportModel (const BjtModel& m, double xBE, double xBC, double temperature)
{
    const double vt = thermalVoltage (temperature);
    const double is = saturationCurrentAt (m, temperature);
    const double forward = is * std::expm1 (xBE / vt);
    const double reverse = is * std::expm1 (xBC / vt);
    // The roll-off factor is 1 at low current and grows like √(If/IK) beyond the knee current. For
    // example, If = 2·IK gives 0.5 + 0.5·3 = 2, which halves the transport current.
    const double highInjection = 0.5 + 0.5 * std::sqrt (1.0 + 4.0 * std::max (forward, 0.0) / m.kneeCurrent);
    // The floor of 0.25 is reached at xBC = 0.75·VA, when the base-collector junction is forward
    // biased.
    const double early = std::max (1.0 - xBC / m.earlyVoltage, 0.25);
    // The base-collector diode current and its minimum conductance enter at the base and leave at
    // the collector, so they appear in both sums with opposite signs.
    const double baseCollector = reverse / m.reverseBeta + m.minimumConductance * xBC;
    return { forward / m.forwardBeta + m.minimumConductance * xBE + baseCollector,
             (forward - reverse) * early / highInjection - baseCollector };
}
} // namespace

// The internal junction voltages follow from the terminal currents and the
// series resistances; the device equations there must give the same currents.
TEST (DevicePrimitives, BjtSolutionIsConsistentWithItsSeriesResistances)
{
    struct Case { double vBE, vCE; };
    // Collector currents up to a few mA: five iterations settle there. (Near the
    // knee current they do not: the Jacobian leaves out the roll-off.)
    const Case cases[] = { { 0.5, 5.0 }, { 0.62, 5.0 }, { 0.7, 10.0 }, { 0.72, 3.0 }, { 0.7, 0.1 }, { 0.68, 0.3 }, { 0.46, 0.0 } };
    for (const BjtModel* m : kAllTransistors)
    {
        const BjtModel npn = withPolarity (*m, +1);
        for (const auto& c : cases)
        {
            const auto s = solveBjt (c.vBE, c.vCE, 0.0, npn, 305.0);
            // Internal voltages from terminal ones: subtract the base drop RB·IB and add RE·IE. IE
            // is negative for a conducting NPN, so that term also lowers xBE. vBC equals vBE − vCE
            // because the emitter is at 0 V.
            const double xBE = c.vBE - npn.baseResistance * s.base + npn.emitterResistance * s.emitter;
            const double xBC = (c.vBE - c.vCE) - npn.baseResistance * s.base + npn.collectorResistance * s.collector;
            const auto model = transportModel (npn, xBE, xBC, 305.0);
            const auto where = ::testing::Message() << "Is=" << m->saturationCurrent << " vBE=" << c.vBE << " vCE=" << c.vCE;
            // Agreement with the independent model to 1e-7 means the solve ended on a point
            // consistent with its own resistances.
            EXPECT_LE (relativeError (model.base, s.base), 1e-7) << where;
            EXPECT_LE (relativeError (model.collector, s.collector), 1e-7) << where;
        }
    }
}

TEST (DevicePrimitives, BjtWithoutSeriesResistanceEvaluatesAtTheStartCaps)
{
    BjtModel bare = ladderBiasNpn;
    // Resistances of 3e-7 Ω leave drops far below any tolerance, so the currents are those of the
    // bare device at whatever junction voltages the solve evaluates.
    bare.baseResistance = 3e-7;
    bare.emitterResistance = 3e-7;
    bare.collectorResistance = 3e-7;
    struct Case { Bias applied, capped; };
    // Each pair must give the same currents if vBE above 0.82 V and vBC above 0.8 V are held at
    // those values. For example, 0.95 V on the base with a 5 V collector keeps vBC at −4.05 V
    // while vBE becomes 0.82 V; likewise a vBC of 1.2 V becomes 0.8 V.
    const Case cases[] = {
        { { 0.95, 5.0, 0.0 }, { 0.82, 4.87, 0.0 } }, // same vBC, vBE at 0.82
        { { 2.0, 5.0, 0.0 }, { 0.82, 3.82, 0.0 } },
        { { 0.7, -0.5, 0.0 }, { 0.7, -0.1, 0.0 } },   // vBC 1.2 is evaluated at 0.8
        { { 1.5, 0.0, 0.0 }, { 0.82, 0.02, 0.0 } },    // both capped
    };
    for (const auto& c : cases)
    {
        const auto a = solveBjt (c.applied.vB, c.applied.vC, c.applied.vE, bare, kT0);
        const auto b = solveBjt (c.capped.vB, c.capped.vC, c.capped.vE, bare, kT0);
        EXPECT_LE (relativeError (a.base, b.base), 1e-9) << "vB=" << c.applied.vB << " vC=" << c.applied.vC;
        EXPECT_LE (relativeError (a.collector, b.collector), 1e-9) << "vB=" << c.applied.vB << " vC=" << c.applied.vC;
    }
}

namespace
{
BjtModel withoutSeriesResistance (BjtModel m)
{
    m.baseResistance = m.emitterResistance = m.collectorResistance = 0.0;
    return m;
}

// Emitter current from the prepared junction forms at terminal voltages
// (polarity-signed vBE, vBC), through the series resistances or without.
BjtEmitterCurrent preparedEmitter (const BjtModel& m, double vBE, double vBC, bool throughResistances)
{
    // The constants are rebuilt on each call at the reference temperature, so the derivative
    // probes below see identical ones.
    const auto k = prepareBjtJunctions (m, kT0);
    const double vt = thermalVoltage (kT0);
    // Each exponential exp(v/Vt) is computed here and passed alongside its voltage.
    if (! throughResistances)
        return bjtEmitterAt (vBE, std::exp (vBE / vt), vBC, std::exp (vBC / vt), k);
    // Fresh default drops on every call mean each evaluation starts cold, and convergence is
    // required.
    BjtSeriesDrops drops;
    BjtEmitterCurrent t {};
    EXPECT_TRUE (bjtEmitterThroughResistances (vBE, std::exp (vBE / vt), vBC, std::exp (vBC / vt), drops, k, t));
    return t;
}
} // namespace

// The prepared forms are solveBjt without its loop: the same emitter current
// for either polarity, with and without series resistances (saturated,
// forward active, reverse active), and slopes that are its derivatives.
TEST (DevicePrimitives, PreparedBjtFormsMatchSolveBjt)
{
    // The biases cover saturation with both junctions on, forward active, reverse active with vBC
    // above vBE, and near-off.
    const struct { double vBE, vBC; } biases[] = {
        { 0.55, 0.55 }, { 0.6, -4.0 }, { 0.48, 0.2 }, { 0.3, 0.56 }, { 0.62, -0.3 }, { 0.2, -1.0 },
    };
    const double vt = thermalVoltage (kT0);
    for (const BjtModel* base : { &k35Npn, &ladderBiasPnp, &networkNpn })
        for (const bool through : { false, true })
            for (const auto& b : biases)
            {
                const BjtModel m = through ? *base : withoutSeriesResistance (*base);
                // A base at 0 V: the terminal voltages of the polarity-signed bias.
                const double p = static_cast<double> (m.polarity);
                // With the base at 0 V, an NPN has vBE = −vE and vBC = −vC; multiplying by the
                // polarity gives a PNP the same junction biases mirrored.
                const double vE = -p * b.vBE, vC = -p * b.vBC;
                const auto where = ::testing::Message() << "Is=" << m.saturationCurrent << " p=" << m.polarity
                                                        << (through ? " with R" : " bare") << " vBE=" << b.vBE
                                                        << " vBC=" << b.vBC;
                // Without a Newton in solveBjt (junctions below its thresholds) its root ignores the resistances.
                const bool iterates = through && (b.vBE > 0.45 || b.vBC > 0.4);
                // Bare models and low-bias cases use the resistance-free form, so both sides of
                // the comparison skip the series-resistance solve.
                const auto t = preparedEmitter (m, b.vBE, b.vBC, iterates);
                // Saturated, the emitter current is a small difference of the
                // junction currents: errors are measured against those.
                const double scale = m.saturationCurrent * std::exp (std::max (b.vBE, b.vBC) / vt);
                EXPECT_NEAR (t.current, solveBjt (0.0, vC, vE, m, kT0).emitter, 1e-10 * scale) << where;

                // h is a millionth of Vt, about 26 nV, small against the exponential's scale.
                const double h = 1e-6 * vt;
                const auto at = [&] (double vBE, double vBC) { return preparedEmitter (m, vBE, vBC, iterates).current; };
                const double slopeBE = (at (b.vBE + h, b.vBC) - at (b.vBE - h, b.vBC)) / (2.0 * h);
                const double slopeBC = (at (b.vBE, b.vBC + h) - at (b.vBE, b.vBC - h)) / (2.0 * h);
                // The tolerance is 1e-6 relative plus 1e-8 times the largest junction conductance,
                // covering slopes that nearly cancel when saturated.
                EXPECT_NEAR (t.slopeBE, slopeBE, 1e-6 * std::abs (slopeBE) + 1e-8 * scale / vt) << where;
                EXPECT_NEAR (t.slopeBC, slopeBC, 1e-6 * std::abs (slopeBC) + 1e-8 * scale / vt) << where;
            }
}

// Started from the drops of a nearby solve the series-resistance solve lands
// on the same root, and says so when it cannot settle instead of returning
// a half-way point.
TEST (DevicePrimitives, SeriesDropsFromANearbySolveFindTheSameRoot)
{
    const auto k = prepareBjtJunctions (k35Npn, kT0);
    const double vt = thermalVoltage (kT0);
    // drops is both the start and the result; on success it holds the root just found.
    const auto solve = [&] (double vBE, double vBC, BjtSeriesDrops& drops, BjtEmitterCurrent& t) {
        return bjtEmitterThroughResistances (vBE, std::exp (vBE / vt), vBC, std::exp (vBC / vt), drops, k, t);
    };
    for (const double vBE : { 0.5, 0.58, 0.64 })
    {
        BjtSeriesDrops drops;
        BjtEmitterCurrent t {};
        // Seeds drops with a cold solve at vBC 0.56 V, a saturated point.
        ASSERT_TRUE (solve (vBE, 0.56, drops, t));
        for (const double dv : { 1e-4, -2e-3, 0.02 })
        {
            // A copy, so every step dv starts from the same seed drops.
            BjtSeriesDrops moved = drops;
            ASSERT_TRUE (solve (vBE + dv, 0.56, moved, t)) << vBE << " + " << dv;
            // In solveBjt's terminals: base 0.56 V, collector 0 V, emitter 0.56 − vBE − dv, which
            // gives vBC 0.56 V and vBE of vBE + dv.
            EXPECT_LE (relativeError (t.current, solveBjt (0.56, 0.0, 0.56 - vBE - dv, k35Npn, kT0).emitter), 1e-10)
                << vBE << " + " << dv;
        }
    }
    // Drops far from any root (a wild start) do not settle in four passes.
    BjtSeriesDrops wild { 5.0, -5.0 };
    BjtEmitterCurrent t {};
    EXPECT_FALSE (solve (0.62, 0.56, wild, t));
    // On failure the drops must stay at the wild start, not at an intermediate iterate.
    EXPECT_EQ (wild.baseEmitter, 5.0);
}

// ---------------------------------------------------------------- solveInputPair

namespace
{
struct PairSetup { double vSupply, rTail, vBase; };
// The setups vary the supply, the tail resistor from 470 Ω to 100 kΩ, and the base level,
// including a base below ground.
const PairSetup kPairs[] = { { 15.0, 15000.0, 0.0 }, { 12.0, 100000.0, 1.0 }, { 5.0, 2200.0, -2.0 }, { 5.0, 470.0, 0.0 } };
} // namespace

TEST (DevicePrimitives, InputPairTailCurrentIsWhatTheResistorCarries)
{
    for (const auto& p : kPairs)
    {
        for (double vd : { 0.0, 0.004, -0.02, 0.1, -0.5 })
        {
            // The final argument, 1e9, is a starting hint for the node voltage far above any
            // supply; the solve brings such a hint down to the supply.
            const auto s = solveInputPair (p.vBase - vd / 2.0, p.vBase + vd / 2.0, p.vSupply, p.rTail, pairPnp, 0.0,
                                           0.0, kT0, 1e9);
            // Tail resistances below 1 Ω act as 1 Ω, as the floor test checks.
            const double resistor = (p.vSupply - s.nodeVoltage) / std::max (p.rTail, 1.0);
            // A device driven off would carry up to -Is/alpha, which the result clips to 0.
            EXPECT_NEAR (s.totalCurrent, resistor, 1e-9 * std::abs (resistor) + 2e-14) << "vSupply=" << p.vSupply << " vd=" << vd;
            // All four base and collector currents pass through the tail, so they must add up to
            // its current to 1e-12.
            EXPECT_NEAR (s.collector1 + s.collector2 + s.base1 + s.base2, s.totalCurrent, 1e-12 * s.totalCurrent);
        }
    }
}

TEST (DevicePrimitives, InputPairBalancedSplitsEquallyAndSteersWithDifference)
{
    // With both bases at 0 V, the two halves must be bitwise equal.
    const auto balanced = solveInputPair (0.0, 0.0, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9);
    EXPECT_EQ (balanced.collector1, balanced.collector2);
    EXPECT_EQ (balanced.base1, balanced.base2);
    // The node sits about one junction drop above the bases, so the tail carries roughly (15 −
    // 0.6) V / 15 kΩ ≈ 0.96 mA.
    EXPECT_NEAR (balanced.totalCurrent, (15.0 - 0.6) / 15000.0, 0.1e-3);

    // A higher base turns its device off: current moves to the other side.
    const auto steered = solveInputPair (0.0, 0.2, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9);
    // 0.2 V is about 7.7 thermal voltages, a current ratio near e^7.7 ≈ 2300, hence the factor of
    // 1000.
    EXPECT_GT (steered.collector1, 1000.0 * steered.collector2);
    // The offset is split between the two bases, raising the first.
    const auto offset = solveInputPair (0.0, 0.0, 15.0, 15000.0, pairPnp, 0.2, 0.0, kT0, 1e9);
    // An offset of 0.2 must equal raising base 1 by 0.1 V and lowering base 2 by 0.1 V, bit for
    // bit.
    const auto split = solveInputPair (0.1, -0.1, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9);
    EXPECT_EQ (offset.collector1, split.collector1);
    EXPECT_EQ (offset.collector2, split.collector2);
    EXPECT_GT (offset.collector2, 1000.0 * offset.collector1);
    // Mismatch: the higher-beta side needs less base current for the same collector current.
    const auto mismatched = solveInputPair (0.0, 0.0, 15.0, 15000.0, pairPnp, 0.0, 0.2, kT0, 1e9);
    // A mismatch of 0.2 leaves the collector currents equal while base 1 draws at least 5 % less
    // than base 2.
    EXPECT_NEAR (mismatched.collector1, mismatched.collector2, 1e-12 * mismatched.totalCurrent);
    EXPECT_LT (mismatched.base1, 0.95 * mismatched.base2);
}

TEST (DevicePrimitives, InputPairTransconductanceMatchesTheCollectorSlope)
{
    for (double vd : { 0.0, 0.01, -0.03 })
    {
        const auto differential = [] (double d)
        {
            // Differential collector current as a function of the base difference, split
            // symmetrically around 0 V.
            const auto s = solveInputPair (-d / 2.0, d / 2.0, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9);
            return s.collector1 - s.collector2;
        };
        const auto s = solveInputPair (-vd / 2.0, vd / 2.0, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9);
        // The formula drops one alpha factor and the tail's own small change.
        EXPECT_LE (relativeError (s.transconductance, derivative (differential, vd, 1e-6)), 0.01) << "vd=" << vd;
    }
}

TEST (DevicePrimitives, InputPairTailFloorAndStartHint)
{
    // Reference result with a 1 Ω tail; tails of 0.5 Ω, 1 mΩ, zero and a negative value must give
    // exactly this.
    const auto floor = solveInputPair (0.0, 0.01, 0.9, 1.0, pairPnp, 0.0, 0.0, kT0, 1e9);
    for (double rTail : { 0.5, 1e-3, 0.0, -20.0 })
    {
        const auto s = solveInputPair (0.0, 0.01, 0.9, rTail, pairPnp, 0.0, 0.0, kT0, 1e9);
        EXPECT_EQ (s.totalCurrent, floor.totalCurrent) << "rTail=" << rTail;
        EXPECT_EQ (s.nodeVoltage, floor.nodeVoltage) << "rTail=" << rTail;
    }

    // Hints above the supply start at the supply; any sensible hint converges to the same point.
    const auto atSupply = solveInputPair (0.0, 0.01, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 15.0);
    const auto aboveSupply = solveInputPair (0.0, 0.01, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 40.0);
    // A hint of 40 V must give the same node voltage as a hint equal to the 15 V supply.
    EXPECT_EQ (aboveSupply.nodeVoltage, atSupply.nodeVoltage);
    const auto noHint = solveInputPair (0.0, 0.01, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9);
    // Starting 10 mV above the converged node must land within 1e-12 V of it.
    const auto nearHint = solveInputPair (0.0, 0.01, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, noHint.nodeVoltage + 0.01);
    EXPECT_NEAR (nearHint.nodeVoltage, noHint.nodeVoltage, 1e-12);
    EXPECT_LE (relativeError (nearHint.totalCurrent, noHint.totalCurrent), 1e-10);
}

// ---------------------------------------------------------------- solveOtaPairFast

namespace
{
struct FastPairSetup { double vSupply, rTail, vCm; };
const FastPairSetup kFastPairs[] = { { 15.0, 15000.0, 0.0 }, { 12.0, 47000.0, 2.0 }, { 9.0, 3300.0, -1.5 } };
} // namespace

TEST (DevicePrimitives, FastPairAgreesWithTheExactPairNearItsNominalCurrent)
{
    for (const auto& p : kFastPairs)
    {
        // The nominal current is the exact pair's tail current with both bases at the common-mode
        // level and no offset or mismatch.
        const double nominal = solveInputPair (p.vCm, p.vCm, p.vSupply, p.rTail, pairPnp, 0.0, 0.0, kT0, 1e9).totalCurrent;
        struct Deviation { double common, differential, mismatch; };
        // Small moves around the nominal point: common mode up to 0.1 V, differential up to 80 mV
        // and mismatch up to 0.1.
        const Deviation deviations[] = { { 0.0, 0.0, 0.0 },  { 0.0, 0.005, 0.0 },  { 0.0, -0.03, 0.0 }, { 0.05, 0.0, 0.0 },
                                         { -0.1, 0.02, 0.0 }, { 0.0, 0.01, 0.1 }, { 0.02, -0.08, -0.05 } };
        for (const auto& d : deviations)
        {
            const double vB1 = p.vCm + d.common - d.differential / 2.0;
            const double vB2 = p.vCm + d.common + d.differential / 2.0;
            const auto fast = solveOtaPairFast (vB1, vB2, p.vSupply, p.rTail, p.vCm, nominal, d.mismatch, kT0);
            const auto exact = solveInputPair (vB1, vB2, p.vSupply, p.rTail, pairPnp, 0.0, d.mismatch, kT0, 1e9);
            const auto where = ::testing::Message() << "rTail=" << p.rTail << " common=" << d.common << " diff=" << d.differential
                                                    << " mismatch=" << d.mismatch;
            EXPECT_LE (relativeError (fast.totalCurrent, exact.totalCurrent), 2e-3) << where;
            EXPECT_NEAR (fast.collector1, exact.collector1, 2e-3 * exact.totalCurrent) << where;
            EXPECT_NEAR (fast.collector2, exact.collector2, 2e-3 * exact.totalCurrent) << where;
            EXPECT_NEAR (fast.base1, exact.base1, 2e-3 * (exact.base1 + exact.base2)) << where;
            // The transconductance error is measured in units of total current over Vt, the order
            // of the pair's gm.
            EXPECT_NEAR (fast.transconductance, exact.transconductance, 3e-3 * exact.totalCurrent / thermalVoltage (kT0))
                << where;
            // The node-voltage tolerance is 0.2 % of the voltage across the tail resistor plus 1
            // µV.
            EXPECT_NEAR (fast.nodeVoltage, exact.nodeVoltage, 2e-3 * exact.totalCurrent * p.rTail + 1e-6) << where;
        }
    }
}

TEST (DevicePrimitives, FastPairFallsBackToTheExactPairFarFromNominal)
{
    struct Case { double vB1, vB2, nominal; };
    // Nominal 0.96 mA at 0 V on both bases; 4.3 V of common mode moves it by 30 %.
    const Case cases[] = { { -5.0, -5.0, 9.6e-4 }, { 5.0, 5.0, 9.6e-4 }, { -4.5, -4.4, 9.6e-4 }, { 6.0, 5.9, 9.6e-4 } };
    // Common modes of ±5 V and beyond move the tail current more than 30 % from the nominal 0.96
    // mA.
    for (const auto& c : cases)
    {
        const auto fast = solveOtaPairFast (c.vB1, c.vB2, 15.0, 15000.0, 0.0, c.nominal, 0.0, kT0);
        const auto exact = solveInputPair (c.vB1, c.vB2, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9);
        // Bit-for-bit equality with the exact solve requires the fast path to hand these cases
        // over to it unchanged.
        EXPECT_EQ (fast.totalCurrent, exact.totalCurrent) << "nominal=" << c.nominal << " vB2=" << c.vB2;
        EXPECT_EQ (fast.collector1, exact.collector1);
        EXPECT_EQ (fast.nodeVoltage, exact.nodeVoltage);
    }
}

// Engines prepare a pair once and move it to each sample's tail current: the
// moved pair must answer exactly as one prepared there, fallback included.
TEST (DevicePrimitives, RetunedFastPairMatchesAFreshOne)
{
    const struct
    {
        double vB1, vB2, vSupply, rTail, vCm, iNominal, mismatch;
    } cases[] {
        { -5.935, -5.95, -5.3, 4700.0, -5.935, 1.2e-4, 0.0 },     // balanced stage pair
        { -5.93, -5.95, -5.3, 4700.0, -5.935, 1.2e-4, 0.03 },     // off balance, mismatched
        { -5.95, -5.90, -5.3, 2200.0, -5.95, 2.5e-4, -0.03 },     // steered the other way
        { 0.001, -0.002, 6.5, 45800.0, 0.0, 2.6e-4, 0.0 },        // input pair
        { -5.0, -5.95, -5.3, 4700.0, -5.935, 1.2e-4, 0.0 },       // large drive: falls back
        { -5.95, -5.95, -5.3, 4700.0, -5.935, 1e-15, 0.0 },       // vanishing nominal current
        { -5.95 - 2.0, -5.95, -5.3, 4700.0, -5.935, 1.2e-4, 0.0 } // cut off
    };
    for (const auto& c : cases)
    {
        const auto expected = solveOtaPairFast (c.vB1, c.vB2, c.vSupply, c.rTail, c.vCm, c.iNominal, c.mismatch, kT0);
        // The pair is prepared at a different supply (3x + 1), tail (2x) and nominal current (5x),
        // then retuned. Any value kept from preparation rather than retuning would break the
        // bitwise match below.
        auto k = prepareOtaPair (3.0 * c.vSupply + 1.0, 2.0 * c.rTail, c.vCm, 5.0 * c.iNominal, c.mismatch, kT0);
        retuneOtaPair (k, c.vSupply, c.rTail, c.iNominal);
        const auto got = solveOtaPairPrepared (c.vB1, c.vB2, k);
        EXPECT_EQ (got.totalCurrent, expected.totalCurrent) << c.vB1;
        EXPECT_EQ (got.collector1, expected.collector1) << c.vB1;
        EXPECT_EQ (got.collector2, expected.collector2) << c.vB1;
        EXPECT_EQ (got.base1, expected.base1) << c.vB1;
        EXPECT_EQ (got.base2, expected.base2) << c.vB1;
        EXPECT_EQ (got.transconductance, expected.transconductance) << c.vB1;
        EXPECT_EQ (got.nodeVoltage, expected.nodeVoltage) << c.vB1;
    }
}

// The pair's own exponential: a sixth-order polynomial after reduction by
// ln 2, so within its truncation error of exp everywhere (about r^7 / 7!
// relative to e^r, |r| <= ln2 / 2: 1.7e-7), with the edges the closed form
// relies on. A wrong reduction or scale is off by far more.
TEST (DevicePrimitives, FastPairExponentialStaysWithinItsPolynomialError)
{
    // The arguments sweep from −40 to just below 0 in steps not aligned with ln 2, so they hit
    // many points within each reduction interval.
    for (double a = -40.0; a < 0.0; a += 0.0137)
        EXPECT_LE (relativeError (otaPairExp (a), std::exp (a)), 1.7e-7) << "a=" << a;
    // Edge arguments: −57·ln 2 ≈ −39.5, the half-interval boundary −ln 2/2, a tiny −1e-300, and
    // exactly −40.
    const double steps[] { -std::log (2.0) * 57.0, -std::log (2.0) * 0.5, -1e-300, -40.0 };
    for (const double a : steps)
        EXPECT_LE (relativeError (otaPairExp (a), std::exp (a)), 1.7e-7) << "a=" << a;
    // Just below −40 the result must be exactly 0; zero of either sign must give exactly 1, and
    // NaN must pass through.
    EXPECT_EQ (otaPairExp (-40.0000001), 0.0);
    EXPECT_EQ (otaPairExp (0.0), 1.0);
    EXPECT_EQ (otaPairExp (-0.0), 1.0);
    EXPECT_TRUE (std::isnan (otaPairExp (kNan)));
}

// The engines reset on a non-finite result, so a NaN must reach every output.
TEST (DevicePrimitives, NonFiniteInputsReachTheOutputs)
{
    // NaN on one base must reach the current, the collector and the node voltage.
    const auto fast = solveOtaPairFast (kNan, 0.0, 15.0, 15000.0, 0.0, 9.6e-4, 0.0, kT0);
    EXPECT_TRUE (std::isnan (fast.totalCurrent));
    EXPECT_TRUE (std::isnan (fast.collector1));
    EXPECT_TRUE (std::isnan (fast.nodeVoltage));
    EXPECT_TRUE (std::isnan (solveOtaPairFast (0.0, 0.0, 15.0, 15000.0, kNan, 9.6e-4, 0.0, kT0).totalCurrent));
    EXPECT_TRUE (std::isnan (otaTanhStage (kNan, 1e-4, 1000.0, 100.0, 0.0, kT0).current));
    // Zero degeneration, the plain tanh case, is checked as well.
    EXPECT_TRUE (std::isnan (otaTanhStage (kNan, 1e-4, 0.0, 100.0, 0.0, kT0).current));
    EXPECT_TRUE (std::isnan (solveDiode (kNan, signalDiode, kT0).current));
    EXPECT_TRUE (std::isnan (solveBjt (kNan, 5.0, 0.0, k35Npn, kT0).collector));
    EXPECT_TRUE (std::isnan (solveInputPair (kNan, 0.0, 15.0, 15000.0, pairPnp, 0.0, 0.0, kT0, 1e9).nodeVoltage));
    EXPECT_TRUE (std::isnan (limitedExp (kNan, 40.0)));
    EXPECT_TRUE (std::isnan (softClamp (kNan, -1.0, 1.0, 0.2)));
    EXPECT_TRUE (std::isnan (logTaperPot (kNan, 1000.0, 0.1)));
}

// ---------------------------------------------------------------- otaTanhStage

TEST (DevicePrimitives, OtaStageWithoutBiasIsSilent)
{
    // Zero, vanishingly small and negative bias must all give exactly zero current and slope.
    for (double iBias : { 0.0, 1e-15, -1e-3 })
    {
        const auto s = otaTanhStage (0.01, iBias, 1000.0, 100.0, 0.0, kT0);
        EXPECT_EQ (s.current, 0.0);
        EXPECT_EQ (s.slope, 0.0);
    }
}

TEST (DevicePrimitives, OtaStageWithoutDegenerationIsATanh)
{
    const double vt2 = 2.0 * thermalVoltage (kT0);
    for (double vIn : { -1.0, -0.05, 0.0, 0.003, 0.02, 0.3 })
    {
        const auto s = otaTanhStage (vIn, 2e-4, 0.0, 150.0, 0.001, kT0);
        // iMax is the bias scaled by β/(β+1) with β 150: 200 µA·150/151 ≈ 198.7 µA.
        const double iMax = 150.0 / 151.0 * 2e-4;
        // The offset adds to the input, and the tanh argument is taken over 2·Vt.
        EXPECT_NEAR (s.current, iMax * std::tanh ((vIn + 0.001) / vt2), 1e-15) << "vIn=" << vIn;
    }
}

TEST (DevicePrimitives, OtaStageSolvesTheDegeneratedPairAndItsSlopeIsTheDerivative)
{
    const double vt2 = 2.0 * thermalVoltage (kT0);
    struct Case { double iBias, rDeg, vOffset; };
    const Case cases[] = { { 1e-4, 0.0, 0.0 }, { 1e-4, 100.0, 0.0 }, { 5e-4, 1000.0, 0.002 }, { 1e-3, 10000.0, -0.01 }, { 2e-6, 47.0, 0.0 } };
    for (const auto& c : cases)
    {
        const double iMax = 100.0 / 101.0 * c.iBias;
        // Degeneration strength k = Ibias·Rdeg/(2Vt). For example, 1 mA through 10 kΩ gives about
        // 10 V / 0.052 V ≈ 190, a nearly linear stage.
        const double k = c.iBias * c.rDeg / vt2;
        for (double vIn : { -2.0, -0.3, -0.04, 0.0, 0.001, 0.02, 0.1, 0.5, 5.0 })
        {
            const auto s = otaTanhStage (vIn, c.iBias, c.rDeg, 100.0, c.vOffset, kT0);
            const auto current = [&] (double v) { return otaTanhStage (v, c.iBias, c.rDeg, 100.0, c.vOffset, kT0).current; };
            const auto where = ::testing::Message() << "rDeg=" << c.rDeg << " vIn=" << vIn;
            // The slope tolerance is scaled to iMax/(2Vt), the peak slope of the undegenerated
            // tanh.
            EXPECT_NEAR (s.slope, derivative (current, vIn, 1e-6), 1e-6 * iMax / vt2) << where;

            const double o = s.current / iMax;
            // The output must never exceed iMax in magnitude, even at ±5 V input.
            ASSERT_LE (std::abs (o), 1.0) << where;
            // Near ±iMax atanh diverges, so the implicit equation is checked only where |o| is
            // clearly below 1.
            if (std::abs (o) < 1.0 - 1e-9) // u + k tanh(u) = x, u = atanh(o)
            {
                EXPECT_NEAR (std::atanh (o) + k * o, (vIn + c.vOffset) / vt2, 1e-6 * (1.0 + k)) << where;
            }
        }
    }
}

// ---------------------------------------------------------------- logTaperPot

TEST (DevicePrimitives, LogTaperPotClampsPositionAndTaper)
{
    struct Case { double position, taper, expected; };
    // At mid position the resistance is the taper times the total, so 0.1 gives 10 kΩ and 0.3
    // gives 30 kΩ. 2000 and 45000 correspond to tapers of 0.02 and 0.45, where 0.01 and 0.9 are
    // held. Positions below 0 and above 1 read as 0 and 1.
    const Case cases[] = {
        { 0.5, 0.1, 10000.0 }, { 0.5, 0.3, 30000.0 }, { 0.0, 0.1, 100000.0 }, { -0.5, 0.1, 100000.0 },
        { 1.0, 0.1, 0.0 },     { 1.7, 0.1, 0.0 },     { 0.5, 0.01, 2000.0 },   { 0.5, 0.9, 45000.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (logTaperPot (c.position, 100000.0, c.taper), c.expected, 1e-7) << "position=" << c.position << " taper=" << c.taper;

    // Between the ends, the resistance must fall strictly as the position rises.
    double previous = 100000.0;
    for (double p = 0.05; p < 1.0; p += 0.05)
    {
        const double r = logTaperPot (p, 100000.0, 0.1);
        EXPECT_LT (r, previous);
        previous = r;
    }
}
} // namespace qel
