#pragma once

// The panel asks for three Windows faces by name. Where a face is not
// installed, the first installed stand-in of a fixed list takes its place, so
// the lettering keeps its weight and width instead of JUCE's default sans.

#include <juce_graphics/juce_graphics.h>

struct TypefaceChoice
{
    juce::String family;
    juce::String style;
};

// First candidate whose family is in `installed`; the first candidate itself
// when none is (JUCE's own fallback then applies).
TypefaceChoice chooseTypeface (const std::vector<TypefaceChoice>& candidates,
                               const juce::StringArray& installed);

// The three faces of the panel, each resolved once against the installed fonts.
const TypefaceChoice& monoTypeface();   // "Consolas" bold
const TypefaceChoice& labelTypeface();  // "Arial" bold
const TypefaceChoice& titleTypeface();  // "Arial Black"
