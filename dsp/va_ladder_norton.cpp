// The four-stage cascades: transistor ladder, array ladder and Norton
// cascade. Each solves its resonance loop without a unit delay by Newton on
// the loop output y; every evaluation of the loop runs the four stages in
// order, each a small implicit solve of a saturating trapezoidal integrator.

#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "va_soft_knee.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
struct LoopEvaluation
{
    double m;  // model output for the loop output guess
    double dm; // its derivative by the guess
};

// Newton on y = F(y), from the last sample's output; keeps the last iterate.
template <typename Evaluate>
double solveLoopOutput (double y, double stepLimit, double outputLimit, Evaluate&& evaluate) noexcept
{
    for (int i = 0; i < 10; ++i)
    {
        const LoopEvaluation f = evaluate (y);
        const double d = 1.0 - f.dm;
        const double e = y - f.m;
        const double step = isFinite (d) && std::abs (d) > 0.05 ? clamp (e / d, -stepLimit, stepLimit)
                                                                : clamp (0.5 * e, -0.5, 0.5);
        y = clamp (y - step, -outputLimit, outputLimit);
        if (std::abs (e) < 1e-9 && std::abs (step) < 1e-9)
            break;
    }
    return y;
}

struct StageResult
{
    double u;      // stage output
    double factor; // d u / d (drive argument)
};

// Ladder stage: o = tanh(a) charges the integrator, u + g tanh(u) = g o + s.
StageResult ladderStage (double s, double g, double a) noexcept
{
    const double o = fastTanh (a);
    const double t = g * o + s;
    double u = std::abs (t) > 2.2 ? (t > 0.0 ? t - g : t + g) : t / (1.0 + g);
    double v = 0.0;
    bool converged = false;
    for (int i = 0; i < 6 && ! converged; ++i)
    {
        v = fastTanh (u);
        const double step = (g * v + u - t) / ((1.0 - v * v) * g + 1.0);
        u -= step;
        converged = std::abs (step) < 1e-11;
        if (converged)
            v -= (1.0 - v * v) * step; // tanh at the final u; the second-order term is below rounding
    }
    if (! converged)
        v = fastTanh (u);
    return { u, g * (1.0 - o * o) / (1.0 + g * (1.0 - v * v)) };
}

struct CascadeResult
{
    double u[4];
    double factorProduct;
};

// Four ladder stages, each carrying an offset of +-spread alternating in
// sign: the next stage sees the previous output with its offset removed and
// its own added.
CascadeResult ladderCascade (const double (&states)[4], const double (&g)[4], double firstDrive,
                             double spread) noexcept
{
    const double nextOffset[3] = { -2.0 * spread, 2.0 * spread, -2.0 * spread };
    CascadeResult r {};
    r.factorProduct = 1.0;
    double drive = firstDrive;
    for (int j = 0; j < 4; ++j)
    {
        const StageResult stage = ladderStage (states[j], g[j], drive);
        r.u[j] = stage.u;
        r.factorProduct *= stage.factor;
        if (j < 3)
            drive = stage.u + nextOffset[j];
    }
    return r;
}

void updateStages (double (&states)[4], const double (&u)[4]) noexcept
{
    for (int j = 0; j < 4; ++j)
        states[j] = clamp (2.0 * u[j] - states[j], -12.0, 12.0);
}

// ---- transistor ladder ---------------------------------------------------

struct Ladder4012LSetup
{
    double x, k, a1, over, a2, spread;
    const double (&g)[4];
};

struct Ladder4012LEvaluation
{
    LoopEvaluation f;
    CascadeResult stages;
    double lp, yo;
};

Ladder4012LEvaluation needham4012LStages (double y, const Ladder4012LSetup& p, const VaCore& core) noexcept
{
    const double sf = core.ladder4012LFeedbackPole;
    const double lp = sf + p.a1 * (y - sf);
    // Feedback emphasised above the one-pole's corner at high rates.
    const double fb = y + p.over * (y - lp);
    const double gin = fastTanh ((0.198 * p.x - 0.198 * p.k * fb) * 0.0625);
    const CascadeResult stages = ladderCascade (core.ladder4012L, p.g, 16.0 * gin + p.spread, p.spread);

    const double X = fastTanh ((stages.u[3] + p.spread) * 5.05050505050505 / 5.32);
    const double so = core.ladder4012LOutputPole;
    const double yo = so + p.a2 * (5.32 * X - so);
    const KneeResult knee = vaSoftKnee (yo, 2.7);
    const double dm = (1.0 - X * X) * 5.05050505050505 * p.a2 * knee.slope * stages.factorProduct
                      * (-(1.0 - gin * gin) * (1.0 + (1.0 - p.a1) * p.over) * 0.198 * p.k);
    return { { knee.value, dm }, stages, lp, yo };
}

