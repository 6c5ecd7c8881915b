#pragma once

// The static model of the 4072 Norton cascade (4.7 kOhm and 2.2 kOhm stage
// tails): parts, DC bias point, calibration of the exponential scale and the
// three trims, constants the component-level engine reads per sample, and
// four 512-point tables over the control voltage. Built once per variant and
// shared read-only afterwards.

#include "device_primitives.h"
#include "norton_amp.h"

namespace qel
{
struct Hartwell4072Parts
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
    double cvInputResistanceA; // carried only
    double cvInputResistanceB; // carried only
    double expoEmitterResistance;
    double expoDividerLower;
    double expoDividerUpper;
    double inputTailResistanceA;
    double inputTailResistanceB;
    double inputDividerShunt;
    double feedbackShuntResistance;
    double trimEndResistanceUpper;
    double trimEndResistanceLower;
    double stageTailResistance[4];
    double stageNodeResistanceA[4];
    double stageNodeResistanceB[4];
    double stageFeedbackResistance[4];
    double interstageResistance[3]; // [i - 1]: stage i - 1 output to stage i's A node
    double stageCapacitance[4];
    double stageBiasResistance[4];
    double outputGainShunt;
    double outputGainFeedback;
    double outputDividerShunt;
    double outputDividerSeries;
    double outputSeriesResistance;
    double inputDividerSeries;
    double resonancePotResistance;
    double resonanceFeedbackResistance;
    double resonanceFeedbackCapacitance;
};

void initHartwell4072Parts (Hartwell4072Parts& parts) noexcept;

// The part values the 4072 and the 4075-N share: rails, bias generator,
// control filter and the four integrator stages.
template <typename Parts>
void initNortonCascadeParts (Parts& p) noexcept
{
    p.supplyPositive = 15.0;
    p.supplyNegative = -15.0;
    p.temperature = 300.15;
    p.supplyDropResistance = 100.0;
    p.biasBaseResistance = 4700.0;
    p.biasDividerLower = 10000.0;
    p.biasDividerUpper = 10000.0;
    p.biasLoadResistance = 10000.0;
    p.cvFilterResistance = 1870.0;
    p.cvFilterCapacitance = 10e-9;
    p.cvInputResistanceA = 196000.0;
    p.expoEmitterResistance = 39000.0;
    for (int i = 0; i < 4; ++i)
    {
        p.stageTailResistance[i] = 4700.0;
        p.stageNodeResistanceA[i] = 220.0;
        p.stageNodeResistanceB[i] = 220.0;
        p.stageFeedbackResistance[i] = 12100.0;
        p.stageCapacitance[i] = 4.7e-9;
        p.stageBiasResistance[i] = 22e6;
    }
    for (double& r : p.interstageResistance)
        r = 12100.0;
}

// The four 512-point tables over the control voltage, from the top down so
// that operatingPointAt (cv) can warm-start each solve from the one before;
// stage 0's and stage 1's pairs are read with both bases at the given voltages.
template <typename Network, typename OperatingPoint>
void fillNortonControlTables (Network& n, OperatingPoint&& operatingPointAt, double stage0Base,
                              double stage1Base) noexcept
{
    const auto& p = n.parts;
    for (int k = kControlTableSize - 1; k >= 0; --k)
    {
        const auto op = operatingPointAt (controlTableVoltage (k));
        n.tailVoltageTable[k] = op.tailVoltage;
        n.cutoffTable[k] = op.cutoffHz;
        n.stageCurrentTableA[k] = solveInputPair (stage0Base, stage0Base, op.tailVoltage, p.stageTailResistance[0],
                                                  pairPnp, 0.0, 0.0, p.temperature, 1e9).totalCurrent;
        n.stageCurrentTableB[k] = solveInputPair (stage1Base, stage1Base, op.tailVoltage, p.stageTailResistance[1],
                                                  pairPnp, 0.0, 0.0, p.temperature, 1e9).totalCurrent;
    }
}

struct Hartwell4072Network;

// The bias generator both Norton cascades share: a diode, two PNPs and their
// dividers, fed with an injected current, giving the amplifier rail (node 2)
// and the stage reference (node 4).
struct NortonBiasContext
{
    double supplyNegative;
    double temperature;
    double biasBaseResistance;
    double biasDividerLower;
    double biasDividerUpper;
    double biasLoadResistance;
    double outputLoadResistance; // the output amplifier's gain network; infinite where there is none
    const double* injectedCurrent;
};

void nortonBiasResiduals (const NortonBiasContext& context, const double* b, double* f) noexcept;

// The exponential converter feeding the four stage tails.
struct NortonControlContext
{
    const double* controlVoltage;
    const Hartwell4072Network* network;
    const double* pairInputs;   // [4]
    const double* railVoltage;
};

