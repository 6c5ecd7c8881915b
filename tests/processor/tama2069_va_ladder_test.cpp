/*
 * These tests check the virtual-analogue ladder in two main ways. The first compares it with a
 * local loop solve that weights the stage states in full: at four ordinary settings that solve
 * must blow up past 1e6 while the ladder stays under 5. The second sweeps rate, cap, cutoff and
 * resonance for stability. The remaining tests drive the ladder with DC to check that its gain is
 * 1 / (1 + 3.92 · res), and with sines to check the falloff per octave of its 12 dB and 24 dB
 * outputs.
 */
#include "processor/tama2069_va_ladder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The loop solve with the stage states taken at full weight, as first
// written: its prediction of stage 4 misses the (1 - G) of the stage update.
double ladderWithoutStateWeight (double (&s)[4], double x, double cutoffHz, double resonance, bool cap82, double rate)
{
    const double period = 1.0 / std::max (rate, 8000.0);
    // The cutoff passes through the cap mapping and is limited to 0.44 of the clamped rate; at 192
    // kHz that limit is 84.48 kHz.
    const double f = std::min (qel::tama2069CutoffForCap (cutoffHz, cap82), 0.44 / period);
    const double g = std::tan (qel::kPi * f * period);
    // G = g / (1 + g) lies between 0 and 1; it is the share of each stage's input that reaches its
    // output within the same sample.
    const double G = g / (1.0 + g);
    const double k = 3.92 * qel::clamp (resonance, 0.0, 1.0);
    // In the update below, each stage gives out = G · in + (1 − G) · state. Substituting that
    // through all four stages shows that each state term here is missing its (1 − G) factor.
    double in = (x - k * (G * G * G * s[0] + G * G * s[1] + G * s[2] + s[3])) / (1.0 + k * G * G * G * G);
    for (auto& state : s)
    {
        const double v = (in - state) * G;
        const double out = v + state;
        // The trapezoidal state update sets the new state to 2 · out − old state.
        state = out + v;
        in = out;
    }
    return in;
}

// Each entry is one setting at which the full-weight solve in ladderWithoutStateWeight diverges.
struct UnstableSetting
{
    const char* name;
    double rate, cutoffHz, resonance;
    bool cap82;
};

// Ordinary settings where the full-weight solve runs away.
const UnstableSetting unstableSettings[] = {
    { "4x48k_5kHz_res0.97", 192000.0, 5000.0, 0.97, false },
    { "4x48k_22kHz_res0.8", 192000.0, 22000.0, 0.8, false },
    { "2x44k1_82pF_2kHz_res0.7", 88200.0, 2000.0, 0.7, true },
    { "2x44k1_82pF_10kHz_res0.3", 88200.0, 10000.0, 0.3, true },
};

// A saw at the drive the processor gives by default, one second long.
template <typename Tick>
double peakOverSaw (Tick&& tick, double rate)
{
    double peak = 0.0, phase = 0.0;
    // The loop runs for `rate` samples and moves the phase by 110 / rate per sample, so it
    // produces a 110 Hz saw for one second.
    for (int i = 0; i < (int) rate; ++i)
    {
        phase = std::fmod (phase + 110.0 / rate, 1.0);
        // The saw spans −0.6 to +0.6.
        const double y = tick (0.6 * (2.0 * phase - 1.0));
        // A non-finite sample ends the run with INFINITY, which passes the divergence check and
        // fails the stability check.
        if (! std::isfinite (y))
            return INFINITY;
        peak = std::max (peak, std::abs (y));
    }
    return peak;
}
} // namespace

TEST (Tama2069VaLadder, StableWhereTheFullWeightSolveDiverges)
{
    for (const auto& setting : unstableSettings)
    {
        SCOPED_TRACE (setting.name);
        // The old solve and the ladder each get their own zeroed four-stage state.
        double old[4] {}, fixed[4] {};
        EXPECT_GT (peakOverSaw ([&] (double x) { return ladderWithoutStateWeight (old, x, setting.cutoffHz,
                                                                                   setting.resonance, setting.cap82,
                                                                                   setting.rate); },
                                setting.rate),
                   1e6);
        const double peak = peakOverSaw ([&] (double x) { return qel::tama2069VaLadder (fixed, x, setting.cutoffHz,
                                                                                       setting.resonance, setting.cap82,
                                                                                       true, setting.rate); },
                                         setting.rate);
        EXPECT_LT (peak, 5.0);
    }
}

TEST (Tama2069VaLadder, StableOverTheWholeControlRange)
{
    // The sweep covers 4 rates × 2 caps × 5 cutoffs × 4 resonances, which is 160 runs.
    for (double rate : { 16000.0, 88200.0, 192000.0, 384000.0 })
        for (bool cap82 : { false, true })
            for (double cutoff : { 20.0, 300.0, 2000.0, 8000.0, 18000.0 })
                for (double res : { 0.0, 0.5, 0.9, 1.0 })
                {
                    double s[4] {};
                    const double peak = peakOverSaw ([&] (double x)
                                                     { return qel::tama2069VaLadder (s, x, cutoff, res, cap82, true, rate); },
                                                     rate / 8.0);
                    EXPECT_LT (peak, 5.0) << rate << " Hz, cap82 " << cap82 << ", " << cutoff << " Hz, res " << res;
                }
}

TEST (Tama2069VaLadder, DcGainIsOneOverOnePlusFeedback)
{
    for (double res : { 0.0, 0.3, 0.7, 1.0 })
        for (bool slope24 : { true, false })
        {
            double s[4] {};
            double y = 0.0;
            // 200000 samples at 96 kHz is about 2.08 s, long enough for the output to settle to
            // its DC value.
            for (int i = 0; i < 200000; ++i)
                y = qel::tama2069VaLadder (s, 0.5, 1000.0, res, false, slope24, 96000.0);
            // With res = 1 the expected output is 0.5 / 4.92 ≈ 0.1016, the same for both slopes.
            EXPECT_NEAR (y, 0.5 / (1.0 + 3.92 * res), 1e-9) << "res " << res << ", slope24 " << slope24;
        }
}

TEST (Tama2069VaLadder, TwelveDecibelTapFallsHalfAsSteeply)
{
    // One octave and a half above a 500 Hz cutoff, without resonance: the
    // stage-2 tap loses about 12 dB per octave, the stage-4 tap about 24.
    const double rate = 96000.0;
    auto gainAt = [rate] (double hz, bool slope24)
    {
        double s[4] {};
        double sum = 0.0;
        // The signal runs for one second, and only the second half (48000 samples) is measured,
        // after the filter has settled.
        const int n = (int) rate;
        for (int i = 0; i < n; ++i)
        {
            const double y = qel::tama2069VaLadder (s, std::sin (qel::kTwoPi * hz * i / rate), 500.0, 0.0, false,
                                                    slope24, rate);
            if (i >= n / 2)
                sum += y * y;
        }
        // RMS × √2 is the output amplitude; because the input sine has amplitude 1, this is also
        // the gain.
        return std::sqrt (2.0 * sum / (n / 2));
    };
    // 4 kHz and 8 kHz lie 3 and 4 octaves above the 500 Hz cutoff, so each ratio measures the drop
    // over one octave.
    const double octaveDrop12 = 20.0 * std::log10 (gainAt (4000.0, false) / gainAt (8000.0, false));
    const double octaveDrop24 = 20.0 * std::log10 (gainAt (4000.0, true) / gainAt (8000.0, true));
    EXPECT_NEAR (octaveDrop12, 12.0, 1.5);
    EXPECT_NEAR (octaveDrop24, 24.0, 3.0);
}
