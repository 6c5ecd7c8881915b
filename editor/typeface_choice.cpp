/*
 * Resolves each of the panel's three faces to the first installed family in a fixed candidate
 * list. Each result and the installed-family list are function-local statics, so fonts are scanned
 * once and every later call returns the same reference.
 */
#include "editor/typeface_choice.h"

TypefaceChoice chooseTypeface (const std::vector<TypefaceChoice>& candidates,
                               const juce::StringArray& installed)
{
    // Candidates must not be empty: the fallback below reads the first one.
    jassert (! candidates.empty());
    for (const auto& candidate : candidates)
        if (installed.contains (candidate.family, true))
            return candidate;
    return candidates.front();
}

namespace
{
const juce::StringArray& installedFamilies()
{
    // The system fonts are scanned once, on first use, and shared by all three choices.
    static const juce::StringArray families = juce::Font::findAllTypefaceNames();
    return families;
}
} // namespace

const TypefaceChoice& monoTypeface()
{
    static const TypefaceChoice choice = chooseTypeface ({ { "Consolas", "Bold" },
                                                          { "Liberation Mono", "Bold" },
                                                          { "DejaVu Sans Mono", "Bold" } },
                                                        installedFamilies());
    return choice;
}

const TypefaceChoice& labelTypeface()
{
    static const TypefaceChoice choice = chooseTypeface ({ { "Arial", "Bold" },
                                                          { "Liberation Sans", "Bold" },
                                                          { "DejaVu Sans", "Bold" } },
                                                        installedFamilies());
    return choice;
}

const TypefaceChoice& titleTypeface()
{
    // Arial Black is far heavier than Arial Bold; DejaVu Sans Bold is the
    // closest in weight and width among the free faces.
    static const TypefaceChoice choice = chooseTypeface ({ { "Arial Black", "Regular" },
                                                          { "DejaVu Sans", "Bold" },
                                                          { "Liberation Sans", "Bold" } },
                                                        installedFamilies());
    return choice;
}
