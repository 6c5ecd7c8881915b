#pragma once

// Newton step for a feedback loop of N unknowns solved all at once: v[0] is
// the loop output and each further unknown v[i] depends only on itself and
// v[i - 1], while the loop closes with v[0] = m(v[N - 1]). The Jacobian is
// lower bidiagonal plus the one corner that closes the loop, so the step
// follows in closed form: every v[i] moves as p[i] + q[i] dv[0], and the
// loop equation then fixes dv[0]. T is double, or LanePair for two loops
// at once (lane_pair.h).

#include <cstddef>

namespace qel
{
template <std::size_t N, typename T = double>
struct LoopChain
{
    T residual[N];  // E_i at the current point
    T diagonal[N];  // dE_i / dv[i]
    T lower[N];     // dE_i / dv[i - 1]; for i = 0, dE_0 / dv[N - 1]

    // The step dv with J dv = -E.
    void step (T (&dv)[N]) const noexcept
    {
        // p[i] = a[i] + c[i] p[i - 1] and q[i] = c[i] q[i - 1]: the terms
        // come first, independent of each other, so the recurrence is one
        // multiply-add per row.
        T a[N], c[N];
        for (std::size_t i = 1; i < N; ++i)
        {
            const T inverse = 1.0 / diagonal[i];
            a[i] = -residual[i] * inverse;
            c[i] = -lower[i] * inverse;
        }
        T p[N], q[N];
        p[0] = 0.0;
        q[0] = 1.0;
        for (std::size_t i = 1; i < N; ++i)
        {
            p[i] = a[i] + c[i] * p[i - 1];
            q[i] = c[i] * q[i - 1];
        }
        dv[0] = -(residual[0] + lower[0] * p[N - 1]) / (diagonal[0] + lower[0] * q[N - 1]);
        for (std::size_t i = 1; i < N; ++i)
            dv[i] = p[i] + q[i] * dv[0];
    }
};
} // namespace qel
