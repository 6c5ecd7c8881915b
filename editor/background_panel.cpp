// The front panel behind every control: body, textures, cheeks or rails,
// inner plate, screws, model plate, section frames and captions.
//
// The panel is kept as an image painted with one skin: everything but its
// lettering (model plates, section titles, captions, the chip drawing),
// which is drawn over the image on every paint. A skin cross-fade paints
// that image once more, with the new skin, and each of its ticks only mixes
// the two: every colour the panel paints is a blend of the two skins'
// colours laid over a blend of them at a fixed coverage, so the mix is the
// blended skin's panel within a few levels. Only the style switches (outline
// shape, rails or cheeks) dissolve instead of flipping halfway. Lettering
// is not mixed: glyphs are drawn with more coverage in light colours than in
// dark ones, so a mix would show both ends' lettering at once.

#include "editor/qel_vcf_audio_processor_editor.h"

#include "editor/panel_mix.h"
#include "editor/paint_utilities.h"
#include "editor/shadow_cache.h"

namespace
{
using Editor = QelVcfAudioProcessorEditor;

juce::Colour alphaByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) alpha); }

juce::Path platePath (float w, float h)
{
    juce::Path p;
    p.addRoundedRectangle (20.0f, 16.0f, std::max (w - 40.0f, 0.0f), std::max (h - 32.0f, 0.0f), 6.0f);
    return p;
}

// The plate is opaque: inside it, nothing painted before it shows.
juce::Rectangle<int> hiddenUnderPlate (float w, float h)
{
    return juce::Rectangle<float> (20.0f, 16.0f, std::max (w - 40.0f, 0.0f), std::max (h - 32.0f, 0.0f))
        .reduced (8.0f)
        .getSmallestIntegerContainer()
        .reduced (1);
}

const char* lineageSubtitle (int lineage)
{
    static const char* const subtitles[] = {
        "NEEDHAM / HARTWELL  //  LADDER & NORTON CASCADE",
        "NEEDHAM / HARTWELL  //  BIQUAD, ARRAY & POST-VCF HPF",
        "TAMA 2069-5V  //  22-PIN GROUNDED-C 4-STAGE OTA",
        "VICTORIA 8V-SVF  //  DUAL STATE-VARIABLE + BUZZ",
        "LONDON 2045-Q  //  2U STAGGERED DUAL-BIQUAD & CLASS-A VCA",
        "INAGI K35-BJT  //  DUAL REV-SATURATED +6 HPF / -12 LPF",
        "SUGINAMI 307-OTA  //  DUAL LM13600 + 6-DIODE CLIPPER",
    };
    return subtitles[lineage >= 0 && lineage <= 5 ? lineage : 6];
}
} // namespace

// The whole panel but its lettering, painted with one skin: the same for
// every circuit of that skin.
struct Editor::Background::Rendering
{
    ModelTheme theme;
    bool rack = false;
    juce::Image image;
    std::uint64_t serial = 0;
};

struct Editor::Background::Cache
{
    // Pixel size and scale everything below was rendered at.
    int width = 0, height = 0;
    float scale = 0.0f;
    // The plate's shadow and the noise tiled over the plate, once per size:
    // drawing them is the slowest part of painting a panel.
    juce::Image plateShadow, brushedPlate, specklePlate;
    // The two ends of a fade; outside one, the skin shown.
    std::array<Rendering, 2> renderings;
    std::uint64_t renderCount = 0;
    PanelMix mix;

    bool matches (int w, int h, float s) const noexcept { return w == width && h == height && s == scale; }
};

