/*
 * Holds the 56 constant factory program rows and writes one row into the plug-in's parameter
 * state. setParameterById is the single path for each value: it looks up the parameter by ID,
 * snaps the real value to that parameter's range, converts it to 0..1, sets it and then notifies
 * the listeners. applyFactoryPresetParameters calls it once for each value the row carries, in a
 * fixed order, passing choice indices as floats. The row's latch and chordType are read by no code
 * here.
 */
#include "processor/factory_programs.h"

#include "processor/parameter_layout.h"

namespace qel
{
// Columns: name, instrument, model, coarse, fine, res, track, envfm, fm, lforate, lfoshape,
// hpf, test, input, drive, mismatch, level, wave, os, compare4072, latch, chordType,
// svfmode, buzz, mix, korgslope, korgcap.
const std::array<FactoryPreset, numFactoryPresets> factoryPresets { {
    { "01 Init - 4012 Discrete Ladder", 0, 0, 1200.0f, 0.0f, 0.22f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "02 Init - 4072 Stock Norton 4.7k", 0, 1, 1200.0f, 0.0f, 0.25f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "03 Init - 4072M Wideband 2.2k", 0, 2, 1600.0f, 0.0f, 0.25f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "04 Init - 4023 Whiteface Biquad", 1, 0, 1800.0f, 0.0f, 0.3f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 35.0f, 0.55f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "05 Drum Bus - Norton Glue (EE)", 0, 2, 3400.0f, 0.0f, 0.34f, 0.0f, 15.0f, 0.0f, 0.8f, 0, 16.0f, 0.0f, 1.05f, 1.85f, 0.18f, 0.92f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "06 Funk Loop - Needham Env Quack", 0, 0, 340.0f, 0.0f, 0.68f, 0.0f, 30.0f, 0.0f, 1.2f, 0, 16.0f, 0.0f, 1.15f, 1.5f, 0.12f, 0.95f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "07 Breakbeat - 11.9k Stock Choke", 0, 1, 8200.0f, 0.0f, 0.42f, 0.0f, 8.0f, 0.0f, 0.5f, 0, 16.0f, 0.0f, 1.1f, 2.2f, 0.25f, 0.88f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "08 Negative Env - Ducking Sub", 1, 1, 2600.0f, 0.0f, 0.55f, 0.0f, -26.0f, 0.0f, 0.8f, 0, 38.0f, 0.0f, 1.1f, 1.65f, 0.1f, 0.95f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "09 Whiteface 12dB - Diode Grit", 1, 0, 2100.0f, 0.0f, 0.58f, 0.0f, 18.0f, 0.0f, 0.9f, 0, 92.0f, 0.0f, 1.1f, 2.6f, 0.15f, 0.86f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "10 Hot 4075 VCA - Loop Smasher", 1, 2, 2900.0f, 0.0f, 0.46f, 0.0f, 14.0f, 0.0f, 0.8f, 0, 45.0f, 0.0f, 1.25f, 2.8f, 0.22f, 0.82f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "11 Aged Caps - Vintage Drum Dirt", 0, 0, 1900.0f, -8.0f, 0.48f, 0.0f, 20.0f, 1.2f, 0.35f, 1, 16.0f, 0.0f, 1.05f, 2.1f, 0.72f, 0.9f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "12 Acid 2.2k - Hartwell Mod Scream", 0, 2, 280.0f, 0.0f, 0.82f, 0.5f, 36.0f, 0.0f, 1.5f, 0, 16.0f, 0.0f, 1.15f, 2.4f, 0.15f, 0.88f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "13 Needham 4035 - Sub Tightener", 1, 1, 680.0f, 0.0f, 0.46f, 0.5f, 12.0f, 0.0f, 0.6f, 0, 52.0f, 0.0f, 1.0f, 1.45f, 0.08f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "14 Analog Micro-Wide (VA|EE L/R)", 0, 2, 1350.0f, 0.0f, 0.62f, 0.5f, 16.0f, 2.5f, 0.42f, 0, 16.0f, 0.0f, 1.0f, 2.15f, 0.3f, 0.94f, 0, 1, 2, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "15 1972 Needham 4023 Vocal Peak", 1, 0, 1120.0f, 0.0f, 0.78f, 0.5f, 10.0f, 3.5f, 0.55f, 1, 260.0f, 0.0f, 1.0f, 1.7f, 0.1f, 0.9f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "16 Ladder Growl - 3-VCO Overdrive", 0, 0, 520.0f, 0.0f, 0.56f, 0.75f, 22.0f, 0.0f, 0.8f, 0, 16.0f, 0.0f, 1.1f, 3.1f, 0.35f, 0.84f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "17 Slow Tri Sweep - Dub Highpass", 1, 0, 1450.0f, 0.0f, 0.66f, 0.0f, 0.0f, 15.0f, 0.22f, 1, 220.0f, 0.0f, 1.0f, 1.35f, 0.12f, 0.96f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "18 BPM Synced Stepper - Techno", 0, 2, 460.0f, 0.0f, 0.74f, 0.0f, 8.0f, 20.0f, 6.0f, 3, 16.0f, 0.0f, 1.0f, 1.8f, 0.2f, 0.92f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "19 Cinema - 1977 Astromech 4012", 0, 0, 980.0f, 0.0f, 0.95f, 1.0f, 0.0f, 22.0f, 9.2f, 2, 16.0f, 0.04f, 0.5f, 1.2f, 0.15f, 0.85f, 2, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "20 Cinema - S&H Mainframe Room", 0, 1, 740.0f, 0.0f, 0.78f, 0.75f, 0.0f, 18.5f, 7.5f, 3, 16.0f, 0.55f, 0.8f, 1.45f, 0.2f, 0.9f, 1, 1, 1, true, 4, 0, 0.15f, 1.0f, 0, 0 },
    { "21 Cinema - Trailer Sub Braam", 1, 2, 88.0f, -6.0f, 0.76f, 0.75f, 14.0f, 1.5f, 0.18f, 0, 26.0f, 0.65f, 1.0f, 3.2f, 0.4f, 0.82f, 0, 1, 1, false, 8, 0, 0.15f, 1.0f, 0, 0 },
    { "22 Cinema - Failing 1974 Module", 1, 1, 860.0f, 14.0f, 0.84f, 0.75f, 18.0f, 6.5f, 0.31f, 2, 65.0f, 0.45f, 1.0f, 2.5f, 0.95f, 0.88f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "23 Cinema - Pure Sine Keyed Ping", 0, 0, 440.0f, 0.0f, 0.98f, 1.0f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.0f, 0.25f, 1.0f, 0.05f, 0.8f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "24 Cinema - Nonlinear Ghost (DLT)", 0, 1, 1650.0f, 0.0f, 0.76f, 0.75f, 20.0f, 4.0f, 0.65f, 1, 16.0f, 0.55f, 1.0f, 2.9f, 0.5f, 1.45f, 0, 1, 3, false, 2, 0, 0.15f, 1.0f, 0, 0 },
    { "25 Cinema - Jet Wind Resonator", 1, 0, 620.0f, 0.0f, 0.86f, 0.5f, 0.0f, 16.0f, 0.14f, 0, 340.0f, 0.65f, 0.8f, 1.6f, 0.25f, 0.88f, 2, 1, 1, true, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "26 Synth - 1975 Minor7 Pad", 0, 0, 920.0f, 0.0f, 0.52f, 0.75f, 0.0f, 5.5f, 0.45f, 0, 16.0f, 0.62f, 0.8f, 1.3f, 0.22f, 0.92f, 0, 1, 1, true, 4, 0, 0.15f, 1.0f, 0, 0 },
    { "27 Synth - Black & Gold 5th Lead", 1, 1, 1280.0f, 0.0f, 0.64f, 0.85f, 0.0f, 2.0f, 4.8f, 0, 55.0f, 0.68f, 0.8f, 1.95f, 0.18f, 0.88f, 0, 1, 1, false, 8, 0, 0.15f, 1.0f, 0, 0 },
    { "28 Synth - Whiteface Maj7 Keys", 1, 0, 1750.0f, 0.0f, 0.48f, 0.75f, 0.0f, 3.2f, 0.85f, 1, 145.0f, 0.6f, 0.8f, 1.4f, 0.12f, 0.94f, 1, 1, 1, true, 5, 0, 0.15f, 1.0f, 0, 0 },
    { "29 Synth - Orange 4072M Saw Brass", 0, 2, 1480.0f, -4.0f, 0.44f, 0.8f, 14.0f, 1.0f, 5.2f, 0, 16.0f, 0.68f, 0.8f, 1.75f, 0.25f, 0.9f, 0, 1, 1, false, 1, 0, 0.15f, 1.0f, 0, 0 },
    { "30 Lab - 4072 Stock VA|EE Split", 0, 1, 9200.0f, 0.0f, 0.68f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.62f, 1.0f, 1.9f, 0.0f, 0.95f, 0, 1, 2, true, 1, 0, 0.15f, 1.0f, 0, 0 },
    { "31 Lab - LM3900N Rail Null (DLT)", 0, 1, 2200.0f, 0.0f, 0.72f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.65f, 1.0f, 2.75f, 0.0f, 1.35f, 0, 1, 3, true, 1, 0, 0.15f, 1.0f, 0, 0 },
    { "32 Lab - 4023 Diode Split (L/R)", 1, 0, 1400.0f, 0.0f, 0.74f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 120.0f, 0.62f, 1.0f, 2.4f, 0.0f, 0.92f, 0, 1, 2, true, 1, 0, 0.15f, 1.0f, 0, 0 },
    { "33 Tama 2069D - 1983 VFD Pad", 2, 0, 940.0f, 0.0f, 0.48f, 0.75f, 8.0f, 4.5f, 0.38f, 0, 16.0f, 0.62f, 0.9f, 1.35f, 0.2f, 0.95f, 0, 1, 1, true, 4, 0, 0.0f, 1.0f, 0, 0 },
    { "34 Tama 2069AD - 78mV Liquid Brass", 2, 1, 1380.0f, 0.0f, 0.64f, 0.8f, 16.0f, 1.8f, 0.55f, 0, 16.0f, 0.65f, 0.95f, 1.85f, 0.14f, 0.92f, 0, 1, 1, true, 5, 0, 0.0f, 1.0f, 0, 0 },
    { "35 Tama 2069BD - Pin-5 12dB Silk", 2, 2, 1650.0f, 0.0f, 0.72f, 0.75f, 12.0f, 3.0f, 0.42f, 1, 16.0f, 0.6f, 0.95f, 1.45f, 0.1f, 0.95f, 0, 1, 1, true, 4, 0, 0.0f, 1.0f, 1, 0 },
    { "36 Tama 2069AD - 82pF Air Filter", 2, 1, 4200.0f, 0.0f, 0.35f, 0.0f, 10.0f, 0.0f, 0.8f, 0, 16.0f, 0.0f, 1.05f, 1.25f, 0.08f, 0.98f, 0, 1, 1, false, 0, 0, 0.0f, 1.0f, 0, 1 },
    { "37 Victoria 2P - Stereo Notch Dub", 3, 0, 860.0f, 0.0f, 0.12f, 0.0f, 0.0f, 14.0f, 0.28f, 0, 16.0f, 0.58f, 1.0f, 1.2f, 0.15f, 0.96f, 0, 1, 1, true, 4, 3, 0.18f, 0.88f, 0, 0 },
    { "38 Victoria 4P - Mono Buzz Acid", 3, 1, 480.0f, 0.0f, 0.76f, 0.5f, 24.0f, 0.0f, 1.4f, 0, 16.0f, 0.6f, 1.0f, 1.65f, 0.12f, 0.88f, 0, 1, 1, false, 0, 0, 0.68f, 1.0f, 0, 0 },
    { "39 Victoria 2P - Club BP Sweeper", 3, 0, 1250.0f, 0.0f, 0.68f, 0.0f, 18.0f, 8.5f, 4.0f, 3, 16.0f, 0.0f, 1.05f, 1.4f, 0.18f, 0.94f, 0, 1, 1, false, 0, 1, 0.42f, 0.85f, 0, 0 },
    { "40 Victoria 2PC - Rose Copper HP", 3, 2, 720.0f, 0.0f, 0.54f, 0.0f, 14.0f, 5.0f, 0.48f, 1, 16.0f, 0.55f, 1.0f, 1.35f, 0.12f, 0.94f, 0, 1, 1, true, 5, 2, 0.28f, 0.78f, 0, 0 },
    { "41 Init - 2045 VCF Direct (EE)", 4, 0, 1000.0f, 0.0f, 0.25f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "42 Init - 2045 Class-A VCA IN", 4, 1, 1000.0f, 0.0f, 0.3f, 0.75f, 18.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.35f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "43 2045 Link Invert Stereo Pan", 4, 2, 920.0f, 0.0f, 0.66f, 0.5f, 0.0f, 18.0f, 0.45f, 1, 16.0f, 0.6f, 1.0f, 1.5f, 0.12f, 0.96f, 0, 1, 1, true, 4, 0, 0.15f, 1.0f, 0, 0 },
    { "44 1996 London Loop Env Twang", 4, 0, 360.0f, 0.0f, 0.72f, 0.0f, 32.0f, 0.0f, 0.9f, 0, 16.0f, 0.0f, 1.15f, 2.1f, 0.1f, 0.94f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "45 Lab - 2045 VA|EE Hardware A/B", 4, 0, 1000.0f, 0.0f, 0.74f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.62f, 1.0f, 1.8f, 0.0f, 0.95f, 0, 1, 2, true, 1, 0, 0.15f, 1.0f, 0, 0 },
    { "46 Lab - 2045 -6dB Osc Retention", 4, 0, 680.0f, 0.0f, 0.77f, 1.0f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.25f, 0.05f, 0.92f, 0, 1, 1, true, 8, 0, 0.15f, 1.0f, 0, 0 },
    { "47 Init - K35 Mini [VCA IN] (EE)", 5, 0, 1000.0f, 0.0f, 0.25f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "48 Init - K35 Mini [DIRECT] Tap", 5, 1, 1200.0f, 0.0f, 0.3f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.55f, 1.0f, 1.0f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "49 Init - K35 Mini [STUDIO MOD]", 5, 2, 160.0f, 0.0f, 0.22f, 0.75f, 14.0f, 0.0f, 0.8f, 0, 16.0f, 0.6f, 1.0f, 1.25f, 0.0f, 1.0f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "50 K35 Mini - Screaming Peak 8.8", 5, 0, 640.0f, 0.0f, 0.88f, 0.75f, 18.0f, 0.0f, 0.8f, 0, 110.0f, 0.55f, 1.0f, 1.9f, 0.12f, 0.88f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "51 K35 Mini - Dual 6dB/12dB Acid", 5, 1, 420.0f, 0.0f, 0.78f, 0.5f, 28.0f, 0.0f, 1.4f, 0, 95.0f, 0.0f, 1.1f, 2.2f, 0.15f, 0.9f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "52 Lab - K35 Mini VA|EE Split", 5, 0, 1000.0f, 0.0f, 0.76f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 16.0f, 0.62f, 1.0f, 1.6f, 0.0f, 0.95f, 0, 1, 2, true, 1, 0, 0.15f, 1.0f, 0, 0 },
    { "53 Init - 307 OTA LPF (LM13600)", 6, 0, 1100.0f, 0.0f, 0.45f, 0.75f, 8.0f, 0.0f, 0.8f, 0, 20.0f, 0.58f, 1.0f, 1.25f, 0.1f, 0.95f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "54 307 OTA - Dual Formant Growl", 6, 1, 1650.0f, 0.0f, 0.76f, 0.75f, 22.0f, 4.5f, 0.62f, 0, 210.0f, 0.62f, 1.0f, 1.75f, 0.14f, 0.92f, 0, 1, 1, true, 4, 0, 0.15f, 1.0f, 0, 0 },
    { "55 307 OTA - 6dB Sub-Boom HPF", 6, 2, 95.0f, 0.0f, 0.82f, 0.5f, 16.0f, 0.0f, 0.8f, 0, 6200.0f, 0.64f, 1.0f, 1.6f, 0.12f, 0.92f, 0, 1, 1, false, 0, 0, 0.15f, 1.0f, 0, 0 },
    { "56 Lab - 307 OTA VA|EE 6-Diode", 6, 1, 1200.0f, 0.0f, 0.78f, 0.75f, 0.0f, 0.0f, 0.8f, 0, 160.0f, 0.62f, 1.0f, 1.85f, 0.0f, 0.94f, 0, 1, 2, true, 1, 0, 0.15f, 1.0f, 0, 0 },
} };

void setParameterById (juce::AudioProcessorValueTreeState& state, const char* parameterId, float value)
{
    // Parameters are found by their ID strings from parameterId, so a row depends on those IDs
    // matching the layout.
    auto* parameter = state.getParameter (parameterId);

    // Returning here drops only this one value; the caller goes on with the row's other
    // parameters.
    if (parameter == nullptr)
        return;

    // The value is snapped before it is converted, so a value past the range's ends or between its
    // steps is moved to a legal value first; for example, with a range of 0..10 and step 1, 3.4
    // snaps to 3 and is set as 0.3.
    const auto normalised = parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (value));
    // setValue changes the stored value, but the host and the attachments learn of it only from
    // the next call.
    parameter->setValue (normalised);
    // The normalised value that was set is sent, so listeners see exactly what the parameter now
    // holds.
    parameter->sendValueChangedMessageToListeners (normalised);
}

