// The staggered pair of two-pole sections with resonance feedback and
// optional VCA. The sample is written once over the value type: double for
// one record, LanePair for both channels' records at once (lane i record i),
// each lane doing exactly the one record's arithmetic.

#include "va_core.h"

#include "dsp_common.h"
#include "fast_math.h"
#include "fast_math_lanes.h"
#include "lane_pair.h"
#include "near_tanh.h"
#include "newton_settled.h"
#include "slow_trig_lanes.h"
#include "va_soft_knee.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kSettledFeedbackStep = 1e-5;
constexpr double kFeedbackDrive = 1.9149751053236308; // 1/0.5222

// The record(s) a sample reads and writes, each field named by a function
// of the record.
template <typename T>
struct London2045Records;

template <>
struct London2045Records<double>
{
    VaCore& core;

    template <typename F>
    double load (F f) const noexcept
    {
        return f (core);
    }

    template <typename F>
    void store (F f, double value) noexcept
    {
        f (core) = value;
    }

    template <typename F>
    TanhMemo& memo (F f) noexcept
    {
        return f (core);
    }

    template <typename F>
    double tan (F f, double x) noexcept
    {
        return f (core) (x);
    }

    template <typename F>
    SlowSinCos::Value sinCos (F f, bool, double x) noexcept
    {
        return f (core) (x);
    }
};

template <>
struct London2045Records<LanePair>
{
    VaCore& lane0;
    VaCore& lane1;

    template <typename F>
    LanePair load (F f) const noexcept
    {
        return { f (lane0), f (lane1) };
    }

    template <typename F>
    void store (F f, LanePair value) noexcept
    {
        f (lane0) = value[0];
        f (lane1) = value[1];
    }

    template <typename F>
    TanhMemoPair memo (F f) noexcept
    {
        return { f (lane0), f (lane1) };
    }

    template <typename F>
    LanePair tan (F f, LanePair x) noexcept
    {
        return SlowTanPair { f (lane0), f (lane1) }(x);
    }

    // In the lanes asked for only: a record without drift never moves its anchors.
    template <typename F>
    SinCosLanes sinCos (F f, LaneMask wanted, double x) noexcept
    {
        if (allLanes (wanted))
            return SlowSinCosPair { f (lane0), f (lane1) }(LanePair (x));
        SinCosLanes result { 0.0, 0.0 };
        VaCore* const records[2] = { &lane0, &lane1 };
        for (int lane = 0; lane < 2; ++lane)
            if (wanted[lane])
            {
                const auto v = f (*records[lane]) (x);
                result.sin.set (lane, v.sin);
                result.cos.set (lane, v.cos);
            }
        return result;
    }
};

// f (memo) in the lanes still solving; a lane that has stopped keeps its
// memo as its own solve left it.
template <typename F>
[[gnu::always_inline]] inline double inLanes (bool, TanhMemo& memo, F f) noexcept
{
    return f (memo);
}

template <typename F>
[[gnu::always_inline]] inline LanePair inLanes (LaneMask going, TanhMemoPair memo, F f) noexcept
{
    if (allLanes (going))
        return f (memo);
    const TanhMemo kept[2] = { memo.lane0, memo.lane1 };
    const LanePair t = f (memo);
    if (! going[0])
        memo.lane0 = kept[0];
    if (! going[1])
        memo.lane1 = kept[1];
    return t;
}

template <typename T>
MaskOf<T> everyLane() noexcept
{
    return T (0.0) == T (0.0);
}

inline double memoPoint (const TanhMemo& m) noexcept { return m.x; }
inline double memoTanh (const TanhMemo& m) noexcept { return m.t; }
inline LanePair memoPoint (const TanhMemoPair& m) noexcept { return m.x(); }
inline LanePair memoTanh (const TanhMemoPair& m) noexcept { return m.t(); }

template <typename T>
struct SectionResult
{
    T q;    // leaky-integrator node
    T z;    // band output
    T dzdu; // d z / d u
};

// Lane choices of the solve's results, next to those of plain values.
using qel::select;