namespace
{
// Equal up to the last bits of the styles: a finished fade's blend and its
// end skin paint the same panel.
bool sameLook (const ModelTheme& a, const ModelTheme& b) noexcept
{
    if (a.colours != b.colours)
        return false;
    for (size_t k = 0; k < a.styles.size(); ++k)
        if (std::abs (a.styles[k] - b.styles[k]) > 1.0e-6f)
            return false;
    return true;
}

juce::DropShadow plateShadowOf() { return { alphaByte (juce::Colours::black, 209), 18, { 0, 6 } }; }

// The plate shadow's blur is independent of the pixel scale and the same in
// every editor of a view: blurred once per process, not per size or window.
ShadowCache& plateShadows()
{
    static ShadowCache shadows;
    return shadows;
}

// Draws into `into` when it has the size already, so a fade need not fault
// in fresh pages for every panel it paints.
juce::Image renderAtScale (int w, int h, float scale, const std::function<void (juce::Graphics&)>& draw,
                           juce::Image into = {})
{
    const auto pw = std::max (1, (int) std::ceil ((float) w * scale)), ph = std::max (1, (int) std::ceil ((float) h * scale));
    if (into.isValid() && into.getWidth() == pw && into.getHeight() == ph && into.getFormat() == juce::Image::ARGB)
        into.clear (into.getBounds());
    else
        into = juce::Image (juce::Image::ARGB, pw, ph, true);
    juce::Graphics g (into);
    g.addTransform (juce::AffineTransform::scale (scale));
    draw (g);
    return into;
}

// Draws an image rendered at the context's own pixel scale one to one: a
// plain blit instead of a resampled, transformed one.
void blitAtPixelScale (juce::Graphics& g, const juce::Image& image, float scale, float opacity)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    g.setOpacity (opacity);
    g.drawImageAt (image, 0, 0);
}
} // namespace

Editor::Background::Background (Editor* owner, juce::Image grain, juce::Image brushed, juce::Image speckle)
    : Panel (owner), grainTexture (std::move (grain)), brushedTexture (std::move (brushed)),
      speckleTexture (std::move (speckle)), cache (std::make_unique<Cache>())
{
}

Editor::Background::~Background()
{
    speckleTexture = {};
    brushedTexture = {};
    grainTexture = {};
}

void Editor::Background::prepare (float scale)
{
    if (cache->matches (getWidth(), getHeight(), scale))
        return;

    cache->width = getWidth();
    cache->height = getHeight();
    cache->scale = scale;
    const auto plate = platePath ((float) getWidth(), (float) getHeight());
    const auto tilePlate = [&] (const juce::Image& texture)
    {
        return renderAtScale (getWidth(), getHeight(), scale, [&] (juce::Graphics& cg)
                              {
                                  cg.reduceClipRegion (plate);
                                  cg.setTiledImageFill (texture, 0, 0, 1.0f);
                                  cg.fillPath (plate);
                              });
    };
    // Only the ring around the plate ever shows (see paintPanel): the blurred
    // mask scaled over the whole plate would be the slowest part of a new
    // size. Drawn strip by strip, as the renderer resamples a clip's every
    // line from its first pixel to its last.
    juce::RectangleList<int> ring (getLocalBounds());
    ring.subtract (hiddenUnderPlate ((float) getWidth(), (float) getHeight()));
    cache->plateShadow = renderAtScale (getWidth(), getHeight(), scale, [&] (juce::Graphics& cg)
                                        {
                                            for (const auto strip : ring)
                                            {
                                                juce::Graphics::ScopedSaveState saved (cg);
                                                if (cg.reduceClipRegion (strip))
                                                    plateShadows().drawForPath (cg, plateShadowOf(), plate);
                                            }
                                        });
    cache->brushedPlate = tilePlate (brushedTexture);
    cache->specklePlate = tilePlate (speckleTexture);
    for (auto& r : cache->renderings)
        r = {};
    cache->mix.clear();
}

std::array<juce::Image, 2> Editor::Background::panelsForFade (float scale)
{
    prepare (scale);
    const auto& e = *editor;
    const auto& from = rendering (e.fromTheme, -1);
    const auto& to = rendering (e.toTheme, (int) (&from - cache->renderings.data()));
    return { from.image, to.image };
}

void Editor::Background::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    prepare (scale);

    const auto& e = *editor;
    const bool fading = e.themeFadeProgress < 1.0f;
    const auto& from = rendering (fading ? e.fromTheme : e.currentTheme, -1);
    const auto& to = fading ? rendering (e.toTheme, (int) (&from - cache->renderings.data())) : from;
    if (! fading)
    {
        // Between fades one skin is shown: the other panel is only memory.
        auto& other = cache->renderings[&from == cache->renderings.data() ? 1 : 0];
        other = {};
    }
    cache->mix.update (from.image, from.serial, to.image, to.serial, fading ? e.themeFadeWeight : 0.0f, scale);
    cache->mix.draw (g);

    paintLettering (g, e.currentTheme);
}

