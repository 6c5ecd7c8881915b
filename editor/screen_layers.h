#pragma once

// The parts of a display screen that change only with its size, skin and
// display scale: the bezel, face, graticule and fixed markings beneath the
// traces and the glass above them. Drawing them takes longer than everything
// a paint draws from the live feed, so they are drawn once into images and
// composited until one of those inputs changes (rarely). A skin cross-fade
// draws them once at each end skin and mixes the two per tick instead: every
// colour in them is a blend of the two skins' colours, so the mix is the
// blended skin's layer within a few levels. Text is left out of the mix and
// drawn live: glyph coverage differs between light and dark text, so mixed
// lettering would show both ends at once.
//
// A whole paint is kept the same way: when a paint's inputs match those of the
// paint before (a display at rest), the picture composed for it is copied
// again. Message thread only.

#include "editor/model_theme.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

// Everything a paint shows beyond size, scale and skin, as raw bytes: two
// paints with equal inputs draw the same pixels.
class PaintInputs
{
public:
    void clear() noexcept { bytes.clear(); }

    template <typename T>
    void add (const T& value)
    {
        static_assert (std::is_trivially_copyable_v<T>);
        add (&value, sizeof (T));
    }

    void add (const void* data, size_t size)
    {
        // resize and copy rather than a range insert, which GCC 12 at -O3
        // mistakes for an out-of-bounds copy.
        const auto at = bytes.size();
        bytes.resize (at + size);
        if (size > 0)
            std::memcpy (bytes.data() + at, data, size);
    }

    bool operator== (const PaintInputs& other) const noexcept
    {
        return bytes.size() == other.bytes.size()
               && (bytes.empty() || std::memcmp (bytes.data(), other.bytes.data(), bytes.size()) == 0);
    }

private:
    std::vector<unsigned char> bytes;
};

class ScreenLayers
{
public:
    // Before each paint: the skin cross-fade running now, if any, between
    // `from` and `to`, shown at `weight` (the paint's skin is their blend).
    void followFade (bool fading, const ModelTheme& from, const ModelTheme& to, float weight);

    // drawScreenFrame of (0, 0, width, height), composited onto g.
    void drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns, int rows);
    // drawScreenGlass of (0, 0, width, height), composited onto g.
    void drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme);

    // Cleared inputs for the next drawScreen.
    PaintInputs& nextInputs() noexcept
    {
        scratchInputs.clear();
        return scratchInputs;
    }

    // The whole screen into (0, 0, width, height): the frame with `markings`
    // drawn over it, what paint(g) draws from the feed over that, and the
    // glass on top. The markings may depend on nothing but the size and the
    // skin (they are kept with the frame; during a fade they are drawn live
    // over the mixed frame, as they may hold text), and one ScreenLayers
    // always draws the same markings. The screen is composed in one image at
    // the display's pixel density, the frame copied into it and the glass
    // laid over it pixel by pixel, then copied to g once: a copy onto g costs
    // more per pixel than anything else a paint does. That image is kept, so
    // a paint with the same inputs as the one before is the one copy alone.
    template <typename Markings, typename Paint>
    void drawScreen (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns, int rows,
                     const PaintInputs& inputs, Markings&& markings, Paint&& paint)
    {
        const auto setting = settingFor (g, width, height, theme, 0, 0);
        if (! setting)
            return;
        if (! (picture.kept && picture.setting == *setting && picture.inputs == inputs))
        {
            picture.kept = false;
            sizeFor (picture, *setting);
            juce::Graphics pg (picture.image);
            pg.addTransform (juce::AffineTransform::scale (picture.scale));
            if (fade)
            {
                putFrame (mixedLayer (g, fadingFrame, width, height, columns, rows,
                                       [&] (juce::Graphics& ig, const ModelTheme& skin) {
                                           drawBareFrame (ig, width, height, skin, columns, rows);
                                       }));
                juce::Graphics::ScopedSaveState saved (pg);
                markings (pg);
            }
            else
            {
                putFrame (preparedLayer (g, frame, width, height, theme, columns, rows, [&] (juce::Graphics& ig) {
                    drawBareFrame (ig, width, height, theme, columns, rows);
                    markings (ig);
                }));
            }
            {
                juce::Graphics::ScopedSaveState saved (pg);
                composing = true;
                paint (pg);
                composing = false;
            }
            putGlass (fade ? mixedLayer (g, fadingGlass, width, height, 0, 0,
                                          [&] (juce::Graphics& ig, const ModelTheme& skin) { drawBareGlass (ig, width, height, skin); })
                           : preparedLayer (g, glass, width, height, theme, 0, 0,
                                             [&] (juce::Graphics& ig) { drawBareGlass (ig, width, height, theme); }));
            picture.inputs = inputs;
            picture.kept = true;
        }
        blit (g, picture);
    }

    // While drawScreen's paint runs, the image the screen is composed in, for
    // painters that lay pixels straight onto it at composingScale() pixels
    // per unit; else nullptr.
    juce::Image* composingImage() noexcept { return composing ? &picture.image : nullptr; }
    float composingScale() const noexcept { return picture.scale; }

    // For drawScreen's paint: what draw(g) draws inside `area` (and nowhere
    // else), drawn into an image of its own kept in `slot` and laid over the
    // picture; drawn again only when `inputs`, the size, the scale or the
    // skin change. Meant for readouts: glyphs cost far more to draw than
    // their pixels to copy, and a readout mostly holds while the curve moves.
    template <typename Draw>
    void drawKept (juce::Graphics& g, size_t slot, juce::Rectangle<float> area, const PaintInputs& inputs, Draw&& draw)
    {
        if (! composing)
        {
            juce::Graphics::ScopedSaveState saved (g);
            draw (g);
            return;
        }
        const auto pixels = (area * picture.scale).getSmallestIntegerContainer().getIntersection (picture.image.getBounds());
        if (pixels.isEmpty())
            return;
        if (stamps.size() <= slot)
            stamps.resize (slot + 1);
        auto& stamp = stamps[slot];
        if (! (stamp.kept && stamp.pixels == pixels && stamp.setting == picture.setting && stamp.inputs == inputs))
        {
            clearStamp (stamp, pixels);
            juce::Graphics sg (stamp.image);
            sg.addTransform (juce::AffineTransform::scale (picture.scale)
                                 .translated ((float) -pixels.getX(), (float) -pixels.getY()));
            draw (sg);
            stamp.setting = picture.setting;
            stamp.inputs = inputs;
            stamp.kept = true;
        }
        putStamp (stamp);
    }