template <typename T>
SectionResult<T> select (MaskOf<T> m, const SectionResult<T>& a, const SectionResult<T>& b) noexcept
{
    return { select (m, a.q, b.q), select (m, a.z, b.z), select (m, a.dzdu, b.dzdu) };
}

// Gains of one section and what the solve derives from them once per sample.
template <typename T>
struct SectionGains
{
    T gb, ga;
    T inverseOnePlusGb; // 1 / (1 + gb)
    T follow;           // gb / (1 + gb): d q / d z
    T loop;             // ga gb / (1 + gb): the small-signal loop gain
    T swing;            // 1.4 ga
    T inverseSwing;     // 1 / swing
    T curvature;        // half the largest |f''| of the section's solve

    SectionGains (T gbIn, T gaIn) noexcept
        : gb (gbIn), ga (gaIn), inverseOnePlusGb (1.0 / (1.0 + gbIn)), follow (gbIn * inverseOnePlusGb),
          loop (gaIn * follow), swing (1.4 * gaIn), inverseSwing (1.0 / swing), curvature (0.28 * loop * follow)
    {
    }
};

constexpr double kInverseLimit = 0.7142857142857143; // 1 / 1.4

template <typename T>
T limitedQ (T q) noexcept
{
    return laneClamp (q * kInverseLimit, -12.0, 12.0);
}

// A section's solution from the previous feedback pass of the same sample:
// the next solve starts there, moved along dz/du and dq/du. The stop rule
// reaches the same solution from any start near it, only in fewer steps.
// Every lane has passed the same passes, so one flag serves both.
template <typename T>
struct SectionStart
{
    T u = 0.0, z = 0.0, q = 0.0, dzdu = 0.0, dqdu = 0.0;
    bool known = false;
};

// One section: the leaky integrator q = gb / (1 + gb) z + (gb u + sv) /
// (1 + gb) follows u + z, the integrator z takes the limited q. Each sample
// solves it several times one after the other, so the steps are arranged
// for the shortest chain from u to z: q moves along with z instead of being
// formed again, and the last step's change of tanh follows from the step.
// Only the lanes of `active` use the result; the others keep their memo.
// The steps of a sample are inlined into it (a tenth fewer instructions in
// lanes): their values then stay in registers from pass to pass.
template <typename T>
[[gnu::always_inline]] inline SectionResult<T> london2045StageSolve (MaskOf<T> active, T u, const SectionGains<T>& g,
                                                                    T sv, T sz, SectionStart<T>& start,
                                                                    auto&& tanhQ) noexcept
{
    T z, q;
    if (start.known)
    {
        const T du = u - start.u;
        z = start.z + start.dzdu * du;
        q = start.q + start.dqdu * du;
    }
    else
    {
        // The first pass of a sample starts where tanh's cubic about the
        // memo's point (0 while none) puts the solution: the solve at the
        // tangent, then the square and cube terms at that point. At high
        // resonance q moves far between samples and the tangent alone would
        // leave a third of these solves a second step.
        const T t0 = memoTanh (tanhQ), x0 = memoPoint (tanhQ);
        const T s0 = 1.0 - t0 * t0;
        const T r0 = 1.0 / (1.0 + s0 * g.loop);
        const T b = (u * g.gb + sv) * g.inverseOnePlusGb;
        z = (sz - g.ga * (1.4 * (t0 - s0 * x0) + s0 * b)) * r0;
        const T d = (g.follow * z + b) * kInverseLimit - x0;
        z += g.swing * s0 * d * d * (t0 - (t0 * t0 - 1.0 / 3.0) * d) * r0;
        q = g.follow * z + b;
    }
    T tq = 0.0, slope = 0.0, step = 0.0, qLast = q;
    MaskOf<T> converged = ! everyLane<T>(), going = active;
    for (int i = 0; i < 5; ++i)
    {
        qLast = select (going, q, qLast);
        const T t = inLanes (going, tanhQ, [&] (auto&& m) { return nearTanh (m, limitedQ (q)); });
        const T s = 1.0 - t * t;
        const T st = (z - sz + g.swing * t) / (1.0 + s * g.loop);
        tq = select (going, t, tq);
        slope = select (going, s, slope);
        step = select (going, st, step);
        z = select (going, z - st, z);
        q = select (going, q - g.follow * st, q);
        const MaskOf<T> settles = going & newtonSettled (st, g.curvature);
        converged = converged | settles;
        going = going & ! settles;
        if (! anyLane (going))
            break;
    }
    // After convergence q moved by a last step too small for the third-order
    // term of tanh to reach rounding (unless the limit clamps either end).
    // The next pass starts from the z returned; once settled, q belongs to it
    // to rounding, else q is moved to it.
    T qStart = q;
    const MaskOf<T> moved = converged & (laneAbs (limitedQ (qLast)) < 12.0) & (laneAbs (limitedQ (q)) < 12.0);
    const T d = step * (-kInverseLimit * g.follow);
    tq = select (moved, tq + slope * d * (1.0 - tq * d), tq);
    const MaskOf<T> formed = active & ! moved;
    if (anyLane (formed))
    {
        const T t = inLanes (formed, tanhQ, [&] (auto&& m) { return m (limitedQ (q)); });
        tq = select (formed, t, tq);
        qStart = select (formed, qStart + g.follow * (sz - g.swing * t - z), qStart);
    }
    const T c = (1.0 - tq * tq) * g.loop;
    const T dzdu = -c / (1.0 + c);
    const SectionResult<T> r { q, sz - g.swing * tq, dzdu };
    start = { u, r.z, qStart, dzdu, g.follow * (1.0 + dzdu), true };
    return r;
}

