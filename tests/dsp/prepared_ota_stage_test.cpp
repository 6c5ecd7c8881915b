#include "prepared_ota_stage.h"

#include "device_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel::test
{
namespace
{
constexpr double kT0 = 300.15;
constexpr double kBeta = 80.0;

struct StageCase
{
    const char* name;
    double iBias, rDeg, vOffset;
};

// Biases from none to beyond the ladders' largest, degenerations from none
// to the input stages'; k = iBias rDeg / 2Vt spans 0 to 16.
const StageCase kStageCases[] = {
    { "unbiased", 0.0, 1.0222, 0.0 },
    { "no degeneration", 2e-4, 0.0, 0.0012 },
    { "k below 1e-9", 1e-11, 1.0222, 0.0 },
    { "ladder at 5 Hz", 4e-9, 1.0222, 0.0012 },
    { "ladder at 1 kHz", 7e-6, 1.0222, -0.0012 },
    { "ladder at 35 kHz", 2.4e-4, 1.8086, 0.0008 },
    { "k = 0.1", 5.17e-3, 1.0, 0.0 },
    { "input stage, k = 5", 14.32 / 56000.0, 1001.8086, 0.0 },
    { "input stage, k = 16", 14.35 / 56000.0, 3321.0222, 0.0 },
};

// Repeats, steps of a Newton loop's size, jumps beyond the warm-start range,
// saturation, a zero, a NaN (which must not spoil what follows), and inputs
// where otaTanhStage needs all six steps (k = 5: 0.3) or stops at the cap
// (k = 16: 0.9, 0.91).
const double kInputs[] = { 0.0,     1e-3,   1e-3,   1e-3 + 1e-9, 1.2e-3, -4e-3, -4e-3 + 3e-7, 0.05,
                           0.0501,  0.3,    0.2999, -0.7,        -0.7,   2.0,   1.9,          1e-14,
                           -0.0123, std::numeric_limits<double>::quiet_NaN(), -0.0123, 0.8, 0.9, 0.91, 40.0, -40.0 };

// Agreement to 1e-12 of the value. The slope's 1 - tanh^2 keeps only the
// last bits of tanh near saturation, so there it is held to 1e-15 of the
// stage's largest slope iMax / 2Vt (a few units in the last place of tanh).
void expectAgreement (const OtaStageOutput& got, const OtaStageOutput& want, double iBias)
{
    if (std::isnan (want.current))
    {
        EXPECT_TRUE (std::isnan (got.current));
        return;
    }
    const double iMax = kBeta / (kBeta + 1.0) * iBias;
    const double slopeScale = iMax / (2.0 * thermalVoltage (kT0));
    EXPECT_NEAR (got.current, want.current, 1e-12 * std::max (std::abs (want.current), 1e-12 * iMax));
    EXPECT_NEAR (got.slope, want.slope, std::max (1e-12 * std::abs (want.slope), 1e-15 * slopeScale));
}
} // namespace

// Each input evaluated cold, and warm along the sequence; the warm one is
// prepared afresh at every other input with the bias 1e-4 higher, as the next
// sample's would be, and keeps its warm start.
TEST (PreparedOtaStage, AgreesWithOtaTanhStageWarmOrCold)
{
    for (const auto& c : kStageCases)
    {
        SCOPED_TRACE (c.name);
        OtaStageWarmStart warm;
        double bias = c.iBias;
        PreparedOtaStage stage (bias, c.rDeg, kBeta, c.vOffset, kT0, warm);
        bool nextSample = false;
        for (const double v : kInputs)
        {
            SCOPED_TRACE (v);
            if (nextSample)
            {
                bias *= 1.0001;
                stage = PreparedOtaStage (bias, c.rDeg, kBeta, c.vOffset, kT0, warm);
            }
            nextSample = ! nextSample;
            const auto want = otaTanhStage (v, bias, c.rDeg, kBeta, c.vOffset, kT0);
            OtaStageWarmStart none;
            expectAgreement (PreparedOtaStage (bias, c.rDeg, kBeta, c.vOffset, kT0, none).at (v), want, bias);
            expectAgreement (stage.at (v), want, bias);
        }
    }
}

// Within one preparation each solve may take its first tanh from the last
// one's: a long walk of Newton-sized steps through zero and into saturation
// must not let their rounding pile up.
TEST (PreparedOtaStage, AgreesWithOtaTanhStageAlongALongWalk)
{
    for (const auto& c : kStageCases)
    {
        SCOPED_TRACE (c.name);
        OtaStageWarmStart warm;
        PreparedOtaStage stage (c.iBias, c.rDeg, kBeta, c.vOffset, kT0, warm);
        double v = -0.02;
        for (int n = 0; n < 3000; ++n)
        {
            v += 1e-4 * (1.0 + std::sin (0.37 * n)); // 0 to 2e-4 V, to 0.58 V
            SCOPED_TRACE (v);
            expectAgreement (stage.at (v), otaTanhStage (v, c.iBias, c.rDeg, kBeta, c.vOffset, kT0), c.iBias);
        }
    }
}

// A converged ladder iterate is within 1e-10 V of the solution: the result
// continued there along its slope is the current there.
TEST (PreparedOtaStage, ContinuedResultIsTheCurrentWithinTheNewtonTolerance)
{
    for (const auto& c : kStageCases)
    {
        SCOPED_TRACE (c.name);
        for (const double v : { -0.3, -4e-3, 0.0, 1e-3, 0.05, 0.7 })
        {
            for (const double dv : { 1e-10, -1e-10, 3e-11 })
            {
                OtaStageWarmStart warm;
                PreparedOtaStage stage (c.iBias, c.rDeg, kBeta, c.vOffset, kT0, warm);
                stage.at (v);
                const auto continued = stage.extendedTo (v + dv);
                const auto want = otaTanhStage (v + dv, c.iBias, c.rDeg, kBeta, c.vOffset, kT0);
                const double iMax = kBeta / (kBeta + 1.0) * c.iBias;
                EXPECT_NEAR (continued.current, want.current,
                             1e-12 * std::max (std::abs (want.current), 1e-12 * iMax));
                EXPECT_EQ (stage.at (v + dv).current, continued.current) << "kept as the result there";
            }
        }
    }
}
} // namespace qel::test
