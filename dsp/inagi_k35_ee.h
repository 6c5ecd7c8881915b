#pragma once

// Component-level model of the transistor-tuned Sallen-Key pair: a high-pass
// section then a low-pass section, each two bipolar transistors working as
// voltage-controlled resistors, two capacitors and an amplifier with a diode
// clipper and a resonance divider in its feedback; behind them, per revision,
// a transistor VCA with output filtering (0 "VCA IN"), a plain inverting output
// (1 "C32 DIRECT") or an output low-pass (2 "STUDIO MOD"). Each section's two
// node voltages are solved per sample by a damped Newton iteration.

#include "device_primitives.h"
#include "lane_pair.h"
#include "slow_trig.h"

#include <cstdint>

namespace qel
{
// Part values (ohm, farad, volt, hertz) followed by the values derived from
// them when the set is built. One shared, immutable record per process.
struct InagiK35Parts
{
    double supplyPositive;
    double supplyNegative;
    double temperature; // K
    double highPassInputUpper;
    double highPassInputLower;
    double lowPassInputUpper;
    double lowPassInputLower;
    double coreCapacitorA; // node A to the feedback point
    double coreCapacitorB; // node B to the section's capacitor input
    double studioCapacitorScale;
    double unusedResistances[3]; // carried only
    double clipperInputResistance;
    double clipperFeedbackResistance;
    double clipperInputCapacitance; // response plot only
    double unusedCapacitances[2];   // carried only
    double resonancePot;
    double resonancePotShunt;
    double resonanceSeriesResistance;
    double resonanceTapResistance;
    double resonanceCapacitance;
    double vcaInputUpper;
    double vcaInputLower;
    double vcaControlUpper;
    double vcaControlLower;
    double vcaBiasResistance;
    double vcaCouplingCapacitance;
    double vcaLoadResistance;
    double vcaLoadCapacitance;
    double outputCouplingCapacitance; // response plot only
    double outputDividerUpper;
    double outputDividerLower;
    double transistorRatio;
    double noiseExcess;
    double opAmpNoise;        // V per root hertz
    double studioOpAmpNoise;  // V per root hertz
    double vcaNoise;          // V per root hertz, after the VCA
    double studioOutputNoise; // V per root hertz
    double inputGain;         // the processor scales the engine's input by it

    // Derived.
    double thermalVoltage;
    double clipperGain;
    double opAmpPoleHz;
    double studioOpAmpPoleHz;
    double leadLowHz;
    double leadHighHz;
    double vcaLoadPoleHz;
    double outputPoleHz;
    double highPassInputAttenuation;
    double lowPassInputAttenuation;
    double vcaInputAttenuation;
    double vcaInputSourceResistance;
    double outputDividerRatio;
    double directOutputGain;
    double circuitGain;
    double outputNormalisation; // the processor divides the engine's output by it

    // Fraction of the amplifier output the resonance network feeds back at knob position r.
    double resonanceDivider (double r) const noexcept;
};

// Fills the part values and derives the rest: a fresh record each call.
InagiK35Parts buildInagiK35Parts() noexcept;

// The shared record, built on first use.
const InagiK35Parts& getInagiK35Parts() noexcept;

// Section cutoff after the circuit's soft ceiling.
double inagiK35CutoffCeiling (double cutoffHz, bool studio) noexcept;

// The clipper given the junction voltage s of the diode conducting on one
// side: everything the explicit node solve reads of it. T is double, or
// LanePair for both channels' sections at once.
template <typename T>
struct K35ClipperPointOf
{
    T u {}, a {};           // the diodes' voltage and the clipper input there
    T uSlope {}, aSlope {}; // d/ds
    T uCurve {}, aCurve {}; // d2/ds2
    T aCubic {};            // d3a/ds3
    T otherJunction {};     // the other diode's junction voltage
    T otherForward {};      // and its terminal voltage, forward positive
    T nearDrop {};          // the conducting diode's series-resistance drop over nVt
    T junctionConductance[2] {}; // diode P, diode N
};
using K35ClipperPoint = K35ClipperPointOf<double>;

// Where the explicit node solve ended, for the next sample to start from
// without evaluating the clipper again: its junction voltage and the
// clipper there, carried along the last step to first order, and the
// transistors' node exponentials where it last evaluated them.
struct K35SectionCarry
{
    bool valid = false;
    bool studio = false;
    double clipTolerance = 0.0;
    int side = 1; // +1 diode P conducts, -1 diode N
    double junction = 0.0;
    K35ClipperPoint clipper;
    double nodeA = 0.0, expNodeA = 1.0; // exp (-node / Vt), nodes clamped as the transistors see them
    double nodeB = 0.0, expNodeB = 1.0;
    BjtSeriesDrops dropsA, dropsB; // across the transistors' series resistances, where they have them
};

struct K35CoreState
{
    double capAVoltage = 0.0;
    double capAHistory = 0.0;
    double capBVoltage = 0.0;
    double capBHistory = 0.0;
    double opAmpPole = 0.0;
    double leadPole = 0.0;
    double dcPole = 0.0;
    double lastNodeA = 0.0; // last Newton solution, start of the next sample
    double lastNodeB = 0.0;