const Editor::Background::Rendering& Editor::Background::rendering (const ModelTheme& theme, int keepSlot)
{
    const auto rack = editor->rackMode;
    const auto matches = [&] (const Rendering& r)
    {
        return r.image.isValid() && r.rack == rack && sameLook (r.theme, theme);
    };
    auto& slots = cache->renderings;
    for (auto& r : slots)
        if (matches (r))
            return r;

    // The older one goes, unless the caller still needs it.
    auto older = slots[0].serial <= slots[1].serial ? 0 : 1;
    if (older == keepSlot)
        older = 1 - older;
    auto& r = slots[(size_t) older];
    r.theme = theme;
    r.rack = rack;
    r.image = renderAtScale (getWidth(), getHeight(), cache->scale, [&] (juce::Graphics& g)
                             {
                                 paintPanel (g, theme);
                                 paintSections (g, theme);
                             },
                             r.image);
    r.serial = ++cache->renderCount;
    return r;
}

void Editor::Background::paintPanel (juce::Graphics& g, const ModelTheme& t)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> p (0.0f, 0.0f, w, h);
    const auto plate = platePath (w, h);
    const auto pw = std::max (w - 40.0f, 0.0f), ph = std::max (h - 32.0f, 0.0f);

    const auto scale = cache->scale;

    {
        // Body, its textures, the sides and the plate's shadow show only
        // around the plate.
        juce::Graphics::ScopedSaveState aroundPlate (g);
        g.excludeClipRegion (hiddenUnderPlate (w, h));

        g.setColour (t.colour (0));
        g.fillRoundedRectangle (p, 14.0f);

        const auto tile = [&] (const juce::Image& texture, float opacity)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.setTiledImageFill (texture, 0, 0, opacity);
            g.fillRoundedRectangle (p, 14.0f);
        };
        if (t.style (1) > 0.01f)
            tile (grainTexture, 0.42f * t.style (1));
        if (t.style (2) > 0.01f)
            tile (speckleTexture, 0.3f * t.style (2));

        if (t.style (5) > 0.05f)
        {
            for (const auto rail : { juce::Rectangle<float> (2.0f, 10.0f, 18.0f, h - 20.0f),
                                     juce::Rectangle<float> (w - 20.0f, 10.0f, 18.0f, h - 20.0f) })
            {
                g.setGradientFill (juce::ColourGradient (t.colour (1).brighter (0.18f), rail.getX(), rail.getY(),
                                                         t.colour (1).darker (0.35f), rail.getX(), rail.getBottom(), false));
                g.fillRoundedRectangle (rail, 4.0f);
                g.setColour (alphaByte (juce::Colours::black, 153));
                g.drawRoundedRectangle (rail, 4.0f, 1.0f);
                for (const auto y : { 52.0f, h - 52.0f })
                {
                    const juce::Rectangle<float> slot (rail.getX() + 9.0f - 5.2f, y - 9.5f, 10.4f, 19.0f);
                    g.setColour (juce::Colour (0xff060709));
                    g.fillRoundedRectangle (slot, 4.8f);
                    g.setColour (alphaByte (juce::Colours::white, 56));
                    g.drawRoundedRectangle (slot, 4.8f, 0.9f);
                }
            }
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (t.colour (1), 0.0f, 0.0f, t.colour (0), 20.0f, 0.0f, false));
            g.fillRoundedRectangle (0.0f, 0.0f, 22.0f, h, 14.0f);
            g.setGradientFill (juce::ColourGradient (t.colour (0), w - 22.0f, 0.0f, t.colour (1), w, 0.0f, false));
            g.fillRoundedRectangle (w - 22.0f, 0.0f, 22.0f, h, 14.0f);
            drawCornerBlocks (g, p, t.style (1));
        }

        blitAtPixelScale (g, cache->plateShadow, scale, 1.0f);
    }

    g.setGradientFill (juce::ColourGradient (t.colour (2), 0.0f, 16.0f, t.colour (3), 0.0f, 16.0f + ph, false));
    g.fillPath (plate);

    if (t.style (0) > 0.01f)
        blitAtPixelScale (g, cache->brushedPlate, scale, 0.22f * t.style (0));
    if (t.style (2) > 0.01f)
        blitAtPixelScale (g, cache->specklePlate, scale, 0.24f * t.style (2));

    {
        // The sheen's gradient is transparent beyond the perpendicular through
        // its end point; fill only the part in front of it.
        const juce::Point<float> from (20.0f, 16.0f), to (pw * 0.35f + 20.0f, 236.0f);
        const auto d = to - from;
        const auto reach = d.x * d.x + d.y * d.y;
        const auto xAt = [&] (float y) { return from.x + (reach - (y - from.y) * d.y) / d.x; };
        juce::Path lit;
        lit.startNewSubPath (0.0f, 0.0f);
        lit.lineTo (xAt (0.0f) + 1.0f, 0.0f);
        lit.lineTo (xAt (h) + 1.0f, h);
        lit.lineTo (0.0f, h);
        lit.closeSubPath();

        juce::Graphics::ScopedSaveState saved (g);
        if (d.x > 0.0f)
            g.reduceClipRegion (lit);
        g.setGradientFill (juce::ColourGradient (alphaByte (juce::Colours::white, 28), from.x, from.y,
                                                 juce::Colours::white.withAlpha (0.0f), to.x, to.y, false));
        g.fillPath (plate);
    }

    g.setColour (alphaByte (juce::Colours::white, 51));
    g.drawLine (26.0f, 16.8f, pw + 14.0f, 16.8f, 1.2f);
    g.setColour (alphaByte (juce::Colours::black, 191));
    g.drawRoundedRectangle (20.0f, 16.0f, pw, ph, 6.0f, 1.2f);

    for (const auto c : { juce::Point<float> (34.0f, 30.0f), juce::Point<float> (1206.0f, 30.0f),
                          juce::Point<float> (34.0f, h - 30.0f), juce::Point<float> (1206.0f, h - 30.0f) })
        drawScrew (g, c, 0.013f * c.x + 0.021f * c.y, t.style (4) > 0.5f);

    if (t.style (3) > 0.1f)
    {
        g.setColour (t.colour (6).withAlpha (0.55f * t.style (3)));
        g.fillRect (48.0f, 116.0f, 526.0f, 2.0f);
        g.setColour (t.colour (7).withAlpha (0.22f * t.style (3)));
        g.fillRect (48.0f, 119.0f, 360.0f, 1.0f);
    }
    else if (t.style (4) > 0.1f)
    {
        g.setColour (t.colour (6).withAlpha (0.45f * t.style (4)));
        g.fillRoundedRectangle (48.0f, 116.0f, 526.0f, 3.0f, 1.5f);
    }
}

