#pragma once

// Per-block choices and values derived from the parameters.

namespace qel
{
// The VA core's topology for a lineage and revision (2069 and Victoria take lineage 1's).
int engineVariant (int lineage, int revision) noexcept;

// Sample-and-hold rate locked to the host tempo.
double bpmSyncedRate (float lfoRateKnob, double bpm) noexcept;

// The cutoff in Hz the cutoff smoother heads for: "coarse" moved by "fine"
// cents and by the key-tracking factor (1 with no note held).
float cutoffTargetHz (float coarse, float fine, double keyTrack) noexcept;
} // namespace qel
