#pragma once

// Small-signal magnitude responses of the component-level circuits, for the
// response plot's EE curve: each linearises its circuit around the operating
// point that the cutoff and resonance set, from the circuit's shared,
// read-only component set. Pure functions of frequency (Hz), cutoff (Hz) and
// resonance (0..1, clamped); results in dB, always finite and never below
// each function's floor.

#include "dsp/hartwell4072_network.h"
#include "dsp/hartwell4075n_network.h"
#include "dsp/inagi_k35_ee.h"
#include "dsp/london2045q_ee.h"
#include "dsp/needham4012l_ee.h"
#include "dsp/needham4023b_ee.h"
#include "dsp/needham4035l_ee.h"

#include <complex>

namespace qel
{
// Transistor ladders and the Miller biquad: floor -120 dB.
double needham4012LResponse (const Needham4012LParts& set, double f, double fc, double resonance) noexcept;
double needham4035LResponse (const Needham4035LParts& set, double f, double fc, double resonance) noexcept;
double needham4023BResponse (const Needham4023BParts& set, double f, double fc, double resonance) noexcept;

// The staggered dual biquad; vcaIn for the "VCA IN" build. Floor -160 dB.
double london2045Response (const London2045QParts& set, double f, double fc, double resonance, bool vcaIn) noexcept;

// Norton cascades (either 4072 build, and the 4075-N): floor -120 dB.
double hartwell4072Response (const Hartwell4072Network& network, double f, double fc, double resonance) noexcept;
double hartwell4075NResponse (const Hartwell4075NNetwork& network, double f, double fc, double resonance) noexcept;

// One Sallen-Key section of the K35 at s, section frequency x (Hz) and
// section resonance y: the complex response.
std::complex<double> inagiK35StageResponse (const InagiK35Parts& set, std::complex<double> s, double x, double y,
                                            bool highPass, bool studio) noexcept;

// The K35's high-pass and low-pass sections and its revision's output
// (0 "VCA IN", 1 "C32 DIRECT", 2 "STUDIO MOD"). Floor -160 dB.
double inagiK35Response (const InagiK35Parts& set, double f, double fc, double resonance, int revision, double hpfHz,
                         double hpfResonance) noexcept;

// The state-variable filter by tap (0 low pass, 1 band pass, 2 high pass,
// 3 notch; others give the floor), one stage or two in series. Floor -120 dB.
double victoriaSvfResponse (double f, double fc, double resonance, int mode, bool fourPole, bool compact) noexcept;
} // namespace qel
