/*
 * Checks the editor's skin tables cell by cell against a second copy held here: twenty ARGB
 * colours and eleven style values for each of 21 models, plus per-model and per-lineage texts.
 * Further tests pin the rules around those tables: getModelTheme clamps its index, a default
 * ModelTheme is all zero, and blendThemes interpolates colours and styles, landing on the end
 * themes at weights 0 and 1 and keeping colours there for weights outside 0..1. Comparisons are
 * exact unless a tolerance is given, so any table edit needs the matching edit here.
 */
#include "editor/model_theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// A second transcription of the skin table, one string per model with the
// twenty colours in order, read the other way round from the code's table.
const char* const expectedColourRows[21] = {
    "ff202428 ff3a4046 ffc3ccd3 ff98a5af ff1b2026 ff4c5864 ff7dffb0 ff3cff8a ff1d1f22 ffeef2f4 ff2a3138 ff0a1410 ff1f4a36 ffe2e7ea ff1b2026 fff6f3ea ff16181b ffc3ccd3 ff202428 ff7dffb0",
    "ff1c1a18 ff3b3632 ff7b858d ff5b656d fff2f4f5 ffb8c2ca ffffb347 ffffc978 ff151618 ffffb347 ff23282d ff120c04 ff4d3510 ff444c53 fff2f4f5 fff4efe2 ff141517 ff7b858d ff1c1a18 ffffb347",
    "ff12100e ff2c2824 ff222326 ff0f1011 ffff8a2a ff8a4c1c ffff7a1a ffffa45c ff0b0b0c ffff7a1a ff050506 ff120700 ff5a2a0a ff26272a ffff8a2a fff2eee6 ff0d0d0e ff1d1e21 ffff8a2a ffffb347",
    "ff252628 ff9ea3a8 fffbfaf6 ffe4e1d8 ff141414 ff8b8b86 ffff2d2d ffff6b5e ff141414 fff7f5ef ffc9c5bb ff10090a ff4a1d1d ffefece4 ff141414 fffffdf8 ff121212 fffbfaf6 ff141414 ffff2d2d",
    "ff0d0d0d ff6d5a2a ff1d1c1a ff0b0b0a ffe7c766 ff7f6a33 ffffd86b ffffe9a8 ff0b0b0b ffe7c766 ff050505 ff0e0a02 ff4f4011 ff2a2723 ffe7c766 fff4efe0 ff0b0b0b ff1d1c1a ff6d5a2a ffffd86b",
    "ff0b0b0b ff5c3214 ff1b1b1c ff0a0a0a ffff7f24 ff8c4a1e ffff6a00 ffffa050 ff0b0b0b ffff7f24 ff050505 ff120600 ff5c2a08 ff28282a ffff7f24 fff3efe7 ff0b0b0b ff1b1b1c ff5c3214 ffff6a00",
    "ff0d181a ff1d8a80 ff232a32 ff12161c ffeaf6f7 ff58828a ff2cf5d4 ff00e0be ff101418 ff2cf5d4 ff080c10 ff041517 ff124b4f ff1f2830 ffe2f6f4 fff1f7f7 ff101418 ff12161c ff1d8a80 ff2cf5d4",
    "ff140d1b ff7d2c6d ff1d1c2e ff0e0e18 fff5eaf8 ff7f6894 ffff48a6 ffff7ec4 ff110f1a ffff5bb0 ff08070e ff140614 ff4f1744 ff262238 fff7eaf8 fff6f2f8 ff100d16 ff1d1c2e ff7d2c6d ffff48a6",
    "ff13151a ffa6894c ff19212c ff0b1017 fff2e6cb ff7d7a6e ff42c8ff ff80deff ff0f141b ff42c8ff ff06090e ff04101c ff143d63 ff202a38 fff2e6cb fff6f2e8 ff0d1118 ff19212c ffa6894c ff42c8ff",
    "ff122033 ffb8c7d9 ff1e3a61 ff0f213b fff0f7ff ff6b8eb8 ffc0ff2b ffdcff6e ff141b26 ffc0ff2b ff09111d ff07140d ff244c1e ff24426b fff0f7ff fff2f6fa ff0f1622 ff1e3a61 ffb8c7d9 ffc0ff2b",
    "ff140a21 ff875ab3 ff26153b ff12091f fff8f0ff ff8f72ad ffff3b6b ffff7599 ff160f21 ffff4775 ff0b0612 ff17050c ff591630 ff301d47 fff8f0ff fff6f0fa ff120a1a ff26153b ff875ab3 ffff3b6b",
    "ff17100e ffcf7f65 ff241c1a ff120d0c fff9efe8 ff997a6e ff36f5ca ff7effe2 ff171211 ff36f5ca ff0b0808 ff041714 ff125247 ff2e2421 fff9efe8 fff8f2ec ff120e0d ff241c1a ffcf7f65 ff36f5ca",
    "ff141412 ffa88d42 ff1b1d22 ff0e1013 fff4f6f9 ff848d99 ff4da6ff ff80c1ff ff16181e fff4f6f9 ff060709 ff070d14 ff1c3a57 ff232730 fff4f6f9 fff5f5f2 ff0d0e11 ff1b1d22 ffa88d42 ff4da6ff",
    "ff141312 ffa88d42 ff1c1a1e ff0f0e11 fff6f3f4 ff8e848a ffff4757 ffff7b86 ff17151a fff6f3f4 ff060608 ff14080a ff4f1c24 ff282328 fff6f3f4 fff5f3f0 ff0e0d10 ff1c1a1e ffa88d42 ffff4757",
    "ff131414 ffa88d42 ff191e22 ff0c0f12 fff2f7f6 ff7f9190 ff3ce6b8 ff7ff5d5 ff15191d fff2f7f6 ff050708 ff061210 ff194a40 ff21292c fff2f7f6 fff3f6f5 ff0c0f11 ff191e22 ffa88d42 ff3ce6b8",
    "ff0f1011 ff3a3d42 ff1a1b1e ff0b0c0e fff5f5f2 ff8c8f96 ffff3b30 ffff786e ff111214 fff5f5f2 ff050506 ff140606 ff4d1717 ff222428 fff5f5f2 fff6f4ee ff0d0e10 ff18191b ffe8e8e6 ffff3b30",
    "ff111214 ff686c73 ff1d1f23 ff0d0e11 fff6f4ee ff92949c ffffb830 ffffd67a ff121316 fff6f4ee ff060608 ff140e04 ff4f380e ff26282e fff6f4ee fff5f3ec ff0e0f11 ff1d1f23 ffc8cbd0 ffffb830",
    "ff0e1214 ff52707a ff172026 ff0a0f12 ffedf7f4 ff779496 ff2ce8a2 ff7affcc ff101519 ffedf7f4 ff05080a ff041410 ff124a38 ff1f2b32 ffedf7f4 fff2f7f5 ff0c1012 ff172026 ff779496 ff2ce8a2",
    "ff101211 ff5e563f ff181c1a ff0b0d0c fff4efe2 ff96907e ff38e69a ff80ffca ff111513 fff4efe2 ff060807 ff05140d ff174f36 ff212925 fff4efe2 fff5f1e6 ff0d100e ff181c1a fff4efe2 ff38e69a",
    "ff0d1117 ff4a607a ff141c27 ff090d13 ffeaf3fc ff7f93a8 ff38d9ff ff91ebff ff0e141c ffeaf3fc ff05080d ff04121a ff12465e ff1c2736 ffeaf3fc fff2f7fc ff0a0f16 ff141c27 ffeaf3fc ff38d9ff",
    "ff131010 ff70483e ff1e1717 ff0e0a0a fff9ece6 ff9e837a ffff6238 ffff9b7d ff161110 fff9ece6 ff090606 ff1a0a06 ff592214 ff2b201e fff9ece6 fff8f1ec ff120c0b ff1e1717 fff9ece6 ffff6238",
};