namespace
{
struct Section
{
    juce::Rectangle<float> area;
    const char* title;
};

std::vector<Section> sectionsOf (int modelIndex, bool rack)
{
    std::vector<Section> sections { { { 34, 132, 720, 300 }, lineageSubtitle (modelIndex / 3) },
                                    { { 34, 450, 720, 206 }, "SOURCE  /  DRIVE  /  METROLOGY" },
                                    { { 772, 132, 434, 300 }, "ERA-GLASS BODE METROLOGY" },
                                    { { 772, 450, 434, 206 }, "OSCILLOSCOPE  &  PEAK" } };
    if (! rack)
        sections.push_back ({ { 34, 676, 1172, 174 }, "PARAPHONIC KEYBOARD" });
    return sections;
}

juce::Font sectionTitleFont() { return labelFont (11.6f, 0.22f); }

// The title plate straddles the section frame's top edge.
juce::Rectangle<float> titlePlateOf (juce::Rectangle<float> area, const juce::String& title)
{
    return { area.getX() + 18.0f, area.getY() - 9.0f, sectionTitleFont().getStringWidthFloat (title) + 20.0f, 18.0f };
}

bool isChipLineage (int modelIndex) { return modelIndex >= 6 && modelIndex <= 8; }
} // namespace

void Editor::Background::paintSections (juce::Graphics& g, const ModelTheme& t)
{
    for (const auto& section : sectionsOf (editor->currentModelIndex, editor->rackMode))
        drawSectionFrame (t, g, section.area);
}

