// The four-stage cascades: transistor ladder, array ladder and Norton
// cascade. Each solves its resonance loop without a unit delay. The loop
// output, the first stage's drive and the four stage outputs are solved
// together by Newton from the last sample's solution, so the tanh of one
// pass do not wait on each other. Where that joint solve does not settle
// within a few passes, the nested solve takes over: Newton on the loop
// output y, every evaluation running the four stages in order, each a small
// implicit solve of a saturating trapezoidal integrator.

#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "flatten.h"
#include "lane_pair.h"
#include "loop_chain_newton.h"
#include "near_tanh.h"
#include "newton_settled.h"
#include "va_soft_knee.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <type_traits>

namespace qel
{
namespace
{
// ---- rate-dependent coefficients ---------------------------------------------

// Feedback one-pole corner shared by the transistor ladder and the Norton
// cascade: 0.42 x rate, at most 84.9 kHz.
double feedbackPoleHz (double rate) noexcept { return std::min (0.42 * rate, 84900.0); }

// How much the feedback is emphasised above that corner: 0 up to a rate of
// 21220 / 0.42 = 50524 Hz, growing with the rate.
double feedbackEmphasis (double rate) noexcept { return std::max (feedbackPoleHz (rate) / 21220.0 - 1.0, 0.0); }

// One-pole coefficient at min(fraction x rate, cap): below the cap its
// tangent does not depend on the rate.
struct CappedRatePole
{
    double fraction, capHz, belowCap;

    CappedRatePole (double fractionIn, double capHzIn) noexcept
        : fraction (fractionIn), capHz (capHzIn), belowCap (onePoleCoefficient (fractionIn, 1.0))
    {
    }

    double at (double rate) const noexcept { return fraction * rate <= capHz ? belowCap : aboveCap (rate); }

    // Out of line: its library call would otherwise make the solve around
    // it keep its values in memory.
    [[gnu::cold, gnu::noinline]] double aboveCap (double rate) const noexcept { return onePoleCoefficient (capHz, rate); }
};

const CappedRatePole feedbackPole { 0.42, 84900.0 };
const CappedRatePole ladderOutputPole { 0.45, 105750.0 };

// tan of the output poles' small angles: below 1/32 its series is exact to
// rounding and costs far less than the library's.
double tanOfSmallAngle (double a) noexcept
{
#if ! QEL_REFERENCE_MATH
    if (a <= fastmath::kNearReach)
        return fastmath::tanhSeries (a, -(a * a));
#endif
    return std::tan (a);
}

// ---- stage solves ----------------------------------------------------------

// One stage's integrator coefficient with what its solve needs every
// evaluation, computed once per sample.
template <typename T>
struct StageCoefficientOf
{
    T g;
};

using StageCoefficient = StageCoefficientOf<double>;

template <typename T>
StageCoefficientOf<T> stageCoefficient (T g) noexcept
{
    return { g };
}

template <typename T>
using StageCoefficientsOf = std::array<StageCoefficientOf<T>, 4>;
using StageCoefficients = StageCoefficientsOf<double>;

template <typename T>
StageCoefficientsOf<T> stageCoefficients (const T (&stageG)[4]) noexcept
{
    return { stageCoefficient (stageG[0]), stageCoefficient (stageG[1]), stageCoefficient (stageG[2]),
             stageCoefficient (stageG[3]) };
}

// A stage's root from the previous loop evaluation of the same sample. The
// next solve starts there, moved along the tangent: the stop rule reaches
// the same root from any start near it, only in fewer steps.
struct StageStart
{
    double rhs = 0.0;          // right-hand side it was solved for
    double root = 0.0;
    double inverseSlope = 0.0; // 1 / d(left-hand side) / d(root) at the root
    bool known = false;

    double from (double newRhs, double coldStart) const noexcept
    {
        return known ? root + (newRhs - rhs) * inverseSlope : coldStart;
    }
};

// What one loop evaluation leaves for the next: the stage roots within the
// sample, and the tanh of every argument, which moves only a little.
struct LoopMemo
{
    StageStart stages[4];
    CascadeTanhCache& tanh;
};

struct StageSolve
{
    double u;           // stage output
    double numerator;   // its derivative by the stage's input is numerator / denominator
    double denominator;
    double tanhU;       // tanh (u), for the next ladder stage's drive
};

// Ladder stage: o = tanh(a) charges the integrator, u + g tanh(u) = g o + s.
template <bool withSlope>
StageSolve ladderStage (double s, const StageCoefficient& c, double o, StageStart& start, TanhMemo& tanhU) noexcept
{
    const double g = c.g;
    const double t = g * o + s;
    double u = start.from (t, std::abs (t) > 2.2 ? (t > 0.0 ? t - g : t + g) : t / (1.0 + g));
    double v = 0.0;
    bool converged = false;
    for (int i = 0; i < 6 && ! converged; ++i)
    {
        v = tanhU (u);
        const double step = (g * v + u - t) / ((1.0 - v * v) * g + 1.0);
        u -= step;
        converged = newtonSettled (step, 0.4 * g); // |f''| = |2 g tanh (1 - tanh^2)| <= 0.77 g
        if (converged)
            v -= (1.0 - v * v) * step * (1.0 + v * step); // tanh at the final u; the third-order term is below rounding
    }
    if (! converged)
        v = tanhU (u);
    if constexpr (! withSlope)
        return { u, 0.0, 1.0, v };
    const double slope = 1.0 + g * (1.0 - v * v);
    start = { t, u, 1.0 / slope, true };
    tanhU = { u, v, true };
    return { u, g * (1.0 - o * o), slope, v };
}

// Saturation levels of one Norton stage relative to 2.95: 1 + e and 1 - e.
template <typename T>
struct NortonSaturationOf
{
    T positive, negative, inversePositive, inverseNegative;
};

using NortonSaturation = NortonSaturationOf<double>;

// Norton stage: an integrator whose input current saturates at
// 2.95 (1 + e) for positive and 2.95 (1 - e) for negative differences.
// Solves z + g sc tanh(z / sc) = c for the scaled difference z.
template <bool withSlope>
StageSolve nortonStage (double s, const StageCoefficient& coefficient, const NortonSaturation& sat, double v,
                        StageStart& start, TanhMemo& tanhZ) noexcept
{
    const double g = coefficient.g;
    const double c = (v - s) * (1.0 / 2.95);
    double z = start.from (c, c / (1.0 + g));
    const auto inverseLevelAt = [&sat] (double zz) { return zz >= 0.0 ? sat.inversePositive : sat.inverseNegative; };
    double T = 0.0;
    bool converged = false;
    for (int i = 0; i < 6 && ! converged; ++i)
    {
        const bool positive = z >= 0.0;
        const double inverseLevel = inverseLevelAt (z);
        T = tanhZ (z * inverseLevel);
        const double f = z + g * (positive ? sat.positive : sat.negative) * T - c;
        const double step = f / (1.0 + g * (1.0 - T * T));
        z = z - step;
        converged = newtonSettled (step, 0.45 * g); // |f''| <= 0.77 g / (1 - e), e <= 0.08
        // tanh at the final z while the saturation side holds; the
        // second-order term is below rounding.
        if (converged)
            T = (z >= 0.0) == positive ? T - (1.0 - T * T) * step * inverseLevel : tanhZ (z * inverseLevelAt (z));
    }
    const double u = v - 2.95 * z;
    if constexpr (! withSlope)
        return { u, 0.0, 1.0, 0.0 };
    if (! converged)
        T = tanhZ (z * inverseLevelAt (z));
    const double gT = g * (1.0 - T * T);
    start = { c, z, 1.0 / (1.0 + gT), true };
    tanhZ = { z * inverseLevelAt (z), T, true };
    return { u, gT, 1.0 + gT, 0.0 };
}

// ---- the cascade and its loop ----------------------------------------------

struct CascadeResult
{
    double u[4] {};
    // d u[j] / d (first stage's input) = numerator[j] / denominator[j]
    double numerator[4] {};
    double denominator[4] { 1.0, 1.0, 1.0, 1.0 };