// The styles that are not zero, as (model, style, value); every other is 0.
struct StyleCell { int model, style; float value; };
// Sparse by design: the test fills a zeroed 21 x 11 grid from it, so any (model, style) pair not
// listed must read back as exactly 0.0f.
const StyleCell expectedNonZeroStyles[] = {
    { 0, 0, 1.0f }, { 0, 1, 1.0f },
    { 1, 0, 0.82f }, { 1, 1, 1.0f }, { 1, 7, 1.0f }, { 1, 8, 0.5f },
    { 2, 0, 0.35f }, { 2, 1, 1.0f }, { 2, 2, 0.25f }, { 2, 7, 1.0f }, { 2, 8, 0.5f },
    { 3, 0, 0.25f }, { 3, 1, 0.85f },
    { 4, 0, 0.3f }, { 4, 1, 0.85f }, { 4, 2, 0.2f }, { 4, 8, 1.0f },
    { 5, 0, 0.3f }, { 5, 1, 0.85f }, { 5, 2, 0.25f }, { 5, 7, 1.0f }, { 5, 8, 0.5f },
    { 6, 0, 0.7f }, { 6, 3, 1.0f }, { 6, 6, 1.0f },
    { 7, 0, 0.55f }, { 7, 3, 1.0f }, { 7, 6, 1.0f },
    { 8, 0, 0.75f }, { 8, 3, 1.0f }, { 8, 6, 1.0f },
    { 9, 0, 0.85f }, { 9, 4, 1.0f }, { 9, 5, 1.0f },
    { 10, 0, 0.65f }, { 10, 4, 1.0f }, { 10, 5, 1.0f },
    { 11, 0, 0.6f }, { 11, 4, 1.0f }, { 11, 5, 1.0f },
    { 12, 0, 0.78f }, { 12, 5, 1.0f }, { 12, 10, 1.0f },
    { 13, 0, 0.78f }, { 13, 5, 1.0f }, { 13, 10, 1.0f },
    { 14, 0, 0.78f }, { 14, 5, 1.0f }, { 14, 10, 1.0f },
    { 15, 0, 0.2f }, { 15, 2, 0.9f }, { 15, 9, 1.0f },
    { 16, 0, 0.35f }, { 16, 2, 0.75f }, { 16, 9, 1.0f },
    { 17, 0, 0.65f }, { 17, 2, 0.35f }, { 17, 9, 1.0f },
    { 18, 0, 0.25f }, { 18, 2, 0.85f }, { 18, 9, 1.0f },
    { 19, 0, 0.35f }, { 19, 2, 0.8f }, { 19, 6, 1.0f }, { 19, 9, 1.0f },
    { 20, 0, 0.3f }, { 20, 2, 0.85f }, { 20, 9, 1.0f },
};

