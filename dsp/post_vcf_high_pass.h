#pragma once

// The high-pass stage after the filter of the 4023/35/75 lineage: an RC
// network set by a 1 MOhm log-taper pot (two poles on the 4023-B, one pole on
// the others) driving a transistor stage.

namespace qel
{
// Pot position 0..1 that puts the network's corner at hz.
double postHpfPotPosition (bool twoPole, double hz) noexcept;

struct HighPassCorners
{
    double mainHz;
    double secondHz; // the low corner of the two-pole network; 0 for one pole
};

// Corners of the simplified response, for curves and the VA path.
HighPassCorners postHpfCorners (bool twoPole, double hz) noexcept;

// One record per channel. A non-finite input or result, or a rate <= 0,
// clears the record and gives 0; a new rate clears the capacitors.
struct PostVcfHighPass
{
    double capacitor1 = 0.0;
    double capacitor2 = 0.0;
    double preparedRate = 0.0;
    // The pot's conductance for the last knob value and network (a log and an
    // exp a sample otherwise).
    double potHz = -1.0;
    bool potTwoPole = false;
    double potConductance = 0.0;

    double process (bool twoPole, double x, double hpfHz, double sampleRate) noexcept;
};
} // namespace qel
