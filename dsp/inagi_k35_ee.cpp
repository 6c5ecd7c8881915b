/*
 * Runs a component-level model of a two-section filter one sample at a time, either for one
 * channel through process or for two channels in lanes through processPair. Each sample checks the
 * input and the rate, then tunes both sections from the cutoffs: capacitor conductances,
 * tuning-transistor currents and resonance dividers. It also sets the noise scales. The high-pass
 * section's output drives the low-pass section, whose output goes through the output stage that
 * revision picks. Each section solves its two node voltages and amplifier output with an explicit
 * Newton that starts from the last sample's carry, and falls back to a nested Newton with an inner
 * clipper solve wherever the explicit one declines. A non-finite output resets all of this
 * per-record state.
 */
#include "inagi_k35_ee.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "gaussian_noise.h"
#include "ota_pair_lanes.h"
#include "slow_trig_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace qel
{
// Fails the build if the parts record stops being exactly 57 doubles, for instance when a field of
// another type is added or an array changes length.
static_assert (sizeof (InagiK35Parts) == 57 * sizeof (double));

// Sets the component values first, then the quantities derived from them; each derived line reads
// fields set above it, so the order matters.
InagiK35Parts buildInagiK35Parts() noexcept
{
    InagiK35Parts p {};
    p.supplyPositive = 14.5;
    p.supplyNegative = -14.5;
    p.temperature = 300.15;
    p.highPassInputUpper = 20000.0;
    p.highPassInputLower = 47.0;
    p.lowPassInputUpper = 2200.0;
    p.lowPassInputLower = 47.0;
    p.coreCapacitorA = 3.3e-9;
    p.coreCapacitorB = 1e-9;
    p.studioCapacitorScale = 4.7;
    p.unusedResistances[0] = 470000.0;
    p.unusedResistances[1] = 10000.0;
    p.unusedResistances[2] = 1300.0;
    p.clipperInputResistance = 4700.0;
    p.clipperFeedbackResistance = 270000.0;
    p.clipperInputCapacitance = 1e-5;
    p.unusedCapacitances[0] = 3.3e-5;
    p.unusedCapacitances[1] = 3.3e-5;
    p.resonancePot = 10000.0;
    p.resonancePotShunt = 2200.0;
    p.resonanceSeriesResistance = 5600.0;
    p.resonanceTapResistance = 220.0;
    p.resonanceCapacitance = 1e-9;
    p.vcaInputUpper = 6200.0;
    p.vcaInputLower = 220.0;
    p.vcaControlUpper = 100000.0;
    p.vcaControlLower = 1000000.0;
    p.vcaBiasResistance = 1000000.0;
    p.vcaCouplingCapacitance = 1e-5;
    p.vcaLoadResistance = 180000.0;
    p.vcaLoadCapacitance = 1e-10;
    p.outputCouplingCapacitance = 1e-6;
    p.outputDividerUpper = 1000.0;
    p.outputDividerLower = 10000.0;
    p.transistorRatio = 1.48;
    p.noiseExcess = 1.15;
    p.opAmpNoise = 2.4e-8;
    p.studioOpAmpNoise = 6.2e-9;
    p.vcaNoise = 1.6e-6;
    p.studioOutputNoise = 9.5e-8;
    p.inputGain = 3.75;

    // kT/q from Boltzmann's constant and the elementary charge: at 300.15 K this is about 0.025865
    // V.
    p.thermalVoltage = p.temperature * 1.380649e-23 / 1.602176634e-19;
    // 1 + 270000 / 4700 is about 58.45, so the standard amplifier's pole is 3e6 / 58.45, about
    // 51.3 kHz.
    p.clipperGain = 1.0 + p.clipperFeedbackResistance / p.clipperInputResistance;
    p.opAmpPoleHz = 3e6 / std::max (p.clipperGain, 1.0);
    p.studioOpAmpPoleHz = 5.3e7 / p.clipperGain;
    // 5600 Ω and 220 Ω with 1 nF put the lead network's corners near 28.4 kHz and 723 kHz; prepare
    // turns their tangents into leadRatio and leadGain.
    p.leadLowHz = 1.0 / (kTwoPi * p.resonanceSeriesResistance * p.resonanceCapacitance);
    p.leadHighHz = 1.0 / (kTwoPi * p.resonanceTapResistance * p.resonanceCapacitance);
    p.vcaLoadPoleHz = 1.0 / (kTwoPi * p.vcaLoadResistance * p.vcaLoadCapacitance);
    p.outputPoleHz = 26525.198938992045;
    // The input dividers are 47 / 20047 (about 0.00234) for the high-pass section and 47 / 2247
    // (about 0.0209) for the low-pass one; sectionEquationsOf scales each section's input by its
    // own divider.
    p.highPassInputAttenuation = p.highPassInputLower / (p.highPassInputLower + p.highPassInputUpper);
    p.lowPassInputAttenuation = p.lowPassInputLower / (p.lowPassInputLower + p.lowPassInputUpper);
    p.vcaInputAttenuation = p.vcaInputLower / (p.vcaInputLower + p.vcaInputUpper);
    p.vcaInputSourceResistance = p.vcaInputUpper * p.vcaInputLower / (p.vcaInputUpper + p.vcaInputLower);
    p.outputDividerRatio = p.outputDividerLower / (p.outputDividerLower + p.outputDividerUpper);
    p.directOutputGain = -3.491;
    // The product of the output gain, both input dividers and the clipper gain twice, about 0.585;
    // multiplied by the input gain it gives a normalisation near 2.19.
    p.circuitGain = 3.491 * p.highPassInputAttenuation * p.clipperGain * p.lowPassInputAttenuation * p.clipperGain;
    p.outputNormalisation = p.circuitGain * p.inputGain;
    return p;
}

// Built on the first call and shared by every engine. Each engine keeps a pointer to it, and
// processPair and tunePair compare those pointers to decide whether two records may share lane
// work.
const InagiK35Parts& getInagiK35Parts() noexcept
{
    static const InagiK35Parts parts = buildInagiK35Parts();
    return parts;
}

// Fraction of the amplifier output that feeds back for a resonance setting r. The pot's lower leg
// is in parallel with the shunt, and its upper leg is in parallel with the series and tap
// resistors. The result is the leg ratio times the tap share. For r = 0.5: the lower leg is 5000 ∥
// 2200 ≈ 1528 Ω, the upper leg is 5000 ∥ 5820 ≈ 2690 Ω, the ratio is 0.638, and times 220 / 5820
// this gives about 0.0241.
double InagiK35Parts::resonanceDivider (double r) const noexcept
{
    // r is held to [0, 1]; at or below 1e-9 there is no feedback at all. At r = 1 the lower leg is
    // zero, so the result is 220 / 5820, about 0.0378.
    const double rc = clamp (r, 0.0, 1.0);
    if (rc <= 1e-9)
        return 0.0;
    // The lower leg is treated as zero once it is under a microohm, which also keeps the parallel
    // formula from dividing 0 by the shunt.
    double lower = (1.0 - rc) * resonancePot;
    lower = lower > 1e-6 ? resonancePotShunt * lower / (resonancePotShunt + lower) : 0.0;
    double upper = rc * resonancePot;
    const double s = resonanceSeriesResistance + resonanceTapResistance;
    upper = s * upper / (s + upper);
    return upper / (upper + lower) * resonanceTapResistance / s;
}

// Soft ceiling on the cutoff: f (1 + (f / fk)^3.2)^-0.3125. Because 3.2 × 0.3125 = 1, the result
// approaches fk as f grows and f itself well below fk. At f = fk = 15250 Hz the factor is
// 2^-0.3125, giving about 12285 Hz.
double inagiK35CutoffCeiling (double cutoffHz, bool studio) noexcept
{
    // The request is held to 5 Hz–35 kHz, and the studio build's knee sits higher.
    const double f = clamp (cutoffHz, 5.0, 35000.0);
    const double fk = studio ? 17800.0 : 15250.0;
    return f * fastExp (-0.3125 * fastLog (1.0 + fastExp (3.2 * fastLog (f / fk))));
}

namespace
{
// Saturation current and base-emitter scale of the tuning transistors' bias.
constexpr double kBiasCurrentScale = 1.0203676826318335;
constexpr double kBiasSaturationCurrent = 1.26031162700369e-15;
// Bound on each one-pole state, so a diverging sample cannot push a state past ±16.
constexpr double kStateLimit = 16.0;

// Trapezoidal one-pole on state s; returns the low-pass output.
template <typename T>
[[gnu::always_inline]] inline T onePoleStep (T& s, T u, T c) noexcept
{
    // v is the trapezoidal output when c = g / (1 + g), and the state then moves to 2v − s.
    // Example: s = 0, u = 1, c = 0.5 gives v = 0.5 and a new state of 1.
    const T v = s + (u - s) * c;
    s = laneClamp (2.0 * v - s, T (-kStateLimit), T (kStateLimit));
    return v;
}

// One record's fields as doubles, or both records' as lanes: the engine's
// steps written once over T read and write their state through these.
template <class R>
struct RecordLanes
{
    // References to two records, so that a template written over T can load and store lane 0 from
    // one record and lane 1 from the other.
    R& lane0;
    R& lane1;
};

// A member pointer read from one record gives a double; the overload below reads the same member
// from both records into a LanePair. This lets each step be written once for both forms.
template <class R, class M>
[[gnu::always_inline]] inline double load (const R& r, M R::*field) noexcept
{
    return r.*field;
}
template <class R, class M>
[[gnu::always_inline]] inline LanePair load (const RecordLanes<R>& r, M R::*field) noexcept
{
    return { r.lane0.*field, r.lane1.*field };
}
template <class R, class M>
[[gnu::always_inline]] inline void store (R& r, M R::*field, double v) noexcept
{
    r.*field = v;
}
template <class R, class M>
[[gnu::always_inline]] inline void store (const RecordLanes<R>& r, M R::*field, LanePair v) noexcept
{
    r.lane0.*field = v[0];
    r.lane1.*field = v[1];
}

// The tuning transistors lose their series resistances at small currents.
BjtModel transistorFor (double current) noexcept
{
    // The test is !(current > 2e-6), so a NaN current also drops the series resistances.
    // explicitCarried uses the same 2e-6 threshold for seriesA and seriesB, and the two solvers
    // only model the same transistor while these thresholds agree.
    BjtModel m = k35Npn;
    if (! (current > 2e-6))
    {
        m.baseResistance = 0.0;
        m.emitterResistance = 0.0;
        m.collectorResistance = 0.0;
    }
    return m;
}
} // namespace

// The supply rail's soft clamp sits 1.45 V inside each supply, at ±13.05 V with a knee of 0.18;
// the studio rail is ±13.5 V. reset leaves prepared false, so the first sample prepares for its
// rate.
InagiK35Ee::InagiK35Ee() noexcept
    : parts (&getInagiK35Parts()),
      npnJunctions (prepareBjtJunctions (k35Npn, parts->temperature)),
      supplyRail (prepareSoftClamp (parts->supplyNegative + 1.45, parts->supplyPositive - 1.45, 0.18)),
      studioRail (prepareSoftClamp (-13.5, 13.5, 0.15))
{
    reset();
}

void InagiK35Ee::reset() noexcept
{
    highPassCore = {};
    lowPassCore = {};
    highPassClipper = {};
    lowPassClipper = {};
    vcaPoleA = vcaPoleB = vcaDcPole = 0.0;
    vcaDrops = {};
    studioPole = 0.0;
    // preparedRate of 0 together with prepared false makes sampleInputs call prepare on the next
    // sample whatever the rate.
    preparedRate = 0.0;
    prepared = false;
}

double InagiK35Ee::nextGaussian() noexcept
{
    return qel::nextGaussian (noiseState);
}

// Prewarped tan(π f T). f is held under 0.45 of the prepared rate and the argument under 1.42 rad,
// so the tangent stays finite. At 48 kHz a 30 kHz request is held to 21.6 kHz, an argument of
// about 1.414.
double InagiK35Ee::tangentAt (double hz) const noexcept
{
    return std::tan (std::min (std::min (hz, 0.45 * preparedRate) * kPi * samplePeriod, 1.42));
}

// The one-pole coefficient g / (1 + g) used by onePoleStep; it stays below 1 because g is held
// finite.
double InagiK35Ee::coefficientAt (double hz) const noexcept
{
    const double g = tangentAt (hz);
    return g / (1.0 + g);
}

// Recomputes the clipper's diode constants only when the build or the tolerance changes.
// explicitCarried declines unless this record matches the sample's settings, so sampleNoiseLevels
// calls it before either section runs.
const K35ClipperDiodes& InagiK35Ee::clipperDiodesFor (bool studio, double clipTolerance) noexcept
{
    auto& c = clipperDiodes;
    if (c.studio != studio || c.clipTolerance != clipTolerance)
    {
        const auto& p = *parts;
        // The studio build divides both clipper resistors by 4.7, which keeps their ratio and so
        // the clipper gain.
        const double d = studio ? 4.7 : 1.0;
        c.studio = studio;
        c.clipTolerance = clipTolerance;
        // Tolerance above 1 enlarges the saturation current of the diode P and shrinks that of the
        // diode N by the same factor, so the clipping becomes asymmetric.
        c.saturation[0] = clipperDiode.saturationCurrent * clipTolerance;
        c.saturation[1] = clipperDiode.saturationCurrent / clipTolerance;
        c.seriesResistance = clipperDiode.seriesResistance;
        c.inverseNVt = 1.0 / (clipperDiode.emissionCoefficient * thermalVoltage (p.temperature));
        c.minimumConductance = clipperDiode.minimumConductance;
        c.inputResistance = p.clipperInputResistance / d;
        c.feedbackConductance = 1.0 / (p.clipperFeedbackResistance / d);
    }
    return c;
}

// Derives every rate-dependent coefficient. sampleInputs calls it when the rate moves by more than
// 1 Hz, so nothing here may depend on per-sample inputs.
void InagiK35Ee::prepare (double rate) noexcept
{
    preparedRate = rate;
    samplePeriod = 1.0 / rate;
    halfRate = rate / 2.0;
    sqrtHalfRate = std::sqrt (rate / 2.0);
    opAmpPoleCoef = coefficientAt (parts->opAmpPoleHz);
    studioOpAmpPoleCoef = coefficientAt (parts->studioOpAmpPoleHz);
    leadLowTan = tangentAt (parts->leadLowHz);
    leadHighTan = tangentAt (parts->leadHighHz);
    leadHighCoef = coefficientAt (parts->leadHighHz);
    // The ratio of the lead network's high and low tangents; a near-zero low tangent falls back to
    // 1, which turns the lead into a plain gain of 1.
    leadRatio = leadLowTan > 1e-6 ? leadHighTan / leadLowTan : 1.0;
    // Slope of the feedback point against the op-amp pole's output. The lead pole follows with
    // coefficient c, so the feedback moves by 1 + (r − 1)(1 − c) per volt. sectionEquationsOf
    // multiplies this by the divider and op-amp coefficient to get fs.
    leadGain = 1.0 + (leadRatio - 1.0) * (1.0 - leadHighCoef);
    // These DC-pole corners and the VCA's are fixed frequencies, not derived from the parts.
    highPassDcCoef = coefficientAt (2.68);
    lowPassDcCoef = coefficientAt (1.42);
    vcaDcCoef = coefficientAt (14.47);
    vcaPoleCoef = coefficientAt (parts->vcaLoadPoleHz);
    outputPoleCoef = coefficientAt (parts->outputPoleHz);
    // Clearing the memos makes sectionFrequency recompute each bilinear factor for the new sample
    // period.
    highPassFrequency = {};
    lowPassFrequency = {};
    prepared = true;
}

// A fresh start record, so the solve begins from the cold guess and its result is not kept.
K35ClipperSolution InagiK35Ee::solveDiodeNetwork (double a, bool studio, double clipTolerance) const noexcept
{
    K35ClipperStart cold;
    return solveDiodeNetwork (a, studio, clipTolerance, cold);
}

// Solves the diode voltage u for clipper input a by damped Newton on the current balance at the
// amplifier input: diode P's current minus diode N's, plus the feedback current, equals a / rIn.
// It returns the output u + a and its slope 1 + du/da. The start record is read as a warm start
// and overwritten with this solution.
K35ClipperSolution InagiK35Ee::solveDiodeNetwork (double a, bool studio, double clipTolerance,
                                                  K35ClipperStart& start) const noexcept
{
    const auto& p = *parts;
    const double d = studio ? 4.7 : 1.0;
    const double rIn = p.clipperInputResistance / d;
    const double rF = p.clipperFeedbackResistance / d;
    const double gF = 1.0 / rF;
    DiodeModel diodeP = clipperDiode;
    diodeP.saturationCurrent *= clipTolerance;
    DiodeModel diodeN = clipperDiode;
    diodeN.saturationCurrent /= clipTolerance;

    // Current that the input resistor must carry into the feedback network at this input.
    const double drive = a / rIn;
    // The diodes only ever take current from the feedback resistor, so the
    // cold start lies beyond the root, on the side of a; |u| is concave in
    // |a| on each side, so a tangent at the last solution on the same side
    // does too. Of the two the nearer start comes down the exponential to
    // the root without overshoot.
    const double cold = clamp (a * rF / rIn, -0.75, 0.75);
    // The cold guess is the feedback resistor alone, a·rF/rIn, held to ±0.75 V. Example: a = 0.01
    // gives 0.574 V; a = 0.1 gives 5.74 V, held to 0.75.
    double u = cold;
    // The tangent from the last solution is used only on the same side of zero; its slope is du/da
    // at that solution.
    if (start.valid && a * start.input > 0.0)
    {
        const double tangent = start.junction + start.slope * (a - start.input);
        // Of the tangent and the cold guess, the one nearer zero is kept; on the side of a, that
        // is the nearer one to the root.
        u = a > 0.0 ? std::min (tangent, cold) : std::max (tangent, cold);
    }
    DiodeSolution dp {}, dn {};
    const auto solveDiodes = [&] {
        dp = solveDiode (u, diodeP, p.temperature, start.forward);
        dn = solveDiode (-u, diodeN, p.temperature, start.reverse);
    };
    bool converged = false;
    // At most six passes, each step held to 0.12 V so a step from a steep exponential cannot jump
    // far. Convergence needs both the residual and the step under 1e-12.
    for (int i = 0; i < 6 && ! converged; ++i)
    {
        solveDiodes();
        // e is the net current at the amplifier input: positive when the diodes and feedback take
        // more than the input supplies.
        const double e = dp.current - dn.current + u * gF - drive;
        const double step = clamp (e / (gF + dp.conductance + dn.conductance), -0.12, 0.12);
        u -= step;
        converged = std::abs (e) < 1e-12 && std::abs (step) < 1e-12;
    }
    // Once converged the last step moved u by less than 1e-12 V: the
    // conductances it was taken with are those at u.
    if (! converged)
        solveDiodes();
    // du/da from the implicit balance: the input conductance over the total conductance at u.
    const double slope = (1.0 / rIn) / (dp.conductance + gF + dn.conductance);
    start.valid = true;
    start.input = a;
    start.junction = u;
    start.slope = slope;
    // The output is the diode voltage plus the input; the gain adds 1 for the same reason.
    return { u + a, slope + 1.0 };
}

namespace
{
// The clipper given the junction voltage s of the diode on one side (+1 the
// diode P, forward for u > 0; -1 the diode N): the diodes' voltage u and the
// input a that puts it there, both explicit, with their slopes against s.
// The other diode, at most weakly forward, takes one fixed-point step of its
// junction equation from its terminal voltage; with its current this small
// the step leaves it exact to rounding.
// side is +1 or -1 (as T, so that lanes may differ).
template <typename T>
[[gnu::always_inline]] inline K35ClipperPointOf<T> clipperAt (T s, T side, const K35ClipperDiodes& c) noexcept
{
    // Per lane, picks which saturation current belongs to the near diode, the one on this side,
    // and which to the far one.
    const auto positive = side > T (0.0);
    const T isNear = select (positive, T (c.saturation[0]), T (c.saturation[1]));
    const T isFar = select (positive, T (c.saturation[1]), T (c.saturation[0]));
    const double rs = c.seriesResistance;

    // Both exponentials from s at once; the far diode's then moves by the
    // near one's series-resistance drop, d nVt, under 0.005 nVt wherever
    // the solve goes on (its current stays under a milliampere): a cubic in
    // d is exact to 1e-11 of a current below picoamperes.
    const T eNear = fastExp (s * c.inverseNVt);
    const T eBack = fastExp (-s * c.inverseNVt);
    const T iNear = isNear * (eNear - 1.0);
    const T gNear = isNear * eNear * c.inverseNVt;
    const T terminal = s + rs * iNear; // the near diode's terminal voltage, side x u
    // d terminal / d s: 1 plus the near diode's series drop per volt of junction.
    const T terminalSlope = 1.0 + rs * gNear;
    const T d = rs * iNear * c.inverseNVt;
    // The far diode's exponential at the near terminal voltage, eBack·exp(−d), from the cubic in
    // d.
    const T e0 = eBack * (1.0 - d * (1.0 - d * (0.5 - d * (1.0 / 6.0))));

    const T i0 = isFar * (e0 - 1.0);
    const T t = -rs * i0 * c.inverseNVt; // the far junction's move, in units of nVt
    // e0·exp(t) to second order in t, the far diode's own series drop in units of nVt.
    const T eFar = e0 + e0 * t * (1.0 + 0.5 * t);
    const T iFar = isFar * (eFar - 1.0);
    const T gFar = isFar * eFar * c.inverseNVt;
    // The far diode's conductance seen through its series resistance, to first order in gFar·rs,
    // plus the floor conductance.
    const T farConductance = gFar * (1.0 - gFar * rs) + c.minimumConductance; // gFar rs < 1e-5

    // The input resistor's current: the near diode's, less the far one's (at
    // terminal -terminal), plus the feedback resistor's; all as the side sees them.
    const T net = (iNear + terminal * (2.0 * c.minimumConductance + c.feedbackConductance)) - iFar;
    const T netSlope = gNear + (c.minimumConductance + farConductance + c.feedbackConductance) * terminalSlope;
    const T sign = select (positive, T (1.0), T (-1.0));

    K35ClipperPointOf<T> q;
    // Quantities built as the side sees them are turned back to the circuit's signs here.
    q.u = sign * terminal;
    q.a = sign * c.inputResistance * net;
    q.uSlope = sign * terminalSlope;
    q.aSlope = sign * c.inputResistance * netSlope;
    // The far junction after one fixed-point step. When the far diode becomes the conducting one,
    // the solver restarts from this junction.
    q.otherJunction = -terminal - rs * i0;
    // The far diode's forward voltage; the solver swaps sides once this exceeds 0.25 V.
    q.otherForward = -terminal;
    q.nearDrop = d;
    // Curvatures for the step's second- and third-order inverse: the
    // exponentials' (the series resistance's share is second order there).
    const T gNearSlope = gNear * c.inverseNVt;
    const T gFarSlope = gFar * c.inverseNVt * terminalSlope;
    const T netCurve = gNearSlope * (1.0 + rs * (c.minimumConductance + farConductance + c.feedbackConductance))
                            - gFarSlope * terminalSlope;
    const T netCubic = (gNearSlope + gFarSlope * terminalSlope * terminalSlope) * c.inverseNVt;
    q.aCurve = sign * c.inputResistance * netCurve;
    q.aCubic = sign * c.inputResistance * netCubic;
    q.uCurve = sign * rs * gNearSlope;
    // Slot 0 is the diode P's conductance and slot 1 the diode N's, whichever side is near;
    // explicitStoreValues turns these into the diodes' warm-start factors.
    q.junctionConductance[0] = select (positive, gNear, gFar);
    q.junctionConductance[1] = select (positive, gFar, gNear);
    return q;
}

// exp (-x / Vt) from its value at a nearby x0, by its series to the fifth
// power while x0 - x stays under Vt / 100 (exact there to 1.4e-15).
template <typename T>
[[gnu::always_inline]] inline T expNear (T x, T x0, T expAtX0, double inverseVt) noexcept
{
    // e is the move in units of Vt. If it is under 0.01 in every lane only the series runs; if in
    // none, only the full exponential; mixed lanes compute both and choose per lane.
    const T e = (x0 - x) * inverseVt;
    const auto near = laneAbs (e) < T (1e-2);
    const auto series = [&] {
        return expAtX0 * (1.0 + e * (1.0 + e * (0.5 + e * (1.0 / 6.0 + e * (1.0 / 24.0 + e * (1.0 / 120.0))))));
    };
    // The series, reached when every lane is near, is exact to 1.4e-15 of the value.
    if (allLanes (near))
        return series();
    const T far = fastExp (-x * inverseVt);
    return anyLane (near) ? select (near, series(), far) : far;
}
// The VCA transistor's emitter current from the last sample's drops, which
// it updates, where solveBjt's Newton would run and the drops settle; the
// lanes it returns false are left for solveBjt, their drops untouched.
template <typename T>
MaskOf<T> vcaEmitterWarm (T ve, T vb, T expBase, double vt, BjtSeriesDropsOf<T>& drops,
                          const BjtJunctionConstants& npn, T& emitter) noexcept
{
    // The same conduction thresholds as transistorAt. A lane under both is returned false, leaving
    // its current for solveBjt.
    const MaskOf<T> on = (vb - ve > T (0.45)) | (vb > T (0.4));
    if (! anyLane (on))
        return on;
    // Kept so that lanes that are off get their series drops back unchanged after the lane-wide
    // call.
    const auto before = drops;
    BjtEmitterCurrentOf<T> t {};
    const MaskOf<T> warm = on & bjtEmitterThroughResistances (vb - ve, expBase * fastExp (-ve / vt), vb, expBase, drops, npn, t);
    if (! allLanes (on))
    {
        drops.baseEmitter = select (on, drops.baseEmitter, before.baseEmitter);
        drops.baseCollector = select (on, drops.baseCollector, before.baseCollector);
    }
    // Written for every lane; where warm is false the caller overwrites it.
    emitter = t.current;
    return warm;
}
} // namespace

// One section's equations for one sample, all but its two node voltages.
template <typename T>
struct K35SectionEquationsOf
{
    // condA and condB are the capacitors' companion conductances. histA and histB are their
    // history terms at the last voltages.
    T condA, condB, histA, histB;
    T capIn, dc; // capacitor B's far end; node A's drive, clamped
    T noiseAB, noiseB, noiseC;
    T r, fs;     // lead ratio; feedback per volt of amplifier output
    bool studio;
};

// The section's node voltages and amplifier output after its solve.
struct K35SectionNodes
{
    double a, b, y;
};

namespace
{
// A section's tuning in lanes, field for field K35SectionTuning's.
struct SectionTuningLanes
{
    // Built from both records' section tunings, so the same templates read either a
    // K35SectionTuning or this.
    LanePair currentA, currentB, condA, condB, divider, opAmpCoef, dcCoef;

    SectionTuningLanes (const K35SectionTuning& a, const K35SectionTuning& b) noexcept
        : currentA (a.currentA, b.currentA), currentB (a.currentB, b.currentB), condA (a.condA, b.condA),
          condB (a.condB, b.condB), divider (a.divider, b.divider), opAmpCoef (a.opAmpCoef, b.opAmpCoef),
          dcCoef (a.dcCoef, b.dcCoef)
    {
    }
};

// Builds the section's fixed terms for one sample from its input x, tuning and stored state. The
// high-pass section injects at capacitor B's far end and the low-pass one at node A's drive.
template <typename T, class Tuning, class Core>
[[gnu::always_inline]] inline K35SectionEquationsOf<T> sectionEquationsOf (T x, bool highPass, bool studio, const Tuning& tuning,
                                                                           const Core& state, T leadRatio, T leadGain,
                                                                           const InagiK35Parts& p, T noiseA, T noiseB,
                                                                           T noiseC) noexcept
{
    // Each section sees its input through its own divider.
    const T xin = x * (highPass ? p.highPassInputAttenuation : p.lowPassInputAttenuation);

    K35SectionEquationsOf<T> q;
    q.condA = tuning.condA;
    q.condB = tuning.condB;
    // A section drives only one of these; the other is zero. The drive on node A is held to ±0.18
    // V, the same range the solvers hold the node voltages to.
    q.capIn = highPass ? xin : T (0.0);
    q.dc = laneClamp (highPass ? T (0.0) : xin, T (-0.18), T (0.18));
    // Trapezoidal companion of capacitor A: conductance times last voltage plus history current;
    // finishSectionOf writes both back after the solve.
    q.histA = q.condA * load (state, &K35CoreState::capAVoltage) + load (state, &K35CoreState::capAHistory);
    q.histB = q.condB * load (state, &K35CoreState::capBVoltage) + load (state, &K35CoreState::capBHistory);
    q.r = leadRatio;
    // The feedback's slope against the amplifier output, divider × leadGain × opAmpCoef. The
    // explicit solve uses it as the feedback being fb0 + fs·y.
    q.fs = tuning.divider * leadGain * tuning.opAmpCoef;
    // Noise sources enter node A as the difference of the two transistors' noise and node B as the
    // second one's alone.
    q.noiseAB = noiseA - noiseB;
    q.noiseB = noiseB;
    q.noiseC = noiseC;
    q.studio = studio;
    return q;
}

// The tuning transistors' bias from their control currents, where those
// moved. At rest (collector and emitter at 0 V) both junctions sit at the
// base voltage, whose exponential is the log's argument. Per record: in
// lanes it takes more work than it saves.
[[gnu::always_inline]] inline void updateSectionBias (K35CoreState::Bias& bias, const K35SectionTuning& tuning,
                                                      const InagiK35Ee& e) noexcept
{
    // Re-derives a transistor's bias only when its control current changed, so a steady cutoff
    // costs nothing here. It must run before the node solves, which read baseA, baseB and restA,
    // restB.
    const auto& p = *e.parts;
    const double vt = p.thermalVoltage;
    const auto restEmitterCurrent = [&] (double current, double base, double expBase) {
        // At or above 2e-6 A, or with a base at or above 0.8 V (including NaN), the full solveBjt
        // runs; otherwise the junction form without series resistances suffices.
        if (current > 2e-6 || ! (base < 0.8))
            return solveBjt (base, 0.0, 0.0, transistorFor (current), p.temperature).emitter;
        return bjtEmitterAt (base, expBase, base, expBase, e.npnJunctions).current;
    };
    if (tuning.currentA != bias.currentA)
    {
        bias.currentA = tuning.currentA;
        // The base voltage is Vt·ln(1 + kI/Is), and the log's argument is kept below as expBase.
        // Then exp(base / Vt) needs no second exponential. Negative currents are taken as zero.
        bias.baseA = vt * fastLog (1.0 + std::max (kBiasCurrentScale * tuning.currentA, 0.0) / kBiasSaturationCurrent);
        bias.expBaseA = 1.0 + std::max (kBiasCurrentScale * tuning.currentA, 0.0) / kBiasSaturationCurrent;
        bias.restA = restEmitterCurrent (tuning.currentA, bias.baseA, bias.expBaseA);
    }
    if (tuning.currentB != bias.currentB)
    {
        bias.currentB = tuning.currentB;
        bias.baseB = vt * fastLog (1.0 + std::max (kBiasCurrentScale * tuning.currentB, 0.0) / kBiasSaturationCurrent);
        bias.expBaseB = 1.0 + std::max (kBiasCurrentScale * tuning.currentB, 0.0) / kBiasSaturationCurrent;
        bias.restB = restEmitterCurrent (tuning.currentB, bias.baseB, bias.expBaseB);
    }
}

// The section's states after its node solve; returns its output.
template <typename T, class Tuning, class Core>
[[gnu::always_inline]] inline T finishSectionOf (const K35SectionEquationsOf<T>& q, const Tuning& tuning, T leadHighCoef,
                                                 const SoftClampShape& rail, Core&& state, T nodeA, T nodeB,
                                                 T nodeY) noexcept
{
    using S = K35CoreState;
    // The poles are loaded into locals, stepped, and stored back, so the same code serves a record
    // and a pair of lanes.
    T opAmpPole = load (state, &S::opAmpPole), dcPole = load (state, &S::dcPole), leadPole = load (state, &S::leadPole);
    const T capAVoltage = load (state, &S::capAVoltage), capAHistory = load (state, &S::capAHistory);
    const T capBVoltage = load (state, &S::capBVoltage), capBHistory = load (state, &S::capBHistory);

    // The amplifier output is soft-clamped to the build's rail before it feeds the poles.
    const T y = softClampWithSlopeOf (nodeY, rail).value;
    const T op = onePoleStep (opAmpPole, y, tuning.opAmpCoef);
    const T d = onePoleStep (dcPole, op, tuning.dcCoef);
    // The op-amp pole's output minus the DC pole's gives a DC-blocked signal, which is the
    // section's output.
    const T z = op - d;
    const T w = onePoleStep (leadPole, z, leadHighCoef);
    // The feedback point: the divider applied to z plus the lead network's boost (r − 1)(z − w).
    const T fb = tuning.divider * (z + (q.r - 1.0) * (z - w));

    store (state, &S::opAmpPole, opAmpPole);
    store (state, &S::dcPole, dcPole);
    store (state, &S::leadPole, leadPole);
    // The trapezoidal history update. Histories are held to ±0.1 and capacitor voltages to ±1, so
    // a bad sample cannot leave unbounded state.
    store (state, &S::capAHistory, laneClamp (q.condA * ((nodeA - fb) - capAVoltage) - capAHistory, T (-0.1), T (0.1)));
    store (state, &S::capAVoltage, laneClamp (nodeA - fb, T (-1.0), T (1.0)));
    store (state, &S::capBHistory, laneClamp (q.condB * ((nodeB - q.capIn) - capBVoltage) - capBHistory, T (-0.1), T (0.1)));
    store (state, &S::capBVoltage, laneClamp (nodeB - q.capIn, T (-1.0), T (1.0)));
    // The next sample's nested solve starts from these node voltages, and the explicit solve from
    // node A.
    store (state, &S::lastNodeA, nodeA);
    store (state, &S::lastNodeB, nodeB);
    return z;
}
} // namespace

// One section for one sample: build its equations, try the explicit solve, fall back to the nested
// one, then commit the states. Each section has its own core state and clipper start.
double InagiK35Ee::solveCore (double x, bool highPass, bool studio, const K35SectionTuning& tuning,
                              double clipTolerance, K35CoreState& state, K35ClipperStart& clipper, double noiseA,
                              double noiseB, double noiseC) const noexcept
{
    const auto q = sectionEquations (x, highPass, studio, tuning, state, noiseA, noiseB, noiseC);
    K35SectionNodes nodes;
    if (! solveNodesExplicit (q, tuning, clipTolerance, state, clipper, nodes))
        nodes = solveNodesDeclined (q, tuning, clipTolerance, state, clipper);
    return finishSection (q, tuning, state, nodes);
}

// Every fallback passes through here, so a declined sample always drops the carry before the
// nested solve.
K35SectionNodes InagiK35Ee::solveNodesDeclined (const K35SectionEquations& q, const K35SectionTuning& tuning,
                                                double clipTolerance, K35CoreState& state,
                                                K35ClipperStart& clipper) const noexcept
{
    // The nested solve moves the clipper start but not the carry. The next explicit attempt must
    // then start from the clipper start rather than a stale carry.
    state.carry.valid = false;
    return solveNodesNested (q, tuning, clipTolerance, state, clipper);
}

// Builds the equations for one record and also brings the transistor bias up to date; the bias
// must change before any solver reads it.
[[gnu::always_inline]] inline K35SectionEquations InagiK35Ee::sectionEquations (double x, bool highPass, bool studio, const K35SectionTuning& tuning,
                                                  K35CoreState& state, double noiseA, double noiseB,
                                                  double noiseC) const noexcept
{
    const auto q = sectionEquationsOf (x, highPass, studio, tuning, state, leadRatio, leadGain, *parts,
                                       noiseA, noiseB, noiseC);
    updateSectionBias (state.bias, tuning, *this);
    return q;
}

[[gnu::always_inline]] inline double InagiK35Ee::finishSection (const K35SectionEquations& q, const K35SectionTuning& tuning, K35CoreState& state,
                                  const K35SectionNodes& nodes) const noexcept
{
    return finishSectionOf (q, tuning, leadHighCoef, q.studio ? studioRail : supplyRail, state, nodes.a, nodes.b, nodes.y);
}

// Newton on the two node voltages, the clipper solved afresh at every
// iterate of node B. Every case the explicit solve declines comes here.
K35SectionNodes InagiK35Ee::solveNodesNested (const K35SectionEquations& q, const K35SectionTuning& tuning,
                                              double clipTolerance, const K35CoreState& state,
                                              K35ClipperStart& clipper) const noexcept
{
    // Newton on nodes A and B. The clipper is solved by solveDiodeNetwork at every iterate of node
    // B, and the transistors by the full solveBjt. Its Jacobian uses approximate small-signal
    // conductances, so it converges more slowly than the explicit solve.
    const auto& p = *parts;
    const double vt = p.thermalVoltage;
    const bool studio = q.studio;
    const BjtModel modelA = transistorFor (tuning.currentA);
    const BjtModel modelB = transistorFor (tuning.currentB);
    const double vbA = state.bias.baseA, vbB = state.bias.baseB;
    const double ieA0 = state.bias.restA, ieB0 = state.bias.restB;

    // A saturating conductance from the control current: a / (1 + 3.7a), with a = 4.21·I / Vt.
    const double gA = [&] { const double a = 4.21 * tuning.currentA / vt; return a / (1.0 + 3.7 * a); }();
    const double gB = [&] { const double a = 4.21 * tuning.currentB / vt; return a / (1.0 + 3.7 * a); }();

    const auto railClamp = [&] (double v) { return softClampWithSlope (v, studio ? studioRail : supplyRail).value; };
    // The feedback point: amplifier pole, DC pole and lead network from the
    // section's states, without committing them.
    const auto feedbackOf = [&] (double y) {
        const double op = state.opAmpPole + (y - state.opAmpPole) * tuning.opAmpCoef;
        const double z = op - state.dcPole;
        const double w = state.leadPole + (z - state.leadPole) * leadHighCoef;
        return tuning.divider * (z + (q.r - 1.0) * (z - w));
    };
    // Scales a conductance by the exponential of the clamped voltage difference and mean, with a
    // floor of 1e-12 so the Jacobian never loses a term entirely.
    const auto conductance = [&] (double g, double hi, double lo) {
        const double e = -(clamp (hi - lo, -1.8 * vt, 1.8 * vt) + clamp ((hi + lo) / 2.0, -1.2 * vt, 1.2 * vt)) / vt;
        return std::max (g * fastExp (e), 1e-12);
    };

    const double dc = q.dc;
    // Starts from the last sample's nodes; the explicit solve does not update these.
    double nodeA = state.lastNodeA;
    double nodeB = state.lastNodeB;

    K35ClipperSolution clip {};
    // The node B voltage at which the clipper was last solved, for the extrapolation after the
    // loop.
    double clippedAt = NAN;
    for (int i = 0; i < 6; ++i)
    {
        // The clipper sees node B plus its noise. The clipper start is updated each time, so each
        // inner solve starts from the previous one.
        clip = solveDiodeNetwork (nodeB + q.noiseC, studio, clipTolerance, clipper);
        clippedAt = nodeB;
        // The feedback from the rail-clamped clipper output, using the states without committing
        // them.
        const double fb = feedbackOf (railClamp (clip.v));
        const double ac = clamp (nodeA, -0.18, 0.18);
        const double bc = clamp (nodeB, -0.18, 0.18);
        // The transistor currents relative to their rest currents. Node voltages are held to ±0.18
        // V, as in sectionEquationsOf.
        const double iA = ieA0 - solveBjt (vbA, dc, ac, modelA, p.temperature).emitter;
        const double iB = ieB0 - solveBjt (vbB, ac, bc, modelB, p.temperature).emitter;
        const double bigGA = conductance (gA, dc, ac);
        const double bigGB = conductance (gB, ac, bc);

        // f1 and f2 are the current balances at nodes A and B; Newton drives both to zero.
        const double f1 = q.condA * (nodeA - fb) - q.histA + iB - iA - q.noiseAB;
        const double f2 = q.condB * (nodeB - q.capIn) - iB - q.histB - q.noiseB;
        const double j11 = bigGA + bigGB + q.condA;
        // The clipper gain carries node B's effect through the amplifier and feedback into node
        // A's capacitor.
        const double j12 = -bigGB - q.condA * q.fs * clip.gain;
        const double j21 = -bigGB;
        const double j22 = bigGB + q.condB;
        const double det = j11 * j22 - j12 * j21;
        // A singular or non-finite Jacobian stops the loop with the nodes where they are.
        if (! std::isfinite (det) || std::abs (det) < 1e-28)
            break;

        // Steps are held to 2Vt and the nodes to ±0.35 V; the explicit solve declines exactly
        // where these limits would bind.
        const double dA = clamp ((j22 * f1 - j12 * f2) / det, -2.0 * vt, 2.0 * vt);
        const double dB = clamp ((j11 * f2 - j21 * f1) / det, -2.0 * vt, 2.0 * vt);
        nodeA = clamp (nodeA - dA, -0.35, 0.35);
        nodeB = clamp (nodeB - dB, -0.35, 0.35);
        if (std::abs (dA) < 1e-10 && std::abs (dB) < 1e-10)
            break;
    }

    // After a converged iteration node B has moved by under 1e-10 V since the
    // clipper's last solve: its gain carries the output there to second order.
    const double moved = nodeB - clippedAt;
    // Example: if the last step moved node B by 5e-11 V, the output is clip.v + 5e-11·gain instead
    // of a seventh clipper solve.
    const double v = std::abs (moved) < 1e-10 ? clip.v + clip.gain * moved
                                               : solveDiodeNetwork (nodeB + q.noiseC, studio, clipTolerance, clipper).v;
    return { nodeA, nodeB, v };
}

// The same Newton with the clipper's conducting junction in place of node B:
// node B and the amplifier output are then explicit in it, so no inner solve
// runs. With its exact Jacobian the iteration converges quadratically, and it
// stops as soon as the next step would fall below the tolerance. It starts
// where the last sample's solve ended, with the clipper carried there. It
// declines wherever the nested solve would clamp, limit a step or reach its
// pass limit, from a cold start, where a transistor's drops do not settle,
// and when it leaves the rails' linear range.
//
// Written once over T: double for one channel, LanePair for both channels'
// sections at once, a lane that finishes (or declines) early frozen while
// the other goes on, so that each lane ends where the double code does.
namespace
{
// What the solve reads of one section in one sample, as T.
template <typename T>
struct K35ExplicitStart
{
    // The equation terms, the feedback network's states and coefficients, the bias and node A, all
    // as T so that one struct serves a record or two lanes.
    T condA, condB, histA, histB, capIn, dc, noiseAB, noiseB, noiseC, r, fs;
    T divider, opAmpCoef;
    T opAmpPole, dcPole, leadPole;
    T baseA, baseB, expBaseA, expBaseB, restA, restB;
    T nodeA;
};

// The part of the start that depends on whether the last sample's solve
// carried over: the record's own, gathered one record at a time.
template <typename T>
struct K35ExplicitCarried
{
    // The clipper side, its junction voltage and the clipper point, plus the aimed node B, the
    // transistors' last node exponentials and series drops.
    T side, junction, predictedB;
    T refA, expRefA, refB, expRefB;
    BjtSeriesDropsOf<T> dropsA, dropsB;
    K35ClipperPointOf<T> clipper;
};

// Where it ended: the nodes, and what the next sample starts from.
template <typename T>
struct K35ExplicitEnd
{
    // Written only in the lanes that converge, so a declined lane's values are those its end
    // record was created with.
    T nodeA, nodeB, side, junction;
    T refA, expRefA, refB, expRefB;
    BjtSeriesDropsOf<T> dropsA, dropsB;
    K35ClipperPointOf<T> clipper;
};

// What both lanes must share.
struct K35ExplicitShape
{
    bool carried = false, seriesA = false, seriesB = false; // the transistors keep their series resistances
    double thermalVoltage = 0.0, leadHighCoef = 0.0;
    const K35ClipperDiodes* diodes = nullptr;
    const BjtJunctionConstants* npn = nullptr;

    // Two records can share a lane solve when their carry state, series choices, thermal voltage,
    // lead coefficient and diode settings agree; the diode records are compared by value since
    // each engine has its own.
    bool sameAs (const K35ExplicitShape& o) const noexcept
    {
        return carried == o.carried && seriesA == o.seriesA && seriesB == o.seriesB && thermalVoltage == o.thermalVoltage
               && leadHighCoef == o.leadHighCoef && diodes->studio == o.diodes->studio
               && diodes->clipTolerance == o.diodes->clipTolerance;
    }
};

// Structs of T only, field by field: both records into lanes, a lane out,
// and a per-lane choice written over a struct in place.
template <template <typename> class S>
constexpr std::size_t fieldCount = sizeof (S<double>) / sizeof (double);

// Treats each struct as a flat run of T fields: field i of the result has a's field i in lane 0
// and b's in lane 1. The assertion breaks the build if the lane form is not one LanePair per
// double.
template <template <typename> class S>
S<LanePair> intoLanes (const S<double>& a, const S<double>& b) noexcept
{
    // A struct of T with any field of another type would have a different size and be caught here.
    static_assert (sizeof (S<LanePair>) == fieldCount<S> * sizeof (LanePair));
    const auto* x = reinterpret_cast<const unsigned char*> (&a);
    const auto* y = reinterpret_cast<const unsigned char*> (&b);
    S<LanePair> z;
    auto* out = reinterpret_cast<unsigned char*> (&z);
#pragma GCC unroll 64
    for (std::size_t i = 0; i < fieldCount<S>; ++i)
    {
        double u, v;
        std::memcpy (&u, x + i * sizeof (double), sizeof (double));
        std::memcpy (&v, y + i * sizeof (double), sizeof (double));
        const LanePair both (u, v);
        std::memcpy (out + i * sizeof (LanePair), &both, sizeof (LanePair));
    }
    return z;
}

// The inverse of intoLanes for one lane: each LanePair field's chosen lane goes into the matching
// double field.
template <template <typename> class S>
void laneInto (const S<LanePair>& a, int lane, S<double>& into) noexcept
{
    const auto* x = reinterpret_cast<const unsigned char*> (&a);
    auto* out = reinterpret_cast<unsigned char*> (&into);
#pragma GCC unroll 64
    for (std::size_t i = 0; i < fieldCount<S>; ++i)
    {
        LanePair both;
        std::memcpy (&both, x + i * sizeof (LanePair), sizeof (LanePair));
        const double v = both[lane];
        std::memcpy (out + i * sizeof (double), &v, sizeof (double));
    }
}

// Per field, takes from where the mask is set and keeps into elsewhere; this lets a converging
// lane be recorded while the other goes on.
template <template <typename> class S>
void selectInto (LaneMask m, const S<LanePair>& from, S<LanePair>& into) noexcept
{
    // Both lanes mostly turn together: then a plain copy.
    if (allLanes (m))
    {
        into = from;
        return;
    }
    const auto* x = reinterpret_cast<const unsigned char*> (&from);
    auto* out = reinterpret_cast<unsigned char*> (&into);
#pragma GCC unroll 64
    for (std::size_t i = 0; i < fieldCount<S>; ++i)
    {
        LanePair u, v;
        std::memcpy (&u, x + i * sizeof (LanePair), sizeof (LanePair));
        std::memcpy (&v, out + i * sizeof (LanePair), sizeof (LanePair));
        const LanePair chosen = select (m, u, v);
        std::memcpy (out + i * sizeof (LanePair), &chosen, sizeof (LanePair));
    }
}

// The scalar form: a single lane is either all chosen or not.
template <template <typename> class S>
void selectInto (bool m, const S<double>& from, S<double>& into) noexcept
{
    if (m)
        into = from;
}

// Runs the explicit Newton in each lane and returns the lanes that converged. A lane that fails a
// check is frozen and left for the nested solve. Lanes that finish write end, carried from the
// carry or clipper start in from, and nothing else.
template <typename T>
[[gnu::always_inline]] inline MaskOf<T> solveSectionExplicit (const K35ExplicitStart<T>& in, const K35ExplicitCarried<T>& from,
                                                             const K35ExplicitShape& k, K35ExplicitEnd<T>& end) noexcept
{
    using Mask = MaskOf<T>;
    // The shape is the same in both lanes, so its diode and transistor constants are taken once.
    const auto& diodes = *k.diodes;
    const auto& npn = *k.npn;
    const double vt = k.thermalVoltage;
    const double inverseVt = 1.0 / vt;
    const T vbA = in.baseA, vbB = in.baseB;
    const T expA = in.expBaseA, expB = in.expBaseB;
    // Transistor A's base-collector junction is fixed (the high-pass section drives it with 0).
    const Mask dcZero = in.dc == T (0.0);
    // exp((vbA − dc) / Vt) as expA·exp(−dc / Vt), skipping the exponential when dc is zero in
    // every lane.
    const T expCollectorA = allLanes (dcZero) ? expA : select (dcZero, expA, expA * fastExp (-in.dc * inverseVt));
    // The feedback point is linear in the amplifier output: fb0 + fs y.
    const T op0 = in.opAmpPole - in.opAmpPole * in.opAmpCoef;
    const T z0 = op0 - in.dcPole;
    const T w0 = in.leadPole + (z0 - in.leadPole) * k.leadHighCoef;
    const T fb0 = in.divider * (z0 + (in.r - 1.0) * (z0 - w0));
    // The output must stay well inside the soft clamp's linear range, where the clamp can be
    // ignored.
    const double railLimit = 12.0; // softClamp passes the amplifier output unchanged well beyond this

    // The clipper side, its conducting junction and its point come from the carry or the clipper
    // start.
    T side = from.side, s = from.junction;
    K35ClipperPointOf<T> c = from.clipper;
    T nodeA = in.nodeA;
    // The transistors' node exponentials are followed from one evaluation to the next.
    T refA = from.refA, expRefA = from.expRefA, refB = from.refB, expRefB = from.expRefB;
    // The node B value the last step aimed at; with a carry it is where the last sample ended.
    T predictedB = from.predictedB;
    BjtSeriesDropsOf<T> dropsA = from.dropsA, dropsB = from.dropsB;
    // A tuning transistor at its terminal voltages: solveBjt's root, through
    // the series resistances where they are kept and its Newton would run.
    const Mask everyLane = T (0.0) == T (0.0);
    // Where the series resistances are dropped the junction form is exact and always accepted.
    // Otherwise a transistor that is not conducting is declined, as is one whose drops do not
    // settle.
    const auto transistorAt = [&npn, everyLane] (T vBE, T expBE, T vBC, T expBC, bool series,
                                                 BjtSeriesDropsOf<T>& drops, BjtEmitterCurrentOf<T>& t) __attribute__ ((always_inline)) -> Mask {
        if (! series)
        {
            t = bjtEmitterAt (vBE, expBE, vBC, expBC, npn);
            return everyLane;
        }
        const Mask on = (vBE > T (0.45)) | (vBC > T (0.4));
        if (! anyLane (on))
            return on;
        return on & bjtEmitterThroughResistances (vBE, expBE, vBC, expBC, drops, npn, t);
    };
    // done marks lanes that converged, failed those declined; decline returns true once no lane is
    // still going, which ends the loop.
    Mask done {}, failed {};
    // A lane that fails a check is out; true once no lane is left.
    const auto decline = [&done, &failed] (Mask bad) {
        failed = failed | (bad & ! done);
        return allLanes (done | failed);
    };
    // The previous step's size, used for the convergence test from the second pass on.
    T lastStep = 0.0;
    // Six passes, the nested solve's pass limit; a lane still going at the end is neither done nor
    // failed and so is not returned.
    for (int i = 0; i < 6; ++i)
    {
        // With a carry, the first pass reuses the carried clipper point; every later pass
        // evaluates it at the new junction voltage.
        if (i > 0 || ! k.carried)
            c = clipperAt (s, side, diodes);
        // If the far diode is more than 0.25 V forward, that side conducts: the lane switches
        // sides and restarts from the far junction.
        const Mask flip = c.otherForward > T (0.25);
        if (anyLane (flip))
        {
            side = select (flip, -side, side);
            s = select (flip, c.otherJunction, s);
            selectInto<K35ClipperPointOf> (flip, clipperAt (s, side, diodes), c);
        }
        // The clipper input is node B plus its noise, so node B is the point's input minus that
        // noise.
        const T nodeB = c.a - in.noiseC;
        // The amplifier output, the diode voltage plus the clipper input.
        const T v = c.u + c.a;
        // Declines where the nested solve would clamp a node to ±0.35 V, where the output nears
        // the rail, where the junction is beyond 1 V or where the near diode's drop is no longer
        // small.
        if (decline (! ((laneAbs (nodeB) <= T (0.35)) & (laneAbs (nodeA) <= T (0.35)) & (laneAbs (v) < T (railLimit))
                        & (laneAbs (s) < T (1.0)) & (c.nearDrop < T (0.01)))))
            break;

        // The same ±0.18 V limits the nested solve applies to the transistors' node voltages.
        const T ac = laneClamp (nodeA, T (-0.18), T (0.18)), bc = laneClamp (nodeB, T (-0.18), T (0.18));
        // Follows node A's exponential from the last evaluation whenever it moved by less than Vt
        // / 100.
        const T expAc = expNear (ac, refA, expRefA, inverseVt);
        // Node B lands within rounding of where the last step aimed it: its
        // exponential from there, ready before the clipper is.
        const T aimedB = laneClamp (predictedB, T (-0.18), T (0.18));
        const T expAimedB = expNear (aimedB, refB, expRefB, inverseVt);
        // The aim error in units of Vt; under 1e-6 the aimed exponential times a second-order
        // correction is exact to rounding.
        const T miss = (aimedB - bc) * inverseVt;
        const Mask hit = laneAbs (miss) < T (1e-6);
        const auto fromAim = [&] { return expAimedB * (1.0 + miss * (1.0 + 0.5 * miss)); };
        // The aimed exponential can be computed before the clipper point is known; the exact one
        // only where an aim missed.
        const T expBc = allLanes (hit) ? fromAim()
                                       : (anyLane (hit) ? select (hit, fromAim(), expNear (bc, refB, expRefB, inverseVt))
                                                        : expNear (bc, refB, expRefB, inverseVt));
        // These references carry into the next pass and, when the lane finishes, into the next
        // sample.
        refA = ac;
        expRefA = expAc;
        refB = bc;
        expRefB = expBc;
        BjtEmitterCurrentOf<T> tA {}, tB {};
        // Transistor A sits between node A (emitter) and the drive dc (collector); transistor B
        // between node B and node A.
        if (decline (! transistorAt (vbA - ac, expA * expAc, vbA - in.dc, expCollectorA, k.seriesA, dropsA, tA)))
            break;
        if (decline (! transistorAt (vbB - bc, expB * expBc, vbB - ac, expB * expAc, k.seriesB, dropsB, tB)))
            break;
        // The currents relative to the rest currents computed with the collector and emitter at 0
        // V.
        const T iA = in.restA - tA.current, iB = in.restB - tB.current;
        // Slopes of the transistor currents against the clamped node voltages.
        const T onA = select (ac == nodeA, T (1.0), T (0.0)), onB = select (bc == nodeB, T (1.0), T (0.0));
        // A node held at ±0.18 V has no effect on the currents, so its slopes are zeroed.
        const T iAa = tA.slopeBE * onA, iBa = tB.slopeBC * onA, iBb = tB.slopeBE * onB;

        // The output's slope against the junction voltage.
        const T vSlope = c.uSlope + c.aSlope;
        // The same balances as the nested solve, with the feedback written as fb0 + fs·v.
        const T f1 = in.condA * (nodeA - (fb0 + in.fs * v)) - in.histA + iB - iA - in.noiseAB;
        const T f2 = in.condB * (nodeB - in.capIn) - iB - in.histB - in.noiseB;
        // The Jacobian in node A and junction voltage s; node B's column is multiplied by aSlope,
        // node B's slope against s.
        const T j11 = in.condA + iBa - iAa;
        const T j12 = -in.condA * in.fs * vSlope + iBb * c.aSlope;
        const T j21 = -iBa;
        const T j22 = (in.condB - iBb) * c.aSlope;
        const T det = j11 * j22 - j12 * j21;
        // A zero, non-finite or huge determinant declines the lane.
        if (decline (! ((laneAbs (det) > T (0.0)) & (laneAbs (det) < T (1e300)))))
            break;
        const T inverseDet = 1.0 / det;
        // dA is node A's step; ds is the step in s, expressed in clipper input units.
        const T dA = (j22 * f1 - j12 * f2) * inverseDet;
        const T ds = (j11 * f2 - j21 * f1) * inverseDet;
        // Node B's step follows from the step in s.
        const T dB = c.aSlope * ds;
        // A step beyond 2Vt is where the nested solve would clamp, so the lane declines instead.
        if (decline (! ((laneAbs (dA) <= T (2.0 * vt)) & (laneAbs (dB) <= T (2.0 * vt)))))
            break;

        // Node B moves by dB, with the clipper input; s by what puts the
        // input there, to third order.
        const T inverseSlope = 1.0 / c.aSlope;
        // The clipper input's curvature and cubic in s, each over its slope, for the inverse
        // series.
        const T r2 = c.aCurve * inverseSlope, r3 = c.aCubic * inverseSlope;
        // Reverses a(s) to third order, so that the input moves by exactly the step in node B.
        // Without this, node B would miss its aim by a second-order term.
        const T move = -ds * (1.0 + ds * (0.5 * r2 + ds * (0.5 * r2 * r2 - r3 * (1.0 / 6.0))));
        nodeA -= dA;
        s += move;
        // The next pass's aim for node B.
        predictedB = nodeB - dB;
        const T step = laneMax (laneAbs (dA), laneAbs (dB));
        // Below the tolerance, or under 1e-7 V and, converging quadratically
        // (the next step about step^3 / lastStep^2), with a next step under a
        // tenth of the tolerance: done, node B and the output carried along
        // to the new point.
        Mask converged = step < T (1e-10);
        // Example: lastStep 1e-4 V and step 1e-8 V give step³ = 1e-24 under 1e-11·1e-8 = 1e-19, so
        // the lane is done; the next step would be about 1e-16.
        if (i > 0)
            converged = converged | ((step < T (1e-7)) & (step * step * step < 1e-11 * lastStep * lastStep));
        // Only lanes newly converging this pass, not ones already finished or declined.
        const Mask now = converged & ! (done | failed);
        if (anyLane (now))
        {
            // A lane that converges outside ±0.35 V on node A is declined rather than recorded.
            const Mask inside = laneAbs (nodeA) <= T (0.35);
            const Mask good = now & inside;
            if (anyLane (good))
            {
                const auto keep = [good] (T& into, T from) { into = whereActive (good, from, into); };
                keep (end.nodeA, nodeA);
                // Node B and the clipper input are carried to the aimed point rather than
                // re-evaluated.
                keep (end.nodeB, nodeB - dB);
                keep (end.side, side);
                keep (end.junction, s);
                keep (end.refA, refA);
                keep (end.expRefA, expRefA);
                keep (end.refB, refB);
                keep (end.expRefB, expRefB);
                keep (end.dropsA.baseEmitter, dropsA.baseEmitter);
                keep (end.dropsA.baseCollector, dropsA.baseCollector);
                keep (end.dropsB.baseEmitter, dropsB.baseEmitter);
                keep (end.dropsB.baseCollector, dropsB.baseCollector);
                selectInto<K35ClipperPointOf> (good, c, end.clipper);
                // The diode voltage carried to the new junction voltage to second order.
                keep (end.clipper.u, c.u + move * (c.uSlope + 0.5 * c.uCurve * move));
                keep (end.clipper.a, c.a - dB);
                // From now on the lane is frozen; its end is not written again.
                done = done | good;
            }
            if (decline (now & ! inside))
                break;
        }
        // Recorded after the test, so the test always compares with the previous pass.
        lastStep = step;
    }
    // Lanes declined or still unfinished after six passes are false.
    return done;
}

// The solve's checks on one record's section and its carried start, or
// false where it declines before its first step.
[[gnu::always_inline]] inline bool explicitCarried (const InagiK35Ee& e, bool studio, const K35SectionTuning& tuning,
                                                    double clipTolerance, double noiseC, const K35CoreState& state,
                                                    const K35ClipperStart& clipper, K35ExplicitCarried<double>& from,
                                                    K35ExplicitShape& shape) noexcept
{
    // Checks that decide before any step whether the explicit solve can run for this record, and
    // gathers its carried start and its shape.
    const auto& bias = state.bias;
    const auto& carry = state.carry;
    // A base above 0.6 V puts the tuning transistors beyond the range the explicit model covers.
    if (bias.baseA > 0.6 || bias.baseB > 0.6)
        return false;
    // The diode constants must already be for this sample's build and tolerance; sampleNoiseLevels
    // sets them.
    if (e.clipperDiodes.studio != studio || e.clipperDiodes.clipTolerance != clipTolerance)
        return false;
    // A carry counts only for the same build and tolerance; otherwise a fully valid clipper start
    // from the nested solve is needed.
    const bool carried = carry.valid && carry.studio == studio && carry.clipTolerance == clipTolerance;
    if (! carried && ! (clipper.valid && clipper.forward.valid && clipper.reverse.valid))
        return false;

    shape = { carried, tuning.currentA > 2e-6, tuning.currentB > 2e-6, e.parts->thermalVoltage, e.leadHighCoef,
              &e.clipperDiodes, &e.npnJunctions };
    // Without a carry the side follows the sign of the clipper start's junction, and that side's
    // diode supplies the junction voltage.
    const int side = carried ? carry.side : (clipper.junction >= 0.0 ? 1 : -1);
    from.side = side;
    from.junction = carried ? carry.junction : (side > 0 ? clipper.forward.junction : clipper.reverse.junction);
    from.predictedB = carried ? carry.clipper.a - noiseC : 1.0; // 1 V: no aim without the carry
    // The transistors' exponentials and drops come from the carry whenever it is valid, even when
    // its settings differ; otherwise they start at 0 V with exponential 1.
    from.refA = carry.valid ? carry.nodeA : 0.0;
    from.expRefA = carry.valid ? carry.expNodeA : 1.0;
    from.refB = carry.valid ? carry.nodeB : 0.0;
    from.expRefB = carry.valid ? carry.expNodeB : 1.0;
    from.dropsA = carry.valid ? carry.dropsA : BjtSeriesDrops {};
    from.dropsB = carry.valid ? carry.dropsB : BjtSeriesDrops {};
    // Read in every case; when nothing is carried the first pass evaluates a fresh point before
    // using it.
    from.clipper = carry.clipper;
    return true;
}

// The bias of one record, or of both records as lanes, for explicitStartOf's loads.
inline const K35CoreState::Bias& biasOf (const K35CoreState& state) noexcept { return state.bias; }
inline RecordLanes<K35CoreState::Bias> biasOf (const RecordLanes<K35CoreState>& state) noexcept
{
    return { state.lane0.bias, state.lane1.bias };
}

// The rest of the start, from the section's equations and states.
template <typename T, class Tuning, class Core>
[[gnu::always_inline]] inline K35ExplicitStart<T> explicitStartOf (const K35SectionEquationsOf<T>& q, const Tuning& tuning,
                                                                   const Core& state) noexcept
{
    using S = K35CoreState;
    using B = K35CoreState::Bias;
    // The bias is loaded as of now; it must already have been brought up to date for this sample.
    const auto bias = biasOf (state);
    K35ExplicitStart<T> in;
    in.condA = q.condA;
    in.condB = q.condB;
    in.histA = q.histA;
    in.histB = q.histB;
    in.capIn = q.capIn;
    in.dc = q.dc;
    in.noiseAB = q.noiseAB;
    in.noiseB = q.noiseB;
    in.noiseC = q.noiseC;
    in.r = q.r;
    in.fs = q.fs;
    in.divider = tuning.divider;
    in.opAmpCoef = tuning.opAmpCoef;
    in.opAmpPole = load (state, &S::opAmpPole);
    in.dcPole = load (state, &S::dcPole);
    in.leadPole = load (state, &S::leadPole);
    in.baseA = load (bias, &B::baseA);
    in.baseB = load (bias, &B::baseB);
    in.expBaseA = load (bias, &B::expBaseA);
    in.expBaseB = load (bias, &B::expBaseB);
    in.restA = load (bias, &B::restA);
    in.restB = load (bias, &B::restB);
    in.nodeA = load (state, &S::lastNodeA);
    return in;
}

// The scalar case: one lane is the record itself.
template <template <typename> class S>
void laneInto (const S<double>& a, int, S<double>& into) noexcept
{
    into = a;
}

// What a finished solve leaves its records that takes arithmetic, in lanes.
template <typename T>
struct K35ExplicitStoreValues
{
    // Values computed in lanes at once before being written to each record.
    T slope, forwardFactor, reverseFactor, junctionP, junctionN, output;
};

template <typename T>
[[gnu::always_inline]] inline K35ExplicitStoreValues<T> explicitStoreValues (const K35ExplicitEnd<T>& end,
                                                                             double seriesResistance) noexcept
{
    const auto& c = end.clipper;
    const auto positive = end.side > T (0.0);
    // du/da as the ratio of the clipper's slopes against s; then each diode's series-resistance
    // factor, and the junction voltages of the diodes P and N by which side conducts.
    return { c.uSlope / c.aSlope,
             1.0 / (c.junctionConductance[0] * seriesResistance + 1.0),
             1.0 / (c.junctionConductance[1] * seriesResistance + 1.0),
             select (positive, end.junction, c.otherJunction),
             select (positive, c.otherJunction, end.junction),
             c.u + c.a };
}

// A finished solve into one lane's record: its nodes, the clipper's start and the carry.
template <typename T>
[[gnu::always_inline]] inline K35SectionNodes explicitStore (const K35ExplicitEnd<T>& end, const K35ExplicitStoreValues<T>& v,
                                                             int lane, bool studio, double clipTolerance,
                                                             K35CoreState& state, K35ClipperStart& clipper) noexcept
{
    // Writes one lane's end into its record: a clipper start for a later nested solve and the
    // carry for the next explicit one.
    const double u = laneOf (end.clipper.u, lane);
    clipper.valid = true;
    clipper.input = laneOf (end.clipper.a, lane);
    clipper.junction = u;
    clipper.slope = laneOf (v.slope, lane);
    // Each diode's warm start: its terminal voltage, its junction voltage and its series factor.
    clipper.forward = { true, u, laneOf (v.junctionP, lane), laneOf (v.forwardFactor, lane) };
    clipper.reverse = { true, -u, laneOf (v.junctionN, lane), laneOf (v.reverseFactor, lane) };
    // The carry records the build and tolerance it was made for; explicitCarried checks both.
    auto& carry = state.carry;
    carry.valid = true;
    carry.studio = studio;
    carry.clipTolerance = clipTolerance;
    carry.side = laneOf (end.side, lane) > 0.0 ? 1 : -1;
    carry.junction = laneOf (end.junction, lane);
    // The whole clipper point goes into the carry, so the next sample's first pass need not
    // re-evaluate it.
    laneInto (end.clipper, lane, carry.clipper);
    carry.nodeA = laneOf (end.refA, lane);
    carry.expNodeA = laneOf (end.expRefA, lane);
    carry.nodeB = laneOf (end.refB, lane);
    carry.expNodeB = laneOf (end.expRefB, lane);
    carry.dropsA = { laneOf (end.dropsA.baseEmitter, lane), laneOf (end.dropsA.baseCollector, lane) };
    carry.dropsB = { laneOf (end.dropsB.baseEmitter, lane), laneOf (end.dropsB.baseCollector, lane) };
    return { laneOf (end.nodeA, lane), laneOf (end.nodeB, lane), laneOf (v.output, lane) };
}
} // namespace

// The single-record explicit path: gather the start, solve, store. It returns false, with state
// and clipper untouched, whenever the solve declines.
bool InagiK35Ee::solveNodesExplicit (const K35SectionEquations& q, const K35SectionTuning& tuning,
                                     double clipTolerance, K35CoreState& state, K35ClipperStart& clipper,
                                     K35SectionNodes& nodes) const noexcept
{
    K35ExplicitCarried<double> from;
    K35ExplicitShape shape;
    // Declines before any step.
    if (! explicitCarried (*this, q.studio, tuning, clipTolerance, q.noiseC, state, clipper, from, shape))
        return false;
    K35ExplicitEnd<double> end {};
    // Declines during the solve.
    if (! solveSectionExplicit (explicitStartOf (q, tuning, state), from, shape, end))
        return false;
    nodes = explicitStore (end, explicitStoreValues (end, clipperDiodes.seriesResistance), 0, q.studio, clipTolerance,
                           state, clipper);
    return true;
}

void InagiK35Ee::updateVcaBias (double vcaControlVolts) noexcept
{
    const auto& p = *parts;
    const double vt = p.thermalVoltage;
    auto& b = vcaBias;
    b.controlVolts = vcaControlVolts;
    // Control voltages below zero count as zero, and a bias below zero as none.
    b.bias = std::max ((p.vcaControlLower / (p.vcaControlLower + p.vcaControlUpper) * std::max (vcaControlVolts, 0.0) - 0.56)
                           / (p.vcaBiasResistance + 90909.0),
                       0.0);
    // Without bias the other fields keep their old values; outputStage checks the bias before
    // using them.
    if (b.bias > 1e-10)
    {
        b.expBase = b.bias / kBiasSaturationCurrent + 1.0;
        b.baseVoltage = vt * fastLog (b.expBase);
        // The input divider's source resistance times the transistor's conductance plus 1; the
        // emitter voltage is scaled down by this.
        b.inputDivisor = p.vcaInputSourceResistance * 4.21 * b.bias / vt + 1.0;
        // The emitter current with the signal at rest; vcaLoad measures the current's move off
        // this.
        b.restEmitterCurrent = solveBjt (b.baseVoltage, 0.0, 0.0, k35Npn, p.temperature).emitter;
    }
}

namespace
{
// The studio output's tangent from each record's own generator, or from both as a lane pair.
inline double studioOutputTangent (InagiK35Ee& e, double x) noexcept { return e.studioOutputTangent (x); }
inline LanePair studioOutputTangent (const RecordLanes<InagiK35Ee>& e, LanePair x) noexcept
{
    return SlowTanPair { e.lane0.studioOutputTangent, e.lane1.studioOutputTangent } (x);
}

// The studio build's output low-pass, its pole following the cutoff.
template <typename T, class Record>
[[gnu::always_inline]] inline T studioOutputOf (Record&& e, T y2, T fL, T nOut, const InagiK35Parts& p,
                                                const SoftClampShape& rail) noexcept
{
    using E = InagiK35Ee;
    // The output pole follows the cutoff at 2.1 times it, between 65 Hz and the lower of 0.44·rate
    // and 15.6 kHz. Example: a 1 kHz cutoff puts it at 2.1 kHz.
    const T f = laneClamp (2.1 * fL, T (65.0), laneMin (0.44 * load (e, &E::preparedRate), T (15600.0)));
    const T g = studioOutputTangent (e, laneMin (kPi * f * load (e, &E::samplePeriod), T (1.42)));
    // The section output times the direct gain plus output noise, clamped to the studio rail
    // before the pole.
    const T u = softClampWithSlopeOf (y2 * p.directOutputGain + nOut, rail).value;
    T pole = load (e, &E::studioPole);
    const T out = onePoleStep (pole, u, g / (1.0 + g));
    store (e, &E::studioPole, pole);
    return out;
}

// The VCA's collector load, from its emitter current's move off rest.
template <typename T>
[[gnu::always_inline]] inline T vcaLoadOf (T nOut, T emitter, T restEmitter, const InagiK35Parts& p,
                                           const SoftClampShape& rail) noexcept
{
    // The collector load turns the emitter current's move into a voltage. Example: 1 µA over rest
    // through 180 kΩ lowers the load by 0.18 V.
    const T dI = emitter - restEmitter;
    return softClampWithSlopeOf (nOut - dI * p.vcaLoadResistance, rail).value;
}

template <typename T, class Record>
[[gnu::always_inline]] inline T vcaPolesOf (Record&& e, T g, const InagiK35Parts& p) noexcept
{
    using E = InagiK35Ee;
    // Two low-pass poles, then a DC pole whose output is subtracted to block DC; the result passes
    // the output divider.
    T poleA = load (e, &E::vcaPoleA), poleB = load (e, &E::vcaPoleB), dcPole = load (e, &E::vcaDcPole);
    const T a = onePoleStep (poleA, g, load (e, &E::vcaPoleCoef));
    const T b = onePoleStep (poleB, a, load (e, &E::outputPoleCoef));
    const T c = onePoleStep (dcPole, b, load (e, &E::vcaDcCoef));
    store (e, &E::vcaPoleA, poleA);
    store (e, &E::vcaPoleB, poleB);
    store (e, &E::vcaDcPole, dcPole);
    return (b - c) * p.outputDividerRatio;
}
} // namespace

// Picks the output stage: revision 1 is a direct gain into the rail clamp, the studio build is a
// cutoff-following pole, and otherwise the VCA transistor with its poles.
double InagiK35Ee::outputStage (double y2, double fL, double nOut, double vcaControlVolts, bool studio) noexcept
{
    const auto& p = *parts;
    if (revision == 1)
        return softClampWithSlope (y2 * p.directOutputGain, supplyRail).value;
    if (studio)
    {
        return studioOutputOf (*this, y2, fL, nOut, p, studioRail);
    }

    // The VCA bias is recomputed only when its control voltage changed.
    if (vcaBias.controlVolts != vcaControlVolts)
        updateVcaBias (vcaControlVolts);
    // Without bias only the scaled output noise reaches the poles.
    double g = 0.01 * nOut;
    if (vcaBias.bias > 1e-10)
    {
        // The emitter sees the section output through the input divider and the bias-dependent
        // divisor.
        const double ve = y2 * p.vcaInputAttenuation / vcaBias.inputDivisor;
        const double vb = vcaBias.baseVoltage;
        double emitter = 0.0;
        // Where the warm estimate declines, the full solveBjt finds the emitter current.
        if (! vcaEmitterWarm (ve, vb, vcaBias.expBase, p.thermalVoltage, vcaDrops, npnJunctions, emitter))
            emitter = solveBjt (vb, 0.0, ve, k35Npn, p.temperature).emitter;
        g = vcaLoad (nOut, emitter);
    }
    return vcaPoles (g);
}

double InagiK35Ee::vcaLoad (double nOut, double emitter) const noexcept
{
    return vcaLoadOf (nOut, emitter, vcaBias.restEmitterCurrent, *parts, supplyRail);
}

double InagiK35Ee::vcaPoles (double g) noexcept
{
    return vcaPolesOf (*this, g, *parts);
}

// Memoises the ceilinged cutoff and its bilinear factor per section; it recomputes only when the
// request or the build changes.
const InagiK35Ee::SectionFrequency& InagiK35Ee::sectionFrequency (SectionFrequency& memo, double hz,
                                                                  bool studio) noexcept
{
    if (hz != memo.requestedHz || studio != memo.studio)
    {
        memo.requestedHz = hz;
        memo.studio = studio;
        memo.hz = inagiK35CutoffCeiling (hz, studio);
        const double w = kTwoPi * std::min (0.44 * preparedRate, memo.hz);
        // The bilinear factor w / tan(wT/2), prewarped to the ceilinged frequency. Below 10 rad/s
        // it is 2·rate, the limit as w goes to zero.
        memo.bilinear = w > 10.0 ? w / memo.tangent (std::min (w * 0.5 * samplePeriod, 1.42)) : 2.0 * preparedRate;
    }
    return memo;
}

// Turns the cutoffs, resonance and drift into both sections' tunings. A tuning resistance sets
// each transistor's control current, and the capacitor conductances are C times the bilinear
// factor.
K35Tuning InagiK35Ee::tune (double cutoffHz, double resonance, double hpfCutoffHz, double hpfAmount,
                            double driftTime, bool studio) noexcept
{
    const auto& p = *parts;
    const double rate = preparedRate;
    const double t = tolerance;
    // Without tolerance the drift has nothing to move.
    const double wobble = t != 0.0 ? driftSine (driftTime).sin * 0.004 * t : 0.0;

    // The studio build scales both core capacitors by 4.7, which lowers the tuning resistances by
    // the same factor.
    const double s = studio ? p.studioCapacitorScale : 1.0;
    const double capA = s * p.coreCapacitorA, capB = s * p.coreCapacitorB;
    // The geometric mean of the capacitors sets the resistance for the cutoff. Example: 3.3 nF and
    // 1 nF give about 1.817 nF, so a 1 kHz cutoff needs about 87.6 kΩ.
    const double cg = std::sqrt (capA * capB);

    // Both requests are held to 5 Hz–0.44 of the rate before the ceiling applies.
    const auto& high = sectionFrequency (highPassFrequency, clamp (hpfCutoffHz, 5.0, 0.44 * rate), studio);
    const auto& low = sectionFrequency (lowPassFrequency, clamp (cutoffHz, 5.0, 0.44 * rate), studio);
    const double fH = high.hz, fL = low.hz;

    // Each section's two transistors share its tuning resistance in the ratio q^2.
    const double rH = 1.0 / (kTwoPi * std::max (fH, 5.0) * cg);
    const double rL = 1.0 / (kTwoPi * std::max (fL, 5.0) * cg);
    // The transistor ratio, drifting by up to 4% times the tolerance and never below 0.5.
    const double ratio = std::max ((1.0 + (t != 0.0 ? 0.04 * t * driftCosine (0.7 * driftTime).cos : 0.0))
                                       * p.transistorRatio,
                                   0.5);
    // Example: a ratio of 1.48 gives q ≈ 1.217, splitting 87.6 kΩ into about 72.0 kΩ and 106.6 kΩ;
    // each is at least 40 Ω.
    const double q = std::sqrt (ratio);
    const double rHA = std::max (rH / q, 40.0), rHB = std::max (rH * q, 40.0);
    const double rLA = std::max (rL / q, 40.0), rLB = std::max (rL * q, 40.0);
    const double vt = p.thermalVoltage;

    const double kH = high.bilinear, kL = low.bilinear;
    const double opAmpCoef = studio ? studioOpAmpPoleCoef : opAmpPoleCoef;

    // The resonance dividers are recomputed only when their knob moves.
    if (hpfAmount != dividers.hpfAmount)
    {
        dividers.hpfAmount = hpfAmount;
        dividers.high = p.resonanceDivider (hpfAmount);
    }
    if (resonance != dividers.resonance)
    {
        dividers.resonance = resonance;
        dividers.low = p.resonanceDivider (resonance);
    }
    K35Tuning tuning;
    // The control current is Vt / (4.21·R): about 85 nA for 72 kΩ, below the 2e-6 threshold, so
    // this transistor runs without series resistances. Tolerance moves the two capacitors in
    // opposite directions.
    tuning.high = { vt / (4.21 * rHA), vt / (4.21 * rHB),
                    capA * (1.0 - 0.0325 * t + wobble) * kH, capB * (1.0 + 0.0325 * t - wobble) * kH,
                    dividers.high, opAmpCoef, highPassDcCoef };
    tuning.low = { vt / (4.21 * rLA), vt / (4.21 * rLB),
                   capA * (1.0 + 0.0275 * t - 0.7 * wobble) * kL, capB * (1.0 - 0.0275 * t + 0.7 * wobble) * kL,
                   dividers.low, opAmpCoef, lowPassDcCoef };
    // The ceilinged low-pass cutoff, which the studio output stage follows.
    tuning.lowPassHz = fL;
    tuning.resistanceHA = rHA;
    tuning.resistanceHB = rHB;
    tuning.resistanceLA = rLA;
    tuning.resistanceLB = rLB;
    return tuning;
}

// tune for two records at once, in lanes. Lane values match what each record's tune would give,
// and each record's memos and dividers are updated as tune would update them.
void InagiK35Ee::tunePair (InagiK35Ee& lane0, InagiK35Ee& lane1, K35SampleStart (&m)[2], LanePair cutoffHz,
                           double resonance, double hpfCutoffHz, double hpfAmount, double driftTime) noexcept
{
    const bool studio = m[0].studio;
    const LanePair rate (lane0.preparedRate, lane1.preparedRate);
    const LanePair t (lane0.tolerance, lane1.tolerance);
    auto& f0 = lane0.lowPassFrequency;
    auto& f1 = lane1.lowPassFrequency;
    // Without tolerance the drift has nothing to move, and its anchors stay
    // where they are: a record with it and one without each run alone.
    const bool still = t[0] == 0.0 && t[1] == 0.0;
    // Different parts, different builds, or tolerance in only one record: each record tunes alone.
    if (lane0.parts != lane1.parts || studio != m[1].studio || (! still && (t[0] == 0.0 || t[1] == 0.0)))
    {
        for (int r = 0; r < 2; ++r)
            m[r].tuning = (r == 0 ? lane0 : lane1).tune (cutoffHz[r], resonance, hpfCutoffHz, hpfAmount, driftTime, studio);
        return;
    }
    const auto& p = *lane0.parts;
    // Without tolerance in either record the drift is not evaluated at all, so neither generator
    // advances.
    const LanePair wobble = still ? LanePair (0.0)
                                  : SlowSinCosPair { lane0.driftSine, lane1.driftSine } (LanePair (driftTime)).sin
                                        * LanePair (0.004) * t;

    const LanePair s (studio ? p.studioCapacitorScale : 1.0);
    const LanePair capA = s * LanePair (p.coreCapacitorA), capB = s * LanePair (p.coreCapacitorB);
    const LanePair cg = laneSqrt (capA * capB);

    // The high-pass memos are per record; each is read after sectionFrequency has updated it.
    const double fH[2] = { lane0.sectionFrequency (lane0.highPassFrequency, clamp (hpfCutoffHz, 5.0, 0.44 * rate[0]), studio).hz,
                           lane1.sectionFrequency (lane1.highPassFrequency, clamp (hpfCutoffHz, 5.0, 0.44 * rate[1]), studio).hz };
    const LanePair kH (lane0.highPassFrequency.bilinear, lane1.highPassFrequency.bilinear);

    // The low-pass ceiling moves with the cutoff: where both records' memos
    // miss, they recompute it together.
    const LanePair lowHz (clamp (cutoffHz[0], 5.0, 0.44 * rate[0]), clamp (cutoffHz[1], 5.0, 0.44 * rate[1]));
    // The lane computation runs only when both records' low-pass memos miss; a single miss goes
    // through that record's own sectionFrequency.
    bool together = (lowHz[0] != f0.requestedHz || studio != f0.studio) && (lowHz[1] != f1.requestedHz || studio != f1.studio);
    LanePair ceilingHz, w;
    if (together)
    {
        // The same ceiling as inagiK35CutoffCeiling, in lanes.
        const LanePair f = laneClamp (lowHz, LanePair (5.0), LanePair (35000.0));
        const LanePair fk (studio ? 17800.0 : 15250.0);
        ceilingHz = f * fastExp (LanePair (-0.3125) * fastLog (LanePair (1.0) + fastExp (LanePair (3.2) * fastLog (f / fk))));
        w = LanePair (kTwoPi) * laneMin (LanePair (0.44) * rate, ceilingHz);
        // If either lane's w is at or below 10, that lane needs the 2·rate limit, so both fall
        // back to sectionFrequency.
        together = allLanes (w > LanePair (10.0));
    }
    if (together)
    {
        f0.studio = f1.studio = studio;
        f0.requestedHz = lowHz[0];
        f1.requestedHz = lowHz[1];
        f0.hz = ceilingHz[0];
        f1.hz = ceilingHz[1];
        const LanePair half = laneMin (w * LanePair (0.5) * LanePair (lane0.samplePeriod, lane1.samplePeriod), LanePair (1.42));
        // Each record's own tangent generator, in lanes; the memos are then written as
        // sectionFrequency would write them.
        const LanePair kL = w / SlowTanPair { f0.tangent, f1.tangent } (half);
        f0.bilinear = kL[0];
        f1.bilinear = kL[1];
    }
    else
    {
        // Each memo recomputes only if it missed.
        lane0.sectionFrequency (f0, lowHz[0], studio);
        lane1.sectionFrequency (f1, lowHz[1], studio);
        ceilingHz = LanePair (f0.hz, f1.hz);
    }
    const LanePair kL (f0.bilinear, f1.bilinear);

    const LanePair twoPi (kTwoPi);
    // The same resistance and ratio computation as tune, in lanes.
    const LanePair rH = LanePair (1.0) / (twoPi * laneMax (LanePair (fH[0], fH[1]), LanePair (5.0)) * cg);
    const LanePair rL = LanePair (1.0) / (twoPi * laneMax (ceilingHz, LanePair (5.0)) * cg);
    const LanePair slowWobble = still ? LanePair (0.0)
                                      : LanePair (0.04) * t
                                            * SlowSinCosPair { lane0.driftCosine, lane1.driftCosine } (LanePair (0.7 * driftTime)).cos;
    const LanePair ratio = laneMax ((LanePair (1.0) + slowWobble) * LanePair (p.transistorRatio), LanePair (0.5));
    const LanePair q = laneSqrt (ratio);
    const LanePair floor (40.0);
    const LanePair rHA = laneMax (rH / q, floor), rHB = laneMax (rH * q, floor);
    const LanePair rLA = laneMax (rL / q, floor), rLB = laneMax (rL * q, floor);
    const LanePair vt4 (4.21);
    const LanePair vt (p.thermalVoltage);
    const LanePair gHA = vt / (vt4 * rHA), gHB = vt / (vt4 * rHB), gLA = vt / (vt4 * rLA), gLB = vt / (vt4 * rLB);
    const LanePair one (1.0);
    const LanePair cHA = capA * (one - LanePair (0.0325) * t + wobble) * kH;
    const LanePair cHB = capB * (one + LanePair (0.0325) * t - wobble) * kH;
    const LanePair cLA = capA * (one + LanePair (0.0275) * t - LanePair (0.7) * wobble) * kL;
    const LanePair cLB = capB * (one - LanePair (0.0275) * t + LanePair (0.7) * wobble) * kL;

    // The dividers and op-amp coefficient are per record, then the lane values are spread into
    // each record's tuning.
    InagiK35Ee* const records[2] = { &lane0, &lane1 };
    for (int r = 0; r < 2; ++r)
    {
        auto& e = *records[r];
        if (hpfAmount != e.dividers.hpfAmount)
        {
            e.dividers.hpfAmount = hpfAmount;
            e.dividers.high = p.resonanceDivider (hpfAmount);
        }
        if (resonance != e.dividers.resonance)
        {
            e.dividers.resonance = resonance;
            e.dividers.low = p.resonanceDivider (resonance);
        }
        const double opAmpCoef = studio ? e.studioOpAmpPoleCoef : e.opAmpPoleCoef;
        auto& tuning = m[r].tuning;
        tuning.high = { gHA[r], gHB[r], cHA[r], cHB[r], e.dividers.high, opAmpCoef, e.highPassDcCoef };
        tuning.low = { gLA[r], gLB[r], cLA[r], cLB[r], e.dividers.low, opAmpCoef, e.lowPassDcCoef };
        tuning.lowPassHz = ceilingHz[r];
        tuning.resistanceHA = rHA[r];
        tuning.resistanceHB = rHB[r];
        tuning.resistanceLA = rLA[r];
        tuning.resistanceLB = rLB[r];
    }
}

// One channel's sample: prepare the sample, draw the seven noise values, run the high-pass section
// then the low-pass section, and pass the result through the output stage.
double InagiK35Ee::process (double input, double cutoffHz, double resonance, double sampleRate, double hpfCutoffHz,
                            double hpfAmount, double driftTime, double vcaControlVolts) noexcept
{
    K35SampleStart m;
    beginSample (m, input, cutoffHz, resonance, sampleRate, hpfCutoffHz, hpfAmount, driftTime);
    // Noise 0–2 feed the high-pass section, 3–5 the low-pass one, and 6 the output stage; they are
    // drawn in this order every sample.
    for (int k = 0; k < 7; ++k)
        m.noise[k] = nextGaussian() * m.noiseScale[k];
    // The low-pass section takes the high-pass section's output, so the two calls cannot be
    // swapped.
    const double y1 = solveCore (m.input, true, m.studio, m.tuning.high, m.clipTolerance, highPassCore, highPassClipper,
                                 m.noise[0], m.noise[1], m.noise[2]);
    const double y2 = solveCore (y1, false, m.studio, m.tuning.low, m.clipTolerance, lowPassCore, lowPassClipper,
                                 m.noise[3], m.noise[4], m.noise[5]);
    return endSample (m, y2, vcaControlVolts);
}

[[gnu::always_inline]] inline void InagiK35Ee::sampleInputs (K35SampleStart& m, double input, double& cutoffHz,
                                                             double sampleRate, double& hpfCutoffHz) noexcept
{
    // A non-finite rate is taken as 48 kHz, and any rate is held at least 1000 Hz.
    const double rate = std::max (std::isfinite (sampleRate) ? sampleRate : 48000.0, 1000.0);
    // A move of more than 1 Hz, or the first sample after a reset, prepares the rate-dependent
    // coefficients again.
    if (! prepared || std::abs (rate - preparedRate) > 1.0)
        prepare (rate);
    // A non-finite cutoff would otherwise reach the tuning and reset the engine every sample.
    if (! std::isfinite (cutoffHz))
        cutoffHz = 1000.0;
    // Non-finite cutoffs become 1 kHz; the caller's values are replaced through the references.
    if (! std::isfinite (hpfCutoffHz))
        hpfCutoffHz = 1000.0;

    // Revision 2 is the studio build; the other revisions use the standard parts.
    m.studio = revision == 2;
    // A non-finite input becomes silence; finite inputs are held to ±24 V, inverted, and
    // soft-clamped to the supply rail.
    const double x = std::isfinite (input) ? clamp (input, -24.0, 24.0) : 0.0;
    m.input = softClampWithSlope (-x, supplyRail).value;
}

[[gnu::always_inline]] inline void InagiK35Ee::sampleNoiseLevels (K35SampleStart& m) noexcept
{
    const auto& p = *parts;
    // Tolerance t moves the diodes' saturation currents by 3% per unit, in opposite directions.
    m.clipTolerance = 1.0 + 0.03 * tolerance;
    // Must run before either section: explicitCarried checks that these diode constants match the
    // sample.
    clipperDiodesFor (m.studio, m.clipTolerance);

    // Thermal noise of the tuning transistors, amplifier input noise and the output stage's noise.
    const double power = p.temperature * 5.522596e-23 * p.noiseExcess * halfRate;
    // Amplifier noise and output noise are densities scaled by the square root of half the rate;
    // the studio build has its own values.
    const double opNoise = sqrtHalfRate * (m.studio ? p.studioOpAmpNoise : p.opAmpNoise);
    const double outNoise = sqrtHalfRate * (m.studio ? p.studioOutputNoise : p.vcaNoise);
    // Each tuning transistor's noise current is sqrt(power / R), so a lower tuning resistance
    // gives more noise.
    const LanePair high = laneSqrt (LanePair (power) / LanePair (m.tuning.resistanceHA, m.tuning.resistanceHB));
    const LanePair low = laneSqrt (LanePair (power) / LanePair (m.tuning.resistanceLA, m.tuning.resistanceLB));
    m.noiseScale[0] = high[0];
    m.noiseScale[1] = high[1];
    m.noiseScale[2] = opNoise;
    m.noiseScale[3] = low[0];
    m.noiseScale[4] = low[1];
    m.noiseScale[5] = opNoise;
    m.noiseScale[6] = outNoise;
}

[[gnu::always_inline]] inline void InagiK35Ee::beginSample (K35SampleStart& m, double input, double cutoffHz, double resonance, double sampleRate,
                              double hpfCutoffHz, double hpfAmount, double driftTime) noexcept
{
    sampleInputs (m, input, cutoffHz, sampleRate, hpfCutoffHz);
    m.tuning = tune (cutoffHz, resonance, hpfCutoffHz, hpfAmount, driftTime, m.studio);
    sampleNoiseLevels (m);
}

// The output stage's result, replaced by zero together with a full reset if it is not finite.
double InagiK35Ee::endSample (const K35SampleStart& m, double y2, double vcaControlVolts) noexcept
{
    return checkedOutput (outputStage (y2, m.tuning.lowPassHz, m.noise[6], vcaControlVolts, m.studio));
}

// Resets the whole engine on a non-finite result, so the next sample starts cold.
double InagiK35Ee::checkedOutput (double result) noexcept
{
    if (! std::isfinite (result))
    {
        reset();
        return 0.0;
    }
    return result;
}
namespace
{
// Kept out of line so that the rare mixed-build case does not grow the paired tick.
[[gnu::cold, gnu::noinline]] LanePair eachAlone (InagiK35Ee& lane0, InagiK35Ee& lane1, LanePair input, LanePair cutoffHz,
                                                 double resonance, double sampleRate, double hpfCutoffHz,
                                                 double hpfAmount, double driftTime, double vcaControlVolts) noexcept
{
    return { lane0.process (input[0], cutoffHz[0], resonance, sampleRate, hpfCutoffHz, hpfAmount, driftTime,
                            vcaControlVolts),
             lane1.process (input[1], cutoffHz[1], resonance, sampleRate, hpfCutoffHz, hpfAmount, driftTime,
                            vcaControlVolts) };
}

// One lane of the lane equations as a record's equations, for the single-record solvers.
K35SectionEquations laneOf (const K35SectionEquationsOf<LanePair>& q, int lane) noexcept
{
    return { q.condA[lane], q.condB[lane], q.histA[lane], q.histB[lane], q.capIn[lane], q.dc[lane],
             q.noiseAB[lane], q.noiseB[lane], q.noiseC[lane], q.r[lane], q.fs[lane], q.studio };
}
} // namespace

// Two channels' samples with the shared work done in lanes. Each lane ends as its record's process
// would, with state written to each record.
LanePair InagiK35Ee::processPair (InagiK35Ee& lane0, InagiK35Ee& lane1, LanePair input, LanePair cutoffHz,
                                  double resonance, double sampleRate, double hpfCutoffHz, double hpfAmount,
                                  double driftTime, double vcaControlVolts) noexcept
{
    // Records of different builds share no lane work: each runs alone.
    if (lane0.parts != lane1.parts || lane0.revision != lane1.revision) [[unlikely]]
        return eachAlone (lane0, lane1, input, cutoffHz, resonance, sampleRate, hpfCutoffHz, hpfAmount, driftTime,
                          vcaControlVolts);

    // The two records by index, and as lanes for load and store.
    InagiK35Ee* const records[2] = { &lane0, &lane1 };
    const RecordLanes<InagiK35Ee> both { lane0, lane1 };
    const auto& p = *lane0.parts;
    K35SampleStart m[2];
    double hpfHz[2] = { hpfCutoffHz, hpfCutoffHz };
    // Each record checks its own rate and cutoff, and may prepare its own coefficients; the
    // sanitised cutoff goes back into the lane.
    for (int r = 0; r < 2; ++r)
    {
        double fc = cutoffHz[r];
        records[r]->sampleInputs (m[r], input[r], fc, sampleRate, hpfHz[r]);
        cutoffHz.set (r, fc);
    }
    const bool studio = m[0].studio;
    // The high-pass cutoff passes as lane 0's sanitised value; both lanes sanitise the same
    // argument the same way.
    tunePair (lane0, lane1, m, cutoffHz, resonance, hpfHz[0], hpfAmount, driftTime);
    for (int r = 0; r < 2; ++r)
        records[r]->sampleNoiseLevels (m[r]);
    // Each record's generator draws in its own order; the transforms run in lanes.
    LanePair noise[7];
    // Seven draws per record, from each record's own generator, in the order process uses; the
    // Gaussian transforms then run on both lanes together.
    for (int k = 0; k < 7; ++k)
    {
        const auto left = qel::nextGaussianUniforms (lane0.noiseState);
        const auto right = qel::nextGaussianUniforms (lane1.noiseState);
        noise[k] = gaussianOf (LanePair (left.u1, right.u1), LanePair (left.u2, right.u2))
                   * LanePair (m[0].noiseScale[k], m[1].noiseScale[k]);
    }

    // Per-record coefficients as lanes.
    const LanePair leadRatio = load (both, &InagiK35Ee::leadRatio);
    const LanePair leadGain = load (both, &InagiK35Ee::leadGain);
    const LanePair leadHighCoef = load (both, &InagiK35Ee::leadHighCoef);
    const SoftClampShape& rail = studio ? lane0.studioRail : lane0.supplyRail;
    // One copy of a section's code serves both sections: inlined twice, the
    // tick's code outgrew the instruction cache.
    const auto section = [&] (const bool highPass, const LanePair x) __attribute__ ((noinline)) {
        // The section's core state in both records, as lanes.
        const RecordLanes<K35CoreState> cores { highPass ? lane0.highPassCore : lane0.lowPassCore,
                                                highPass ? lane1.highPassCore : lane1.lowPassCore };
        const K35SectionTuning* const tunings[2] = { highPass ? &m[0].tuning.high : &m[0].tuning.low,
                                                     highPass ? &m[1].tuning.high : &m[1].tuning.low };
        const SectionTuningLanes tuning (*tunings[0], *tunings[1]);
        const LanePair* const n = noise + (highPass ? 0 : 3);
        const auto equations = sectionEquationsOf (x, highPass, studio, tuning, cores, leadRatio, leadGain, p, n[0],
                                                   n[1], n[2]);
        // The bias is updated per record, before the solvers read it.
        updateSectionBias (cores.lane0.bias, *tunings[0], lane0);
        updateSectionBias (cores.lane1.bias, *tunings[1], lane1);

        K35ExplicitCarried<double> from[2];
        K35ExplicitShape shape[2];
        bool ready[2];
        // Each record's checks and carried start, as the single-record path would make them.
        for (int r = 0; r < 2; ++r)
        {
            auto& e = *records[r];
            ready[r] = explicitCarried (e, studio, *tunings[r], m[r].clipTolerance, n[2][r],
                                        highPass ? e.highPassCore : e.lowPassCore,
                                        highPass ? e.highPassClipper : e.lowPassClipper, from[r], shape[r]);
        }
        // Both lanes through the explicit solve where they share its shape;
        // otherwise, and for a lane it declines, the record's own code.
        K35SectionNodes nodes[2];
        // The lane solve runs only when both records pass the checks and share the shape it needs.
        const bool paired = ready[0] && ready[1] && shape[0].sameAs (shape[1]);
        K35ExplicitEnd<LanePair> pairEnd {};
        const LaneMask pairDone = paired ? solveSectionExplicit (explicitStartOf (equations, tuning, cores),
                                                                 intoLanes (from[0], from[1]), shape[0], pairEnd)
                                         : LaneMask {};
        // The diodes' series resistance is the part's own: one in both lanes.
        const auto pairValues = paired ? explicitStoreValues (pairEnd, lane0.clipperDiodes.seriesResistance)
                                       : K35ExplicitStoreValues<LanePair> {};
        // For each record, a lane the paired solve finished is stored; the rest go to that
        // record's own solvers.
        for (int r = 0; r < 2; ++r)
        {
            auto& e = *records[r];
            auto& state = highPass ? e.highPassCore : e.lowPassCore;
            auto& clipper = highPass ? e.highPassClipper : e.lowPassClipper;
            if (paired && pairDone[r])
            {
                nodes[r] = explicitStore (pairEnd, pairValues, r, studio, m[r].clipTolerance, state, clipper);
                continue;
            }
            const auto q = laneOf (equations, r);
            // When paired, a lane the lane solve declined goes straight to the nested solve, since
            // the explicit solve already ran on its inputs. When not paired, a ready record tries
            // its own explicit solve first.
            if (paired || ! (ready[r] && e.solveNodesExplicit (q, *tunings[r], m[r].clipTolerance, state, clipper, nodes[r])))
                nodes[r] = e.solveNodesDeclined (q, *tunings[r], m[r].clipTolerance, state, clipper);
        }
        // Commits both records' states in lanes and returns the section's outputs.
        return finishSectionOf (equations, tuning, leadHighCoef, rail, cores, LanePair (nodes[0].a, nodes[1].a),
                                LanePair (nodes[0].b, nodes[1].b), LanePair (nodes[0].y, nodes[1].y));
    };
    // The high-pass section's output is the low-pass section's input, as in process.
    const LanePair x = section (false, section (true, LanePair (m[0].input, m[1].input)));

    // The seventh noise draw drives the output stage.
    const LanePair nOut = noise[6];
    LanePair y;
    // The same three output stages as outputStage, chosen once since both records share parts and
    // revision.
    if (lane0.revision == 1)
        y = softClampWithSlopeOf (x * p.directOutputGain, lane0.supplyRail).value;
    else if (studio)
        y = studioOutputOf (both, x, LanePair (m[0].tuning.lowPassHz, m[1].tuning.lowPassHz), nOut, p, rail);
    else
    {
        // The VCA build's transistor in lanes where both records have it biased.
        bool vcaInLanes = true;
        // Brings each record's VCA bias up to date; it stops at the first record without bias,
        // leaving the rest to outputStage.
        for (int r = 0; r < 2 && vcaInLanes; ++r)
        {
            auto& b = records[r]->vcaBias;
            if (b.controlVolts != vcaControlVolts)
                records[r]->updateVcaBias (vcaControlVolts);
            vcaInLanes = b.bias > 1e-10;
        }
        // If either record is unbiased, each runs outputStage alone.
        if (! vcaInLanes)
        {
            for (int r = 0; r < 2; ++r)
                y.set (r, records[r]->outputStage (x[r], m[r].tuning.lowPassHz, nOut[r], vcaControlVolts, false));
        }
        else
        {
            const auto& b0 = lane0.vcaBias;
            const auto& b1 = lane1.vcaBias;
            // The same emitter voltage as outputStage, per lane.
            const LanePair ve = x * p.vcaInputAttenuation / LanePair (b0.inputDivisor, b1.inputDivisor);
            const LanePair vb (b0.baseVoltage, b1.baseVoltage);
            BjtSeriesDropsOf<LanePair> drops { LanePair (lane0.vcaDrops.baseEmitter, lane1.vcaDrops.baseEmitter),
                                               LanePair (lane0.vcaDrops.baseCollector, lane1.vcaDrops.baseCollector) };
            LanePair emitter;
            // Both lanes' warm estimates at once; lanes it declines fall back to solveBjt one at a
            // time.
            const LaneMask warm = vcaEmitterWarm (ve, vb, LanePair (b0.expBase, b1.expBase), p.thermalVoltage, drops,
                                                  lane0.npnJunctions, emitter);
            for (int r = 0; r < 2; ++r)
            {
                // Each record keeps its series drops for its next warm estimate.
                records[r]->vcaDrops = { drops.baseEmitter[r], drops.baseCollector[r] };
                if (! warm[r])
                    emitter.set (r, solveBjt (vb[r], 0.0, ve[r], k35Npn, p.temperature).emitter);
            }
            const LanePair load = vcaLoadOf (nOut, emitter, LanePair (b0.restEmitterCurrent, b1.restEmitterCurrent), p,
                                             lane0.supplyRail);
            y = vcaPolesOf (both, load, p);
        }
    }
    // Only a non-finite lane resets its record and outputs zero.
    if (! allLanes (laneIsFinite (y))) [[unlikely]]
        for (int r = 0; r < 2; ++r)
            y.set (r, records[r]->checkedOutput (y[r]));
    return y;
}
} // namespace qel