void Editor::Background::paintLettering (juce::Graphics& g, const ModelTheme& t)
{
    const auto h = (float) getHeight();

    drawModelPlate (t, g, editor->previousModelIndex, 1.0f - editor->themeFadeWeight);
    drawModelPlate (t, g, editor->currentModelIndex, editor->themeFadeWeight);

    // A repaint behind one control need not lay out every caption.
    const auto caption = [&] (const char* text, juce::Rectangle<float> area, juce::Justification j)
    {
        if (g.clipRegionIntersects (area.getSmallestIntegerContainer()))
            g.drawText (text, area, j, true);
    };

    g.setColour (t.colour (4));
    g.setFont (labelFont (9.8f, 0.2f));
    caption ("PROGRAM PRESET", { 588, 26, 262, 12 }, juce::Justification::centredLeft);
    caption ("CHASSIS MODE", { 588, 74, 112, 12 }, juce::Justification::centredLeft);
    caption ("CIRCUIT LINEAGE  (3-DOT SWATCH)", { 864, 26, 344, 12 }, juce::Justification::centredLeft);
    caption ("REVISION  /  TOPOLOGY", { 864, 74, 344, 12 }, juce::Justification::centredLeft);

    for (const auto& section : sectionsOf (editor->currentModelIndex, editor->rackMode))
        if (g.clipRegionIntersects (titlePlateOf (section.area, section.title).getSmallestIntegerContainer().expanded (1)))
            drawSectionTitle (t, g, section.area, section.title, h);

    if (! editor->rackMode)
    {
        g.setColour (t.colour (5));
        g.setFont (labelFont (10.0f, 0.16f));
        caption ("KEYS  Z S X D C V G B H N J M    OCTAVE  ,  .", { 760, 694, 430, 14 }, juce::Justification::centredRight);
    }

    if (isChipLineage (editor->currentModelIndex))
    {
        const juce::Rectangle<float> chip (46, 143, 214, 28);
        if (g.clipRegionIntersects (chip.getSmallestIntegerContainer()))
            drawIcPackage (g, chip, t);
        g.setColour (t.colour (4));
        g.setFont (labelFont (9.5f, 0.16f));
        caption ("SLOPE TAP", { 270, 149, 72, 16 }, juce::Justification::centredRight);
        caption ("CAPS", { 516, 149, 44, 16 }, juce::Justification::centredRight);
    }

    g.setColour (t.colour (4));
    g.setFont (labelFont (9.6f, 0.16f));
    caption ("TEST WAVE", { 566, 455, 174, 12 }, juce::Justification::centredLeft);
    caption ("MODULATION", { 566, 495, 174, 12 }, juce::Justification::centredLeft);
    caption ("OVERSAMPLING", { 566, 535, 174, 12 }, juce::Justification::centredLeft);
    caption ("ENGINE  (VA | EE | L/R | DLT)", { 566, 575, 176, 12 }, juce::Justification::centredLeft);

    g.setColour (alphaByte (t.colour (5), 194));
    g.setFont (labelFont (8.6f, 0.11f));
    caption ("CUTOFF VELVANNE  //  BRAKKEL CIRCUIT MONOGRAPH  //  CLEAN-ROOM COMPONENT-LEVEL MNA & ZDF DSP  //  "
             "VST IS A TRADEMARK OF STEINBERG MEDIA TECHNOLOGIES GMBH",
             { 48, h - 27, 1144, 13 }, juce::Justification::centred);
}