// Each call sets and announces one parameter before the next is written, so a listener that reacts
// to one change sees the others still holding their earlier values.
void applyFactoryPresetParameters (juce::AudioProcessorValueTreeState& state, const FactoryPreset& p)
{
    namespace id = parameterId;
    // Choice parameters take their index as a real value; for example, index 2 is passed as 2.0f,
    // and snapping leaves a whole number in range unchanged.
    const auto choice = [] (std::int32_t index) { return static_cast<float> (index); };

    // The instrument and model are written first, before the continuous values.
    setParameterById (state, id::instrument, choice (p.instrument));
    setParameterById (state, id::model, choice (p.model));
    setParameterById (state, id::coarse, p.coarse);
    setParameterById (state, id::fine, p.fine);
    setParameterById (state, id::res, p.res);
    setParameterById (state, id::track, p.track);
    setParameterById (state, id::envfm, p.envfm);
    setParameterById (state, id::fm, p.fm);
    setParameterById (state, id::lforate, p.lforate);
    setParameterById (state, id::lfoshape, choice (p.lfoshape));
    setParameterById (state, id::hpf, p.hpf);
    // test, input, drive, mismatch and level are written as plain reals from the row.
    setParameterById (state, id::test, p.test);
    setParameterById (state, id::input, p.input);
    setParameterById (state, id::drive, p.drive);
    setParameterById (state, id::mismatch, p.mismatch);
    setParameterById (state, id::level, p.level);
    setParameterById (state, id::wave, choice (p.wave));
    // The integer columns wave, os and compare4072 all go through choice, like the other index
    // columns.
    setParameterById (state, id::os, choice (p.os));
    setParameterById (state, id::compare4072, choice (p.compare4072));
    // The row's latch and chordType columns come between compare4072 and svfmode and are skipped
    // here.
    setParameterById (state, id::svfmode, choice (p.svfmode));
    setParameterById (state, id::buzz, p.buzz);
    setParameterById (state, id::mix, p.mix);
    // The last two columns, korgslope and korgcap, are also written as choice indices.
    setParameterById (state, id::korgslope, choice (p.korgslope));
    setParameterById (state, id::korgcap, choice (p.korgcap));
}
} // namespace qel
