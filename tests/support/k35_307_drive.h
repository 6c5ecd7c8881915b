#pragma once

// The K35 and 307 EE engines driven the way the processor drives them, for
// tests, the standard runs and the benchmarks: the 307's per-revision tuning
// of its two stages, the K35's input and output scaling.

#include "inagi_k35_ee.h"
#include "suginami307_ee.h"

#include <algorithm>

namespace qel::test
{
struct Suginami307Tuning
{
    double highPassHz, highPassResonance, lowPassHz, lowPassResonance;
};

// revision 0 "307 LPF", 1 "307 DUAL", 2 "307 HPF"; hpf is the panel's high-pass frequency.
inline Suginami307Tuning suginami307Tuning (int revision, double cutoffHz, double resonance, double hpf)
{
    if (revision == 2)
        return { cutoffHz, resonance, std::max (2.0 * hpf, 1200.0), 0.12 };
    if (revision == 1)
        return { hpf, std::clamp (0.92 * resonance, 0.0, 0.96), cutoffHz, resonance };
    const double amount = hpf > 24.0 ? std::clamp ((hpf - 24.0) / 56.0, 0.0, 1.0) * 0.45 * resonance : 0.0;
    return { hpf, amount, cutoffHz, resonance };
}

// One processor tick of the 307 EE: driven input in, output out, both unscaled.
inline double suginami307Tick (Suginami307Ee& e, int revision, double d, double cutoffHz, double resonance,
                               double rate, double hpf = 40.0, double driftTime = 0.0)
{
    const auto t = suginami307Tuning (revision, cutoffHz, resonance, hpf);
    return e.process (d, t.highPassHz, t.highPassResonance, t.lowPassHz, t.lowPassResonance, rate, driftTime);
}
// One processor tick of the K35 EE: driven input d in, scaled by the set's
// input gain; the output divided by its normalisation. The high-pass
// section's resonance follows the panel's hpf above 24 Hz.
inline double inagiK35Tick (InagiK35Ee& e, double d, double cutoffHz, double resonance, double rate,
                            double hpf = 20.0, double driftTime = 0.0)
{
    const auto& parts = *e.parts;
    const double amount = hpf > 24.0 ? std::clamp ((hpf - 24.0) / 56.0, 0.0, 1.0) * 0.6 * resonance : 0.0;
    return e.process (d * parts.inputGain, cutoffHz, resonance, rate, hpf, amount, driftTime, 5.0)
           / parts.outputNormalisation;
}
} // namespace qel::test
