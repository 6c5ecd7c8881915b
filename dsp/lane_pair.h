#pragma once

// Two channels' doubles advanced together: lane 0 is record 0 (left), lane 1
// record 1 (right). Every operation is the IEEE operation of the scalar code,
// lane by lane, so a lane's result is bit-identical to the scalar engine's.
// GCC's vector extension gives SSE2 on x86-64 and plain code elsewhere.
//
// Engine code written once as a template over the value type T (double or
// LanePair) uses the free functions below; each has a scalar overload with
// the scalar code's exact semantics (std::min/std::max argument order, the
// NaN-passing clamp).

#include <cmath>
#include <cstdint>
#include <utility>

namespace qel
{
using LaneVector = double __attribute__ ((vector_size (16)));
using LaneBits = std::int64_t __attribute__ ((vector_size (16)));

// Per-lane truth: all bits set or clear.
struct LaneMask
{
    LaneBits bits {};

    bool operator[] (int lane) const noexcept { return bits[lane] != 0; }
    friend LaneMask operator& (LaneMask a, LaneMask b) noexcept { return { a.bits & b.bits }; }
    friend LaneMask operator| (LaneMask a, LaneMask b) noexcept { return { a.bits | b.bits }; }
    friend LaneMask operator! (LaneMask a) noexcept { return { ~a.bits }; }
};

struct LanePair
{
    LaneVector v;

    LanePair() = default;
    LanePair (double both) noexcept : v { both, both } {}
    LanePair (double lane0, double lane1) noexcept : v { lane0, lane1 } {}
    LanePair (LaneVector x) noexcept : v (x) {}

    double operator[] (int lane) const noexcept { return v[lane]; }
    void set (int lane, double x) noexcept { v[lane] = x; }

    friend LanePair operator+ (LanePair a, LanePair b) noexcept { return a.v + b.v; }
    friend LanePair operator- (LanePair a, LanePair b) noexcept { return a.v - b.v; }
    friend LanePair operator* (LanePair a, LanePair b) noexcept { return a.v * b.v; }
    friend LanePair operator/ (LanePair a, LanePair b) noexcept { return a.v / b.v; }
    friend LanePair operator- (LanePair a) noexcept { return -a.v; }
    LanePair& operator+= (LanePair b) noexcept { v += b.v; return *this; }
    LanePair& operator-= (LanePair b) noexcept { v -= b.v; return *this; }
    LanePair& operator*= (LanePair b) noexcept { v *= b.v; return *this; }
    LanePair& operator/= (LanePair b) noexcept { v /= b.v; return *this; }

    friend LaneMask operator< (LanePair a, LanePair b) noexcept { return { a.v < b.v }; }
    friend LaneMask operator<= (LanePair a, LanePair b) noexcept { return { a.v <= b.v }; }
    friend LaneMask operator> (LanePair a, LanePair b) noexcept { return { a.v > b.v }; }
    friend LaneMask operator>= (LanePair a, LanePair b) noexcept { return { a.v >= b.v }; }
    friend LaneMask operator== (LanePair a, LanePair b) noexcept { return { a.v == b.v }; }
    friend LaneMask operator!= (LanePair a, LanePair b) noexcept { return { a.v != b.v }; }
};

// ---- masks ----
// The truth type of a value type: bool for double, LaneMask for LanePair.
template <typename T>
using MaskOf = decltype (std::declval<T>() < std::declval<T>());

// A mask's lanes are all ones or all zeros, so their sign bits say it all.
inline int laneSigns (LaneMask m) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd (reinterpret_cast<LaneVector> (m.bits));
#else
    return (m.bits[0] != 0 ? 1 : 0) | (m.bits[1] != 0 ? 2 : 0);
#endif
}
inline bool anyLane (LaneMask m) noexcept { return laneSigns (m) != 0; }
inline bool allLanes (LaneMask m) noexcept { return laneSigns (m) == 3; }
inline LaneMask laneMask (bool lane0, bool lane1) noexcept
{
    return { LaneBits { -static_cast<std::int64_t> (lane0), -static_cast<std::int64_t> (lane1) } };
}
inline bool anyLane (bool m) noexcept { return m; }
inline bool allLanes (bool m) noexcept { return m; }

