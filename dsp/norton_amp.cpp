/*
 * Carries the out-of-line parts of the Norton amplifier toolkit: the default macro-model, the
 * mirror current, the dense Gaussian solves behind the damped Newton, and the set-up and
 * per-sample tuning of the four stage pairs. It also holds the capacitor companions and their
 * update, the cached prewarp and drift trigonometry, and the control-table index. Per sample, the
 * pairs are tuned from table reads, then companions are formed with the prewarped gain. Once the
 * chain is solved, nortonIntegratorUpdate takes the solved voltages as the new capacitor state.
 */
#include "norton_amp.h"

#include "norton_stage_chain.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel
{
// Fills every field of the model, so an uninitialised NortonAmpModel is ready after this call.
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
    // The negated test also catches NaN, which gives 0 instead of spreading.
    if (! (current > 0.0))
        return 0.0;
    // For example, 0.1 mA stays below the 1.2 mA tanh threshold: the knee is 1.05 and the
    // denominator is 1.0548, giving about 0.0990 mA at ratio 0.995.
    const auto mirror = nortonMirrorFraction (current, ratio, amp);
    return mirror.numerator / mirror.denominator;
}

namespace
{
template <int N>
bool solveLinear (const double* a, const double* b, double* x) noexcept
{
    // The working copy is an augmented [A | b], so the caller's A and b are never written.
    double m[N][N + 1];
    for (int i = 0; i < N; ++i)
    {
        for (int j = 0; j < N; ++j)
            m[i][j] = a[i * N + j];
        m[i][N] = b[i];
    }

    // Partial pivoting takes the largest magnitude in column k at or below the diagonal.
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
        // NaN fails the >= test. Returning here, before back substitution, leaves x untouched.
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
        // Without this early return, m > largest is false for NaN and the NaN would be silently
        // dropped. For n <= 0 the result is 0.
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
        // With tolerance 1, the mirror ratios become 0.995 x 1.015 for stages 0 and 1, and 0.995 x
        // 0.985 for stages 2 and 3.
        const double sign = i < 2 ? 1.0 : -1.0;
        in.stagePairs[i] = prepareOtaPair (0.0, in.stageTailResistance[i], i == 0 ? firstStageReference : in.stageReference,
                                           1e-4, sign * 0.06 * tolerance, temperature);
        const double mu = amp.mirrorRatio * (1.0 + sign * 0.015 * tolerance);
        // A ratio pushed to zero or below by a large tolerance falls back to the amplifier's own.
        in.mirrorRatio[i] = mu > 0.0 ? mu : amp.mirrorRatio;
    }
}

void tuneNortonStagePairs (NortonStageChainInputs& in, double tailVoltage, double nominalCurrentA,
                           double nominalCurrentB) noexcept
{
    // Stages 1..3 carry the same current: their tail terms are worked out
    // once wherever their tail resistors match.
    retuneOtaPair (in.stagePairs[0], tailVoltage, in.stageTailResistance[0], nominalCurrentA);
    // This reference is read after the line below has retuned stage 1, so stages 2 and 3 copy this
    // sample's values.
    const OtaPairConstants& first = in.stagePairs[1];
    retuneOtaPair (in.stagePairs[1], tailVoltage, in.stageTailResistance[1], nominalCurrentB);
    for (int i = 2; i < 4; ++i)
    {
        OtaPairConstants& k = in.stagePairs[i];
        // The comparison is exact; any difference retunes the stage on its own.
        if (in.stageTailResistance[i] != in.stageTailResistance[1] || k.thermalVoltage != first.thermalVoltage)
        {
            retuneOtaPair (k, tailVoltage, in.stageTailResistance[i], nominalCurrentB);
            continue;
        }
        // Only these seven fields are shared. Everything else in the pair stays as
        // setUpNortonStagePairs left it, including the reference and the per-stage mismatch.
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
    return solveNortonStageChainOf (in, state.voltages, state.baseCurrentsA, state.baseCurrentsB, driveA, driveB, slope,
                                    passes);
}

void nortonIntegratorCompanions (const double* capacitance, double prewarp, double tolerance, double driftTime,
                                 const double* capVoltages, const double* capCurrents, double* conductance,
                                 double* history) noexcept
{
    // Without spread, sine 0 and cosine 1 make the drift term vanish and skip both trig calls.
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
        // The prewarped gain takes the place of 2 / T in the trapezoidal conductance.
        conductance[i] = prewarp * c;
        history[i] = conductance[i] * capVoltages[i] + capCurrents[i];
    }
}

double NortonSampleTrig::prewarp (double cutoffEstimateHz, double samplePeriod) noexcept
{
    // An exact match reuses the last value. The initial NaN cutoff never matches, so the first
    // call always computes.
    if (cutoffEstimateHz == prewarpCutoffHz && samplePeriod == prewarpPeriod)
        return lastPrewarp;
    const double omega = kTwoPi * std::max (cutoffEstimateHz, 5.0);
    // At 1 kHz and 48 kHz the angle is about 0.0654 rad. K is about 95,860, just under 2 / T =
    // 96,000. The cap at 1.42 rad keeps the tangent finite.
    lastPrewarp = omega / prewarpTan (std::min (omega * samplePeriod / 2.0, 1.42));
    prewarpCutoffHz = cutoffEstimateHz;
    prewarpPeriod = samplePeriod;
    return lastPrewarp;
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
        // Trapezoidal current i = G (v_new - v_old) - i_old, bounded to +-50 mA, using this
        // sample's conductance.
        capCurrents[i] = clamp ((v - capVoltages[i]) * conductance[i] - capCurrents[i], -0.05, 0.05);
        capVoltages[i] = v;
        stageVoltages[i] = solvedVoltages[i];
    }
}

TableIndex controlTableIndex (double controlVoltage) noexcept
{
    // For example, 0 V gives 0.45 / 0.8 = 0.5625 and x = 287.44, which is index 287 with fraction
    // 0.44.
    double position = (controlVoltage - kControlTableLow) / kControlTableSpan;
    if (std::isnan (position))
        position = 0.0;
    const double x = clamp (position, 0.0, 1.0) * (kControlTableSize - 1);
    // Capping the index at size - 2 keeps index + 1 in range. The top voltage reads index 510 with
    // fraction 1.
    const int i = std::min (static_cast<int> (x), kControlTableSize - 2);
    return { i, x - i };
}
} // namespace qel
