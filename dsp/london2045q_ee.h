#pragma once

// Component-level model of the London 2045-Q: two staggered two-pole OTA
// sections (a follower-integrator driving an integrator each), a DC-blocking
// input, a saturating resonance feedback, a sag of the OTA outputs for
// negative currents and, for the "VCA IN" build, a class-A output VCA.

#include "slow_trig.h"

namespace qel
{
struct London2045QParts
{
    // Part values (ohm, farad, volt, kelvin, siemens, ampere).
    double supplyPositive = 15.0;
    double supplyNegative = -15.0;
    double temperature = 300.15;
    double inputResistor = 15000.0;
    double summingShunt = 900.0;
    double dampingResistor = 8100.0;
    double mixResistor1 = 8100.0;
    double mixResistor2 = 8100.0;
    double mixShunt = 900.0;
    double stageCapacitor1 = 1e-8;
    double stageCapacitor2 = 3.3e-9;
    double stageCapacitor3 = 1e-8;
    double stageCapacitor4 = 6.8e-10;
    double inputCouplingCapacitor = 1e-5;
    double inputCouplingResistor = 100000.0;
    double spareResistor16 = 56000.0;
    double spareResistor17 = 1000.0;
    double referenceResistor = 1200.0;
    double referenceVoltage = -6.8;
    double resonanceResistor1 = 22000.0;
    double resonanceResistor2 = 1800.0;
    double resonanceScale = 5.34;
    double vcaInputUpper = 10000.0;
    double vcaInputLower = 910.0;
    double vcaDriveResistor1 = 10000.0;
    double vcaDriveResistor2 = 450.0;
    double vcaLoad = 5652.0;
    double vcaCapacitor = 5e-11;
    double cutoffScale = 9.018e-5;  // S per kHz of cutoff
    double cutoffCorner = 0.0024;   // S, transconductance ceiling
    double spareValue31 = 19.3;
    double otaLinearRange = 0.105;
    double feedbackSaturation = 0.392;
    double feedbackGain = 2.5487;
    double feedbackMix = 0.6666666666666666;
    double vcaLinearRange = 0.1224;
    double vcaCurrentGain = 8.17;
    double sagCurrent = 0.00075;
    double inputGain = 1.39;

    // Derived by deriveLondon2045QParts.
    double sumConductance = 0.0;
    double mixConductance = 0.0;
    double vcaInputRatio = 0.0;
    double outputScale = 0.0;
    double referenceCurrentMilliamps = 0.0;
    double referenceVoltage2 = 0.0;

    // OTA transconductance for a cutoff: linear in the cutoff, bending into
    // the ceiling cutoffCorner.
    double cutoffCeiling (double cutoffHz) const noexcept;

    // Resonance feedback conductance; zero over the pot's dead band.
    double resonanceGain (double resonance) const noexcept;
};

// Copies the part values of `values` and computes the derived fields.
London2045QParts deriveLondon2045QParts (const London2045QParts& values) noexcept;

// The process-wide set, built on first use; serves all three revisions.
const London2045QParts& getLondon2045QParts();

struct London2045QStage
{
    double voltage;
    double slope; // d voltage / d input
};

// One follower-integrator stage: solves g v - j = c L tanh((vIn - v) / L),
// an OTA of transconductance c and linear range L whose output feeds its
// inverting input and charges a capacitor with companion (g, j).
London2045QStage london2045QStageNewton (double vIn, double g, double j, double c, double linearRange) noexcept;

// What a section solve needs of the sample: companion conductances and
// history sources of the four stage capacitors, the OTA transconductance, and
// the second summing node, carried from one solve to the next in a sample.
struct London2045QSections
{
    double g[4];
    double j[4];
    double c;
    double linearRange;
    double invLinearRange;
    double sagCurrent;
    double mixNode;
};

struct London2045QSectionSolution
{
    double v1, v2, v2Sagged, d2; // first section; d2 = dV2/dx
    double v3, v4, v4Sagged, d4; // second section; d4 = dV4/dx
    // Slopes and integrator tanh values, to move a converged solve by the
    // last tiny Newton step without solving again.
    double s1, t1, s3, t3, s4;
    bool mixConverged; // the second summing node met its tolerance
};

// Both sections for the first summing node voltage x.
London2045QSectionSolution london2045QStageSolve (London2045QSections& sections, double x) noexcept;

// The loop's tanh values at the last sample's solution: the followers' and
// integrators' OTAs, and the feedback with its argument.
struct London2045QLoopTanh
{
    bool valid = false;
    double h1 = 0.0, t1 = 0.0, h3 = 0.0, t3 = 0.0;
    double feedbackArgument = 0.0, feedback = 0.0;
};

struct London2045QEe
{
    struct Capacitor
    {
        double voltage = 0.0; // V at the previous sample
        double current = 0.0; // A
    };

    const London2045QParts* parts = &getLondon2045QParts();
    double tolerance = 0.0;
    bool vcaIn = false;
    Capacitor capacitors[4];
    double inputFilterState = 0.0;
    double vcaState = 0.0;
    double loopInput = 0.0;
    double mixNode = 0.0;
    double samplePeriod = 1.0 / 48000.0;
    double inputFilterCoefficient = 0.0;
    double vcaFilterCoefficient = 1.0;
    double preparedRate = 0.0;
    bool prepared = false;

    // The cutoff's transconductance and prewarp kept while cutoff and rate
    // repeat; the prewarp's tangent and the drift's sine derived from their
    // last library values.
    struct CutoffTuning
    {
        double cutoffHz = -1.0;
        double rate = 0.0;
        double transconductance = 0.0;
        double prewarp = 0.0;
    };
    CutoffTuning tuning;
    SlowTan prewarpTangent;
    SlowSinCos driftSine;
    London2045QLoopTanh loopTanh; // where the next sample's solve starts

    // Clears the signal state and the prepared rate; tolerance, vcaIn and
    // the coefficients stay.
    void reset() noexcept;

    // One sample. vcaDrive only acts with vcaIn: at or below 0.615 the VCA is shut.
    double process (double input, double cutoffHz, double resonance, double sampleRate, double driftTime,
                    double vcaDrive) noexcept;
};
} // namespace qel
