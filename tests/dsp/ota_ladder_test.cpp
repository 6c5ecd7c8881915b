#include "ota_ladder.h"

#include "device_primitives.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::test
{
namespace
{
constexpr double kT0 = 300.15;
const double kVt = thermalVoltage (kT0);

struct StageCase
{
    const char* name;
    double iBias, rDeg, vOffset;
};

// Biases from the ladders' smallest to beyond their largest, degenerations
// up to the input stages'; k = iBias rDeg / 2Vt spans 1e-7 to 16.
const StageCase kStageCases[] = {
    { "ladder at 5 Hz", 4e-9, 1.0222, 0.0012 },
    { "ladder at 1 kHz", 7e-6, 1.0222, -0.0012 },
    { "ladder at 35 kHz", 2.4e-4, 1.8086, 0.0008 },
    { "k = 0.1", 5.17e-3, 1.0, 0.0 },
    { "input stage, k = 5", 14.32 / 56000.0, 1001.8086, 0.0 },
    { "input stage, k = 16", 14.35 / 56000.0, 3321.0222, 0.0 },
};
} // namespace

// At the input voltage the shape gives for u, otaTanhStage's own solve finds
// the shape's current and slope: the ladders solve the same stage, only with
// u as the unknown.
TEST (OtaStageShape, AgreesWithOtaTanhStage)
{
    for (const auto& c : kStageCases)
    {
        SCOPED_TRACE (c.name);
        const OtaStageShape shape (c.iBias, c.rDeg, kLadderBeta, c.vOffset, kVt);
        for (const double u : { -25.0, -3.0, -0.5, -1e-3, 0.0, 1e-6, 0.2, 1.5, 6.0 })
        {
            SCOPED_TRACE (u);
            const double t = std::tanh (u);
            const double s = 1.0 - t * t;
            const auto want = otaTanhStage (shape.input (u, t), c.iBias, c.rDeg, kLadderBeta, c.vOffset, kT0);
            const double iMax = shape.currentMax;
            EXPECT_NEAR (iMax * t, want.current, 1e-12 * std::max (std::abs (want.current), 1e-12 * iMax));
            EXPECT_NEAR (iMax * s / shape.inputSlope (s), want.slope,
                         std::max (1e-12 * std::abs (want.slope), 1e-15 * iMax / (2.0 * kVt)));
        }
    }
    const OtaStageShape off (0.0, 1.0222, kLadderBeta, 0.0, kVt);
    EXPECT_EQ (off.currentMax, 0.0);
}

// The converter's current solves Vt ln(I / I0) + R I = 0 for the ideal I0, by
// the series below z = R I0 / Vt = 0.02 and by Newton above it, so the two
// meet there.
TEST (ExponentialConverter, SolvesTheSeriesResistanceDropOnBothSidesOfTheSeriesRange)
{
    constexpr double r = 1.5;
    for (const double z : { 1e-7, 0.0135, 0.02 * (1.0 - 1e-12), 0.02 * (1.0 + 1e-12), 0.03 })
    {
        SCOPED_TRACE (z);
        const double ideal = z * kVt / r;
        // No offset and no volts per octave: the ideal current is the reference at any cutoff.
        const ExponentialConverter converter { ideal, 0.0, 0.0, r, kVt };
        const double current = converter.currentForCutoff (1000.0);
        EXPECT_LT (current, ideal);
        EXPECT_NEAR ((kVt * std::log (current / ideal) + r * current) / kVt, 0.0, 1e-13);
    }
    const ExponentialConverter below { 0.02 * (1.0 - 1e-12) * kVt / r, 0.0, 0.0, r, kVt };
    const ExponentialConverter above { 0.02 * (1.0 + 1e-12) * kVt / r, 0.0, 0.0, r, kVt };
    EXPECT_NEAR (below.currentForCutoff (1000.0) / above.currentForCutoff (1000.0), 1.0, 1e-11);
}

namespace
{
struct SolveCase
{
    const char* name;
    double controlCurrent;
    double input;         // the input stage's drive at h = 0
    double inputPerLoop;  // and its change per volt of h
    double startLoop;     // where the loop value starts
    bool saturatingOutput;
    bool resonant;
};

// Rest and a standing signal, a hard drive far from the start (the steps are
// scaled), a strong loop, and no loop at all.
const SolveCase kSolveCases[] = {
    { "quiet, at 1 kHz", 7e-6, 0.003, -0.004, 0.0, true, true },
    { "hard drive, at 20 kHz", 1.3e-4, 0.4, -0.004, -2.0, true, true },
    { "strong loop, linear output", 3e-5, 0.05, -0.03, 0.5, false, true },
    { "no loop", 2e-5, 0.02, -0.004, 0.7, true, false },
};
} // namespace

// The solution satisfies the circuit's equations as otaTanhStage evaluates
// them: every stage's current balance, the driver on the input stage, and
// the loop value equal to the output it produces.
TEST (OtaLadderStages, SolveSatisfiesEveryNodeAndTheLoop)
{
    constexpr double rE = 1.0222, tailCurrent = 14.35 / 56000.0, inputDegeneration = 3321.0222;
    constexpr double offset = 0.0006, driverLoad = 3000.0;
    for (const auto& c : kSolveCases)
    {
        SCOPED_TRACE (c.name);
        const OtaLadderDesign design { { 1e-8, 1e-8, 1e-8, 1e-8 }, rE, 140.0, kT0 };
        const double capacitorVoltages[4] { 0.01, -0.02, 0.005, 0.0 };
        const double capacitorCurrents[4] { 1e-6, 0.0, -2e-6, 1e-6 };
        OtaLadderMemo memo;
        const double prewarp = otaLadderPrewarp (c.controlCurrent, rE, 1e-8, kVt, 1.0 / 192000.0, memo.prewarpTan);
        const OtaLadderStages stages (design, c.controlCurrent, prewarp, capacitorVoltages, capacitorCurrents, 0.5,
                                      0.3, offset, memo);
        const OtaLadderDrive drive { OtaStageShape (tailCurrent, inputDegeneration, kLadderBeta, 0.0, kVt), c.input,
                                     c.inputPerLoop, -driverLoad };
        const OtaLadderOutput output = c.saturatingOutput ? OtaLadderOutput { 10.0, true, 0.1, -8.0 }
                                                          : OtaLadderOutput { 1.0, false, -0.05, 40.0 };
        const OtaLadderOutputLimit limit (0.0, 100.0, -15.0, 15.0);
        OtaLadderStart start;
        double v[4] {};
        const auto solution = stages.solve (drive, output, limit, c.resonant, c.startLoop, start, v);

        const double h = c.resonant ? solution.h : c.startLoop;
        EXPECT_EQ (solution.h, h);
        const double iIn =
            otaTanhStage (c.input + c.inputPerLoop * h, tailCurrent, inputDegeneration, kLadderBeta, 0.0, kT0).current;
        double previous = otaTanhStage (-driverLoad * iIn, c.controlCurrent, rE, kLadderBeta, offset, kT0).current;
        double bias = c.controlCurrent;
        for (int k = 0; k < 4; ++k)
        {
            bias *= kLadderAlpha;
            const double i = otaTanhStage (v[k], bias, rE, kLadderBeta, k % 2 == 0 ? offset : -offset, kT0).current;
            const double balance = stages.conductance[k] * v[k] - stages.history[k] + 0.5 * (i - previous)
                                   + v[k] * bias / design.loadDivisor;
            EXPECT_NEAR (balance / (stages.conductance[k] * 2.0 * kVt), 0.0, 1e-10) << "stage " << k;
            previous = i;
        }
        const double o = output.perVolt * v[3];
        const double w = output.atZero + output.perOutput * (output.saturates ? std::tanh (o) : o);
        EXPECT_NEAR (solution.w, w, 1e-10 * std::max (1.0, std::abs (w)));
        EXPECT_EQ (solution.y, limit (solution.w).value);
        if (c.resonant)
        {
            EXPECT_NEAR (solution.y, h, 1e-10);
        }
    }
}
} // namespace qel::test
