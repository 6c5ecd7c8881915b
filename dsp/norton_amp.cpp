#include "norton_amp.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel
{
void initNortonAmpModel (NortonAmpModel& amp) noexcept
{
    amp.openLoopGain = 2800.0;
    amp.gainBandwidthHz = 2.5e6;
    amp.inputResistance = 1e6;
    amp.outputResistance = 8000.0;
    amp.inputBiasCurrent = 3e-8;
    amp.mirrorRatio = 0.995;
    amp.outputCurrentLimit = 0.006;
    amp.slewRateRising = 5e5;
    amp.slewRateFalling = 2e7;
    amp.outputHeadroomHigh = 0.75;
    amp.outputHeadroomLow = 0.12;
}

double nortonMirror (double current, double ratio, const NortonAmpModel& amp) noexcept
{
    if (! (current > 0.0))
        return 0.0;
    const auto mirror = nortonMirrorFraction (current, ratio, amp);
    return mirror.numerator / mirror.denominator;
}

namespace
{
template <int N>
bool solveLinear (const double* a, const double* b, double* x) noexcept
{
    double m[N][N + 1];
    for (int i = 0; i < N; ++i)
    {
        for (int j = 0; j < N; ++j)
            m[i][j] = a[i * N + j];
        m[i][N] = b[i];
    }

    for (int k = 0; k < N; ++k)
    {
        int pivot = k;
        double largest = std::abs (m[k][k]);
        for (int r = k + 1; r < N; ++r)
            if (std::abs (m[r][k]) > largest)
            {
                largest = std::abs (m[r][k]);
                pivot = r;
            }
        if (! (largest >= 1e-18) || ! std::isfinite (largest))
            return false;
        if (pivot != k)
            for (int j = k; j <= N; ++j)
                std::swap (m[k][j], m[pivot][j]);
        const double inverse = 1.0 / m[k][k];
        for (int r = k + 1; r < N; ++r)
        {
            const double f = m[r][k] * inverse;
            for (int j = k; j <= N; ++j)
                m[r][j] -= f * m[k][j];
        }
    }

    double solution[N];
    for (int i = N - 1; i >= 0; --i)
    {
        double sum = m[i][N];
        for (int j = i + 1; j < N; ++j)
            sum -= m[i][j] * solution[j];
        solution[i] = sum / m[i][i];
    }
    std::copy (solution, solution + N, x);
    return true;
}
} // namespace

bool solveLinear5x5 (const double* a, const double* b, double* x) noexcept { return solveLinear<5> (a, b, x); }
bool solveLinear4x4 (const double* a, const double* b, double* x) noexcept { return solveLinear<4> (a, b, x); }

double largestMagnitude (const double* f, int n) noexcept
{
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double m = std::abs (f[i]);
        if (std::isnan (m))
            return m;
        largest = m > largest ? m : largest;
    }
    return largest;
}

void setUpNortonStagePairs (NortonStageChainInputs& in, const NortonAmpModel& amp, double firstStageReference,
                            double tolerance, double temperature) noexcept
{
    // Stages 0 and 1 lean one way, 2 and 3 the other. Tail and nominal
    // current here are placeholders until the first tune.
    for (int i = 0; i < 4; ++i)
    {
        const double sign = i < 2 ? 1.0 : -1.0;
        in.stagePairs[i] = prepareOtaPair (0.0, in.stageTailResistance[i], i == 0 ? firstStageReference : in.stageReference,
                                           1e-4, sign * 0.06 * tolerance, temperature);
        const double mu = amp.mirrorRatio * (1.0 + sign * 0.015 * tolerance);
        in.mirrorRatio[i] = mu > 0.0 ? mu : amp.mirrorRatio;
    }
}