inline LanePair select (LaneMask m, LanePair ifTrue, LanePair ifFalse) noexcept
{
    const auto t = reinterpret_cast<LaneBits> (ifTrue.v);
    const auto f = reinterpret_cast<LaneBits> (ifFalse.v);
    return reinterpret_cast<LaneVector> ((t & m.bits) | (f & ~m.bits));
}
inline double select (bool m, double ifTrue, double ifFalse) noexcept { return m ? ifTrue : ifFalse; }

// ---- arithmetic with the scalar code's semantics ----
inline LanePair laneAbs (LanePair a) noexcept
{
    const LaneBits magnitude = { INT64_MAX, INT64_MAX };
    return reinterpret_cast<LaneVector> (reinterpret_cast<LaneBits> (a.v) & magnitude);
}
inline double laneAbs (double a) noexcept { return std::abs (a); }

// std::copysign (magnitude, sign) per lane.
inline LanePair laneCopySign (LanePair magnitude, LanePair sign) noexcept
{
    const LaneBits signBit = { INT64_MIN, INT64_MIN };
    return reinterpret_cast<LaneVector> ((reinterpret_cast<LaneBits> (laneAbs (magnitude).v))
                                         | (reinterpret_cast<LaneBits> (sign.v) & signBit));
}
inline double laneCopySign (double magnitude, double sign) noexcept { return std::copysign (magnitude, sign); }

// IEEE square root per lane (correctly rounded, as std::sqrt).
inline LanePair laneSqrt (LanePair a) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd (a.v);
#else
    return { std::sqrt (a.v[0]), std::sqrt (a.v[1]) };
#endif
}
inline double laneSqrt (double a) noexcept { return std::sqrt (a); }

// std::min (a, b): b where b < a, else a (so a NaN in b gives a). SSE2's
// minimum and maximum give their second operand unless the first wins the
// comparison, exactly these semantics, in one instruction.
inline LanePair laneMin (LanePair a, LanePair b) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_minpd (b.v, a.v);
#else
    return select (b < a, b, a);
#endif
}
inline double laneMin (double a, double b) noexcept { return b < a ? b : a; }

// std::max (a, b): b where a < b, else a.
inline LanePair laneMax (LanePair a, LanePair b) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_maxpd (b.v, a.v);
#else
    return select (a < b, b, a);
#endif
}
inline double laneMax (double a, double b) noexcept { return a < b ? b : a; }

// qel::clamp: the upper bound first, a NaN passes through.
inline LanePair laneClamp (LanePair v, LanePair lo, LanePair hi) noexcept
{
    return select (v > hi, hi, laneMax (v, lo));
}
inline double laneClamp (double v, double lo, double hi) noexcept { return v > hi ? hi : (v < lo ? lo : v); }

// A scalar function of a value, lane by lane for a two-lane one.
template <class F>
double perLane (double x, F f) noexcept
{
    return f (x);
}
template <class F>
LanePair perLane (LanePair x, F f) noexcept
{
    return { f (x[0]), f (x[1]) };
}

// Lane `lane` of a value or a truth (a double or bool is its own only lane),
// and writing one lane.
inline double laneOf (double v, int) noexcept { return v; }
inline double laneOf (LanePair v, int lane) noexcept { return v[lane]; }
inline bool laneOf (bool m, int) noexcept { return m; }
inline bool laneOf (LaneMask m, int lane) noexcept { return m[lane]; }
inline void setLane (double& v, int, double x) noexcept { v = x; }
inline void setLane (LanePair& v, int lane, double x) noexcept { v.set (lane, x); }

// Finite in every lane (no NaN, no infinity).
inline LaneMask laneIsFinite (LanePair a) noexcept
{
    return laneAbs (a) <= LanePair (1.79769313486231570815e308);
}
inline bool laneIsFinite (double a) noexcept { return std::isfinite (a); }
} // namespace qel
