#pragma once

// tanh at an argument within 1e-3 of a memo's by its Taylor polynomial about
// the memo's point, which needs no division (the divider is the scarce unit
// in the cascade solves): the first neglected term is below 1.4e-16. Farther
// arguments take the memo's own route. With the standard library's maths
// it is the memo itself.

#include "fast_math.h"

#include <cmath>

namespace qel
{
constexpr double kNearTanhReach = 1e-3;

// tanh(x0 + d) from t = tanh x0: tanh' = s, tanh'' = -2 t s,
// tanh''' = 2 s (3 t^2 - 1), tanh'''' = 8 t s (2 - 3 t^2).
template <class T>
inline T nearTanhStep (T t, T d) noexcept
{
    const T t2 = t * t;
    const T s = 1.0 - t2;
    return t + s * d * (1.0 + d * (-t + d * ((t2 - 1.0 / 3.0) + d * (t * (2.0 / 3.0 - t2)))));
}

inline double nearTanh (TanhMemo& memo, double x) noexcept
{
#if QEL_REFERENCE_MATH
    return memo (x);
#else
    const double d = x - memo.x;
    if (! (memo.known && std::abs (d) <= kNearTanhReach))
        return memo (x);
    memo.x = x;
    memo.t = nearTanhStep (memo.t, d);
    return memo.t;
#endif
}
} // namespace qel