    // The tuning transistors' bias depends on their control currents alone:
    // kept while those stay the same.
    struct Bias
    {
        double currentA = -1.0, currentB = -1.0;
        double baseA = 0.0, baseB = 0.0;        // base voltages
        double restA = 0.0, restB = 0.0;        // emitter currents at rest
        double expBaseA = 1.0, expBaseB = 1.0;  // exp (base voltage / Vt)
    } bias;

    K35SectionCarry carry;
};

// Per-sample tuning of one section.
struct K35SectionTuning
{
    double currentA, currentB; // transistor control currents
    double condA, condB;       // the capacitors' discrete conductances
    double divider;            // resonance feedback fraction
    double opAmpCoef, dcCoef;
};

// Both sections' tuning for one sample, with the tuning transistors'
// resistances that also set their noise.
struct K35Tuning
{
    K35SectionTuning high, low;
    double lowPassHz; // after the ceiling
    double resistanceHA, resistanceHB, resistanceLA, resistanceLB;
};

struct K35ClipperSolution
{
    double v;    // amplifier output
    double gain; // its small-signal gain
};

// Where a section's clipper solve starts: the last solution and its slope,
// so the next input lands within a step or two of its root. The root is
// unique, so only the number of steps depends on it.
struct K35ClipperStart
{
    bool valid = false;
    double input = 0.0;    // a of the last solve
    double junction = 0.0; // the diodes' voltage u there
    double slope = 0.0;    // du/da there
    DiodeStart forward, reverse;
};

// The clipper's two diodes at a build and tolerance.
struct K35ClipperDiodes
{
    bool studio = false;
    double clipTolerance = -1.0;
    double saturation[2] {}; // P (index 0) and N (index 1), after the tolerance
    double seriesResistance = 0.0, inverseNVt = 0.0, minimumConductance = 0.0;
    double inputResistance = 0.0, feedbackConductance = 0.0;
};

template <typename T>
struct K35SectionEquationsOf;
using K35SectionEquations = K35SectionEquationsOf<double>;
struct K35SectionNodes;

// One sample's start, before the sections: the engine's input, the tuning
// and the noise sources' values.
struct K35SampleStart
{
    double input;
    bool studio;
    K35Tuning tuning;
    double clipTolerance;
    // The noise sources in the order they draw: per section transistor A,
    // transistor B and the amplifier input, high-pass first; then the
    // output stage's. Their levels, and the values drawn.
    double noiseScale[7];
    double noise[7];
};


struct InagiK35Ee
{
    const InagiK35Parts* parts;
    BjtJunctionConstants npnJunctions; // k35Npn's, for the solves without solveBjt
    SoftClampShape supplyRail, studioRail; // the amplifiers' soft rails
    std::int32_t revision = 0; // 0 "VCA IN", 1 "C32 DIRECT", 2 "STUDIO MOD"
    double tolerance = 0.0;
    bool noiseEnabled = true; // nothing clears it: the noise sources are always on
    std::uint64_t noiseState = 0x4B333533313632ULL;
    K35CoreState highPassCore;
    K35CoreState lowPassCore;
    K35ClipperStart highPassClipper, lowPassClipper;
    double vcaPoleA = 0.0, vcaPoleB = 0.0, vcaDcPole = 0.0;
    double studioPole = 0.0;
    double samplePeriod = 0.0, halfRate = 0.0, sqrtHalfRate = 0.0;
    double opAmpPoleCoef = 0.0, studioOpAmpPoleCoef = 0.0;
    double leadLowTan = 0.0, leadHighTan = 0.0;
    double leadRatio = 1.0, leadGain = 1.0; // the lead network's, from the two tangents and leadHighCoef
    double leadHighCoef = 0.0;
    double highPassDcCoef = 0.0, lowPassDcCoef = 0.0, vcaDcCoef = 0.0;
    double vcaPoleCoef = 0.0, outputPoleCoef = 0.0;
    double preparedRate = 0.0;
    bool prepared = false;

    // A section's cutoff after the ceiling and its bilinear factor, kept
    // while the requested frequency (and the rate) stay the same.
    struct SectionFrequency
    {
        double requestedHz = -1.0;
        bool studio = false;
        double hz = 0.0, bilinear = 0.0;
        SlowTan tangent; // of the bilinear factor's half-angle, gliding with the cutoff
    };
    SectionFrequency highPassFrequency, lowPassFrequency;

    // The VCA's bias point depends on its control voltage alone (the
    // processor always passes 5 V): kept until that changes.
    struct VcaBias
    {
        double controlVolts = -1.0;
        double bias = 0.0, baseVoltage = 0.0, inputDivisor = 1.0, restEmitterCurrent = 0.0;
        double expBase = 1.0; // exp (base voltage / Vt)
    } vcaBias;
    BjtSeriesDrops vcaDrops; // the VCA transistor's last solve

