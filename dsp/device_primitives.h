#pragma once

// Device equations every component-level engine is built from: diodes,
// bipolar transistors, differential pairs, OTA stages and a log-taper pot.
// Pure functions: no state, no allocation, bounded iterations; a solver that
// hits its cap returns its last iterate.

#include "fast_math.h"

#include <cstdint>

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
double limitedExp (double x, double limit) noexcept;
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

DiodeSolution solveDiode (double v, const DiodeModel& model, double temperature) noexcept;
double saturationCurrentAt (const BjtModel& model, double temperature) noexcept;
BjtCurrents solveBjt (double vB, double vC, double vE, const BjtModel& model, double temperature) noexcept;

InputPairSolution solveInputPair (double vB1, double vB2, double vSupply, double rTail, const BjtModel& model,
                                  double vOffset, double mismatch, double temperature, double startHint) noexcept;
InputPairSolution solveOtaPairFast (double vB1, double vB2, double vSupply, double rTail, double vCm,
                                    double iNominal, double mismatch, double temperature) noexcept;

OtaStageOutput otaTanhStage (double vIn, double iBias, double rDeg, double beta, double vOffset,
                             double temperature) noexcept;

// Resistance between wiper and low end.
double logTaperPot (double position, double total, double taper) noexcept;
} // namespace qel
