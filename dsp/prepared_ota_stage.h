#pragma once

// otaTanhStage at one bias, prepared for Newton loops that evaluate a stage
// many times at nearby inputs. Inline, so those loops keep their values in
// registers across the evaluations.

#include "device_primitives.h"
#include "dsp_common.h"
#include "fast_math.h"

#include <cmath>

namespace qel
{
// Where a stage's inner solve last converged, kept from sample to sample so
// that each sample's first solve starts there too.
struct OtaStageWarmStart
{
    double x = NAN; // NaN: nowhere yet
    double k = 0.0;
    double u = 0.0;
    double tanhU = 0.0;
    double gain = 0.0;      // du/dx
    double curvature = 0.0; // half of d2u/dx2
};

// The values that depend only on the bias are worked out once, a repeated
// input returns the last result, and the inner solve of u + k tanh(u) = x
// starts from a second-order prediction off the last converged solution (at
// this or the previous sample's bias), which meets the stop tolerance in one
// or two steps instead of three to six. Its result is converged, and so is
// otaTanhStage's for the ladders' stages (even where a strongly degenerated
// input stage stops at the iteration cap), so the two agree to rounding.
class PreparedOtaStage
{
public:
    PreparedOtaStage() noexcept = default; // no bias current: no output
    PreparedOtaStage (double iBias, double rDeg, double beta, double vOffset, double temperature,
                      OtaStageWarmStart& warmStart) noexcept;

    OtaStageOutput at (double vIn) noexcept;

    // The last result continued along its slope to vIn, and kept as the result
    // at vIn: within 1e-10 V of the last input this is the evaluation at vIn
    // to 1e-20 of the bias current.
    OtaStageOutput extendedTo (double vIn) noexcept;

private:
    double startFrom (double x) const noexcept;
    double tanhOf (double u) noexcept;

    double iMax = 0.0;
    double k = 0.0;
    double inverseVt2 = 0.0;
    double slopeScale = 0.0; // iMax / 2Vt
    double offset = 0.0;
    bool off = true;     // no bias current
    bool linear = false; // no degeneration to speak of
    OtaStageWarmStart* warm = nullptr;

    // The last full tanh of this preparation, from which tanhOf steps.
    double anchorU = NAN;
    double anchorTanh = 0.0;
    double anchorSech2 = 0.0;

    double lastInput = NAN;
    OtaStageOutput last { 0.0, 0.0 };
};

inline PreparedOtaStage::PreparedOtaStage (double iBias, double rDeg, double beta, double vOffset,
                                           double temperature, OtaStageWarmStart& warmStart) noexcept
    : warm (&warmStart)
{
    inverseVt2 = 1.0 / (2.0 * thermalVoltage (temperature));
    off = iBias <= 1e-15;
    iMax = beta / (beta + 1.0) * iBias;
    k = iBias * rDeg * inverseVt2;
    slopeScale = iMax * inverseVt2;
    offset = vOffset;
    linear = k <= 1e-9;
}

// The Newton start: the prediction off the warm start, or otaTanhStage's own.
inline double PreparedOtaStage::startFrom (double x) const noexcept
{
    const auto& w = *warm;
    const double dx = x - w.x - (k - w.k) * w.tanhU; // the bias moves u by -tanh(u) du/dx per unit of k
    if (std::abs (dx) <= 0.25) // false while there is no warm start (NaN)
        return w.u + dx * (w.gain + dx * w.curvature);
    if (std::abs (x) > k + 1.5)
    {
        const double c = clamp (x / (k + 1.0), -0.9999, 0.9999);
        return 0.5 * fastLog ((1.0 + c) / (1.0 - c));
    }
    return x / (k + 1.0);
}

// tanh u from the anchor's where u is within 1/32 of it: the addition theorem
// as t + (1 - t^2) tanh d / (1 + t tanh d), which adds little rounding to the
// anchor's, with tanh d from its series to d^9 (the next term is below 1e-17
// of it). Not where the sum cancels (u near zero) and would lose digits;
// a full tanh there becomes the anchor.
inline double PreparedOtaStage::tanhOf (double u) noexcept
{
    const double d = u - anchorU; // NaN until anchored
    if (std::abs (d) <= 1.0 / 32.0 && std::abs (u) < 18.0)
    {
        const double d2 = d * d;
        const double tanhD =
            d + d * d2 * ((-1.0 / 3.0 + d2 * (2.0 / 15.0)) + d2 * d2 * (-17.0 / 315.0 + d2 * (62.0 / 2835.0)));
        const double t = anchorTanh + anchorSech2 * tanhD / (1.0 + anchorTanh * tanhD);
        if (std::abs (t) >= 0.25 * std::abs (anchorTanh))
            return t;
    }
    const double t = fastTanh (clamp (u, -18.0, 18.0));
    if (std::abs (u) < 18.0)
    {
        anchorU = u;
        anchorTanh = t;
        anchorSech2 = 1.0 - t * t;
    }
    return t;
}

inline OtaStageOutput PreparedOtaStage::at (double vIn) noexcept
{
    if (vIn == lastInput)
        return last;
    lastInput = vIn;
    if (off)
        return last = { 0.0, 0.0 };

    const double x = (vIn + offset) * inverseVt2;
    if (linear)
    {
        const double t = fastTanh (clamp (x, -20.0, 20.0));
        return last = { iMax * t, (1.0 - t * t) * slopeScale };
    }

    double u = startFrom (x);
    double o = 0.0;
    warm->x = NAN;
    for (int iteration = 0; iteration < 6; ++iteration)
    {
        const double t = tanhOf (u);
        const double sech2 = 1.0 - t * t;
        const double r = k * t + u - x;
        const double gain = 1.0 / (sech2 * k + 1.0);
        const double step = r * gain;
        if (std::abs (r) < 1e-12)
        {
            o = clamp (t - step * sech2, -1.0, 1.0);
            *warm = { x, k, u - step, o, gain, k * t * sech2 * gain * gain * gain };
            break;
        }
        u -= step;
        if (iteration == 5)
            o = fastTanh (clamp (u, -18.0, 18.0));
    }

    const double sech2 = 1.0 - o * o;
    return last = { iMax * o, sech2 / (sech2 * k + 1.0) * slopeScale };
}

inline OtaStageOutput PreparedOtaStage::extendedTo (double vIn) noexcept
{
    last.current += last.slope * (vIn - lastInput);
    lastInput = vIn;
    return last;
}
} // namespace qel