    // The resonance dividers, kept while their knob positions stay.
    struct Dividers
    {
        double hpfAmount = -1.0, resonance = -1.0;
        double high = 0.0, low = 0.0;
    } dividers;

    K35ClipperDiodes clipperDiodes; // for the last sample's build and tolerance
    SlowSinCos driftSine, driftCosine; // of the drift time and 0.7 times it
    SlowTan studioOutputTangent;       // the studio build's output pole, gliding with the cutoff

    InagiK35Ee() noexcept;

    void reset() noexcept;
    double process (double input, double cutoffHz, double resonance, double sampleRate, double hpfCutoffHz,
                    double hpfAmount, double driftTime, double vcaControlVolts) noexcept;
    // Two channels' records advanced together, lane 0 lane0's, lane 1 lane1's:
    // each lane's result, and each record, bit-identical to its process alone.
    static LanePair processPair (InagiK35Ee& lane0, InagiK35Ee& lane1, LanePair input, LanePair cutoffHz,
                                 double resonance, double sampleRate, double hpfCutoffHz, double hpfAmount,
                                 double driftTime, double vcaControlVolts) noexcept;

    double solveCore (double x, bool highPass, bool studio, const K35SectionTuning& tuning, double clipTolerance,
                      K35CoreState& state, K35ClipperStart& clipper, double noiseA, double noiseB,
                      double noiseC) const noexcept;
    // From a cold start, or from the section's last solution, which it updates.
    K35ClipperSolution solveDiodeNetwork (double a, bool studio, double clipTolerance) const noexcept;
    K35ClipperSolution solveDiodeNetwork (double a, bool studio, double clipTolerance,
                                          K35ClipperStart& start) const noexcept;
    // Valid once a sample has prepared the rate-dependent coefficients.
    K35Tuning tune (double cutoffHz, double resonance, double hpfCutoffHz, double hpfAmount, double driftTime,
                    bool studio) noexcept;
    double nextGaussian() noexcept;

private:
    void beginSample (K35SampleStart& m, double input, double cutoffHz, double resonance, double sampleRate,
                      double hpfCutoffHz, double hpfAmount, double driftTime) noexcept;
    // beginSample's steps before and after the tuning.
    void sampleInputs (K35SampleStart& m, double input, double& cutoffHz, double sampleRate,
                       double& hpfCutoffHz) noexcept;
    void sampleNoiseLevels (K35SampleStart& m) noexcept;
    // Both records' tuning in lanes where they share everything but the cutoff;
    // each lane is the record's own tune bit for bit.
    static void tunePair (InagiK35Ee& lane0, InagiK35Ee& lane1, K35SampleStart (&m)[2], LanePair cutoffHz,
                          double resonance, double hpfCutoffHz, double hpfAmount, double driftTime) noexcept;
    double endSample (const K35SampleStart& m, double y2, double vcaControlVolts) noexcept;
    double checkedOutput (double result) noexcept; // a non-finite result resets the engine
    // The VCA build's output stage after its transistor: the load, then the poles.
    double vcaLoad (double nOut, double emitter) const noexcept;
    double vcaPoles (double g) noexcept;
    // solveCore in its three steps: the equations (and the transistors' bias), the nodes, the section's states.
    K35SectionEquations sectionEquations (double x, bool highPass, bool studio, const K35SectionTuning& tuning,
                                          K35CoreState& state, double noiseA, double noiseB,
                                          double noiseC) const noexcept;
    K35SectionNodes solveNodesDeclined (const K35SectionEquations& q, const K35SectionTuning& tuning,
                                        double clipTolerance, K35CoreState& state,
                                        K35ClipperStart& clipper) const noexcept;
    double finishSection (const K35SectionEquations& q, const K35SectionTuning& tuning, K35CoreState& state,
                          const K35SectionNodes& nodes) const noexcept;
    void prepare (double rate) noexcept;
    double coefficientAt (double hz) const noexcept; // one-pole coefficient, bounded for this circuit
    double tangentAt (double hz) const noexcept;
    double outputStage (double y2, double fL, double nOut, double vcaControlVolts, bool studio) noexcept;
    void updateVcaBias (double vcaControlVolts) noexcept;
    const K35ClipperDiodes& clipperDiodesFor (bool studio, double clipTolerance) noexcept;
    const SectionFrequency& sectionFrequency (SectionFrequency& memo, double hz, bool studio) noexcept;
    K35SectionNodes solveNodesNested (const K35SectionEquations& q, const K35SectionTuning& tuning,
                                      double clipTolerance, const K35CoreState& state,
                                      K35ClipperStart& clipper) const noexcept;
    bool solveNodesExplicit (const K35SectionEquations& q, const K35SectionTuning& tuning, double clipTolerance,
                             K35CoreState& state, K35ClipperStart& clipper,
                             K35SectionNodes& nodes) const noexcept;
};
} // namespace qel