void tuneNortonStagePairs (NortonStageChainInputs& in, double tailVoltage, double nominalCurrentA,
                           double nominalCurrentB) noexcept
{
    // Stages 1..3 carry the same current: their tail terms are worked out
    // once wherever their tail resistors match.
    retuneOtaPair (in.stagePairs[0], tailVoltage, in.stageTailResistance[0], nominalCurrentA);
    const OtaPairConstants& first = in.stagePairs[1];
    retuneOtaPair (in.stagePairs[1], tailVoltage, in.stageTailResistance[1], nominalCurrentB);
    for (int i = 2; i < 4; ++i)
    {
        OtaPairConstants& k = in.stagePairs[i];
        if (in.stageTailResistance[i] != in.stageTailResistance[1] || k.thermalVoltage != first.thermalVoltage)
        {
            retuneOtaPair (k, tailVoltage, in.stageTailResistance[i], nominalCurrentB);
            continue;
        }
        k.supplyVoltage = first.supplyVoltage;
        k.tailResistance = first.tailResistance;
        k.nominalCurrent = first.nominalCurrent;
        k.driveConductance = first.driveConductance;
        k.lnCoshCurrent = first.lnCoshCurrent;
        k.driveRelative = first.driveRelative;
        k.lnCoshRelative = first.lnCoshRelative;
    }
}

double solveNortonStageChain (const NortonStageChainInputs& in, const NortonStageChainState& state,
                              double driveA, double driveB, double slope, int passes) noexcept
{
    const NortonAmpModel& amp = *in.amp;
    const NortonPairCurves& curves = *in.curves;
    double* const voltages = state.voltages;
    for (int i = 0; i < 4; ++i)
    {
        // A-node drive c = upstreamGain x upstream + aOffset: the previous
        // stage's output through the interstage resistor (stage 0: as given).
        const double upstream = i == 0 ? 0.0 : voltages[i - 1];
        const double upstreamGain = i == 0 ? 0.0 : in.interstageConductance[i] * in.nodeResistanceA[i];
        const double aOffset = i == 0 ? driveA : in.nodeOffsetA[i];
        const double d = i == 0 ? driveB : in.stageReference;
        const double mu = in.mirrorRatio[i];
        const OtaPairConstants& stagePair = in.stagePairs[i];
        const double feedback = in.feedbackCoefficient[i];
        const double rA = in.nodeResistanceA[i];
        const double rB = in.nodeResistanceB[i];
        const double gc = in.capConductance[i];
        // Everything in the stage's current balance that does not move with v
        // or the pair: bias, input bias, capacitor history, open-loop offset.
        const double fixedCurrent = in.stageBiasCurrent[i] - amp.inputBiasCurrent - in.capHistory[i]
                                    - in.integratorInputVoltage * gc - in.openLoopOffset * in.openLoopConductance;
        const double currentPerVolt = gc + in.openLoopConductance;

        // The pair's input is linear in its A base, which moves with the
        // upstream output and with v: both terms join last, off the chain.
        const double xPerVolt = feedback * stagePair.halfInverseThermalVoltage;
        const double drivePerVolt = 0.5 * feedback;
        const double upstreamDrive = upstreamGain * upstream;
        const double xFromUpstream = upstreamGain * stagePair.halfInverseThermalVoltage * upstream;

        double v = voltages[i];
        double denominator = 1e-12, gm = 0.0;
        for (int pass = 0; pass < passes; ++pass)
        {
            const double aFixed = aOffset + rA * state.baseCurrentsA[i];
            const double b = d + rB * state.baseCurrentsB[i];
            const auto atRest = otaPairInput (aFixed, b, stagePair);
            const OtaPairInput input { (atRest.x - xFromUpstream) - xPerVolt * v,
                                       (atRest.drive - 0.5 * upstreamDrive) - drivePerVolt * v };
            const double balanceWithoutPair = v * currentPerVolt + fixedCurrent;
            const auto fast = nortonStagePass (input, balanceWithoutPair, feedback, gc, mu, stagePair, amp, curves);
            double step;
            if (fast.valid)
            {
                state.baseCurrentsA[i] = fast.base1;
                state.baseCurrentsB[i] = fast.base2;
                gm = fast.transconductance;
                denominator = fast.denominator;
                step = fast.step;
            }
            else
            {
                const auto pair = nortonPairAt (input, feedback * v + upstreamDrive + aFixed, b, stagePair, curves);
                state.baseCurrentsA[i] = pair.base1;
                state.baseCurrentsB[i] = pair.base2;
                gm = pair.transconductance;
                denominator = std::max (gm * feedback + gc, 1e-12);
                // step = (balance - mirror) / denominator, with one division.
                const double balance = pair.collector2 + balanceWithoutPair;
                const auto mirror = nortonMirrorFraction (pair.collector1, mu, amp);
                step = (balance * mirror.denominator - mirror.numerator) / (denominator * mirror.denominator);
            }
            step = clamp (step, -1.5, 1.5);
            v -= step;
            if (std::abs (step) < 1e-7)
                break;
        }

        const double numerator = i == 0 ? (in.nodeResistanceB[0] + in.nodeResistanceA[0]) * slope * gm
                                        : in.nodeResistanceA[i] * in.interstageConductance[i] * gm * slope;

        const double rise = v - in.previousVoltages[i];
        bool slewLimited = false;
        if (rise > in.slewUp)
        {
            v = in.previousVoltages[i] + in.slewUp;
            slewLimited = true;
        }
        else if (rise < in.slewDown)
        {
            v = in.previousVoltages[i] + in.slewDown;
            slewLimited = true;
        }
        const auto out = softClampWithSlope (v, in.output);
        voltages[i] = out.value;
        slope = -numerator / denominator * (slewLimited ? 0.0 : out.slope);
    }
    return slope;
}