struct ModelTexts { const char* brand; const char* shortName; const char* description; };
// One entry per model in model order, compared with strcmp, so spacing and punctuation must match
// character for character.
const ModelTexts expectedModelTexts[21] = {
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
};

// Exact equality of both whole arrays, with no tolerance.
bool themesEqual (const ModelTheme& a, const ModelTheme& b)
{
    return a.colours == b.colours && a.styles == b.styles;
}
} // namespace

TEST (ModelThemeTables, EveryColourOfEverySkin)
{
    for (int m = 0; m < 21; ++m)
    {
        // Tokens split on single spaces; the ASSERT below stops the test before cells[k] could run
        // past a short row.
        const auto cells = juce::StringArray::fromTokens (expectedColourRows[m], " ", "");
        ASSERT_EQ (cells.size(), 20);
        const auto theme = getModelTheme (m);
        // Each token is parsed as 64-bit hex and narrowed to 32 bits, so it compares in the same
        // alpha-red-green-blue packing as getARGB.
        for (int k = 0; k < 20; ++k)
            EXPECT_EQ (theme.colour (k).getARGB(), (juce::uint32) cells[k].getHexValue64())
                << "model " << m << " colour " << k;
    }
}

TEST (ModelThemeTables, EveryStyleOfEverySkin)
{
    // Zero-initialised, then overwritten only at the listed cells.
    float expected[21][11] = {};
    for (const auto& cell : expectedNonZeroStyles)
        expected[cell.model][cell.style] = cell.value;
    // EXPECT_EQ on floats is exact, so the table must hold the same float literal, not merely a
    // close value.
    for (int m = 0; m < 21; ++m)
        for (int k = 0; k < 11; ++k)
            EXPECT_EQ (getModelTheme (m).style (k), expected[m][k]) << "model " << m << " style " << k;
}

TEST (ModelThemeTables, CircuitAndLineageTexts)
{
    for (int m = 0; m < 21; ++m)
    {
        EXPECT_STREQ (circuitModelInfo[(size_t) m].brandName, expectedModelTexts[m].brand) << m;
        EXPECT_STREQ (circuitModelInfo[(size_t) m].shortName, expectedModelTexts[m].shortName) << m;
        EXPECT_STREQ (circuitModelInfo[(size_t) m].description, expectedModelTexts[m].description) << m;
    }
    // Seven lineages, each owning three consecutive models from 3 * l: lineage 2 starts at model 6
    // and lineage 6 at model 18, which covers all 21.
    const char* names[] = { "4012/72", "4023/75", "2069-5V", "8V-SVF", "2045-Q", "K35-BJT", "307-OTA" };
    for (int l = 0; l < 7; ++l)
    {
        EXPECT_STREQ (lineageInfo[(size_t) l].shortName, names[l]);
        EXPECT_EQ (lineageInfo[(size_t) l].firstModelIndex, 3 * l);
    }
}

TEST (ModelThemeTables, SkinsAreDistinctAndOpaque)
{
    // Each skin is stored as its full ARGB vector; a failed insert means two models share all
    // twenty colours, though single colours may repeat between skins.
    std::set<std::vector<juce::uint32>> seen;
    for (int m = 0; m < 21; ++m)
    {
        std::vector<juce::uint32> argb;
        for (auto c : getModelTheme (m).colours)
        {
            // Every colour of every skin must be fully opaque.
            EXPECT_EQ (c.getAlpha(), 255) << m;
            argb.push_back (c.getARGB());
        }
        EXPECT_TRUE (seen.insert (argb).second) << "model " << m << " repeats another skin";
    }
}

