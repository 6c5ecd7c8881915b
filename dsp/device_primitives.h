#pragma once

// Device equations every component-level engine is built from: diodes,
// bipolar transistors, differential pairs, OTA stages and a log-taper pot.
// Pure functions: no state, no allocation, bounded iterations; a solver that
// hits its cap returns its last iterate.

#include "fast_math.h"
#include "lane_pair.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace qel
{
constexpr double kBoltzmann = 1.380649e-23;          // J/K
constexpr double kElectronCharge = 1.602176634e-19;  // C
constexpr double kReferenceTemperature = 300.15;     // K

constexpr double thermalVoltage (double kelvin) noexcept { return kelvin * kBoltzmann / kElectronCharge; }

struct DiodeModel
{
    double saturationCurrent;   // A
    double emissionCoefficient;
    double seriesResistance;    // ohm
    double junctionCapacitance; // F, carried only
    double minimumConductance;  // S, across the junction
};

struct BjtModel
{
    double saturationCurrent;   // A at the reference temperature
    double forwardBeta;
    double reverseBeta;
    double earlyVoltage;        // V
    double kneeCurrent;         // A, high-injection knee
    std::int32_t polarity;      // +1 NPN, -1 PNP
    double baseResistance;      // ohm
    double emitterResistance;   // ohm
    double collectorResistance; // ohm
    double temperatureExponent; // XTI
    double bandGap;             // eV
    double minimumConductance;  // S, across each junction
};

// Component sets (one per circuit) follow one rule: the getter returns a
// reference to a function-local static, so the record is built once, on the
// first call from any thread, while concurrent first callers wait; it is
// never written afterwards and lives until the process ends. Getters do no
// other work, and the processor calls them before audio starts.

// The component library.
extern const BjtModel ladderBiasPnp;
extern const BjtModel ladderBiasNpn;
extern const BjtModel pairPnp;
extern const BjtModel networkPnp;
extern const BjtModel networkNpn;
extern const BjtModel k35Npn;
extern const DiodeModel signalDiode;
extern const DiodeModel clipperDiode;

struct DiodeSolution
{
    double current;     // A, forward positive
    double conductance; // S, dI/dV at the terminals
};

struct BjtCurrents
{
    double base, collector, emitter; // A into each terminal; they sum to zero
};

struct InputPairSolution
{
    double nodeVoltage;      // V, common emitter node
    double totalCurrent;     // A, tail current
    double collector1, collector2;
    double base1, base2;
    double transconductance; // A/V, differential
};

struct OtaStageOutput
{
    double current; // A
    double slope;   // A/V
};

// exp(x), 0 below -80, continued linearly above limit.
inline double limitedExp (double x, double limit) noexcept
{
    if (x > limit)
        return fastExp (limit) * (x - limit + 1.0);
    if (x < -80.0)
        return 0.0;
    return fastExp (x);
}
// The slope paired with limitedExp(x, 40): exp(40) above 40, 0 below -80.
double limitedExpSlope (double x) noexcept;

struct LimitedExpAndSlope
{
    double value; // limitedExp (x, 40)
    double slope; // limitedExpSlope (x)
};
// Both from one exponential, inline for the engines' Newton loops.
inline LimitedExpAndSlope limitedExpWithSlope (double x) noexcept
{
    if (x > 40.0)
    {
        const double e = fastExp (40.0);
        return { e * (x - 40.0 + 1.0), e };
    }
    if (x < -80.0)
        return { 0.0, 0.0 };
    const double e = fastExp (x);
    return { e, e };
}

double softClamp (double x, double lo, double hi, double knee) noexcept;
double softClampSlope (double x, double lo, double hi, double knee) noexcept;

// softClamp and its slope with the divisions that depend only on the bounds
// and the knee done once: engines clamping to the same bounds every sample
// prepare the shape and get value and slope from one tanh.
struct SoftClampShape
{
    double lo, hi;
    bool hard;                // no usable knee: a plain clamp
    double mid, half, inverseHalf;
    double inner;             // 1 - knee / half: |x - mid| / half up to here passes unchanged
    double kneeFraction;      // knee / half
    double inverseKneeFraction;
};

SoftClampShape prepareSoftClamp (double lo, double hi, double knee) noexcept;

struct ClampedValue
{
    double value; // softClamp (x, lo, hi, knee)
    double slope; // softClampSlope (x, lo, hi, knee)
};

inline ClampedValue softClampWithSlope (double x, const SoftClampShape& s) noexcept
{
    if (s.hard)
        return { x > s.hi ? s.hi : (x < s.lo ? s.lo : x), (s.lo < x && x < s.hi) ? 1.0 : 0.0 };
    const double g = (x - s.mid) * s.inverseHalf;
    const double a = std::abs (g);
    if (a <= s.inner)
        return { x, 1.0 };
    const double t = fastTanh ((a - s.inner) * s.inverseKneeFraction);
    const double bent = s.half * (s.inner + s.kneeFraction * t);
    return { g >= 0.0 ? s.mid + bent : s.mid - bent, 1.0 - t * t };
}

DiodeSolution solveDiode (double v, const DiodeModel& model, double temperature) noexcept;

// Where a diode's next solve starts: its last solution and the slope of the
// junction voltage against the terminal voltage there.
struct DiodeStart
{
    bool valid = false;
    double terminal = 0.0; // V
    double junction = 0.0; // V
    double slope = 0.0;    // d junction / d terminal
};
// solveDiode started on the tangent of the last solution, which it updates:
// the same root, usually within one step when v moved little.
DiodeSolution solveDiode (double v, const DiodeModel& model, double temperature, DiodeStart& start) noexcept;
double saturationCurrentAt (const BjtModel& model, double temperature) noexcept;
BjtCurrents solveBjt (double vB, double vC, double vE, const BjtModel& model, double temperature) noexcept;

// solveBjt's currents at given junction voltages, without its Newton loop:
// what it returns for a transistor without series resistance whose
// junctions stay under its start caps (0.82 V, 0.8 V) and inside the
// exponential's range. From the junctions' exponentials, which a caller
// may share between transistors on one node, and with the currents' slopes
// against both junction voltages for a Newton loop of its own.
struct BjtJunctionConstants
{
    double polarity, saturationCurrent, inverseThermalVoltage;
    double inverseForwardBeta, inverseReverseBeta, inverseEarlyVoltage, fourOverKnee, minimumConductance;
    double baseResistance, emitterResistance, collectorResistance;
};

BjtJunctionConstants prepareBjtJunctions (const BjtModel& model, double temperature) noexcept;

// The junction helpers below are templates over the value type T: double,
// or LanePair for two channels' transistors at once (each lane the double
// code's result).

// solveBjt's step 4 in the polarity-free frame (multiply by the polarity
// for terminal currents): the base current and the sum of base and
// collector currents (minus the emitter's), in which the base-collector
// diode's share cancels, with their slopes against the junction voltages.
template <typename T>
struct BjtJunctionCurrentsOf
{
    T base, sum; // the collector current is sum - base
    T baseBE, baseBC, sumBE, sumBC;
};
using BjtJunctionCurrents = BjtJunctionCurrentsOf<double>;

// xBE, xBC polarity-signed junction voltages; expBE = exp (xBE / Vt), expBC likewise.
template <typename T>
[[gnu::always_inline]] inline BjtJunctionCurrentsOf<T> bjtCurrentsAt (T xBE, T expBE, T xBC, T expBC,
                                                                      const BjtJunctionConstants& k) noexcept
{
    const T iF = k.saturationCurrent * (expBE - 1.0);
    const T iR = k.saturationCurrent * (expBC - 1.0);
    const T gF = k.saturationCurrent * expBE * k.inverseThermalVoltage;
    const T gR = k.saturationCurrent * expBC * k.inverseThermalVoltage;
    // High injection: qb = (1 + root) / 2, root = sqrt (1 + z). Far below the
    // knee (z < 1e-4) their series to z^3 are exact to rounding.
    const auto forward = iF > T (0.0);
    const T z = select (forward, k.fourOverKnee * iF, T (0.0));
    const auto seriesOf = [&z] (T& inverseQb, T& inverseRoot) {
        inverseQb = 1.0 - z * (0.25 - z * (0.125 - z * (5.0 / 64.0)));
        inverseRoot = 1.0 - z * (0.5 - z * (0.375 - z * (5.0 / 16.0)));
    };
    const auto small = z < T (1e-4);
    T inverseQb, inverseRoot;
    if (allLanes (small))
        seriesOf (inverseQb, inverseRoot);
    else
    {
        const T root = laneSqrt (1.0 + z);
        inverseQb = 2.0 / (1.0 + root);
        inverseRoot = 1.0 / root;
        if (anyLane (small))
        {
            T seriesQb, seriesRoot;
            seriesOf (seriesQb, seriesRoot);
            inverseQb = select (small, seriesQb, inverseQb);
            inverseRoot = select (small, seriesRoot, inverseRoot);
        }
    }
    const T qbSlope = select (forward, gF * k.fourOverKnee * 0.25 * inverseRoot, T (0.0)); // d qb / d xBE
    const T earlyRaw = 1.0 - xBC * k.inverseEarlyVoltage;
    const auto earlyFloor = ! (earlyRaw > T (0.25));
    const T early = select (earlyFloor, T (0.25), earlyRaw);
    const T transport = (iF - iR) * early * inverseQb;
    const T forwardBase = iF * k.inverseForwardBeta + k.minimumConductance * xBE;
    const T forwardBaseSlope = gF * k.inverseForwardBeta + k.minimumConductance;

    BjtJunctionCurrentsOf<T> c;
    c.base = forwardBase + (iR * k.inverseReverseBeta + k.minimumConductance * xBC);
    c.sum = forwardBase + transport;
    c.baseBE = forwardBaseSlope;
    c.baseBC = gR * k.inverseReverseBeta + k.minimumConductance;
    c.sumBE = forwardBaseSlope + gF * early * inverseQb - transport * inverseQb * qbSlope;
    c.sumBC = -gR * early * inverseQb - select (earlyFloor, T (0.0), (iF - iR) * k.inverseEarlyVoltage * inverseQb);
    return c;
}

template <typename T>
struct BjtEmitterCurrentOf
{
    T current;          // A into the emitter, as solveBjt's emitter
    T slopeBE, slopeBC; // d current / d voltage, base-emitter and base-collector (polarity-signed)
};
using BjtEmitterCurrent = BjtEmitterCurrentOf<double>;

template <typename T>
[[gnu::always_inline]] inline BjtEmitterCurrentOf<T> bjtEmitterAt (T xBE, T expBE, T xBC, T expBC,
                                                                   const BjtJunctionConstants& k) noexcept
{
    const auto c = bjtCurrentsAt (xBE, expBE, xBC, expBC, k);
    return { -k.polarity * c.sum, -k.polarity * c.sumBE, -k.polarity * c.sumBC };
}

// The drops across a transistor's series resistances, terminal voltage
// less junction voltage (polarity-signed): the state of a warm start.
template <typename T>
struct BjtSeriesDropsOf
{
    T baseEmitter {}, baseCollector {};
};
using BjtSeriesDrops = BjtSeriesDropsOf<double>;

// exp (e) by its series to the fifth power while |e| < 1e-2 (exact there
// to 1.4e-15), else fastExp.
template <typename T>
[[gnu::always_inline]] inline T expSmallOrFast (T e) noexcept
{
    const auto near = laneAbs (e) < T (1e-2);
    const auto series = [&e] { return 1.0 + e * (1.0 + e * (0.5 + e * (1.0 / 6.0 + e * (1.0 / 24.0 + e * (1.0 / 120.0))))); };
    if (allLanes (near))
        return series();
    const T far = fastExp (e);
    return anyLane (near) ? select (near, series(), far) : far;
}

// solveBjt's root for a transistor with series resistances, at terminal
// voltages vBE, vBC (polarity-signed) with expVBE = exp (vBE / Vt), expVBC
// likewise: Newton on the drops from those of a nearby solve, which it
// updates. At small currents the drops are microvolts and nearly linear in
// the currents, so one step from a nearby start lands on the root and the
// second, tiny, confirms it. The slopes are against the terminal voltages. False
// (drops left alone) when they do not settle in four passes: the caller
// then uses solveBjt. In lanes, a lane that settles keeps its result while
// the other goes on.
template <typename T>
inline MaskOf<T> bjtEmitterThroughResistances (T vBE, T expVBE, T vBC, T expVBC, BjtSeriesDropsOf<T>& drops,
                                               const BjtJunctionConstants& k, BjtEmitterCurrentOf<T>& out) noexcept
{
    // The drops in terms of base current and sum: RB iB + RE (iB + iC) and RB iB - RC iC.
    const double rB = k.baseResistance, rE = k.emitterResistance, rC = k.collectorResistance;
    const double rBC = rB + rC;
    T dBE = drops.baseEmitter, dBC = drops.baseCollector;
    MaskOf<T> settled {};
    for (int pass = 0; pass < 4; ++pass)
    {
        // exp (-d / Vt), by its series while the drops stay under Vt / 100.
        const T eBE = -dBE * k.inverseThermalVoltage, eBC = -dBC * k.inverseThermalVoltage;
        const auto c = bjtCurrentsAt (vBE - dBE, expVBE * expSmallOrFast (eBE), vBC - dBC, expVBC * expSmallOrFast (eBC), k);
        const T rBErr = dBE - (rB * c.base + rE * c.sum);
        const T rBCErr = dBC - (rBC * c.base - rC * c.sum);
        // d (drop residual) / d drops = I + R G.
        const T m11 = 1.0 + rB * c.baseBE + rE * c.sumBE;
        const T m12 = rB * c.baseBC + rE * c.sumBC;
        const T m21 = rBC * c.baseBE - rC * c.sumBE;
        const T m22 = 1.0 + rBC * c.baseBC - rC * c.sumBC;
        const T inverseDet = 1.0 / (m11 * m22 - m12 * m21);
        const T stepBE = (m22 * rBErr - m12 * rBCErr) * inverseDet;
        const T stepBC = (m11 * rBCErr - m21 * rBErr) * inverseDet;
        dBE -= stepBE;
        dBC -= stepBC;
        // A step under 1e-10 V leaves the root within rounding (the next is
        // its square over volts); the currents follow it to first order,
        // exact to 1e-16 of themselves.
        const MaskOf<T> now = (laneAbs (stepBE) < T (1e-10)) & (laneAbs (stepBC) < T (1e-10)) & ! settled;
        if (anyLane (now))
        {
            // Junction slopes through d junction / d terminal = (I + R G)^-1.
            const T sBE = -c.sumBE, sBC = -c.sumBC;
            out.current = select (now, -k.polarity * (c.sum + c.sumBE * stepBE + c.sumBC * stepBC), out.current);
            out.slopeBE = select (now, k.polarity * (sBE * m22 - sBC * m21) * inverseDet, out.slopeBE);
            out.slopeBC = select (now, k.polarity * (sBC * m11 - sBE * m12) * inverseDet, out.slopeBC);
            drops.baseEmitter = select (now, dBE, drops.baseEmitter);
            drops.baseCollector = select (now, dBC, drops.baseCollector);
            settled = settled | now;
            if (allLanes (settled))
                return settled;
        }
    }
    return settled;
}

InputPairSolution solveInputPair (double vB1, double vB2, double vSupply, double rTail, const BjtModel& model,
                                  double vOffset, double mismatch, double temperature, double startHint) noexcept;
InputPairSolution solveOtaPairFast (double vB1, double vB2, double vSupply, double rTail, double vCm,
                                    double iNominal, double mismatch, double temperature) noexcept;

// solveOtaPairFast in two halves: what depends on everything but the two base
// voltages, prepared once, and the closed form at the base voltages, inline
// so an engine's Newton loop keeps it in registers. solveOtaPairFast is the
// two in one call; engines that solve the same pair many times per sample
// prepare it once per sample (or retune it when only its tail moves).
struct OtaPairConstants
{
    double supplyVoltage, tailResistance, commonModeVoltage, mismatch, temperature;
    double thermalVoltage, halfThermalVoltage, halfInverseThermalVoltage;
    double alpha1, alpha2;
    double alphaSkew;              // (alpha2 - alpha1) / (alpha2 + alpha1)
    double transconductanceScale;  // 2 alpha1 alpha2 / Vt
    double nominalCurrent;         // max (iNominal, 1e-12)
    double driveConductance;       // 1 / (Vt / i0 + rTail): tail-current change per volt of drive
    double lnCoshCurrent;          // Vt x driveConductance
    double driveRelative;          // driveConductance / i0
    double lnCoshRelative;         // lnCoshCurrent / i0
};

OtaPairConstants prepareOtaPair (double vSupply, double rTail, double vCm, double iNominal, double mismatch,
                                 double temperature) noexcept;
// Moves a prepared pair to another supply, tail resistance and nominal
// current; common mode, mismatch and temperature stay.
void retuneOtaPair (OtaPairConstants& k, double vSupply, double rTail, double iNominal) noexcept;
// The prepared pair far from its nominal current: the full pair solve.
InputPairSolution solveOtaPairFallback (double vB1, double vB2, const OtaPairConstants& k) noexcept;

// exp(a) for the closed-form pair, a <= 0: its sixth-order polynomial after
// reduction by ln 2, 0 below -40, exactly 1 from 0 up. NaN passes.
// aLog2e = a x log2(e), which a caller may have at hand earlier.
inline double otaPairExp (double a, double aLog2e) noexcept
{
    if (a != a)
        return a;
    if (a < -40.0)
        return 0.0;
    if (a >= 0.0)
        return 1.0;
    // m = a / ln 2 rounded to the nearest integer (in [-58, 0]) in the low bits of shifted.
    const double shifted = aLog2e + fastmath::kRoundingShift;
    const double m = shifted - fastmath::kRoundingShift;
    const double r = a - m * 0.6931471805599453;
    const double r2 = r * r;
    const double p = ((1.0 + r) + r2 * (1.0 / 2.0 + r * (1.0 / 6.0)))
                     + (r2 * r2) * ((1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0));
    const auto scale = (std::bit_cast<std::uint64_t> (shifted) << 52) + (std::uint64_t { 1023 } << 52);
    return p * std::bit_cast<double> (scale);
}

inline double otaPairExp (double a) noexcept { return otaPairExp (a, a * 1.4426950408889634); }

// What the closed form reads of the two base voltages: the normalised
// differential input x = alphaSkew + (vB2 - vB1) / (2 Vt) and the common-mode
// drive vCm - (vB1 + vB2) / 2. Both are linear in the base voltages, so a
// Newton loop moving vB1 by dv moves x by -dv / (2 Vt) and the drive by -dv / 2.
struct OtaPairInput
{
    double x, drive;
};

inline OtaPairInput otaPairInput (double vB1, double vB2, const OtaPairConstants& k) noexcept
{
    return { k.alphaSkew + (vB2 - vB1) * k.halfInverseThermalVoltage, k.commonModeVoltage - 0.5 * (vB1 + vB2) };
}

// The pair's currents from the first side's share of the tail and ln cosh of
// the input: the tail follows the common-mode drive; rel = dI / i0.
inline InputPairSolution otaPairFromShares (double share1, double lnCosh, double drive, double vB1, double vB2,
                                            const OtaPairConstants& k) noexcept
{
    const double dI = lnCosh * k.lnCoshCurrent + drive * k.driveConductance;
    const double rel = lnCosh * k.lnCoshRelative + drive * k.driveRelative;
    if (std::abs (rel) > 0.3)
        return solveOtaPairFallback (vB1, vB2, k);

    // NaN stays first in each max so it reaches the result.
    const double i1 = std::max (k.nominalCurrent + dI, 1e-12);
    const double correction = (k.halfThermalVoltage * rel) * (rel * i1)
                              / ((k.thermalVoltage + k.tailResistance * i1) * (1.0 + rel * (2.0 / 3.0)));
    const double total = std::max (correction + i1, 1e-12);
    const double side1 = total * share1;
    const double share2 = 1.0 - share1;
    const double side2 = total * share2;
    InputPairSolution s;
    s.nodeVoltage = k.supplyVoltage - total * k.tailResistance;
    s.totalCurrent = total;
    s.collector1 = total * (share1 * k.alpha1); // one multiply after total, as callers wait for it
    s.collector2 = total * (share2 * k.alpha2);
    s.base1 = side1 - s.collector1;
    s.base2 = side2 - s.collector2;
    s.transconductance = k.transconductanceScale * side1 * share2;
    return s;
}

// The closed form at a given input; vB1 and vB2 only serve the fallback.
inline InputPairSolution solveOtaPairAt (OtaPairInput in, double vB1, double vB2, const OtaPairConstants& k) noexcept
{
    const double x = in.x;
    const double ax = std::abs (x);
    // exp(-2|x|); -2 log2(e) is exact, so a log2(e) rounds as it would from a.
    const double y = otaPairExp (-2.0 * ax, ax * (-2.0 * 1.4426950408889634));
    const double inverse = 1.0 / (1.0 + y);
    const double share1 = x >= 0.0 ? inverse : y * inverse;

    // ln cosh x = |x| + ln((1 + y) / 2) with the log as an atanh series in z.
    const double z = y / (y + 2.0);
    const double z2 = z * z;
    const double series = (1.0 + z2 * (1.0 / 3.0)) + (z2 * z2) * (1.0 / 5.0 + z2 * (1.0 / 7.0));
    const double lnCosh = (ax - 0.6931471805599453) + (z + z) * series;

    return otaPairFromShares (share1, lnCosh, in.drive, vB1, vB2, k);
}

inline InputPairSolution solveOtaPairPrepared (double vB1, double vB2, const OtaPairConstants& k) noexcept
{
    return solveOtaPairAt (otaPairInput (vB1, vB2, k), vB1, vB2, k);
}

OtaStageOutput otaTanhStage (double vIn, double iBias, double rDeg, double beta, double vOffset,
                             double temperature) noexcept;

// Resistance between wiper and low end.
double logTaperPot (double position, double total, double taper) noexcept;
} // namespace qel
