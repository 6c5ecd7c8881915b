#include "post_vcf_high_pass.h"

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{
const double kLogTaperSpan = std::log (81.0);

// The pot's network: corner range, capacitance and the fixed resistance in
// parallel with the pot.
struct PotNetwork
{
    double lowHz, highHz, capacitance, parallelOhms;
};

constexpr PotNetwork kTwoPoleNetwork { 33.48, 8858.0, 9.995833333333334e-09, 1003300.0 };
constexpr PotNetwork kOnePoleNetwork { 15.65, 4429.0, 2e-8, 1033000.0 };

// 2 x 300.15 K x k / q: twice the thermal voltage of the transistor stage.
constexpr double kStageVoltageScale = 0.051729851572657505;

// Output gain of the transistor stage per volt of drive.
constexpr double kStageOutput = 0.0186 * 0.016;

void clear (PostVcfHighPass& p) noexcept
{
    p.capacitor1 = p.capacitor2 = p.preparedRate = 0.0;
}
} // namespace

double postHpfPotPosition (bool twoPole, double hz) noexcept
{
    const PotNetwork& n = twoPole ? kTwoPoleNetwork : kOnePoleNetwork;
    const double f = clamp (hz, n.lowHz, n.highHz);
    if (f <= n.lowHz + 1e-6)
        return 0.0;
    if (f >= n.highHz - 0.001)
        return 1.0;

    // The pot plus 1.8 kOhm, in parallel with the fixed resistance, must give R.
    const double r = 1.0 / (kTwoPi * f * n.capacitance);
    const double p = n.parallelOhms;
    const double pot = r >= 0.9999 * p ? 1000000.0 : clamp (r * p / (p - r) - 1800.0, 0.0, 1000000.0);

    // Inverse of the taper, whose resistance grows as 81^(1 - position).
    return clamp (1.0 - fastLog (80.0 * pot / 1000000.0 + 1.0) / kLogTaperSpan, 0.0, 1.0);
}

HighPassCorners postHpfCorners (bool twoPole, double hz) noexcept
{
    if (! twoPole)
        return { clamp (hz, 15.65, 4429.0), 0.0 };
    const double c = clamp (hz, 33.41, 8858.0);
    return { c, 1.66 * std::log (c / 33.41) / std::log (265.1302005387609) + 1.51 };
}

double PostVcfHighPass::process (bool twoPole, double x, double hpfHz, double sampleRate) noexcept
{
    if (! isFinite (x) || sampleRate <= 0.0)
    {
        clear (*this);
        return 0.0;
    }
    if (std::abs (sampleRate - preparedRate) > 1.0)
    {
        preparedRate = sampleRate;
        capacitor1 = capacitor2 = 0.0;
    }

    if (hpfHz != potHz || twoPole != potTwoPole)
    {
        potHz = hpfHz;
        potTwoPole = twoPole;
        potConductance = 1.0 / (logTaperPot (postHpfPotPosition (twoPole, hpfHz), 1000000.0, 0.1) + 1800.0);
    }
    const double gp = potConductance;

    double drive, stageGain;
    if (twoPole)
    {
        // Two nodes: after 10 nF (a, loaded by the pot) and after 50 nF (b,
        // loaded by the bias network); trapezoidal companions, closed form.
        const double xin = 1.858 * x;
        const double gc1 = 2e-8 * sampleRate;
        const double gc2 = 1e-7 * sampleRate;
        const double g11 = gc1 + gp + gc2;
        const double g22 = gc2 + 9.969530244778037e-07;
        const double i1 = gc1 * (xin - capacitor1) + gc2 * capacitor2;
        const double det = g11 * g22 - gc2 * gc2;
        const double va = (i1 * g22 - gc2 * gc2 * capacitor2) / det;
        const double vb = gc2 * (i1 - g11 * capacitor2) / det;
        capacitor1 = 2.0 * (xin - va) - capacitor1;
        capacitor2 = 2.0 * (va - vb) - capacitor2;
        drive = 0.003046975522196229 * vb;
        stageGain = 1.858 * 0.003046975522196229;
    }
    else
    {
        const double xin = 0.87 * x;
        const double gc = 4e-8 * sampleRate;
        const double v = gc * (xin - capacitor1) / (gp + 9.819712712032807e-07 + gc);
        capacitor1 = 2.0 * (xin - v) - capacitor1;
        capacitor2 = 0.0;
        drive = 0.018028728796719382 * v;
        stageGain = 0.87 * 0.018028728796719382;
    }

    // The division restores unity passband gain through the stage.
    const double u = fastTanh (clamp (drive / kStageVoltageScale, -20.0, 20.0));
    const double out = u * kStageOutput / std::max (stageGain * 0.005752964506035822, 1e-12);
    const double result = softClamp (out, -2.25, 2.25, 0.25);

    if (! isFinite (result) || ! isFinite (capacitor1) || ! isFinite (capacitor2))
    {
        clear (*this);
        return 0.0;
    }
    return result;
}
} // namespace qel