    void add (int j, const StageSolve& stage) noexcept
    {
        u[j] = stage.u;
        numerator[j] = (j > 0 ? numerator[j - 1] : 1.0) * stage.numerator;
        denominator[j] = (j > 0 ? denominator[j - 1] : 1.0) * stage.denominator;
    }

    double slope() const noexcept { return numerator[3] / denominator[3]; }
};

// Four ladder stages, each carrying an offset of +-spread alternating in
// sign: the next stage sees the previous output with its offset removed and
// its own added. Its drive tanh(u + offset) comes from tanh(u) by the
// addition theorem, tanhOffset = tanh(2 spread).
template <bool withSlope>
CascadeResult ladderCascade (const double (&states)[4], const StageCoefficients& c, double firstDrive,
                             double tanhOffset, LoopMemo& memo) noexcept
{
    CascadeResult r;
    double o = memo.tanh.firstDrive (firstDrive);
    for (int j = 0; j < 4; ++j)
    {
        const StageSolve stage = ladderStage<withSlope> (states[j], c[j], o, memo.stages[j], memo.tanh.stages[j]);
        r.add (j, stage);
        const double offset = j % 2 == 0 ? -tanhOffset : tanhOffset; // -2, +2, -2 spreads
        o = (stage.tanhU + offset) / (1.0 + stage.tanhU * offset);
    }
    return r;
}

// One evaluation F(y) of a cascade loop: the model output and what the state
// updates need, each with its derivative by y.
struct CascadeEvaluation
{
    double m = 0.0, dm = 0.0;   // model output
    double drive = 0.0;         // first stage's drive, less its offset
    CascadeResult stages;
    double inputSlope = 0.0;    // d (first stage's input) / dy
    double feedbackPole = 0.0;  // feedback one-pole output (where there is one)
    double feedbackPoleSlope = 0.0;
    double outputPole = 0.0;    // output one-pole, high-pass or DC-block output
    double outputPoleSlope = 0.0;

