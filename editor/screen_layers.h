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
// paint before (a display at rest), its picture is drawn once into an image
// and every further paint with those inputs is one copy of it. Message thread
// only.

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
        const auto* p = static_cast<const unsigned char*> (data);
        bytes.insert (bytes.end(), p, p + size);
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

    // drawScreenFrame of (0, 0, width, height).
    void drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns, int rows);
    // The same with `markings` drawn over it into the same image; they may
    // depend on nothing but the size and the skin, and one ScreenLayers always
    // draws the same markings. During a fade they are drawn live over the
    // mixed frame: they may hold text.
    template <typename Markings>
    void drawFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns, int rows,
                    Markings&& markings)
    {
        if (fade)
        {
            drawFrame (g, width, height, theme, columns, rows);
            juce::Graphics::ScopedSaveState saved (g);
            markings (g);
            return;
        }
        drawLayer (g, frame, width, height, theme, columns, rows, [&] (juce::Graphics& ig) {
            drawBareFrame (ig, width, height, theme, columns, rows);
            markings (ig);
        });
    }
    // drawScreenGlass of (0, 0, width, height).
    void drawGlass (juce::Graphics& g, float width, float height, const ModelTheme& theme);

    // Cleared inputs for the next drawPicture.
    PaintInputs& nextInputs() noexcept
    {
        scratchInputs.clear();
        return scratchInputs;
    }

    // What paint(g) draws into (0, 0, width, height) for these inputs: drawn
    // directly while the inputs keep changing, from the kept picture once they
    // have held for two paints.
    template <typename Paint>
    void drawPicture (juce::Graphics& g, float width, float height, const ModelTheme& theme,
                      const PaintInputs& inputs, Paint&& paint)
    {
        switch (preparePicture (g, width, height, theme, inputs))
        {
            case PictureUse::paintDirectly:
                paint (g);
                return;
            case PictureUse::drawAndKeep:
            {
                juce::Graphics ig (picture.image);
                ig.addTransform (juce::AffineTransform::scale (picture.scale));
                paint (ig);
                break;
            }
            case PictureUse::kept:
                break;
        }
        blit (g, picture);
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
        PaintInputs inputs, lastInputs;
        Setting lastSetting;
        bool kept = false;
    };

    enum class PictureUse { paintDirectly, drawAndKeep, kept };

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

    // draw (graphics, skin) draws a layer without text.
    template <typename Draw>
    void drawMixed (juce::Graphics& g, MixedLayer& layer, float width, float height, int columns, int rows,
                    Draw&& draw)
    {
        const ModelTheme* skins[] = { &fade->from, &fade->to };
        for (int end = 0; end < 2; ++end)
        {
            const auto setting = settingFor (g, width, height, *skins[end], columns, rows);
            if (! setting)
                return;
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
        blit (g, layer.mixed);
    }

    void mixImages (MixedLayer& layer) const;

    template <typename Draw>
    static void drawLayer (juce::Graphics& g, Layer& layer, float width, float height, const ModelTheme& theme,
                           int columns, int rows, Draw&& draw)
    {
        const auto setting = settingFor (g, width, height, theme, columns, rows);
        if (! setting)
            return;
        if (! (layer.setting == *setting))
        {
            clearFor (layer, *setting);
            juce::Graphics ig (layer.image);
            ig.addTransform (juce::AffineTransform::scale (layer.scale));
            draw (ig);
        }
        blit (g, layer);
    }

    // Empty when there are no pixels to draw.
    static std::optional<Setting> settingFor (const juce::Graphics& g, float width, float height,
                                              const ModelTheme& theme, int columns, int rows);
    // A cleared image of the setting's pixel size.
    static void clearFor (Layer& layer, const Setting& setting);
    static void blit (juce::Graphics& g, const Layer& layer);
    static void drawBareFrame (juce::Graphics& g, float width, float height, const ModelTheme& theme, int columns,
                               int rows);

    PictureUse preparePicture (const juce::Graphics& g, float width, float height, const ModelTheme& theme,
                               const PaintInputs& inputs);

    Layer frame, glass;
    std::optional<Fade> fade;
    MixedLayer fadingFrame, fadingGlass;
    Picture picture;
    PaintInputs scratchInputs;
};
