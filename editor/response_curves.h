#pragma once

// The response plot's two curves and its cutoff readout, by circuit index
// (lineage x 3 + revision, 0..20). vaResponseDb models the zero-delay-
// feedback engine in closed form; eeResponseDb the component-level engine,
// where the circuit has one of its own. Arguments in the order the plot
// holds them: index, frequency (Hz), cutoff (Hz), resonance (0..1), the
// post-filter high-pass (Hz), and the raw "svfmode", "korgslope" and
// "korgcap" choices. Every value is finite.

#include "dsp/va_core.h"

#include <complex>

namespace qel
{
// The plot's frequencies: 180 points from 20 Hz to 20 kHz, evenly spaced in
// log frequency (single precision, as the plot draws them).
constexpr int responsePlotPoints = 180;
float responsePlotFrequency (int point) noexcept;

float vaResponseDb (int index, float f, float fc, float resonance, float hpf, int svfMode, int slopeTap,
                    int capBank) noexcept;
float eeResponseDb (int index, float f, float fc, float resonance, float hpf, int svfMode, int slopeTap,
                    int capBank) noexcept;

// The circuit's effective cutoff for the FC readout.
float estimateCutoffHz (int index, float fc, int capBank) noexcept;

// The VA topology of the ladder, Norton, biquad, 2045 and K35 rows
// (indices 0..5 and 12..17); any other index gives the 4012-L's.
EngineVariant vaCircuitTypeForModel (int index) noexcept;

// One section of the VA model's K35 at frequency f: section frequency x
// (Hz), resonance y, high-pass or low-pass.
std::complex<double> inagiK35VaSectionsResponse (bool studio, double f, double x, double y, bool highPass) noexcept;
} // namespace qel