TEST (GetModelTheme, ClampsOutOfRangeIndices)
{
    // Negative indices map to row 0, and anything from 21 up, including 2^30, maps to row 20.
    const struct { int index, row; } cases[] = { { -1, 0 }, { -1000, 0 }, { 21, 20 }, { 22, 20 }, { 1 << 30, 20 } };
    for (const auto& c : cases)
        EXPECT_TRUE (themesEqual (getModelTheme (c.index), getModelTheme (c.row))) << c.index;
}

TEST (ModelThemeRecord, DefaultIsAllZero)
{
    // A default-constructed theme has every colour at ARGB 0 and every style at 0.
    const ModelTheme zero;
    for (auto c : zero.colours)
        EXPECT_EQ (c.getARGB(), 0u);
    for (auto s : zero.styles)
        EXPECT_EQ (s, 0.0f);
}

TEST (BlendThemes, EndsGiveTheEndThemes)
{
    // The pairs run both upward and downward in model index, so neither direction is assumed.
    for (const auto& pair : { std::pair { 0, 6 }, std::pair { 3, 17 }, std::pair { 20, 9 } })
    {
        const auto from = getModelTheme (pair.first), to = getModelTheme (pair.second);
        EXPECT_TRUE (themesEqual (blendThemes (from, to, 0.0f), from));

        const auto end = blendThemes (from, to, 1.0f);
        EXPECT_EQ (end.colours, to.colours);
        // Styles at weight 1 may miss by at most one float step above the target's magnitude:
        // about 1.19e-7 for a target of 1.0, and the smallest denormal for a target of 0, so a
        // zero target must come out as zero or that denormal.
        for (int k = 0; k < 11; ++k)
            EXPECT_NEAR (end.style (k), to.style (k), std::nextafter (std::abs (to.style (k)), 2.0f) - std::abs (to.style (k)));

        // Weights outside 0..1 leave the colours at the ends.
        EXPECT_EQ (blendThemes (from, to, -0.5f).colours, from.colours);
        // Colours stay at the end themes for weights beyond either end; styles are not checked out
        // of range.
        EXPECT_EQ (blendThemes (from, to, 1.5f).colours, to.colours);
    }
}

TEST (BlendThemes, HalfwayBetweenGrainAndChamferedSkins)
{
    // Model 0 has styles 0, 1 and 3 at 1.0, 1.0 and 0, and model 6 has them at 0.7, 0 and 1.0, so
    // the halfway values are 0.85, 0.5 and 0.5.
    const auto from = getModelTheme (0), to = getModelTheme (6);
    const auto half = blendThemes (from, to, 0.5f);
    EXPECT_FLOAT_EQ (half.style (3), 0.5f);
    // The blend must not round style 3 above 0.5; the panel outline test shows 0.5 still draws
    // default corners, so a value just above would cross that strict threshold.
    EXPECT_FALSE (half.style (3) > 0.5f);
    EXPECT_FLOAT_EQ (half.style (0), 0.85f);
    EXPECT_FLOAT_EQ (half.style (1), 0.5f);
    // Each colour must equal JUCE's own interpolatedWith at 0.5, bit for bit.
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ (half.colour (k), from.colour (k).interpolatedWith (to.colour (k), 0.5f)) << k;
    // A colour that differs in every channel lands strictly between the ends.
    const auto a = from.colour (6), b = to.colour (6), mid = half.colour (6);
    EXPECT_NE (mid, a);
    EXPECT_NE (mid, b);
    // Red and green land within 1 of the integer mean of the ends; blue is not checked.
    EXPECT_NEAR (mid.getRed(), (a.getRed() + b.getRed()) / 2, 1);
    EXPECT_NEAR (mid.getGreen(), (a.getGreen() + b.getGreen()) / 2, 1);
}

TEST (ModelThemeTables, SharedValuesAcrossLineages)
{
    for (int m : { 12, 13, 14 })
    {
        // Models 12 to 14 use one shared value for both colour 1 and colour 18, the same constant
        // their rows above carry.
        EXPECT_EQ (getModelTheme (m).colour (1).getARGB(), 0xffa88d42u);
        EXPECT_EQ (getModelTheme (m).colour (18).getARGB(), 0xffa88d42u);
    }
    // Style 5 is 1.0 for every model from 9 through 14.
    for (int m = 9; m <= 14; ++m)
        EXPECT_EQ (getModelTheme (m).style (5), 1.0f);
}
