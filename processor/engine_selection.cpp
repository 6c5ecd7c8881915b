#include "processor/engine_selection.h"

#include <algorithm>
#include <cmath>

namespace qel
{
int engineVariant (int lineage, int revision) noexcept
{
    // Rows by lineage; the 2069 and Victoria rows repeat lineage 1's.
    static constexpr int variants[7][3] {
        { 0, 1, 5 }, { 3, 4, 2 }, { 3, 4, 2 }, { 3, 4, 2 }, { 6, 7, 8 }, { 9, 10, 11 }, { 12, 13, 14 },
    };

    const int row = std::clamp (lineage, 0, 6);
    const int column = revision == 0 || revision == 1 ? revision : 2;
    return variants[row][column];
}

double bpmSyncedRate (float lfoRateKnob, double bpm) noexcept
{
    // Beat divisions from one cycle per 8 beats up to 8 per beat, spread
    // evenly over the knob's logarithmic travel.
    static constexpr double cyclesPerBeat[9] { 0.125, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 8.0 };

    const double knob = lfoRateKnob > 0.05f ? static_cast<double> (lfoRateKnob) : 0.05;
    const double position = std::clamp (std::log (knob / 0.05) / std::log (400.0), 0.0, 1.0);
    const auto index = std::min (std::lround (position * 8.0), 8L);

    // A tempo that is not a number counts as no tempo at all.
    const double tempo = std::isfinite (bpm) ? std::clamp (bpm, 30.0, 300.0) : 120.0;
    return tempo / 60.0 * cyclesPerBeat[index];
}

float cutoffTargetHz (float coarse, float fine, double keyTrack) noexcept
{
    return static_cast<float> (static_cast<double> (coarse) * std::exp2 (static_cast<double> (fine) / 1200.0) * keyTrack);
}
} // namespace qel