    // The same evaluation at y + delta to first order.
    CascadeEvaluation movedBy (double delta) const noexcept
    {
        CascadeEvaluation e = *this;
        for (int j = 0; j < 4; ++j)
            e.stages.u[j] += stages.numerator[j] / stages.denominator[j] * inputSlope * delta;
        e.feedbackPole += feedbackPoleSlope * delta;
        e.outputPole += outputPoleSlope * delta;
        e.m += dm * delta;
        return e;
    }
};

// Newton on y = F(y) from the last sample's output, then F at the final y.
// Once the loop has converged its last step is below 1e-9, so F there is the
// last evaluation moved along its tangent: the second-order remainder is
// below rounding. A loop that runs out of passes keeps its last iterate and
// evaluates it in full.
template <typename Evaluate>
CascadeEvaluation solveCascadeLoop (double y, double stepLimit, double outputLimit, CascadeTanhCache& tanh,
                                    Evaluate&& evaluate) noexcept
{
    LoopMemo memo { {}, tanh };
    for (int i = 0; i < 10; ++i)
    {
        const CascadeEvaluation f = evaluate (y, memo, std::true_type {});
        const double d = 1.0 - f.dm;
        const double e = y - f.m;
        const double step = isFinite (d) && std::abs (d) > 0.05 ? clamp (e / d, -stepLimit, stepLimit)
                                                                : clamp (0.5 * e, -0.5, 0.5);
        const double evaluatedAt = y;
        y = clamp (y - step, -outputLimit, outputLimit);
        if (std::abs (e) < 1e-9 && std::abs (step) < 1e-9)
            return f.movedBy (y - evaluatedAt);
    }
    return evaluate (y, memo, std::false_type {});
}

void updateStages (double (&states)[4], const double (&u)[4]) noexcept
{
    for (int j = 0; j < 4; ++j)
        states[j] = clamp (2.0 * u[j] - states[j], -12.0, 12.0);
}

// ---- transistor ladder -------------------------------------------------------

// What one sample's solve of a cascade fixes. The resonance and the rate are
// the same for both records of a pair; the input and what follows from the
// stage tolerance are the record's own.
template <typename T>
struct Ladder4012LSetupOf
{
    T x;
    double k, a1, over, a2;
    T spread, tanhOffset;
    StageCoefficientsOf<T> stages;
};

using Ladder4012LSetup = Ladder4012LSetupOf<double>;

// tanhOffset only the nested solve needs: set where it takes over.
template <typename T>
Ladder4012LSetupOf<T> ladder4012LSetup (T x, double k, const T (&stageG)[4], double rate, T stageTolerance) noexcept
{
    return { x,
             k,
             feedbackPole.at (rate),
             feedbackEmphasis (rate),
             ladderOutputPole.at (rate),
             stageTolerance * 0.025,
             0.0,
             stageCoefficients (stageG) };
}

template <bool withSlope>
CascadeEvaluation needham4012LStages (double y, const Ladder4012LSetup& p, const VaCore& core,
                                      LoopMemo& memo) noexcept
{
    CascadeEvaluation e;
    const double sf = core.ladder4012LFeedbackPole;
    e.feedbackPole = sf + p.a1 * (y - sf);
    // Feedback emphasised above the one-pole's corner at high rates.
    const double fb = y + p.over * (y - e.feedbackPole);
    const double gin = memo.tanh.input ((0.198 * p.x - 0.198 * p.k * fb) * 0.0625);
    e.drive = 16.0 * gin;
    e.stages = ladderCascade<withSlope> (core.ladder4012L, p.stages, e.drive + p.spread, p.tanhOffset, memo);

    constexpr double outputGain = 5.05050505050505; // 1 / 0.198
    const double X = memo.tanh.output ((e.stages.u[3] + p.spread) * (outputGain / 5.32));
    const double so = core.ladder4012LOutputPole;
    e.outputPole = so + p.a2 * (5.32 * X - so);
    const KneeResult knee = vaSoftKnee (e.outputPole, 2.7);
    e.m = knee.value;
    if constexpr (withSlope)
    {
        e.inputSlope = -(1.0 - gin * gin) * (1.0 + (1.0 - p.a1) * p.over) * 0.198 * p.k;
        e.feedbackPoleSlope = p.a1;
        e.outputPoleSlope = (1.0 - X * X) * outputGain * p.a2 * e.stages.slope() * e.inputSlope;
        e.dm = knee.slope * e.outputPoleSlope;
    }
    return e;
}

// ---- array ladder ------------------------------------------------------------

template <typename T>
struct Ladder4035LSetupOf
{
    T x;
    double k, aHp;
    T spread, tanhOffset;
    StageCoefficientsOf<T> stages;
};

using Ladder4035LSetup = Ladder4035LSetupOf<double>;

template <typename T>
Ladder4035LSetupOf<T> ladder4035LSetup (T x, double k, const T (&stageG)[4], double rate, T stageTolerance) noexcept
{
    const double t = tanOfSmallAngle (46.71548275888022 / rate); // pi x 14.87 Hz / rate
    return { x, k, t / (1.0 + t), stageTolerance * 0.015, 0.0,
             stageCoefficients (stageG) };
}

template <bool withSlope>
CascadeEvaluation needham4035LStages (double y, const Ladder4035LSetup& p, const VaCore& core,
                                      LoopMemo& memo) noexcept
{
    CascadeEvaluation e;
    const double gin = memo.tanh.input ((0.234 * p.x - 0.234 * p.k * y) * (1.0 / 4.95));
    e.drive = 4.95 * gin;
    e.stages = ladderCascade<withSlope> (core.ladder4035L, p.stages, e.drive + p.spread, p.tanhOffset, memo);

    // High-passed at 14.87 Hz, no tanh before it.
    constexpr double outputGain = 4.273504273504273; // 1 / 0.234
    const double v = (e.stages.u[3] + p.spread) * outputGain;
    const double sh = core.ladder4035LOutputHighPass;
    e.outputPole = sh + p.aHp * (v - sh);
    const KneeResult knee = vaSoftKnee (v - e.outputPole, 13.5);
    e.m = knee.value;
    if constexpr (withSlope)
    {
        e.inputSlope = -(1.0 - gin * gin) * 0.234 * p.k;
        const double dv = outputGain * e.stages.slope() * e.inputSlope;
        e.outputPoleSlope = p.aHp * dv;
        e.dm = knee.slope * (1.0 - p.aHp) * dv;
    }
    return e;
}

// ---- Norton cascade ----------------------------------------------------------

template <typename T>
struct NortonSetupOf
{
    T x = 0.0;
    double k = 0.0, inGain = 0.0, outScale = 0.0, a1 = 0.0, over = 0.0, aDc = 0.0, slopeScale = 0.0;
    StageCoefficientsOf<T> stages;
    NortonSaturationOf<T> saturation[4];
    bool is4075N = false;
};

using NortonSetup = NortonSetupOf<double>;

template <typename T>
NortonSetupOf<T> nortonSetup (T x, double k, const T (&stageG)[4], double rate, bool is4075N,
                              T stageTolerance) noexcept
{
    NortonSetupOf<T> p;
    p.x = x;
    p.is4075N = is4075N;
    p.inGain = is4075N ? 0.28 : 0.212;
    p.outScale = 1.0 / (p.inGain * 3.1);
    p.k = k;
    p.stages = stageCoefficients (stageG);
    p.stages[0] = stageCoefficient (laneMin (T (16.0), 1.0179 * stageG[0]));
    if (is4075N)
    {
        // No feedback one-pole; the output is AC-coupled instead.
        const double t = tanOfSmallAngle (1.9792033717615696 / rate); // pi x 0.63 Hz / rate
        p.aDc = t / (1.0 + t);
    }
    else
    {
        p.a1 = feedbackPole.at (rate);
        p.over = feedbackEmphasis (rate);
    }
    p.slopeScale = -3.1 * p.k * p.inGain * (1.0 + (1.0 - p.a1) * p.over);
    // A fixed asymmetry of 0.025 even at zero tolerance: spread x (0.5,
    // -0.5, 0.5, 1). Two distinct levels, each either way up: one division
    // serves their four inverses.
    const T spread = stageTolerance * 0.055 + 0.025;
    const T half = spread * 0.5;
    const T up = 1.0 + half, down = 1.0 - half, upLast = 1.0 + spread, downLast = 1.0 - spread;
    const T product = up * down, productLast = upLast * downLast;
    const T w = 1.0 / (product * productLast);
    const T inverse = productLast * w, inverseLast = product * w; // 1 / (1 - e^2)
    p.saturation[0] = { up, down, down * inverse, up * inverse };
    p.saturation[1] = { down, up, up * inverse, down * inverse };
    p.saturation[2] = p.saturation[0];
    p.saturation[3] = { upLast, downLast, downLast * inverseLast, upLast * inverseLast };
    return p;
}

template <bool withSlope>
CascadeEvaluation hartwellNortonStages (double y, const NortonSetup& p, const VaCore& core,
                                        LoopMemo& memo) noexcept
{
    CascadeEvaluation e;
    double fb = y;
    if (! p.is4075N)
    {
        const double sf = core.nortonFeedbackPole;
        e.feedbackPole = sf + p.a1 * (y - sf);
        fb = y + p.over * (y - e.feedbackPole);
    }
    const double gin = memo.tanh.input (p.inGain * (p.x - p.k * fb));
    double v = 3.1 * gin;
    e.drive = v;
    for (int j = 0; j < 4; ++j)
    {
        e.stages.add (j, nortonStage<withSlope> (core.nortonStages[j], p.stages[j], p.saturation[j], v, memo.stages[j],
                                                                  memo.tanh.stages[j]));
        v = e.stages.u[j];
    }

    const double o = p.outScale * e.stages.u[3];
    double slope = 1.0;
    if (p.is4075N)
    {
        // AC-coupled at 0.63 Hz, not clipped.
        const double sd = core.nortonOutputDcBlock;
        e.outputPole = sd + p.aDc * (o - sd);
        e.m = o - e.outputPole;
        slope = 1.0 - p.aDc;
    }
    else
    {
        const KneeResult knee = vaSoftKnee (o, o >= 0.0 ? 2.7 : 2.5);
        e.m = knee.value;
        slope = knee.slope;
    }
    if constexpr (withSlope)
    {
        e.inputSlope = (1.0 - gin * gin) * p.slopeScale;
        const double dO = p.outScale * e.stages.slope() * e.inputSlope;
        e.feedbackPoleSlope = p.is4075N ? 0.0 : p.a1;
        e.outputPoleSlope = p.is4075N ? p.aDc * dO : 0.0;
        e.dm = slope * dO;
    }
    return e;
}

// ---- records -----------------------------------------------------------------

// The joint solve is written once over the value type: double for one
// record, LanePair for both channels' records at once (lane i record i),
// each lane doing exactly the one record's arithmetic.
template <typename T>
using MaskOf = decltype (T {} < T {});

// A tanh memo of the joint solve, held in registers while the solve runs
// (in lanes: both records' memos side by side). The solve takes every memo
// as known, one never set holding tanh 0 = 0 at 0, and leaves the flag to
// the nested solve.
template <typename T>
struct MemoLanes
{
    T x, t;
};

// The joint solve's memos by number: the stages' first, then what only
// the ladders use, so a loop needs the first few only.
enum JointMemo
{
    stageMemo = 0, // four, one per stage
    inputMemo = 4,
    firstDriveMemo = 5,
    driveMemo = 6, // three, the drives of stages 2 to 4
    outputMemo = 9,
    jointMemoCount = 10
};

inline TanhMemo& jointMemo (CascadeTanhCache& c, int i) noexcept
{
    if (i < inputMemo)
        return c.stages[i];
    if (i == inputMemo)
        return c.input;
    if (i == firstDriveMemo)
        return c.firstDrive;
    if (i < outputMemo)
        return c.drives[i - driveMemo];
    return c.output;
}

// The record(s) a solve reads and writes. Fields are named by a member
// pointer or a function of the record; stores write the lanes asked for.
template <typename T>
struct CascadeRecords;

template <>
struct CascadeRecords<double>
{
    VaCore& core;

