#pragma once

// The 2069 circuit's VA engine: four trapezoidal one-pole stages with the
// resonance loop from the last stage, solved without delay. It keeps its
// states in the circuit's EE record (ladderStates).

#include "dsp/dsp_common.h"
#include "dsp/tama2069.h"

#include <algorithm>
#include <cmath>

namespace qel
{
// The stages' trapezoidal gain G = g / (1 + g) at a cutoff and rate.
inline double tama2069VaStageGain (double cutoffHz, bool cap82, double rate) noexcept
{
    const double period = 1.0 / std::max (rate, 8000.0);
    const double f = std::min (tama2069CutoffForCap (cutoffHz, cap82), 0.44 / period);
    const double g = std::tan (kPi * f * period);
    return g / (1.0 + g);
}

// One sample with the stage gain G. slope24 taps stage 4, otherwise stage 2;
// DC gain 1 / (1 + k).
inline double tama2069VaLadder (double (&s)[4], double x, double G, double resonance, bool slope24) noexcept
{
    const double k = 3.92 * clamp (resonance, 0.0, 1.0);

    // Each stage gives out = G in + (1 - G) s, so the last stage's output is
    // G^4 u + (1 - G) (G^3 s1 + G^2 s2 + G s3 + s4). The loop u = x - k out4
    // is solved with exactly that, which the stage update below then meets:
    // with the (1 - G) left out the prediction overshoots and the loop
    // diverges at high cutoffs and resonance.
    const double history = (1.0 - G) * (((G * s[0] + s[1]) * G + s[2]) * G + s[3]);
    const double G4 = (G * G) * (G * G);
    double in = (x - k * history) / (1.0 + k * G4);

    double tap2 = 0.0;
    for (int n = 0; n < 4; ++n)
    {
        const double v = (in - s[n]) * G;
        const double out = v + s[n];
        s[n] = out + v;
        in = out;
        if (n == 1)
            tap2 = out;
    }
    return slope24 ? in : tap2;
}

inline double tama2069VaLadder (double (&s)[4], double x, double cutoffHz, double resonance, bool cap82,
                                bool slope24, double rate) noexcept
{
    return tama2069VaLadder (s, x, tama2069VaStageGain (cutoffHz, cap82, rate), resonance, slope24);
}
} // namespace qel