template <typename T>
struct FeedbackPass
{
    T tanhJ;
    T du; // d (section 1 input) / dJ
    SectionResult<T> first, second;

    // The same pass at J + delta to second order, delta the Newton step on
    // F = J - (2/3 z1 + z2) lengthened by what F'' leaves of it, -F''
    // step^2 / (2 F'); what is left then is of third order in the step.
    // Where the step was not Newton's it is taken as it is.
    FeedbackPass settledBy (T step, T slope, MaskOf<T> newton, double k, const SectionGains<T>& g1,
                            const SectionGains<T>& g2, T sz1, T sz2) const noexcept
    {
        const T bendU = (2.0 * 0.5222 * kFeedbackDrive * kFeedbackDrive * k) * tanhJ * (1.0 - tanhJ * tanhJ);
        const T z1 = first.dzdu * du;
        const T z1Bend = bendOf (first, g1, sz1) * du * du + first.dzdu * bendU;
        const T z2 = second.dzdu * z1;
        const T z2Bend = bendOf (second, g2, sz2) * z1 * z1 + second.dzdu * z1Bend;
        const T delta = select (newton, step * (1.0 + 0.5 * (kTwoThirds * z1Bend + z2Bend) * step / slope), step);
        const T half = 0.5 * delta * delta;
        FeedbackPass p = *this;
        p.first.z += z1 * delta + z1Bend * half;
        p.first.q += g1.follow * ((z1 + du) * delta + (z1Bend + bendU) * half);
        p.second.z += z2 * delta + z2Bend * half;
        p.second.q += g2.follow * ((z2 + z1) * delta + (z2Bend + z1Bend) * half);
        return p;
    }

    // d^2 z / d u^2 of a section: z' = -c / (1 + c) with c = (1 - t^2) loop,
    // and c' = -2 t c follow (1 + z') / 1.4, t = (sz - z) / swing.
    static T bendOf (const SectionResult<T>& r, const SectionGains<T>& g, T sz) noexcept
    {
        const T w = 1.0 + r.dzdu;
        return (-2.0 * kInverseLimit) * ((sz - r.z) * g.inverseSwing) * g.follow * r.dzdu * w * w;
    }
};

template <typename T>
FeedbackPass<T> select (MaskOf<T> m, const FeedbackPass<T>& a, const FeedbackPass<T>& b) noexcept
{
    return { select (m, a.tanhJ, b.tanhJ), select (m, a.du, b.du), select (m, a.first, b.first),
             select (m, a.second, b.second) };
}