    template <typename Pick>
    double load (Pick pick) const noexcept
    {
        return std::invoke (pick, core);
    }

    template <typename Pick>
    double load (Pick pick, int j) const noexcept
    {
        return std::invoke (pick, core)[j];
    }

    template <typename Lanes, typename Pick>
    void store (Lanes lanes, Pick pick, double value) noexcept
    {
        if (static_cast<bool> (lanes))
            std::invoke (pick, core) = value;
    }

    MemoLanes<double> loadMemo (int i) const noexcept
    {
        const TanhMemo& m = jointMemo (core.cascadeTanh, i);
        return { m.x, m.t };
    }

    void storeMemo (int i, const MemoLanes<double>& m) noexcept
    {
        TanhMemo& memo = jointMemo (core.cascadeTanh, i);
        memo.x = m.x;
        memo.t = m.t;
    }
};

template <>
struct CascadeRecords<LanePair>
{
    CascadeRecords (VaCore& left, VaCore& right) noexcept : lanes { &left, &right } {}

    VaCore* lanes[2];

    template <typename Pick>
    LanePair load (Pick pick) const noexcept
    {
        return { std::invoke (pick, *lanes[0]), std::invoke (pick, *lanes[1]) };
    }

    template <typename Pick>
    LanePair load (Pick pick, int j) const noexcept
    {
        return { std::invoke (pick, *lanes[0])[j], std::invoke (pick, *lanes[1])[j] };
    }

    template <typename Lanes, typename Pick>
    void store (Lanes which, Pick pick, LanePair value) noexcept
    {
        for (int lane = 0; lane < 2; ++lane)
            if (which[lane])
                std::invoke (pick, *lanes[lane]) = value[lane];
    }

    MemoLanes<LanePair> loadMemo (int i) const noexcept
    {
        const TanhMemo& a = jointMemo (lanes[0]->cascadeTanh, i);
        const TanhMemo& b = jointMemo (lanes[1]->cascadeTanh, i);
        return { { a.x, b.x }, { a.t, b.t } };
    }

    void storeMemo (int i, const MemoLanes<LanePair>& m) noexcept
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            TanhMemo& memo = jointMemo (lanes[lane]->cascadeTanh, i);
            memo.x = m.x[lane];
            memo.t = m.t[lane];
        }
    }
};

// ---- joint solve ---------------------------------------------------------------

// The joint solve's first pass runs on the memos' Taylor polynomials out to
// kGuessReach, where they are no longer exact but still aim well: a lane
// whose every tanh fell within kNearTanhReach (or beyond the guess reach,
// on the memo's own route) had an exact pass and may settle in it; the
// others take an exact pass next. Memos move on only with exact values.
constexpr double kGuessReach = 0.125; // the first neglected term stays below 5e-6

template <typename T>
T memoRoute (const MemoLanes<T>& m, T x) noexcept
{
    return fastTanhNear (x, m.x, m.t);
}