private:
    // What an image was drawn for.
    struct Setting
    {
        float width = -1.0f, height = -1.0f, scale = 0.0f;
        int columns = 0, rows = 0;
        ModelTheme theme;

        bool operator== (const Setting& other) const noexcept;
    };

    struct Layer
    {
        juce::Image image;
        Setting setting;
        float scale = 1.0f;
    };

    struct Picture : Layer
    {
        PaintInputs inputs;
        bool kept = false;
    };

    struct Stamp
    {
        juce::Image image;
        juce::Rectangle<int> pixels;
        Setting setting;
        PaintInputs inputs;
        bool kept = false;
    };

    struct Fade
    {
        ModelTheme from, to;
        float weight = 0.0f;
    };

    // A layer drawn at both ends of a fade, and their mix at `weight`.
    struct MixedLayer
    {
        Layer ends[2];
        Layer mixed;
        float weight = -1.0f;
    };

    // The mix of `layer` at the fade's weight, its ends drawn first where
    // stale; draw (graphics, skin) draws a layer without text.
    template <typename Draw>
    const Layer* mixedLayer (const juce::Graphics& g, MixedLayer& layer, float width, float height, int columns,
                             int rows, Draw&& draw)
    {
        const ModelTheme* skins[] = { &fade->from, &fade->to };
        for (int end = 0; end < 2; ++end)
        {
            const auto setting = settingFor (g, width, height, *skins[end], columns, rows);
            if (! setting)
                return nullptr;
            auto& image = layer.ends[end];
            if (! (image.setting == *setting))
            {
                clearFor (image, *setting);
                juce::Graphics ig (image.image);
                ig.addTransform (juce::AffineTransform::scale (image.scale));
                draw (ig, *skins[end]);
                layer.weight = -1.0f;
            }
        }
        if (layer.weight != fade->weight)
        {
            mixImages (layer);
            layer.weight = fade->weight;
        }
        return &layer.mixed;
    }

    void mixImages (MixedLayer& layer) const;

    // `layer`, drawn first by draw (graphics) when stale.
    template <typename Draw>
    static const Layer* preparedLayer (const juce::Graphics& g, Layer& layer, float width, float height,
                                       const ModelTheme& theme, int columns, int rows, Draw&& draw)
    {
        const auto setting = settingFor (g, width, height, theme, columns, rows);
        if (! setting)
            return nullptr;
        if (! (layer.setting == *setting))
        {
            clearFor (layer, *setting);
            juce::Graphics ig (layer.image);
            ig.addTransform (juce::AffineTransform::scale (layer.scale));
            draw (ig);
        }
        return &layer;
    }

    template <typename Draw>
    static void drawLayer (juce::Graphics& g, Layer& layer, float width, float height, const ModelTheme& theme,
                           int columns, int rows, Draw&& draw)
    {
        if (const auto* prepared = preparedLayer (g, layer, width, height, theme, columns, rows, draw))
            blit (g, *prepared);
    }

    // Empty when there are no pixels to draw.
    static std::optional<Setting> settingFor (const juce::Graphics& g, float width, float height,
                                              const ModelTheme& theme, int columns, int rows);
    // A cleared image of the setting's pixel size.
    static void clearFor (Layer& layer, const Setting& setting);
    // An image of the setting's pixel size, its pixels left as they were.
    static void sizeFor (Layer& layer, const Setting& setting);
    static void blit (juce::Graphics& g, const Layer& layer);
    // The picture's pixels become the frame's / the glass is laid over them:
    // both are drawn for the same size and scale as the picture.
    void putFrame (const Layer* frameLayer);
    void putGlass (const Layer* glassLayer);
    // A transparent stamp image covering `pixels` of the picture / the stamp laid over them.
    static void clearStamp (Stamp& stamp, juce::Rectangle<int> pixels);
    void putStamp (const Stamp& stamp);
    static void drawBareFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                               int rows);
    static void drawBareGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme);

    Layer frame, glass;
    std::optional<Fade> fade;
    MixedLayer fadingFrame, fadingGlass;
    Picture picture;
    PaintInputs scratchInputs;
    std::vector<Stamp> stamps;
    bool composing = false;
};