// ---- array ladder ----------------------------------------------------------

struct Ladder4035LSetup
{
    double x, k, aHp, spread;
    const double (&g)[4];
};

struct Ladder4035LEvaluation
{
    LoopEvaluation f;
    CascadeResult stages;
    double hp;
};

Ladder4035LEvaluation needham4035LStages (double y, const Ladder4035LSetup& p, const VaCore& core) noexcept
{
    const double gin = fastTanh ((0.234 * p.x - 0.234 * p.k * y) / 4.95);
    const CascadeResult stages = ladderCascade (core.ladder4035L, p.g, 4.95 * gin + p.spread, p.spread);

    double v = (stages.u[3] + p.spread) * 4.273504273504273;
    const double sh = core.ladder4035LOutputHighPass;
    const double hp = sh + p.aHp * (v - sh);
    v = v - hp;
    const KneeResult knee = vaSoftKnee (v, 13.5);
    const double dm = (1.0 - p.aHp) * 4.273504273504273 * knee.slope * stages.factorProduct
                      * (-(1.0 - gin * gin) * 0.234 * p.k);
    return { { knee.value, dm }, stages, hp };
}

// ---- Norton cascade ------------------------------------------------------

// Saturation levels of one Norton stage relative to 2.95: 1 + e and 1 - e.
struct NortonSaturation
{
    double positive, negative, inversePositive, inverseNegative;
};

struct NortonSetup
{
    double x, k, inGain, outScale, a1, over, aDc, slopeScale;
    double g[4];
    NortonSaturation saturation[4];
    bool is4075N;
};

struct NortonEvaluation
{
    LoopEvaluation f;
    CascadeResult stages;
    double lp, dc;
};

// Norton stage: an integrator whose input current saturates at
// 2.95 (1 + e) for positive and 2.95 (1 - e) for negative differences.
// Solves z + g sc tanh(z / sc) = c for the scaled difference z.
StageResult nortonStage (double s, double g, const NortonSaturation& sat, double v) noexcept
{
    const double c = (v - s) * (1.0 / 2.95);
    double z = c / (1.0 + g);
    double T = 0.0;
    bool converged = false;
    for (int i = 0; i < 6 && ! converged; ++i)
    {
        const bool positive = z >= 0.0;
        T = fastTanh (z * (positive ? sat.inversePositive : sat.inverseNegative));
        const double f = z + g * (positive ? sat.positive : sat.negative) * T - c;
        const double step = f / (1.0 + g * (1.0 - T * T));
        z = z - step;
        converged = std::abs (step) < 1e-11;
        // tanh at the final z while the saturation side holds; the
        // second-order term is below rounding.
        if (converged && (z >= 0.0) == positive)
            T -= (1.0 - T * T) * step * (positive ? sat.inversePositive : sat.inverseNegative);
        else if (converged)
            T = fastTanh (z * (z >= 0.0 ? sat.inversePositive : sat.inverseNegative));
    }
    if (! converged)
        T = fastTanh (z * (z >= 0.0 ? sat.inversePositive : sat.inverseNegative));
    const double gT = g * (1.0 - T * T);
    return { v - 2.95 * z, gT / (1.0 + gT) };
}

NortonEvaluation hartwellNortonStages (double y, const NortonSetup& p, const VaCore& core) noexcept
{
    double lp = 0.0, fb = y;
    if (! p.is4075N)
    {
        const double sf = core.nortonFeedbackPole;
        lp = sf + p.a1 * (y - sf);
        fb = y + p.over * (y - lp);
    }
    const double gin = fastTanh (p.inGain * (p.x - p.k * fb));
    CascadeResult stages {};
    stages.factorProduct = 1.0;
    double v = 3.1 * gin;
    for (int j = 0; j < 4; ++j)
    {
        const StageResult stage = nortonStage (core.nortonStages[j], p.g[j], p.saturation[j], v);
        stages.u[j] = stage.u;
        stages.factorProduct *= stage.factor;
        v = stage.u;
    }

    const double o = p.outScale * stages.u[3];
    double m = 0.0, slope = 1.0, dc = 0.0;
    if (p.is4075N)
    {
        // AC-coupled at 0.63 Hz, not clipped.
        const double sd = core.nortonOutputDcBlock;
        dc = sd + p.aDc * (o - sd);
        m = o - dc;
        slope = 1.0 - p.aDc;
    }
    else
    {
        const KneeResult knee = vaSoftKnee (o, o >= 0.0 ? 2.7 : 2.5);
        m = knee.value;
        slope = knee.slope;
    }
    const double dm = p.outScale * slope * stages.factorProduct * ((1.0 - gin * gin) * p.slopeScale);
    return { { m, dm }, stages, lp, dc };
}

