/*
 * Turns parameter values into display texts and typed texts back into values. Formatters round to
 * a fixed number of places, append a unit, and drop a minus or plus that would sit on a zero.
 * Every parser runs the same path: splitNumber takes the leading number and the lower-cased
 * suffix, then parseInUnits accepts only suffixes in the caller's table and multiplies by that
 * entry's scale. toFloat then clamps the result into float range, and decibel texts become a
 * linear gain first.
 */
#include "processor/parameter_layout.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qel
{
namespace
{
juce::String wholeNumber (float v) { return juce::String (juce::roundToInt (v)); }

// "+" before a text above zero; one that rounds to zero shows no sign.
juce::String signedDecimals (float v, int places)
{
    // Example: 0.04 at one place gives "0.0" without a plus, while 0.06 gives "+0.1".
    const auto text = formatDecimals (v, places);
    return v > 0.0f && text.containsAnyOf ("123456789") ? "+" + text : text;
}

struct Unit
{
    const char* name; // lower case; "" is the bare number
    // Factor from a number in this unit to the parameter's value, e.g. 1000 for "khz" and 0.01 for
    // "%".
    double scale;
};

struct SplitText
{
    double number;
    juce::String unit; // trimmed, lower case
};

// A leading decimal number (sign, digits, point, exponent) and what follows it.
// Hex, "inf" and "nan" are not numbers here; neither is a number out of range.
std::optional<SplitText> splitNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    std::size_t i = 0;
    bool negative = false;

    // The sign is taken here because std::from_chars accepts a leading minus but not a plus, so
    // the magnitude is parsed unsigned.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';

    // Requiring a digit or point after the sign rejects "inf", "nan", a lone sign and empty text
    // before from_chars sees them.
    if (i >= s.size() || ! (std::isdigit (static_cast<unsigned char> (s[i])) || s[i] == '.'))
        return std::nullopt;

    double magnitude = 0.0;
    const auto* first = s.data() + i;
    const auto* last = s.data() + s.size();
    // from_chars stops at the first character that cannot extend the number, so in "2.5 kHz" end
    // points at " kHz". A "0x" prefix parses as 0 followed by a unit that no table holds.
    const auto [end, error] = std::from_chars (first, last, magnitude, std::chars_format::general);

    if (error != std::errc() || ! std::isfinite (magnitude))
        return std::nullopt;

    // Example: " -2.5 kHz " becomes number -2.5 and unit "khz".
    return SplitText { negative ? -magnitude : magnitude,
                       juce::String (std::string (end, last)).trim().toLowerCase() };
}

template <std::size_t N>
std::optional<double> parseInUnits (const juce::String& text, const Unit (&units)[N])
{
    const auto split = splitNumber (text);

    if (! split)
        return std::nullopt;

    // The suffix must equal a table name exactly, e.g. "440 hz" gives 440. Any other trailing text
    // rejects the whole input rather than being ignored.
    for (const auto& unit : units)
        if (split->unit == unit.name)
            return split->number * unit.scale;

    return std::nullopt;
}

// Out-of-range texts give the nearest float; the parameter's range clamps further.
std::optional<float> toFloat (std::optional<double> v)
{
    if (! v || std::isnan (*v))
        return std::nullopt;

    // Finite values beyond float range are held at the largest float, so 1e40 becomes about
    // 3.4e38.
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    return static_cast<float> (juce::jlimit (-largest, largest, *v));
}
} // namespace

juce::String formatDecimals (float v, int places)
{
    // printf keeps the minus of -0.04 ("-0.0"), which reads as a value below
    // zero: a skewed range's 0.99999994 would show as "-0.0 dB".
    const juce::String text (v, places);
    // Any nonzero digit keeps the sign, so -0.06 at one place stays "-0.1".
    return text.containsAnyOf ("123456789") ? text : text.trimCharactersAtStart ("-");
}

juce::String formatFrequency (float v)
{
    // Examples: 1234 gives "1.23 kHz" and 12345 gives "12.3 kHz". Below 1000 the value shows in
    // whole Hz, where 999.6 rounds to "1000 Hz".
    if (v >= 1000.0f)
        return formatDecimals (v / 1000.0f, v < 10000.0f ? 2 : 1) + " kHz";

    return wholeNumber (v) + " Hz";
}

// v is a fraction, so 0.25 shows "25 %"; parsePercent scales back by 0.01.
juce::String formatPercent (float v) { return wholeNumber (v * 100.0f) + " %"; }

juce::String formatDecibels (float v)
{
    // Gains under 0.001, i.e. below -60 dB, show as "-inf dB", and so does zero, whose log10 would
    // be infinite.
    if (v < 0.001f)
        return "-inf dB";

    // The plus appears only above 0.05 dB, where one decimal stops rounding to "0.0"; unity gain
    // shows "0.0 dB".
    const float d = 20.0f * std::log10 (v);
    return juce::String (d > 0.05f ? "+" : "") + formatDecimals (d, 1) + " dB";
}

juce::String formatCents (float v) { return juce::String (v > 0.5f ? "+" : "") + wholeNumber (v) + " ct"; }

juce::String formatSemitones (float v) { return formatDecimals (v, 1) + " st"; }

juce::String formatSignedSemitones (float v) { return signedDecimals (v, 1) + " st"; }

juce::String formatLfoRate (float v) { return formatDecimals (v, v < 1.0f ? 2 : 1) + " Hz"; }

std::optional<float> parseFrequency (const juce::String& text)
{
    // A bare number counts as Hz, and "k" or "khz" multiply by 1000, so "2.5k" gives 2500.
    static constexpr Unit units[] { { "", 1.0 }, { "hz", 1.0 }, { "khz", 1000.0 }, { "k", 1000.0 } };
    return toFloat (parseInUnits (text, units));
}

std::optional<float> parsePercent (const juce::String& text)
{
    // A bare number is also a percentage: "50" gives 0.5, matching formatPercent.
    static constexpr Unit units[] { { "", 0.01 }, { "%", 0.01 } };
    return toFloat (parseInUnits (text, units));
}

std::optional<float> parseDecibels (const juce::String& text)
{
    auto t = text.trim().toLowerCase();

    // "-inf" is matched here because splitNumber rejects "inf". Only an empty or "db" remainder is
    // allowed, so "-infinity" fails, and a match means gain 0.
    if (t.startsWith ("-inf"))
    {
        const auto unit = t.substring (4).trim();
        return unit.isEmpty() || unit == "db" ? std::optional<float> (0.0f) : std::nullopt;
    }

    static constexpr Unit units[] { { "", 1.0 }, { "db", 1.0 } };
    const auto d = parseInUnits (text, units);

    if (! d)
        return std::nullopt;

    // Example: "-6 dB" gives 10^(-0.3) ≈ 0.501. An overly large decibel value is clamped by
    // toFloat to the largest float.
    return toFloat (std::pow (10.0, *d / 20.0));
}

std::optional<float> parseCents (const juce::String& text)
{
    static constexpr Unit units[] { { "", 1.0 }, { "ct", 1.0 }, { "cent", 1.0 }, { "cents", 1.0 } };
    return toFloat (parseInUnits (text, units));
}

std::optional<float> parseSemitones (const juce::String& text)
{
    static constexpr Unit units[] { { "", 1.0 }, { "st", 1.0 }, { "semitone", 1.0 }, { "semitones", 1.0 } };
    return toFloat (parseInUnits (text, units));
}

std::optional<float> parseLfoRate (const juce::String& text)
{
    static constexpr Unit units[] { { "", 1.0 }, { "hz", 1.0 } };
    return toFloat (parseInUnits (text, units));
}
} // namespace qel