template <typename T>
T aimingTanh (MemoLanes<T>& m, T x, [[maybe_unused]] MaskOf<T>& exactLanes) noexcept
{
#if QEL_REFERENCE_MATH
    const T result = memoRoute (m, x);
    m = { x, result };
    return result;
#else
    const T d = x - m.x;
    const T taylor = nearTanhStep (m.t, d);
    const T distance = laneAbs (d);
    const MaskOf<T> near = distance <= T (kNearTanhReach);
    if (allLanes (near))
    {
        m = { x, taylor };
        return taylor;
    }
    const MaskOf<T> reached = distance <= T (kGuessReach);
    const T result = allLanes (reached) ? taylor : select (reached, taylor, memoRoute (m, x));
    const MaskOf<T> guessed = reached & ! near;
    exactLanes = exactLanes & ! guessed;
    m.x = select (guessed, m.x, x);
    m.t = select (guessed, m.t, result);
    return result;
#endif
}

// What nearTanh gives and leaves, on a memo in registers; it moves on in
// the active lanes only.
template <typename T>
T exactTanh (MemoLanes<T>& m, T x, MaskOf<T> active) noexcept
{
#if QEL_REFERENCE_MATH
    const T result = memoRoute (m, x);
#else
    const T d = x - m.x;
    const MaskOf<T> near = laneAbs (d) <= T (kNearTanhReach);
    T result;
    if (allLanes (near))
        result = nearTanhStep (m.t, d);
    else if (! anyLane (near))
        result = memoRoute (m, x);
    else
        result = select (near, nearTanhStep (m.t, d), memoRoute (m, x));
#endif
    if (allLanes (active))
    {
        m.x = x;
        m.t = result;
    }
    else
    {
        m.x = select (active, x, m.x);
        m.t = select (active, result, m.t);
    }
    return result;
}

// The unknowns: v[0] the loop output, v[1] the first stage's drive less its
// offset, v[2..5] the four stage outputs. Each row depends only on its own
// unknown and the one before; the loop row closes on the last stage.
template <typename T>
using CascadeChain = LoopChain<6, T>;

// Quadratic convergence: the curvature of every row is at most about 12, so
// once the whole step is below this, the point it reaches lies within about
// 1e-7 of the root (far closer in practice, where the tanh sit near their
// straight parts) and needs no confirming pass. A tighter bound buys nothing
// audible and costs a third pass on many resonant samples.
constexpr double kJointSettledStep = 1e-4;
constexpr int kJointPasses = 6; // the aiming pass and five exact ones

// Newton on the six unknowns from v, the first pass aiming (see
// aimingTanh): where it was not exact, it lands close enough that the
// exact pass after it settles on most samples. The lanes that settle get v
// at the root and the loop's finished output pole; the others (v then
// undefined) leave the sample to the nested solve. A lane that stops before
// another is evaluated again at its last point, its memos left as they
// were, so it ends exactly where it would alone.
template <typename T, typename Loop>
MaskOf<T> solveJointly (Loop& loop, T (&v)[6], double outputLimit) noexcept
{
    using Mask = MaskOf<T>;
    const Mask every = T (0.0) == T (0.0);
    Mask active = every;
    Mask settled = ! every;
    T at[6];
    for (int i = 0; i < 6; ++i)
        at[i] = v[i];
    for (int pass = 0; pass < kJointPasses; ++pass)
    {
        CascadeChain<T> chain;
        const bool aiming = pass == 0;
        loop.active = active;
        loop.exactLanes = every;
        if (aiming)
            loop.template evaluate<false> (at, chain);
        else
            loop.template evaluate<true> (at, chain);
        T dv[6];
        chain.step (dv);
        T next[6];
        T size = 0.0; // a non-finite step makes it non-finite
        for (int i = 0; i < 6; ++i)
        {
            next[i] = at[i] + dv[i];
            size += laneAbs (dv[i]);
        }
        const Mask settles = active & loop.exactLanes & (size < kJointSettledStep);
        if (allLanes (settles)) // all at once, as nearly always
        {
            for (int i = 0; i < 6; ++i)
                v[i] = next[i];
            loop.finishedPole = loop.outputPole + loop.outputPoleSlope * dv[5];
            settled = every;
            break;
        }
        if (anyLane (settles))
        {
            for (int i = 0; i < 6; ++i)
                v[i] = select (settles, next[i], v[i]);
            loop.finishedPole = select (settles, loop.outputPole + loop.outputPoleSlope * dv[5], loop.finishedPole);
            settled = settled | settles;
        }
        const Mask goesOn = active & ! settles & (size < 64.0);
        if (! anyLane (goesOn))
            break;
        active = goesOn;
        at[0] = select (active, laneClamp (next[0], -outputLimit, outputLimit), at[0]);
        for (int i = 1; i < 6; ++i)
            at[i] = select (active, next[i], at[i]);
    }
    loop.storeMemos();
    return settled;
}

// Rows of the four ladder stages: u + g tanh(u) = g o + s, o the tanh of the
// stage's drive: the first stage's is v[1] plus its offset, each further
// one the previous stage's output, its offset removed and its own added
// (-2, +2, -2 spreads). Each drive has its own tanh, so none waits on a stage's.
template <bool exact, typename T, typename Loop>
void ladderRows (const T (&v)[6], const StageCoefficientsOf<T>& c, T spread, Loop& loop, CascadeChain<T>& chain) noexcept
{
    const T o[4] = { loop.template tanh<exact> (firstDriveMemo, v[1] + spread),
                     loop.template tanh<exact> (driveMemo + 0, v[2] - 2.0 * spread),
                     loop.template tanh<exact> (driveMemo + 1, v[3] + 2.0 * spread),
                     loop.template tanh<exact> (driveMemo + 2, v[4] - 2.0 * spread) };
    #pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
    {
        const T u = v[2 + j];
        const T g = c[j].g;
        const T t = loop.template tanh<exact> (stageMemo + j, u);
        chain.residual[2 + j] = (g * t + u) - (g * o[j] + loop.states[j]);
        chain.diagonal[2 + j] = 1.0 + g * (1.0 - t * t);
        chain.lower[2 + j] = -g * (1.0 - o[j] * o[j]);
    }
}

