#pragma once

// The sustained ring of a self-oscillating filter: kicked once, measured
// over the second half of the render.

#include "engine_harness.h"

namespace qel::test
{
struct Oscillation
{
    double rms;     // over the second half
    double pitchHz; // from its zero crossings
};

inline Oscillation sustainedOscillation (const TickFn& tick, double cutoffHz, double resonance, double rate,
                                         double seconds, double kick = 0.5)
{
    const auto n = static_cast<std::size_t> (seconds * rate);
    const auto y = render (tick, cutoffHz, resonance, rate, n, [kick] (std::size_t i) { return i < 8 ? kick : 0.0; });
    return { rmsOf (y, n / 2), zeroCrossingPitchHz (y, rate, n / 2) };
}
} // namespace qel::test
