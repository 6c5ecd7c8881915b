/*
 * Holds the fixed per-circuit skins and texts, and builds ModelTheme values from them.
 * getModelTheme copies one row of the packed colour table and the matching style row into a new
 * ModelTheme. blendThemes mixes two themes element by element, so stepping t from 0 to 1 between
 * the old and new circuit's themes gives the cross-faded skin. All four tables share one row
 * order, the model index, so row r of each one describes the same circuit. No state is kept: every
 * call returns a fresh value.
 */
#include "editor/model_theme.h"

namespace
{
using ColourRow = std::array<juce::uint32, ModelTheme::numColours>;
using StyleRow = std::array<float, ModelTheme::numStyles>;

// Holds one row per circuit model in model-index order, each row having ModelTheme::numColours
// packed 0xAARRGGBB words. The array sizes make the compiler reject an overlong row, while a short
// row or a missing row is zero-filled, which means transparent black. Column meanings come from
// the painters: 6 is the accent, 11 the LCD and screen face, 12 the screen division lines, 4 the
// caption and pin ink, and the level meter takes 2 and 3 as the ends of the plate.
constexpr std::array<ColourRow, numCircuitModels> skinColours { {
    { 0xff202428, 0xff3a4046, 0xffc3ccd3, 0xff98a5af, 0xff1b2026, 0xff4c5864, 0xff7dffb0, 0xff3cff8a, 0xff1d1f22, 0xffeef2f4,
      0xff2a3138, 0xff0a1410, 0xff1f4a36, 0xffe2e7ea, 0xff1b2026, 0xfff6f3ea, 0xff16181b, 0xffc3ccd3, 0xff202428, 0xff7dffb0 },
    { 0xff1c1a18, 0xff3b3632, 0xff7b858d, 0xff5b656d, 0xfff2f4f5, 0xffb8c2ca, 0xffffb347, 0xffffc978, 0xff151618, 0xffffb347,
      0xff23282d, 0xff120c04, 0xff4d3510, 0xff444c53, 0xfff2f4f5, 0xfff4efe2, 0xff141517, 0xff7b858d, 0xff1c1a18, 0xffffb347 },
    { 0xff12100e, 0xff2c2824, 0xff222326, 0xff0f1011, 0xffff8a2a, 0xff8a4c1c, 0xffff7a1a, 0xffffa45c, 0xff0b0b0c, 0xffff7a1a,
      0xff050506, 0xff120700, 0xff5a2a0a, 0xff26272a, 0xffff8a2a, 0xfff2eee6, 0xff0d0d0e, 0xff1d1e21, 0xffff8a2a, 0xffffb347 },
    { 0xff252628, 0xff9ea3a8, 0xfffbfaf6, 0xffe4e1d8, 0xff141414, 0xff8b8b86, 0xffff2d2d, 0xffff6b5e, 0xff141414, 0xfff7f5ef,
      0xffc9c5bb, 0xff10090a, 0xff4a1d1d, 0xffefece4, 0xff141414, 0xfffffdf8, 0xff121212, 0xfffbfaf6, 0xff141414, 0xffff2d2d },
    { 0xff0d0d0d, 0xff6d5a2a, 0xff1d1c1a, 0xff0b0b0a, 0xffe7c766, 0xff7f6a33, 0xffffd86b, 0xffffe9a8, 0xff0b0b0b, 0xffe7c766,
      0xff050505, 0xff0e0a02, 0xff4f4011, 0xff2a2723, 0xffe7c766, 0xfff4efe0, 0xff0b0b0b, 0xff1d1c1a, 0xff6d5a2a, 0xffffd86b },
    { 0xff0b0b0b, 0xff5c3214, 0xff1b1b1c, 0xff0a0a0a, 0xffff7f24, 0xff8c4a1e, 0xffff6a00, 0xffffa050, 0xff0b0b0b, 0xffff7f24,
      0xff050505, 0xff120600, 0xff5c2a08, 0xff28282a, 0xffff7f24, 0xfff3efe7, 0xff0b0b0b, 0xff1b1b1c, 0xff5c3214, 0xffff6a00 },
    { 0xff0d181a, 0xff1d8a80, 0xff232a32, 0xff12161c, 0xffeaf6f7, 0xff58828a, 0xff2cf5d4, 0xff00e0be, 0xff101418, 0xff2cf5d4,
      0xff080c10, 0xff041517, 0xff124b4f, 0xff1f2830, 0xffe2f6f4, 0xfff1f7f7, 0xff101418, 0xff12161c, 0xff1d8a80, 0xff2cf5d4 },
    { 0xff140d1b, 0xff7d2c6d, 0xff1d1c2e, 0xff0e0e18, 0xfff5eaf8, 0xff7f6894, 0xffff48a6, 0xffff7ec4, 0xff110f1a, 0xffff5bb0,
      0xff08070e, 0xff140614, 0xff4f1744, 0xff262238, 0xfff7eaf8, 0xfff6f2f8, 0xff100d16, 0xff1d1c2e, 0xff7d2c6d, 0xffff48a6 },
    { 0xff13151a, 0xffa6894c, 0xff19212c, 0xff0b1017, 0xfff2e6cb, 0xff7d7a6e, 0xff42c8ff, 0xff80deff, 0xff0f141b, 0xff42c8ff,
      0xff06090e, 0xff04101c, 0xff143d63, 0xff202a38, 0xfff2e6cb, 0xfff6f2e8, 0xff0d1118, 0xff19212c, 0xffa6894c, 0xff42c8ff },
    { 0xff122033, 0xffb8c7d9, 0xff1e3a61, 0xff0f213b, 0xfff0f7ff, 0xff6b8eb8, 0xffc0ff2b, 0xffdcff6e, 0xff141b26, 0xffc0ff2b,
      0xff09111d, 0xff07140d, 0xff244c1e, 0xff24426b, 0xfff0f7ff, 0xfff2f6fa, 0xff0f1622, 0xff1e3a61, 0xffb8c7d9, 0xffc0ff2b },
    { 0xff140a21, 0xff875ab3, 0xff26153b, 0xff12091f, 0xfff8f0ff, 0xff8f72ad, 0xffff3b6b, 0xffff7599, 0xff160f21, 0xffff4775,
      0xff0b0612, 0xff17050c, 0xff591630, 0xff301d47, 0xfff8f0ff, 0xfff6f0fa, 0xff120a1a, 0xff26153b, 0xff875ab3, 0xffff3b6b },
    { 0xff17100e, 0xffcf7f65, 0xff241c1a, 0xff120d0c, 0xfff9efe8, 0xff997a6e, 0xff36f5ca, 0xff7effe2, 0xff171211, 0xff36f5ca,
      0xff0b0808, 0xff041714, 0xff125247, 0xff2e2421, 0xfff9efe8, 0xfff8f2ec, 0xff120e0d, 0xff241c1a, 0xffcf7f65, 0xff36f5ca },
    { 0xff141412, 0xffa88d42, 0xff1b1d22, 0xff0e1013, 0xfff4f6f9, 0xff848d99, 0xff4da6ff, 0xff80c1ff, 0xff16181e, 0xfff4f6f9,
      0xff060709, 0xff070d14, 0xff1c3a57, 0xff232730, 0xfff4f6f9, 0xfff5f5f2, 0xff0d0e11, 0xff1b1d22, 0xffa88d42, 0xff4da6ff },
    { 0xff141312, 0xffa88d42, 0xff1c1a1e, 0xff0f0e11, 0xfff6f3f4, 0xff8e848a, 0xffff4757, 0xffff7b86, 0xff17151a, 0xfff6f3f4,
      0xff060608, 0xff14080a, 0xff4f1c24, 0xff282328, 0xfff6f3f4, 0xfff5f3f0, 0xff0e0d10, 0xff1c1a1e, 0xffa88d42, 0xffff4757 },
    { 0xff131414, 0xffa88d42, 0xff191e22, 0xff0c0f12, 0xfff2f7f6, 0xff7f9190, 0xff3ce6b8, 0xff7ff5d5, 0xff15191d, 0xfff2f7f6,
      0xff050708, 0xff061210, 0xff194a40, 0xff21292c, 0xfff2f7f6, 0xfff3f6f5, 0xff0c0f11, 0xff191e22, 0xffa88d42, 0xff3ce6b8 },
    { 0xff0f1011, 0xff3a3d42, 0xff1a1b1e, 0xff0b0c0e, 0xfff5f5f2, 0xff8c8f96, 0xffff3b30, 0xffff786e, 0xff111214, 0xfff5f5f2,
      0xff050506, 0xff140606, 0xff4d1717, 0xff222428, 0xfff5f5f2, 0xfff6f4ee, 0xff0d0e10, 0xff18191b, 0xffe8e8e6, 0xffff3b30 },
    { 0xff111214, 0xff686c73, 0xff1d1f23, 0xff0d0e11, 0xfff6f4ee, 0xff92949c, 0xffffb830, 0xffffd67a, 0xff121316, 0xfff6f4ee,
      0xff060608, 0xff140e04, 0xff4f380e, 0xff26282e, 0xfff6f4ee, 0xfff5f3ec, 0xff0e0f11, 0xff1d1f23, 0xffc8cbd0, 0xffffb830 },
    { 0xff0e1214, 0xff52707a, 0xff172026, 0xff0a0f12, 0xffedf7f4, 0xff779496, 0xff2ce8a2, 0xff7affcc, 0xff101519, 0xffedf7f4,
      0xff05080a, 0xff041410, 0xff124a38, 0xff1f2b32, 0xffedf7f4, 0xfff2f7f5, 0xff0c1012, 0xff172026, 0xff779496, 0xff2ce8a2 },
    { 0xff101211, 0xff5e563f, 0xff181c1a, 0xff0b0d0c, 0xfff4efe2, 0xff96907e, 0xff38e69a, 0xff80ffca, 0xff111513, 0xfff4efe2,
      0xff060807, 0xff05140d, 0xff174f36, 0xff212925, 0xfff4efe2, 0xfff5f1e6, 0xff0d100e, 0xff181c1a, 0xfff4efe2, 0xff38e69a },
    { 0xff0d1117, 0xff4a607a, 0xff141c27, 0xff090d13, 0xffeaf3fc, 0xff7f93a8, 0xff38d9ff, 0xff91ebff, 0xff0e141c, 0xffeaf3fc,
      0xff05080d, 0xff04121a, 0xff12465e, 0xff1c2736, 0xffeaf3fc, 0xfff2f7fc, 0xff0a0f16, 0xff141c27, 0xffeaf3fc, 0xff38d9ff },
    { 0xff131010, 0xff70483e, 0xff1e1717, 0xff0e0a0a, 0xfff9ece6, 0xff9e837a, 0xffff6238, 0xffff9b7d, 0xff161110, 0xfff9ece6,
      0xff090606, 0xff1a0a06, 0xff592214, 0xff2b201e, 0xfff9ece6, 0xfff8f1ec, 0xff120c0b, 0xff1e1717, 0xfff9ece6, 0xffff6238 },
} };

// Holds the style values per circuit, in the same row order. Painters test several of them against
// 0.5 as switches: style 3 gives chamfered outlines and tighter screen corners, style 4 a 16 px
// panel rounding in place of 8 px, and style 6 the tube-screen look. Style 6 also fades in a grid
// above 0.25. Blended values therefore cross these thresholds partway through a fade; going from 0
// to 1, the switches flip at t = 0.5 and the grid appears after t = 0.25.
constexpr std::array<StyleRow, numCircuitModels> skinStyles { {
    //  0      1      2      3     4     5     6     7     8     9     10
    { 1.0f,  1.0f,  0.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.82f, 1.0f,  0.0f,  0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f },
    { 0.35f, 1.0f,  0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f },
    { 0.25f, 0.85f, 0.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.3f,  0.85f, 0.2f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f },
    { 0.3f,  0.85f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f },
    { 0.7f,  0.0f,  0.0f,  1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.55f, 0.0f,  0.0f,  1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.75f, 0.0f,  0.0f,  1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.85f, 0.0f,  0.0f,  0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.65f, 0.0f,  0.0f,  0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.6f,  0.0f,  0.0f,  0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 0.78f, 0.0f,  0.0f,  0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
    { 0.78f, 0.0f,  0.0f,  0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
    { 0.78f, 0.0f,  0.0f,  0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
    { 0.2f,  0.0f,  0.9f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },
    { 0.35f, 0.0f,  0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },
    { 0.65f, 0.0f,  0.35f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },
    { 0.25f, 0.0f,  0.85f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },
    { 0.35f, 0.0f,  0.8f,  0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f },
    { 0.3f,  0.0f,  0.85f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },
} };
} // namespace

ModelTheme getModelTheme (int modelIndex) noexcept
{
    // Out-of-range indices do not fail: -3 gives row 0 and 99 gives row 20.
    const auto row = (size_t) juce::jlimit (0, numCircuitModels - 1, modelIndex);
    ModelTheme theme;
    for (size_t k = 0; k < theme.colours.size(); ++k)
        theme.colours[k] = juce::Colour (skinColours[row][k]);
    // The style row has the same std::array type as ModelTheme::styles, so it is copied whole.
    theme.styles = skinStyles[row];
    return theme;
}

// t = 0 returns from and t = 1 returns to. Colours are clamped by interpolatedWith but styles are
// not, so t = 1.5 overshoots: a style going from 0.35 to 0.82 lands at 0.35 + 0.47 x 1.5 = 1.055.
// A caller must keep t within 0..1 to keep styles inside the range of the two rows.
ModelTheme blendThemes (const ModelTheme& from, const ModelTheme& to, float t) noexcept
{
    ModelTheme blended;
    for (size_t k = 0; k < blended.colours.size(); ++k)
        blended.colours[k] = from.colours[k].interpolatedWith (to.colours[k], t);
    for (size_t k = 0; k < blended.styles.size(); ++k)
        blended.styles[k] = from.styles[k] + (to.styles[k] - from.styles[k]) * t;
    return blended;
}

// Holds the display texts per model index, in the same order as the skin tables: a brand name
// shared by the revisions of a lineage, a short revision name and a one-line description. The
// revisions of one lineage sit together three at a time, so
// circuitModelInfo[lineageInfo[l].firstModelIndex + r] names revision r of lineage l.
const std::array<CircuitModelInfo, numCircuitModels> circuitModelInfo { {
    { "NEEDHAM 4012-L", "4012-L", "CIRCUIT-DERIVED (TIER C2)  //  1971 DISCRETE TZ-81 TRANSISTOR LADDER  /  24 dB/OCT  /  +/-15V" },
    { "HARTWELL 4072-N", "4072 4K7", "CIRCUIT-DERIVED (TIER C2)  //  1976 US 4,011,466 NORTON 4.7K (~11.9 kHz CEILING)  /  24 dB/OCT" },
    { "HARTWELL 4072M-N", "4072 2K2", "CIRCUIT-DERIVED (TIER C2)  //  1977 US 4,011,466 NORTON 2.2K WIDEBAND (~22.4 kHz)  /  24 dB/OCT" },
    { "NEEDHAM 4023-B", "4023-B", "CIRCUIT-DERIVED (TIER C2)  //  1972 US 3,805,091 CA3080 MILLER BIQUAD  /  12 dB/OCT  +  2P HPF" },
    { "NEEDHAM 4035-L", "4035-L", "CIRCUIT-DERIVED (TIER C2)  //  1975 CA3086 MONOLITHIC ARRAY LADDER  /  24 dB/OCT  +  1P HPF" },
    { "HARTWELL 4075-N", "4075-N", "CIRCUIT-DERIVED (TIER C2)  //  1978 AC-COUPLED NORTON 4.7K CASCADE  /  24 dB/OCT  +  HOT VCA" },
    { "TAMA 2069D-5V", "2069D", "CIRCUIT-DERIVED (TIER C2)  //  1983 22-PIN NJM2069D +/-5V GROUNDED-C 4-STAGE OTA CASCADE" },
    { "TAMA 2069AD-5V", "2069AD", "CIRCUIT-DERIVED (TIER C2)  //  1985 NJM2069AD +/-78 mV PRE-VCF WARMTH  /  1000 pF / 82 pF" },
    { "TAMA 2069BD-5V", "2069BD", "CIRCUIT-DERIVED (TIER C2)  //  1986 NJM2069BD SWITCHABLE PIN-6 24 dB / PIN-5 12 dB TAP  /  +/-5V" },
    { "VICTORIA 8V-SVF", "2P STEREO", "CIRCUIT-DERIVED (TIER C1)  //  1999 +/-8.0V DUAL STEREO 12 dB OTA-SVF  +  PRE-VCF BUZZ DIODE" },
    { "VICTORIA 8V-SVF", "4P MONO", "CIRCUIT-DERIVED (TIER C1)  //  1999 +/-8.0V CASCADED SERIES 24 dB MONO SVF  +  INVERSE NOTCH Q" },
    { "VICTORIA 8V-SVF", "2P COMPACT", "CIRCUIT-DERIVED (TIER C1)  //  2000 LM833D +/-8.0V COMPACT DUAL 12 dB SVF  +  WET/DRY BLEND" },
    { "LONDON 2045-Q", "VCA OUT", "CIRCUIT-DERIVED (TIER C2)  //  1996 STAGGERED DUAL-BIQUAD 2045 VCF DIRECT  /  24 dB/OCT" },
    { "LONDON 2045-Q", "VCA IN", "CIRCUIT-DERIVED (TIER C2)  //  1996 STAGGERED 2045 VCF + 2024 CLASS-A VCA  /  <75 Hz LF442 ENV" },
    { "LONDON 2045-Q", "LINK INV", "CIRCUIT-DERIVED (TIER C2)  //  1996 STEREO ANTIPHASE LFO COUNTER-SWEEP  /  DUAL 2045 BIQUAD" },
    { "INAGI K35-BJT", "VCA IN", "CIRCUIT-DERIVED (TIER C2)  //  2013 REV-SATURATED 2SC1623 +6 dB HPF -> -12 dB LPF + Q19 VCA" },
    { "INAGI K35-BJT", "C32 DIRECT", "CIRCUIT-DERIVED (TIER C2)  //  2013 C32 UNBUFFERED DIRECT TAP  /  1S1555 CLIPPERS  /  +/-14.5V" },
    { "INAGI K35-BJT", "STUDIO MOD", "CIRCUIT-DERIVED (TIER C2)  //  2013 4.7X Z-SCALED + 2SK209 JFET + LOW-NOISE STUDIO STAGE" },
    { "SUGINAMI 307-OTA", "307 LPF", "CIRCUIT-DERIVED (TIER C2)  //  1980 KLM-307 LM13600 12 dB LPF + 6-DIODE FEEDBACK CLIPPER" },
    { "SUGINAMI 307-OTA", "307 DUAL", "CIRCUIT-DERIVED (TIER C2)  //  1980 KLM-307 DUAL RESONANT +6 dB HPF -> -12 dB LPF + 6-DIODE" },
    { "SUGINAMI 307-OTA", "307 HPF", "CIRCUIT-DERIVED (TIER C2)  //  1980 KLM-307 LM13600 +6 dB RESONANT HPF + 6-DIODE CLIPPER" },
} };

// Each firstModelIndex is the entry's position times three, matching model index = lineage x 3 +
// revision; the entry at position 4 starts at 12, so its third revision is model 14. Seven
// lineages of three give the 21 models, so adding a circuit means extending all four tables in the
// same order.
const std::array<LineageInfo, numLineages> lineageInfo { {
    { "4012/72", 0 },
    { "4023/75", 3 },
    { "2069-5V", 6 },
    { "8V-SVF", 9 },
    { "2045-Q", 12 },
    { "K35-BJT", 15 },
    { "307-OTA", 18 },
} };