// The drive row: v[1] = gain tanh(a), a linear in y with slope da.
template <typename T>
void driveRow (const T (&v)[6], double gain, T gin, double da, CascadeChain<T>& chain) noexcept
{
    chain.residual[1] = v[1] - gain * gin;
    chain.diagonal[1] = 1.0;
    chain.lower[1] = -gain * (1.0 - gin * gin) * da;
}

// The loop row: y = m(v[5]).
template <typename T, typename Slope>
void loopRow (const T (&v)[6], T m, Slope dm, CascadeChain<T>& chain) noexcept
{
    chain.residual[0] = v[0] - m;
    chain.diagonal[0] = 1.0;
    chain.lower[0] = -dm;
}

// What every loop carries besides its rows: the record states it reads,
// loaded once, its first memoCount tanh memos (JointMemo) in registers,
// its output pole at the latest pass with its slope by v[5], and where the
// pole ends in the lanes that settled.
template <typename T, int memoCount>
struct JointLoop
{
    CascadeRecords<T>& records;
    T states[4];
    double inputSlope;               // d (input tanh argument) / dy
    MemoLanes<T> memos[memoCount];
    MaskOf<T> active {};             // the lanes whose exact passes move the memos
    MaskOf<T> exactLanes {};         // the lanes whose aiming pass took every tanh exactly
    T outputPole = 0.0, outputPoleSlope = 0.0;
    T finishedPole = 0.0;

    template <bool exact>
    T tanh (int memo, T x) noexcept
    {
        if constexpr (exact)
            return exactTanh (memos[memo], x, active);
        else
            return aimingTanh (memos[memo], x, exactLanes);
    }

    void storeMemos() noexcept
    {
        for (int i = 0; i < memoCount; ++i)
            records.storeMemo (i, memos[i]);
    }
};

template <int memoCount, typename T>
JointLoop<T, memoCount> jointLoop (CascadeRecords<T>& records, double (VaCore::*states)[4], double inputSlope) noexcept
{
    JointLoop<T, memoCount> loop { records,
                                   { records.load (states, 0), records.load (states, 1), records.load (states, 2),
                                     records.load (states, 3) },
                                   inputSlope,
                                   {} };
    for (int i = 0; i < memoCount; ++i)
        loop.memos[i] = records.loadMemo (i);
    return loop;
}

template <typename T>
struct Ladder4012LLoop : JointLoop<T, jointMemoCount>
{
    const Ladder4012LSetupOf<T>& p;
    T sf, so; // the feedback and output poles' states

    template <bool exact>
    void evaluate (const T (&v)[6], CascadeChain<T>& chain) noexcept
    {
        const T y = v[0];
        const T lp = sf + p.a1 * (y - sf);
        const T fb = y + p.over * (y - lp);
        driveRow (v, 16.0, this->template tanh<exact> (inputMemo, (0.198 * p.x - 0.198 * p.k * fb) * 0.0625),
                  this->inputSlope, chain);
        ladderRows<exact> (v, p.stages, p.spread, *this, chain);

        constexpr double outputGain = 5.05050505050505; // 1 / 0.198
        const T X = this->template tanh<exact> (outputMemo, (v[5] + p.spread) * (outputGain / 5.32));
        this->outputPole = so + p.a2 * (5.32 * X - so);
        this->outputPoleSlope = p.a2 * (1.0 - X * X) * outputGain;
        const auto knee = vaSoftKnee (this->outputPole, 2.7);
        loopRow (v, knee.value, knee.slope * this->outputPoleSlope, chain);
    }
};

template <typename T>
struct Ladder4035LLoop : JointLoop<T, outputMemo>
{
    const Ladder4035LSetupOf<T>& p;
    T sh; // the output high-pass state

    template <bool exact>
    void evaluate (const T (&v)[6], CascadeChain<T>& chain) noexcept
    {
        driveRow (v, 4.95, this->template tanh<exact> (inputMemo, (0.234 * p.x - 0.234 * p.k * v[0]) * (1.0 / 4.95)),
                  this->inputSlope, chain);
        ladderRows<exact> (v, p.stages, p.spread, *this, chain);

        constexpr double outputGain = 4.273504273504273; // 1 / 0.234
        const T out = (v[5] + p.spread) * outputGain;
        this->outputPole = sh + p.aHp * (out - sh);
        this->outputPoleSlope = p.aHp * outputGain;
        const auto knee = vaSoftKnee (out - this->outputPole, 13.5);
        loopRow (v, knee.value, knee.slope * (1.0 - p.aHp) * outputGain, chain);
    }
};

// Norton rows: with z = (v - u) / 2.95 the stage solves z + g sc tanh(z / sc)
// = (v - s) / 2.95, that is u = s + 2.95 g sc tanh(z / sc), written here in u.
template <typename T>
struct NortonLoop : JointLoop<T, firstDriveMemo>
{
    const NortonSetupOf<T>& p;
    T sf, sd; // the feedback pole's and the output DC block's states

    template <bool exact>
    void evaluate (const T (&v)[6], CascadeChain<T>& chain) noexcept
    {
        const T y = v[0];
        T fb = y;
        if (! p.is4075N)
            fb = y + p.over * (y - (sf + p.a1 * (y - sf)));
        driveRow (v, 3.1, this->template tanh<exact> (inputMemo, p.inGain * (p.x - p.k * fb)),
                  this->inputSlope, chain);
        T previous = v[1];
        #pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
        {
            const T u = v[2 + j];
            const T z = (previous - u) * (1.0 / 2.95);
            const NortonSaturationOf<T>& sat = p.saturation[j];
            const auto positive = z >= 0.0;
            const T t = this->template tanh<exact> (stageMemo + j,
                                  z * select (positive, sat.inversePositive, sat.inverseNegative));
            const T gT = p.stages[j].g * (1.0 - t * t);
            chain.residual[2 + j] = u - (this->states[j] + 2.95 * p.stages[j].g * select (positive, sat.positive, sat.negative) * t);
            chain.diagonal[2 + j] = 1.0 + gT;
            chain.lower[2 + j] = -gT;
            previous = u;
        }

        const T o = p.outScale * v[5];
        if (p.is4075N)
        {
            this->outputPole = sd + p.aDc * (o - sd);
            this->outputPoleSlope = p.aDc * p.outScale;
            loopRow (v, o - this->outputPole, (1.0 - p.aDc) * p.outScale, chain);
        }
        else
        {
            const auto knee = vaSoftKnee (o, select (o >= 0.0, T (2.7), T (2.5)));
            loopRow (v, knee.value, knee.slope * p.outScale, chain);
        }
    }
};

