#pragma once

// The static model of the AC-coupled 4075-N Norton cascade: parts, DC bias
// point, calibration of the exponential scale and two trims, the cascade's DC
// gain the processor divides by, constants the component-level engine reads
// per sample, and four 512-point tables over the control voltage. Built once
// and shared read-only afterwards.

#include "hartwell4072_network.h"
#include "norton_amp.h"

namespace qel
{
struct Hartwell4075NParts
{
    double supplyPositive;
    double supplyNegative;
    double temperature;
    double supplyDropResistance;
    double biasBaseResistance;
    double biasDividerLower;
    double biasDividerUpper;
    double biasLoadResistance;
    double cvFilterResistance;
    double cvFilterCapacitance;
    double cvInputResistanceA;
    double cvInputResistanceB;
    double expoEmitterResistance;
    double inputPairTailResistance;
    double inputShuntResistance;
    double feedbackShuntResistance;
    double stageTailResistance[4];
    double stageNodeResistanceA[4];
    double stageNodeResistanceB[4];
    double stageFeedbackResistance[4];
    double interstageResistance[3]; // [i - 1]: stage i - 1 output to stage i's A node
    double stageCapacitance[4];
    double stageBiasResistance[4];
    double outputCouplingCapacitance;
    double inputSeriesResistance;
    double inputCouplingCapacitance;
    double resonancePotResistance;
    double resonanceSeriesResistance;
};

void initHartwell4075NParts (Hartwell4075NParts& parts) noexcept;

struct Hartwell4075NTableRead
{
    double tailVoltage;
    double stageCurrentA;
    double stageCurrentB;
    double cutoffHz;
};

struct Hartwell4075NStageVoltages
{
    double v[4];
};

struct Hartwell4075NNetwork
{
    Hartwell4075NParts parts;
    double supplyNodeVoltage;
    double biasNodeVoltages[5];
    double trimBiasVoltage;
    double trimOffsetPosition;
    double controlVoltageAt200Hz;
    double voltsPerOctave;
    double cascadeGain;
    double outputNormalisation;
    double restStageVoltages[4];
    double tailVoltageTable[kControlTableSize];
    double cutoffTable[kControlTableSize];
    double stageCurrentTableA[kControlTableSize];
    double stageCurrentTableB[kControlTableSize];
    double inputPairCurrent;
    double inputPairSideCurrent;
    double trimOffsetCurrent;
    double integratorInputVoltage;
    double openLoopConductance;
    double cvFilterEffectiveResistance;
    double nodeResistanceA[4];
    double nodeResistanceB[4];
    double feedbackCoefficient[4];
    double stageBiasCurrent[4];
    double interstageConductance[4]; // [0] unused
    double nodeOffsetA[4];

    double railVoltage() const noexcept { return biasNodeVoltages[2]; }
    double referenceVoltage() const noexcept { return biasNodeVoltages[4]; }
    double controlVoltageFor (double cutoffHz) const noexcept;

    Hartwell4075NTableRead lookupTables (double controlVoltage) const noexcept;
    Hartwell4075NStageVoltages stageResponse (double inputVoltage, double frequencyHz) const noexcept;
};

struct Hartwell4075NBias
{
    double supplyNodeVoltage;
    double biasNodeVoltages[5];
};

Hartwell4075NBias hartwell4075NOperatingPoint (const Hartwell4075NParts& parts) noexcept;

// warmStart, when given, holds (emitter node, tail node) and receives the solution.
NortonOperatingPoint hartwell4075NStageSolve (const Hartwell4075NNetwork& network, double controlVoltage,
                                              double* warmStart = nullptr) noexcept;

double hartwell4075NTrimA (Hartwell4075NNetwork& network, double trimBiasVoltage) noexcept;
double hartwell4075NTrimB (Hartwell4075NNetwork& network, double trimOffsetPosition) noexcept;

// Start values of a record before its build: the offset trim the first
// search reads, and everything that does not depend on a trim.
void initHartwell4075NNodeVoltages (Hartwell4075NNetwork& network, const Hartwell4075NParts& parts) noexcept;
void hartwell4075NBuildTables (Hartwell4075NNetwork& network) noexcept;
Hartwell4075NNetwork buildHartwell4075NNetwork (const Hartwell4075NParts& parts) noexcept;

const Hartwell4075NNetwork& getHartwell4075NNetwork();
} // namespace qel