auto& feedbackMemo (VaCore& c) noexcept { return c.london2045Carry.feedback; }
auto& firstSectionMemo (VaCore& c) noexcept { return c.london2045Carry.sections[0]; }
auto& secondSectionMemo (VaCore& c) noexcept { return c.london2045Carry.sections[1]; }

template <typename T>
[[gnu::always_inline]] inline FeedbackPass<T> london2045Sections (MaskOf<T> active, T J, T xin, double k,
                                                                 const SectionGains<T>& first,
                                                                 const SectionGains<T>& second, const T (&s)[4],
                                                                 SectionStart<T> (&starts)[2],
                                                                 London2045Records<T>& records) noexcept
{
    const T tanhJ = inLanes (active, records.memo (feedbackMemo),
                             [&] (auto&& m) { return nearTanh (m, laneClamp (J * kFeedbackDrive, -12.0, 12.0)); });
    const T u1 = xin - 0.5222 * k * tanhJ;
    const SectionResult<T> one
        = london2045StageSolve (active, u1, first, s[0], s[1], starts[0], records.memo (firstSectionMemo));
    // Section 2 is driven by section 1's band output.
    const SectionResult<T> two
        = london2045StageSolve (active, one.z, second, s[2], s[3], starts[1], records.memo (secondSectionMemo));
    return { tanhJ, (1.0 - tanhJ * tanhJ) * kFeedbackDrive * (-0.5222 * k), one, two };
}