// Where the last sample's solve ended, and the joint solve's start: that
// point extrapolated by its last move.
template <typename T>
struct StartPoint
{
    T last[6];
    T start[6];
};

template <typename T>
StartPoint<T> loadStart (const CascadeRecords<T>& records) noexcept
{
    StartPoint<T> p;
    for (int i = 0; i < 6; ++i)
    {
        p.last[i] = records.load ([i] (const VaCore& c) { return c.cascadeStart.last[i]; });
        p.start[i] = p.last[i] + records.load ([i] (const VaCore& c) { return c.cascadeStart.change[i]; });
    }
    return p;
}

template <typename T, typename Lanes>
void storeStart (CascadeRecords<T>& records, Lanes lanes, const T (&last)[6], T y, T drive, const T (&u)[4]) noexcept
{
    const T solution[6] = { y, drive, u[0], u[1], u[2], u[3] };
    for (int i = 0; i < 6; ++i)
    {
        records.store (lanes, [i] (VaCore& c) -> double& { return c.cascadeStart.change[i]; }, solution[i] - last[i]);
        records.store (lanes, [i] (VaCore& c) -> double& { return c.cascadeStart.last[i]; }, solution[i]);
    }
}

template <typename T, typename Lanes>
void storeStages (CascadeRecords<T>& records, Lanes lanes, double (VaCore::*states)[4], const T (&old)[4],
                  const T (&u)[4]) noexcept
{
    for (int j = 0; j < 4; ++j)
        records.store (lanes, [states, j] (VaCore& c) -> double& { return (c.*states)[j]; },
                       laneClamp (2.0 * u[j] - old[j], -12.0, 12.0));
}

// Every lane, known when compiling: stores with no test per lane.
struct EveryLane
{
    constexpr bool operator[] (int) const noexcept { return true; }
    constexpr explicit operator bool() const noexcept { return true; }
};

// The stores of the lanes that settled: where every lane did (nearly
// always), with no test per lane.
template <typename Mask, typename Finish>
void finishSolved (Mask solved, Finish&& finish) noexcept
{
    if (allLanes (solved))
        finish (EveryLane {});
    else if (anyLane (solved))
        finish (solved);
}

// ---- one sample by the joint solve -------------------------------------------

// Each returns the output of the lanes that settled, with their records
// updated; the others are left to the nested solve.
template <typename T>
T needham4012LJoint (CascadeRecords<T>& records, T x, double k, const T (&stageG)[4], double rate,
                     MaskOf<T>& solved) noexcept
{
    const auto p = ladder4012LSetup (x, k, stageG, rate, records.load (&VaCore::stageTolerance));
    Ladder4012LLoop<T> loop { jointLoop<jointMemoCount> (records, &VaCore::ladder4012L, -0.198 * p.k * 0.0625 * (1.0 + (1.0 - p.a1) * p.over)),
                              p, records.load (&VaCore::ladder4012LFeedbackPole), records.load (&VaCore::ladder4012LOutputPole) };
    StartPoint<T> point = loadStart (records);
    T (&v)[6] = point.start; // the solve moves it to the root
    solved = solveJointly (loop, v, 4.0);
    finishSolved (solved, [&] (auto lanes) {
        const T u[4] = { v[2], v[3], v[4], v[5] };
        const T sf = loop.sf;
        storeStages (records, lanes, &VaCore::ladder4012L, loop.states, u);
        records.store (lanes, &VaCore::ladder4012LFeedbackPole, laneClamp (2.0 * (sf + p.a1 * (v[0] - sf)) - sf, -12.0, 12.0));
        records.store (lanes, &VaCore::ladder4012LOutputPole, laneClamp (2.0 * loop.finishedPole - loop.so, -12.0, 12.0));
        storeStart (records, lanes, point.last, v[0], v[1], u);
        records.store (lanes, &VaCore::ladder4012LLastOutput, v[0]);
    });
    return v[0];
}

template <typename T>
T needham4035LJoint (CascadeRecords<T>& records, T x, double k, const T (&stageG)[4], double rate,
                     MaskOf<T>& solved) noexcept
{
    const auto p = ladder4035LSetup (x, k, stageG, rate, records.load (&VaCore::stageTolerance));
    Ladder4035LLoop<T> loop { jointLoop<outputMemo> (records, &VaCore::ladder4035L, -0.234 * p.k * (1.0 / 4.95)), p,
                              records.load (&VaCore::ladder4035LOutputHighPass) };
    StartPoint<T> point = loadStart (records);
    T (&v)[6] = point.start; // the solve moves it to the root
    solved = solveJointly (loop, v, 14.0);
    finishSolved (solved, [&] (auto lanes) {
        const T u[4] = { v[2], v[3], v[4], v[5] };
        storeStages (records, lanes, &VaCore::ladder4035L, loop.states, u);
        records.store (lanes, &VaCore::ladder4035LOutputHighPass, laneClamp (2.0 * loop.finishedPole - loop.sh, -16.0, 16.0));
        storeStart (records, lanes, point.last, v[0], v[1], u);
        records.store (lanes, &VaCore::ladder4035LLastOutput, v[0]);
    });
    return v[0];
}

template <typename T>
T nortonJoint (CascadeRecords<T>& records, T x, double k, const T (&stageG)[4], double rate, bool is4075N,
               MaskOf<T>& solved) noexcept
{
    const auto p = nortonSetup (x, k, stageG, rate, is4075N, records.load (&VaCore::stageTolerance));
    NortonLoop<T> loop { jointLoop<firstDriveMemo> (records, &VaCore::nortonStages, -p.inGain * p.k * (1.0 + (1.0 - p.a1) * p.over)), p,
                         records.load (&VaCore::nortonFeedbackPole), records.load (&VaCore::nortonOutputDcBlock) };
    StartPoint<T> point = loadStart (records);
    T (&v)[6] = point.start; // the solve moves it to the root
    solved = solveJointly (loop, v, 8.0);
    finishSolved (solved, [&] (auto lanes) {
        const T u[4] = { v[2], v[3], v[4], v[5] };
        storeStages (records, lanes, &VaCore::nortonStages, loop.states, u);
        if (is4075N)
            records.store (lanes, &VaCore::nortonOutputDcBlock, laneClamp (2.0 * loop.finishedPole - loop.sd, -12.0, 12.0));
        else
        {
            const T sf = loop.sf;
            records.store (lanes, &VaCore::nortonFeedbackPole, laneClamp (2.0 * (sf + p.a1 * (v[0] - sf)) - sf, -12.0, 12.0));
        }
        storeStart (records, lanes, point.last, v[0], v[1], u);
        records.store (lanes, &VaCore::nortonLastOutput, v[0]);
    });
    return v[0];
}

