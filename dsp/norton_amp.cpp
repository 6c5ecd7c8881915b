#include "norton_amp.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <bit>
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
    const double relative = current * 2000.0; // I / 0.5 mA
    const double knee = 1.0 + current * 500.0; // 1 + I / 2 mA
    const double rollOff = knee / (knee + 0.012 * relative * relative);
    const double limit = amp.outputCurrentLimit;
    const double limited = current > 0.2 * limit ? limit * fastTanh (current / limit) : current;
    return rollOff * ratio * limited;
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

namespace
{
constexpr double kPairBeta = 254.1; // the fixed forward beta of the closed-form pair
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLog2e = 1.4426950408889634;

double alphaOf (double beta) noexcept { return beta / (beta + 1.0); }

// exp(a) for a in [-40, 0]: sixth-order polynomial after reduction by ln 2,
// scaled by 2^m through the exponent bits (always a normal number here).
double pairExp (double a) noexcept
{
    if (a != a)
        return a;
    if (a < -40.0)
        return 0.0;
    if (a >= 0.0)
        return 1.0;
    const double t = a * kLog2e + 0.5;
    int m = static_cast<int> (t);
    if (static_cast<double> (m) > t)
        --m;
    const double r = a - m * kLn2;
    // The sixth-order Taylor polynomial in Estrin's form: a shorter dependency chain than Horner's.
    const double r2 = r * r;
    const double p = (1.0 + r) + r2 * ((1.0 / 2.0 + r * (1.0 / 6.0)) + r2 * ((1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0)));
    return p * std::bit_cast<double> (static_cast<std::uint64_t> (1023 + m) << 52);
}
} // namespace

namespace
{
// The parts of the prepared pair that depend on the mismatch only.
void setMismatch (OtaPairConstants& k, double mismatch) noexcept
{
    k.mismatch = mismatch;
    k.alpha1 = alphaOf (std::max ((1.0 + mismatch / 2.0) * kPairBeta, 10.0));
    k.alpha2 = alphaOf (std::max ((1.0 - mismatch / 2.0) * kPairBeta, 10.0));
    k.alphaSkew = (k.alpha2 - k.alpha1) / (k.alpha2 + k.alpha1);
}

// ... and those that depend on the nominal tail current and tail resistance.
void setNominalCurrent (OtaPairConstants& k, double rTail, double iNominal) noexcept
{
    k.tailResistance = rTail;
    k.nominalCurrent = std::max (iNominal, 1e-12);
    k.inverseNominalCurrent = 1.0 / k.nominalCurrent;
    k.inverseSourceResistance = 1.0 / (k.thermalVoltage / k.nominalCurrent + rTail);
}

void setTemperature (OtaPairConstants& k, double temperature) noexcept
{
    k.temperature = temperature;
    k.thermalVoltage = thermalVoltage (temperature);
    k.inverseThermalVoltage = 1.0 / k.thermalVoltage;
    k.halfInverseThermalVoltage = 1.0 / (2.0 * k.thermalVoltage);
}
} // namespace

OtaPairConstants prepareOtaPair (double vSupply, double rTail, double vCm, double iNominal, double mismatch,
                                 double temperature) noexcept
{
    OtaPairConstants k;
    k.supplyVoltage = vSupply;
    k.commonModeVoltage = vCm;
    setTemperature (k, temperature);
    setMismatch (k, mismatch);
    setNominalCurrent (k, rTail, iNominal);
    return k;
}

InputPairSolution solveOtaPairPrepared (double vB1, double vB2, const OtaPairConstants& k) noexcept
{
    const double vt = k.thermalVoltage;
    const double x = k.alphaSkew + (vB2 - vB1) * k.halfInverseThermalVoltage;
    const double y = pairExp (-2.0 * std::abs (x));
    const double inverse = 1.0 / (1.0 + y);
    const double share1 = x >= 0.0 ? inverse : y * inverse;

    // ln cosh x = |x| + ln((1 + y) / 2) with the log as an atanh series in z.
    const double z = y / (y + 2.0);
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double lnCosh = std::abs (x) + 2.0 * z * ((1.0 + z2 * (1.0 / 3.0)) + z4 * (1.0 / 5.0 + z2 * (1.0 / 7.0))) - kLn2;

    const double i0 = k.nominalCurrent;
    const double dI = (lnCosh * vt + k.commonModeVoltage - (vB1 + vB2) / 2.0) * k.inverseSourceResistance;
    const double rel = dI * k.inverseNominalCurrent;
    if (std::abs (rel) > 0.3)
        return solveInputPair (vB1, vB2, k.supplyVoltage, k.tailResistance, pairPnp, 0.0, k.mismatch, k.temperature,
                               1e9);

    // NaN stays first in each max so it reaches the result.
    const double i1 = std::max (i0 + dI, 1e-12);
    const double total = std::max (vt * 0.5 * rel * rel * i1
                                           / ((vt + k.tailResistance * i1) * (1.0 + rel * 2.0 / 3.0))
                                       + i1,
                                   1e-12);
    const double side1 = total * share1;
    const double side2 = total * (1.0 - share1);
    InputPairSolution s;
    s.nodeVoltage = k.supplyVoltage - total * k.tailResistance;
    s.totalCurrent = total;
    s.collector1 = side1 * k.alpha1;
    s.collector2 = side2 * k.alpha2;
    s.base1 = side1 - s.collector1;
    s.base2 = side2 - s.collector2;
    s.transconductance = 2.0 * k.alpha1 * k.alpha2 * side1 * (1.0 - share1) * k.inverseThermalVoltage;
    return s;
}

