#pragma once

// Per-block choices derived from the parameters.

namespace qel
{
// The VA core's topology for a lineage and revision (2069 and Victoria take lineage 1's).
int engineVariant (int lineage, int revision) noexcept;

// Sample-and-hold rate locked to the host tempo.
double bpmSyncedRate (float lfoRateKnob, double bpm) noexcept;
} // namespace qel