void nortonIntegratorCompanions (const double* capacitance, double prewarp, double tolerance, double driftTime,
                                 const double* capVoltages, const double* capCurrents, double* conductance,
                                 double* history) noexcept
{
    const bool spread = tolerance > 1e-6;
    nortonIntegratorCompanions (capacitance, prewarp, tolerance, spread ? std::sin (driftTime) : 0.0,
                                spread ? std::cos (driftTime) : 1.0, capVoltages, capCurrents, conductance, history);
}

void nortonIntegratorCompanions (const double* capacitance, double prewarp, double tolerance, double sinDrift,
                                 double cosDrift, const double* capVoltages, const double* capCurrents,
                                 double* conductance, double* history) noexcept
{
    // sin(1.7 i + drift) by the angle sum: one sine and one cosine per sample instead of four sines.
    static const double kStageSin[4] { std::sin (0.0), std::sin (1.7), std::sin (3.4), std::sin (1.7 * 3) };
    static const double kStageCos[4] { std::cos (0.0), std::cos (1.7), std::cos (3.4), std::cos (1.7 * 3) };
    for (int i = 0; i < 4; ++i)
    {
        double c = capacitance[i];
        if (tolerance > 1e-6)
            c *= 1.0 + (i - 1.5) * 0.025 * tolerance + 0.003 * tolerance * (kStageSin[i] * cosDrift + kStageCos[i] * sinDrift);
        conductance[i] = prewarp * c;
        history[i] = conductance[i] * capVoltages[i] + capCurrents[i];
    }
}

double NortonSampleTrig::prewarp (double cutoffEstimateHz, double samplePeriod) noexcept
{
    const double omega = kTwoPi * std::max (cutoffEstimateHz, 5.0);
    return omega / prewarpTan (std::min (omega * samplePeriod / 2.0, 1.42));
}

void NortonSampleTrig::drift (double driftTime, double& sine, double& cosine) noexcept
{
    const auto v = driftSinCos (driftTime);
    sine = v.sin;
    cosine = v.cos;
}

void nortonIntegratorUpdate (const double* solvedVoltages, double integratorInputVoltage, const double* conductance,
                             double* capVoltages, double* capCurrents, double* stageVoltages) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        const double v = solvedVoltages[i] - integratorInputVoltage;
        capCurrents[i] = clamp ((v - capVoltages[i]) * conductance[i] - capCurrents[i], -0.05, 0.05);
        capVoltages[i] = v;
        stageVoltages[i] = solvedVoltages[i];
    }
}

TableIndex controlTableIndex (double controlVoltage) noexcept
{
    double position = (controlVoltage - kControlTableLow) / kControlTableSpan;
    if (std::isnan (position))
        position = 0.0;
    const double x = clamp (position, 0.0, 1.0) * (kControlTableSize - 1);
    const int i = std::min (static_cast<int> (x), kControlTableSize - 2);
    return { i, x - i };
}
} // namespace qel