void nortonDcResiduals (const NortonControlContext& context, const double* c, double* f) noexcept;

// The four stages at DC with a given input pair operating point.
struct NortonStageContext
{
    const Hartwell4072Network* network;
    const double* trimUpperResistance;
    const double* trimLowerResistance;
    const InputPairSolution* inputPair;
    double tailVoltage;
    double integratorInputVoltage;
    NortonAmpModel amp;
};

// Residuals in microamperes.
void nortonStageResiduals (const NortonStageContext& context, const double* v, double* f) noexcept;

bool solveNortonBias (const NortonBiasContext& context, double* v, double tolerance, double maxStep) noexcept;
bool solveNortonControl (const NortonControlContext& context, double* v, double tolerance, double maxStep) noexcept;
bool solveNortonStages (const NortonStageContext& context, double* v, double tolerance, double maxStep) noexcept;

// R / (R + R_fb) x g_m of one stage pair, both bases at pairInput, R being
// the pair's input resistance in parallel with the stage's A-node resistors
// (interstageResistance <= 0 for stage 0, which has none).
double nortonStageGain (double pairInput, double tailVoltage, double tailResistance, double nodeResistanceA,
                        double interstageResistance, double feedbackResistance, double temperature) noexcept;

// Geometric mean of the four stage corner frequencies.
double nortonCascadeCutoff (const double* pairInputs, double tailVoltage, const double* tailResistance,
                            const double* nodeResistanceA, const double* interstageResistance,
                            const double* feedbackResistance, const double* capacitance, double temperature) noexcept;

struct NortonTableRead
{
    double tailVoltage;
    double stageCurrentA;
    double stageCurrentB;
};

struct NortonOperatingPoint
{
    double tailVoltage;
    double cutoffHz;
};

struct Hartwell4072Response
{
    double outputVoltage;
    double stageVoltages[4];
};

struct Hartwell4072Network
{
    Hartwell4072Parts parts;
    double supplyNodeVoltage;
    double biasNodeVoltages[5];
    double trimBiasVoltage;
    double trimPotPosition;
    double trimTailVoltage;
    double controlVoltageAt200Hz;
    double voltsPerOctave;
    double restStageVoltages[4];
    double tailVoltageTable[kControlTableSize];
    double cutoffTable[kControlTableSize];
    double stageCurrentTableA[kControlTableSize];
    double stageCurrentTableB[kControlTableSize];
    double inputPairCurrentMicroamps;
    double inputPairCurrent;
    double resonanceForLoopGain;
    double stageGainRatio;

    // Engine constants.
    double firstStageReference;
    double inputTailResistance;
    double inputTailSupply;
    double trimUpperResistance;
    double trimLowerResistance;
    double inputSourceResistance;
    double inputDividerGain;
    double feedbackShuntConductance;
    double outputAmpGainMinusOne;
    double outputDividerRatio;
    double integratorInputVoltage;
    double openLoopConductance;
    double nodeResistanceA[4];
    double nodeResistanceB[4];
    double feedbackCoefficient[4];
    double stageBiasCurrent[4];
    double interstageConductance[4]; // [0] unused
    double nodeOffsetA[4];
    double nodeOffsetB;

    double railVoltage() const noexcept { return biasNodeVoltages[2]; }
    double referenceVoltage() const noexcept { return biasNodeVoltages[4]; }
    double controlVoltageFor (double cutoffHz) const noexcept;

    NortonTableRead lookupTables (double controlVoltage) const noexcept;
    // The network's mean stage corner at the control voltage a requested
    // cutoff produces: the cutoff the panel's readout shows.
    double estimatedCutoff (double cutoffHz) const noexcept;
    double resonanceGain (double resonance) const noexcept;
    // warmStart, when given, holds four converter node voltages and receives the solution.
    NortonOperatingPoint stageOperatingPoint (double controlVoltage, const double* pairInputs,
                                              double* warmStart = nullptr) const noexcept;
    Hartwell4072Response responseAt (double inputVoltage, double frequencyHz) const noexcept;
    void calibrate() noexcept;
};

// Start values of a record before its build: the two trims the first
// searches read, and everything that does not depend on a trim.
void initHartwell4072NodeVoltages (Hartwell4072Network& network, const Hartwell4072Parts& parts) noexcept;

Hartwell4072Network buildHartwell4072Network (const Hartwell4072Parts& parts) noexcept;

double hartwell4072TrimLowVsHigh (Hartwell4072Network& network, double trimBiasVoltage) noexcept;
double hartwell4072TrimSlope (Hartwell4072Network& network, double trimTailVoltage) noexcept;

const Hartwell4072Network& getHartwell4072NNetwork();
const Hartwell4072Network& getHartwell4072MNNetwork();
} // namespace qel