void prepareNortonStagePairs (NortonStageChainInputs& in, const double* stageTailResistance, double tailVoltage,
                              double firstStageReference, double nominalCurrentA, double nominalCurrentB,
                              double tolerance, double temperature) noexcept
{
    // Stages 0 and 1 lean one way, 2 and 3 the other: two mismatch sets, and
    // stages 1..3 share their nominal current (and, as a rule, tail resistor).
    OtaPairConstants raised, lowered;
    setTemperature (raised, temperature);
    setMismatch (raised, 0.06 * tolerance);
    lowered = raised;
    setMismatch (lowered, -0.06 * tolerance);
    for (int i = 0; i < 4; ++i)
    {
        OtaPairConstants& k = in.stagePairs[i];
        k = i < 2 ? raised : lowered;
        k.supplyVoltage = tailVoltage;
        k.commonModeVoltage = i == 0 ? firstStageReference : in.stageReference;
        if (i >= 2 && stageTailResistance[i] == stageTailResistance[1])
        {
            k.tailResistance = in.stagePairs[1].tailResistance;
            k.nominalCurrent = in.stagePairs[1].nominalCurrent;
            k.inverseNominalCurrent = in.stagePairs[1].inverseNominalCurrent;
            k.inverseSourceResistance = in.stagePairs[1].inverseSourceResistance;
        }
        else
            setNominalCurrent (k, stageTailResistance[i], i == 0 ? nominalCurrentA : nominalCurrentB);
    }

    const double mirrorRatio = in.amp->mirrorRatio;
    for (int i = 0; i < 4; ++i)
    {
        const double mu = mirrorRatio * (1.0 + (i < 2 ? 1.0 : -1.0) * 0.015 * tolerance);
        in.mirrorRatio[i] = mu > 0.0 ? mu : mirrorRatio;
    }
}

double solveNortonStageChain (const NortonStageChainInputs& in, const NortonStageChainState& state,
                              double driveA, double driveB, double slope, int passes) noexcept
{
    const NortonAmpModel& amp = *in.amp;
    double* const voltages = state.voltages;
    for (int i = 0; i < 4; ++i)
    {
        const double c = i == 0 ? driveA
                                : voltages[i - 1] * in.interstageConductance[i] * in.nodeResistanceA[i]
                                      + in.nodeOffsetA[i];
        const double d = i == 0 ? driveB : in.stageReference;
        const double mu = in.mirrorRatio[i];
        const OtaPairConstants& stagePair = in.stagePairs[i];
        const double feedback = in.feedbackCoefficient[i];
        const double rA = in.nodeResistanceA[i];
        const double rB = in.nodeResistanceB[i];
        const double gc = in.capConductance[i];
        const double history = in.capHistory[i];
        const double bias = in.stageBiasCurrent[i];

        double v = voltages[i];
        double denominator = 1e-12, gm = 0.0;
        for (int pass = 0; pass < passes; ++pass)
        {
            const double a = feedback * v + c + rA * state.baseCurrentsA[i];
            const double b = d + rB * state.baseCurrentsB[i];
            const auto pair = solveOtaPairPrepared (a, b, stagePair);
            state.baseCurrentsA[i] = pair.base1;
            state.baseCurrentsB[i] = pair.base2;
            gm = pair.transconductance;
            const double capCurrent = (v - in.integratorInputVoltage) * gc - history;
            const double f = pair.collector2 + capCurrent + bias - nortonMirror (pair.collector1, mu, amp)
                             - amp.inputBiasCurrent + (v - in.openLoopOffset) * in.openLoopConductance;
            denominator = std::max (gm * feedback + gc, 1e-12);
            const double step = clamp (f * (1.0 / denominator), -1.5, 1.5);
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
        voltages[i] = softClamp (v, in.outputLow, in.outputHigh, 0.15);
        const double pass = slewLimited ? 0.0 : softClampSlope (v, in.outputLow, in.outputHigh, 0.15);
        slope = -numerator / denominator * pass;
    }
    return slope;
}

double nortonPrewarp (double cutoffEstimateHz, double samplePeriod) noexcept
{
    const double omega = kTwoPi * std::max (cutoffEstimateHz, 5.0);
    return omega / std::tan (std::min (omega * samplePeriod / 2.0, 1.42));
}

void nortonIntegratorCompanions (const double* capacitance, double prewarp, double tolerance, double driftTime,
                                 const double* capVoltages, const double* capCurrents, double* conductance,
                                 double* history) noexcept
{
    // sin(1.7 i + drift) by the angle sum: one sine and one cosine per sample instead of four sines.
    static const double kStageSin[4] { std::sin (0.0), std::sin (1.7), std::sin (3.4), std::sin (1.7 * 3) };
    static const double kStageCos[4] { std::cos (0.0), std::cos (1.7), std::cos (3.4), std::cos (1.7 * 3) };
    const double sinDrift = tolerance > 1e-6 ? std::sin (driftTime) : 0.0;
    const double cosDrift = tolerance > 1e-6 ? std::cos (driftTime) : 1.0;
    for (int i = 0; i < 4; ++i)
    {
        double c = capacitance[i];
        if (tolerance > 1e-6)
            c *= 1.0 + (i - 1.5) * 0.025 * tolerance + 0.003 * tolerance * (kStageSin[i] * cosDrift + kStageCos[i] * sinDrift);
        conductance[i] = prewarp * c;
        history[i] = conductance[i] * capVoltages[i] + capCurrents[i];
    }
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
