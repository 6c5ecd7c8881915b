#pragma once

// Newton step for a feedback loop of N unknowns solved all at once: v[0] is
// the loop output and each further unknown v[i] depends only on itself and
// v[i - 1], while the loop closes with v[0] = m(v[N - 1]). The Jacobian is
// lower bidiagonal plus the one corner that closes the loop, so the step
// follows in closed form: every v[i] moves as p[i] + q[i] dv[0], and the
// loop equation then fixes dv[0].

#include <cstddef>

namespace qel
{
// The Jacobian in factored form: every division done, so a step for any
// residual is multiplies and adds only. Kept, it serves a later step whose
// Jacobian has hardly moved.
template <std::size_t N>
struct LoopChainFactors
{
    double inverse[N] {};  // 1 / diagonal[i], i >= 1
    double coupling[N] {}; // -lower[i] / diagonal[i], i >= 1
    double q[N] {};        // how v[i] moves with dv[0]
    double corner = 0.0;       // lower[0]
    double loopDiagonal = 0.0; // diagonal[0]
    double inverseLoop = 0.0;  // 1 / (diagonal[0] + corner q[N - 1])

    // The same Jacobian with row 1 replaced (a row that moves while the
    // others hold): the q beyond it and the loop term follow.
    void replaceRow1 (double diagonal1, double lower1) noexcept
    {
        inverse[1] = 1.0 / diagonal1;
        coupling[1] = -lower1 * inverse[1];
        for (std::size_t i = 1; i < N; ++i)
            q[i] = coupling[i] * q[i - 1];
        inverseLoop = 1.0 / (loopDiagonal + corner * q[N - 1]);
    }

    // The step dv with J dv = -residual.
    void solve (const double (&residual)[N], double (&dv)[N]) const noexcept
    {
        // p[i] = -residual[i] inverse[i] + coupling[i] p[i - 1]: one
        // multiply-add per row on the chain.
        double p[N];
        p[0] = 0.0;
        for (std::size_t i = 1; i < N; ++i)
            p[i] = coupling[i] * p[i - 1] - residual[i] * inverse[i];
        dv[0] = -(residual[0] + corner * p[N - 1]) * inverseLoop;
        for (std::size_t i = 1; i < N; ++i)
            dv[i] = p[i] + q[i] * dv[0];
    }
};

template <std::size_t N>
struct LoopChain
{
    double residual[N];  // E_i at the current point
    double diagonal[N];  // dE_i / dv[i]
    double lower[N];     // dE_i / dv[i - 1]; for i = 0, dE_0 / dv[N - 1]

    // The divisions are independent of each other and of the residual, so
    // they overlap.
    LoopChainFactors<N> factor() const noexcept
    {
        LoopChainFactors<N> f;
        f.q[0] = 1.0;
        for (std::size_t i = 1; i < N; ++i)
        {
            f.inverse[i] = 1.0 / diagonal[i];
            f.coupling[i] = -lower[i] * f.inverse[i];
            f.q[i] = f.coupling[i] * f.q[i - 1];
        }
        f.corner = lower[0];
        f.loopDiagonal = diagonal[0];
        f.inverseLoop = 1.0 / (diagonal[0] + lower[0] * f.q[N - 1]);
        return f;
    }

    // The step dv with J dv = -E.
    void step (double (&dv)[N]) const noexcept { factor().solve (residual, dv); }
};
} // namespace qel