template <typename T>
T london2045Sample (London2045Records<T> records, T x, double res, T cutoffHz, double rate, T spread,
                    double driftTime, bool vcaIn) noexcept
{
    using Mask = MaskOf<T>;
    const T r = spread;

    // Input DC blocker at 1.5915 Hz sees the input before the sections' clamp.
    const T dcTan = records.tan ([] (VaCore& c) -> auto& { return c.london2045Carry.dcBlockTan; },
                                 T (kPi * std::min (0.4 * rate, 1.5915) / rate));
    const T a = dcTan / (1.0 + dcTan);
    const auto dcBlock = [] (VaCore& c) -> auto& { return c.london2045InputDcBlock; };
    const T sd = records.load (dcBlock);
    const T lp = sd + a * (x - sd);
    const T xh = x - lp;
    records.store (dcBlock, laneClamp (2.0 * lp - sd, -16.0, 16.0));
    const T xin = laneClamp (xh, -9.75, 9.75);

    const T w = laneClamp (records.tan ([] (VaCore& c) -> auto& { return c.london2045Carry.cutoffTan; },
                                        kPi * cutoffHz / rate),
                           1e-5, 14.0);
    // Without tolerance the drift terms vanish: no sine or cosine needed.
    T Bt = 1.0, At = 1.0;
    const Mask drifting = r != 0.0;
    if (anyLane (drifting))
    {
        const T sine = records.sinCos ([] (VaCore& c) -> auto& { return c.london2045Carry.drift; }, drifting,
                                       driftTime)
                           .sin;
        const T cosine = records.sinCos ([] (VaCore& c) -> auto& { return c.london2045Carry.fastDrift; }, drifting,
                                         1.2 * driftTime)
                             .cos;
        Bt = select (drifting, 1.0 - 1.1 * r + 0.12 * r * sine, T (1.0));
        At = select (drifting, 1.0 + 0.9 * r - 0.12 * r * cosine, T (1.0));
    }
    // Section 1 resonates lightly near 0.77 fc, section 2 more strongly near 1.66 fc.
    const SectionGains<T> first (laneMin (T (14.0), 1.435259 * w * Bt), laneMin (T (14.0), 0.412644 * w / Bt));
    const SectionGains<T> second (laneMin (T (14.0), 1.435259 * w * At), laneMin (T (14.0), 1.918795 * w / At));
    const double k = london2045ResonanceGain (res);

    T s[4];
    for (int j = 0; j < 4; ++j)
        s[j] = records.load ([j] (VaCore& c) -> auto& { return c.london2045Integrators[j]; });

    // Newton on the feedback signal J = 2/3 z1 + z2, then the sections at the
    // final J. A Newton step below kSettledFeedbackStep ends the loop: the
    // last pass moved to second order along it is the solution to rounding.
    SectionStart<T> starts[2];
    // It starts where the last four samples' J extrapolate to (a cubic): from
    // the last J alone a third of the samples at high resonance took a third
    // pass; from the cubic a fifth of all samples settle in the first.
    const auto before = [] (int j) { return [j] (VaCore& c) -> auto& { return c.london2045Carry.feedbackBefore[j]; }; };
    const auto last = [] (int j) { return [j] (VaCore& c) -> auto& { return c.london2045Last[j]; }; };
    const T lastJ = kTwoThirds * records.load (last (0)) + records.load (last (1));
    const T history[3] = { records.load (before (0)), records.load (before (1)), records.load (before (2)) };
    T J = laneClamp (4.0 * (lastJ + history[1]) - 6.0 * history[0] - history[2], -14.0, 14.0);
    records.store (before (2), history[1]);
    records.store (before (1), history[0]);
    records.store (before (0), lastJ);

    Mask active = everyLane<T>();
    FeedbackPass<T> p {};
    for (int i = 0; i < 7; ++i)
    {
        const FeedbackPass<T> pass = london2045Sections (active, J, xin, k, first, second, s, starts, records);
        const T F = J - (kTwoThirds * pass.first.z + pass.second.z);
        const T slope = 1.0 - (kTwoThirds + pass.second.dzdu) * pass.first.dzdu * pass.du;
        const Mask newton = laneIsFinite (slope) & (laneAbs (slope) > 0.05);
        const T step = select (newton, laneClamp (F / slope, -2.5, 2.5), laneClamp (0.5 * F, -0.5, 0.5));
        const T evaluatedAt = J;
        J = select (active, laneClamp (J - step, -14.0, 14.0), J);
        const Mask settles
            = active
              & (((laneAbs (F) < 1e-10) & (laneAbs (step) < 1e-10)) | (newton & (laneAbs (step) < kSettledFeedbackStep)));
        if (anyLane (settles))
            p = select (settles, pass.settledBy (J - evaluatedAt, slope, newton, k, first, second, s[1], s[3]), p);
        active = active & ! settles;
        if (! anyLane (active))
            break;
    }
    if (anyLane (active))
        p = select (active, london2045Sections (active, J, xin, k, first, second, s, starts, records), p);

    const T next[4] = { laneClamp (2.0 * p.first.q - s[0], -16.0, 16.0), laneClamp (2.0 * p.first.z - s[1], -16.0, 16.0),
                        laneClamp (2.0 * p.second.q - s[2], -16.0, 16.0),
                        laneClamp (2.0 * p.second.z - s[3], -16.0, 16.0) };
    for (int j = 0; j < 4; ++j)
        records.store ([j] (VaCore& c) -> auto& { return c.london2045Integrators[j]; }, next[j]);
    records.store (last (0), p.first.z);
    records.store (last (1), p.second.z);

    const T z2 = p.second.z;
    T y = z2 - 0.006 * z2 * laneAbs (z2);
    if (vcaIn)
        y = fastTanh (laneClamp (y / 1.955, -12.0, 12.0))
            * records.load ([] (VaCore& c) -> auto& { return c.vcaGain; }) * 0.9842 * 1.955;
    return vaSoftKnee (y, 9.75).value;
}
} // namespace

double VaCore::processLondon2045 (double x, double res, double cutoffHz, double rate, double spread,
                                  double driftTime, bool vcaIn) noexcept
{
    return london2045Sample (London2045Records<double> { *this }, x, res, cutoffHz, rate, spread, driftTime, vcaIn);
}

LanePair VaCore::processLondon2045Pair (VaCore& lane0, VaCore& lane1, LanePair x, double res, LanePair cutoffHz,
                                        double rate, LanePair spread, double driftTime, bool vcaIn) noexcept
{
    return london2045Sample (London2045Records<LanePair> { lane0, lane1 }, x, res, cutoffHz, rate, spread, driftTime,
                             vcaIn);
}
} // namespace qel