// Feedback one-pole corner shared by the transistor ladder and the Norton
// cascade: 0.42 x rate, at most 84.9 kHz.
double feedbackPoleHz (double rate) noexcept { return std::min (0.42 * rate, 84900.0); }
} // namespace

double VaCore::processNeedham4012L (double x, double res, const double (&stageG)[4], double rate) noexcept
{
    const double r = clamp (res, 0.0, 1.0);
    const double fA = feedbackPoleHz (rate);
    const double fB = std::min (0.45 * rate, 105750.0);
    const Ladder4012LSetup p { x,
                               needhamResonanceGain (needham4012L, r),
                               onePoleCoefficient (fA, rate),
                               std::max (fA / 21220.0 - 1.0, 0.0),
                               onePoleCoefficient (fB, rate),
                               stageTolerance * 0.025,
                               stageG };
    const auto evaluate = [&] (double y) { return needham4012LStages (y, p, *this).f; };
    const double y = solveLoopOutput (ladder4012LLastOutput, 1.5, 4.0, evaluate);
    const Ladder4012LEvaluation last = needham4012LStages (y, p, *this);

    updateStages (ladder4012L, last.stages.u);
    ladder4012LFeedbackPole = clamp (2.0 * last.lp - ladder4012LFeedbackPole, -12.0, 12.0);
    ladder4012LOutputPole = clamp (2.0 * last.yo - ladder4012LOutputPole, -12.0, 12.0);
    ladder4012LLastOutput = last.f.m;
    return last.f.m;
}

double VaCore::processNeedham4035L (double x, double res, const double (&stageG)[4], double rate) noexcept
{
    const double t = std::tan (46.71548275888022 / rate); // pi x 14.87 Hz / rate
    const Ladder4035LSetup p { x, needhamResonanceGain (needham4035L, res), t / (1.0 + t), stageTolerance * 0.015,
                               stageG };
    const auto evaluate = [&] (double y) { return needham4035LStages (y, p, *this).f; };
    const double y = solveLoopOutput (ladder4035LLastOutput, 2.0, 14.0, evaluate);
    const Ladder4035LEvaluation last = needham4035LStages (y, p, *this);

    updateStages (ladder4035L, last.stages.u);
    ladder4035LOutputHighPass = clamp (2.0 * last.hp - ladder4035LOutputHighPass, -16.0, 16.0);
    ladder4035LLastOutput = last.f.m;
    return last.f.m;
}

double VaCore::processHartwellNorton (double x, double res, const double (&stageG)[4], double rate,
                                      bool is4075N) noexcept
{
    NortonSetup p {};
    p.x = x;
    p.is4075N = is4075N;
    p.inGain = is4075N ? 0.28 : 0.212;
    p.outScale = 1.0 / (p.inGain * 3.1);
    p.k = needhamResonanceGain (is4075N ? hartwell4075N : hartwell4072N, res);
    for (int j = 0; j < 4; ++j)
        p.g[j] = stageG[j];
    p.g[0] = std::min (16.0, 1.0179 * stageG[0]);
    if (is4075N)
    {
        // No feedback one-pole; the output is AC-coupled instead.
        const double t = std::tan (1.9792033717615696 / rate); // pi x 0.63 Hz / rate
        p.aDc = t / (1.0 + t);
    }
    else
    {
        const double fA = feedbackPoleHz (rate);
        p.a1 = onePoleCoefficient (fA, rate);
        p.over = std::max (fA / 21220.0 - 1.0, 0.0);
    }
    p.slopeScale = -3.1 * p.k * p.inGain * (1.0 + (1.0 - p.a1) * p.over);
    // A fixed asymmetry of 0.025 even at zero tolerance.
    const double spread = stageTolerance * 0.055 + 0.025;
    const double asymmetry[4] = { 0.5, -0.5, 0.5, 1.0 };
    for (int j = 0; j < 4; ++j)
    {
        const double e = spread * asymmetry[j];
        p.saturation[j] = { 1.0 + e, 1.0 - e, 1.0 / (1.0 + e), 1.0 / (1.0 - e) };
    }

    const auto evaluate = [&] (double y) { return hartwellNortonStages (y, p, *this).f; };
    const double y = solveLoopOutput (nortonLastOutput, 2.0, 8.0, evaluate);
    const NortonEvaluation last = hartwellNortonStages (y, p, *this);

    updateStages (nortonStages, last.stages.u);
    if (is4075N)
        nortonOutputDcBlock = clamp (2.0 * last.dc - nortonOutputDcBlock, -12.0, 12.0);
    else
        nortonFeedbackPole = clamp (2.0 * last.lp - nortonFeedbackPole, -12.0, 12.0);
    nortonLastOutput = last.f.m;
    return last.f.m;
}
} // namespace qel