// ---- one sample by the nested solve ------------------------------------------

[[gnu::noinline]] double needham4012LNested (VaCore& core, double x, double k, const double (&stageG)[4], double rate) noexcept
{
    Ladder4012LSetup p = ladder4012LSetup (x, k, stageG, rate, core.stageTolerance);
    p.tanhOffset = fastTanh (2.0 * p.spread);
    const CascadeEvaluation last = solveCascadeLoop (
        core.ladder4012LLastOutput, 1.5, 4.0, core.cascadeTanh, [&] (double y, LoopMemo& memo, auto withSlope) {
            return needham4012LStages<decltype (withSlope)::value> (y, p, core, memo);
        });

    updateStages (core.ladder4012L, last.stages.u);
    core.ladder4012LFeedbackPole = clamp (2.0 * last.feedbackPole - core.ladder4012LFeedbackPole, -12.0, 12.0);
    core.ladder4012LOutputPole = clamp (2.0 * last.outputPole - core.ladder4012LOutputPole, -12.0, 12.0);
    CascadeRecords<double> records { core };
    storeStart (records, true, loadStart (records).last, last.m, last.drive, last.stages.u);
    core.ladder4012LLastOutput = last.m;
    return last.m;
}

[[gnu::noinline]] double needham4035LNested (VaCore& core, double x, double k, const double (&stageG)[4], double rate) noexcept
{
    Ladder4035LSetup p = ladder4035LSetup (x, k, stageG, rate, core.stageTolerance);
    p.tanhOffset = fastTanh (2.0 * p.spread);
    const CascadeEvaluation last = solveCascadeLoop (
        core.ladder4035LLastOutput, 2.0, 14.0, core.cascadeTanh, [&] (double y, LoopMemo& memo, auto withSlope) {
            return needham4035LStages<decltype (withSlope)::value> (y, p, core, memo);
        });

    updateStages (core.ladder4035L, last.stages.u);
    core.ladder4035LOutputHighPass = clamp (2.0 * last.outputPole - core.ladder4035LOutputHighPass, -16.0, 16.0);
    CascadeRecords<double> records { core };
    storeStart (records, true, loadStart (records).last, last.m, last.drive, last.stages.u);
    core.ladder4035LLastOutput = last.m;
    return last.m;
}

[[gnu::noinline]] double nortonNested (VaCore& core, double x, double k, const double (&stageG)[4], double rate, bool is4075N) noexcept
{
    const NortonSetup p = nortonSetup (x, k, stageG, rate, is4075N, core.stageTolerance);
    const CascadeEvaluation last = solveCascadeLoop (
        core.nortonLastOutput, 2.0, 8.0, core.cascadeTanh, [&] (double y, LoopMemo& memo, auto withSlope) {
            return hartwellNortonStages<decltype (withSlope)::value> (y, p, core, memo);
        });

    updateStages (core.nortonStages, last.stages.u);
    if (is4075N)
        core.nortonOutputDcBlock = clamp (2.0 * last.outputPole - core.nortonOutputDcBlock, -12.0, 12.0);
    else
        core.nortonFeedbackPole = clamp (2.0 * last.feedbackPole - core.nortonFeedbackPole, -12.0, 12.0);
    CascadeRecords<double> records { core };
    storeStart (records, true, loadStart (records).last, last.m, last.drive, last.stages.u);
    core.nortonLastOutput = last.m;
    return last.m;
}
} // namespace

double VaCore::processNeedham4012L (double x, double k, const double (&stageG)[4], double rate) noexcept
{
    CascadeRecords<double> records { *this };
    bool solved = false;
    const double y = needham4012LJoint (records, x, k, stageG, rate, solved);
    return solved ? y : needham4012LNested (*this, x, k, stageG, rate);
}

double VaCore::processNeedham4035L (double x, double k, const double (&stageG)[4], double rate) noexcept
{
    CascadeRecords<double> records { *this };
    bool solved = false;
    const double y = needham4035LJoint (records, x, k, stageG, rate, solved);
    return solved ? y : needham4035LNested (*this, x, k, stageG, rate);
}

double VaCore::processHartwellNorton (double x, double k, const double (&stageG)[4], double rate,
                                      bool is4075N) noexcept
{
    CascadeRecords<double> records { *this };
    bool solved = false;
    const double y = nortonJoint (records, x, k, stageG, rate, is4075N, solved);
    return solved ? y : nortonNested (*this, x, k, stageG, rate, is4075N);
}

QEL_FLATTEN LanePair VaCore::processCascadePair (VaCore& left, VaCore& right, LanePair x, double k,
                                                 const LanePair (&stageG)[4], double rate) noexcept
{
    CascadeRecords<LanePair> records (left, right);
    LaneMask solved;
    LanePair y;
    const auto variant = left.variant;
    if (variant == needham4012L)
        y = needham4012LJoint (records, x, k, stageG, rate, solved);
    else if (variant == needham4035L)
        y = needham4035LJoint (records, x, k, stageG, rate, solved);
    else
        y = nortonJoint (records, x, k, stageG, rate, variant == hartwell4075N, solved);
    if (allLanes (solved))
        return y;

    // The lanes that did not settle: the nested solve, each record alone.
    for (int lane = 0; lane < 2; ++lane)
    {
        if (solved[lane])
            continue;
        VaCore& core = *records.lanes[lane];
        const double g[4] = { stageG[0][lane], stageG[1][lane], stageG[2][lane], stageG[3][lane] };
        if (variant == needham4012L)
            y.set (lane, needham4012LNested (core, x[lane], k, g, rate));
        else if (variant == needham4035L)
            y.set (lane, needham4035LNested (core, x[lane], k, g, rate));
        else
            y.set (lane, nortonNested (core, x[lane], k, g, rate, variant == hartwell4075N));
    }
    return y;
}
} // namespace qel
