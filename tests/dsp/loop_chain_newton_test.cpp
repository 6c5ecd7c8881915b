#include "loop_chain_newton.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::test
{
namespace
{
struct ChainCase
{
    const char* name;
    LoopChain<6> chain;
};

// Rows as the cascades make them: diagonals from 1 up to a stiff stage's 17,
// couplings of either sign, a loop corner from none to a strong one.
const ChainCase kChainCases[] = {
    { "open loop", { { 0.3, -0.1, 0.2, 0.0, -0.4, 0.05 }, { 1.0, 1.0, 2.0, 3.0, 1.5, 1.2 }, { 0.0, -0.5, -1.0, -2.0, -0.3, -0.9 } } },
    { "strong negative feedback",
      { { -1.2, 0.7, 0.01, -0.02, 0.3, 0.0 }, { 1.0, 1.0, 17.0, 9.0, 5.0, 1.01 }, { 40.0, 3.0, -16.0, -8.0, -4.0, -0.01 } } },
    { "positive corner", { { 0.5, 0.0, 0.0, 0.0, 0.0, 0.0 }, { 1.0, 2.0, 1.0, 1.0, 1.0, 1.0 }, { -0.3, 1.5, 0.5, -0.7, 0.9, 1.1 } } },
};

// The step must satisfy every row of J dv = -E, the corner included.
TEST (LoopChainNewton, StepSolvesTheLinearisedLoop)
{
    for (const auto& c : kChainCases)
    {
        SCOPED_TRACE (c.name);
        double dv[6];
        c.chain.step (dv);
        for (int i = 0; i < 6; ++i)
        {
            const double previous = i == 0 ? dv[5] : dv[i - 1];
            const double row = c.chain.residual[i] + c.chain.diagonal[i] * dv[i] + c.chain.lower[i] * previous;
            EXPECT_NEAR (row, 0.0, 1e-13) << "row " << i;
        }
    }
}
} // namespace
} // namespace qel::test