void Editor::Background::drawSectionFrame (const ModelTheme& t, juce::Graphics& g, juce::Rectangle<float> area)
{
    const bool chamfered = t.style (3) > 0.5f, large = t.style (4) > 0.5f;
    const auto outline = makePanelOutline (area, t);

    g.setColour (alphaByte (juce::Colours::black, large ? 56 : 36));
    g.fillPath (outline);

    if (large)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (outline);
        g.setColour (alphaByte (t.colour (6), 71));
        g.fillRect (area.getX(), area.getY(), area.getWidth(), 3.0f);
    }

    g.setColour (chamfered ? alphaByte (t.colour (6), 115) : large ? t.colour (5).brighter (0.25f) : t.colour (5));
    g.strokePath (outline, juce::PathStrokeType (large ? 1.8f : 1.4f));
}

void Editor::Background::drawSectionTitle (const ModelTheme& t, juce::Graphics& g, juce::Rectangle<float> area,
                                           const juce::String& title, float panelHeight)
{
    const bool large = t.style (4) > 0.5f;
    const auto plate = titlePlateOf (area, title);
    const auto u = juce::jlimit (0.0f, 1.0f, (area.getY() - 20.0f) / std::max (panelHeight - 40.0f, 1.0f));
    g.setColour (t.colour (2).interpolatedWith (t.colour (3), u));
    if (large)
    {
        g.fillRoundedRectangle (plate, 9.0f);
        g.setColour (alphaByte (t.colour (6), 140));
        g.drawRoundedRectangle (plate, 9.0f, 1.0f);
    }
    else
    {
        g.fillRect (plate);
    }

    g.setColour (t.colour (4));
    g.setFont (sectionTitleFont());
    g.drawText (title, plate, juce::Justification::centred, true);
}

void Editor::Background::drawModelPlate (const ModelTheme& t, juce::Graphics& g, int modelIndex, float a)
{
    if (a <= 0.0f || modelIndex < 0)
        return;

    const auto& row = circuitModelInfo[(size_t) std::min (modelIndex, numCircuitModels - 1)];
    const auto own = getModelTheme (modelIndex);
    const bool chamfered = t.style (3) > 0.5f;

    g.setColour (t.colour (4).withAlpha (a));
    g.strokePath (makePanelOutline ({ 48, 30, 152, 54 }, t), juce::PathStrokeType (2.2f));
    g.setFont (labelFont (11.6f, 0.25f));
    g.drawText ("CUTOFF", juce::Rectangle<float> (48, 36, 152, 18), juce::Justification::centred, true);
    g.setFont (titleFont (18.0f, 0.08f));
    g.drawText ("VELVANNE", juce::Rectangle<float> (48, 54, 152, 24), juce::Justification::centred, true);

    const auto nameFont = titleFont (22.5f, 0.02f);
    g.setFont (nameFont);
    g.drawFittedText (row.brandName, 212, 29, 232, 34, juce::Justification::centredLeft, 1, 0.85f);

    const auto x = std::min (nameFont.getStringWidthFloat (row.brandName), 232.0f) + 212.0f + 12.0f;
    drawThemeSwatch (g, { x, 41.0f }, 10.5f, 4.5f, own.colour (17), own.colour (18), own.colour (19), a, true);

    const auto badgeFont = labelFont (11.5f, 0.06f);
    const auto bw = std::max (badgeFont.getStringWidthFloat (row.shortName) + 18.0f, 68.0f);
    const auto bx = std::min (x + 54.0f, 578.0f - bw);
    g.setColour (t.colour (6).withAlpha (a));
    g.fillRoundedRectangle (bx, 34.0f, bw, 25.0f, chamfered ? 4.0f : 12.5f);
    g.setColour (t.colour (7).withAlpha (0.32f * a));
    g.drawRoundedRectangle (bx - 1.5f, 32.5f, std::max (bw + 3.0f, 0.0f), 28.0f, chamfered ? 5.5f : 14.0f, 2.2f);
    g.setColour (t.colour (11).darker (0.55f).withAlpha (a));
    g.setFont (badgeFont);
    g.drawText (row.shortName, juce::Rectangle<float> (bx, 34.0f, bw, 25.0f), juce::Justification::centred, true);

    g.setColour (t.colour (4).withAlpha (0.84f * a));
    g.setFont (labelFont (9.4f, 0.1f));
    g.drawFittedText (row.description, 48, 93, 528, 18, juce::Justification::centredLeft, 1, 0.82f);
}
