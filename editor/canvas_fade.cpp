/*
 * Shows the canvas during a skin fade as a mix of two pictures, one rendered in each end skin, so
 * the fade does not repaint every control on each tick. On each call, paint chooses how to draw.
 * While fading, and while the background exactly covers the canvas, it re-renders both ends in
 * full when endsFit finds them stale, and otherwise only the areas listed in changed; paintMixed
 * then draws the mix. The Watch images that watchControls installs feed control repaints into
 * changed, except inside a Quiet held by renderArea. Any paint that cannot mix calls letGo and
 * paints the canvas normally.
 */
#include "editor/canvas_fade.h"

#include "editor/qel_vcf_audio_processor_editor.h"

#include <cmath>
#include <cstring>

// On each control: paints it as usual and reports every repaint of it or of
// anything inside it.
class CanvasFade::Watch : public juce::CachedComponentImage
{
public:
    Watch (CanvasFade& f, juce::Component& c) : fade (f), control (c) {}

    // Stores no pixels, so each paint draws the control and its children afresh.
    void paint (juce::Graphics& g) override { control.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        fade.controlChanged (control);
        return true;
    }
    // The region is ignored: a repaint of a few pixels still re-renders the control's whole bounds
    // in both ends.
    bool invalidate (const juce::Rectangle<int>&) override
    {
        fade.controlChanged (control);
        return true;
    }
    void releaseResources() override {}

private:
    CanvasFade& fade;
    juce::Component& control;
};

namespace
{
void copyPixels (const juce::Image& from, juce::Image& to, juce::Rectangle<int> area)
{
    // Clipped to both images, so neither BitmapData reaches outside its image; an area off either
    // image copies nothing.
    area = area.getIntersection (from.getBounds()).getIntersection (to.getBounds());
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData src (from, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image::BitmapData dst (to, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                 juce::Image::BitmapData::writeOnly);
    // Rows are copied as raw bytes, so both images must share a pixel format; renderEnds keeps
    // each end in its panel's format.
    jassert (src.pixelStride == dst.pixelStride);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) (area.getWidth() * src.pixelStride));
}

// As a parent paints a child: through the child's own cached image if it has one.
void paintChild (juce::Graphics& g, juce::Component& child)
{
    juce::Graphics::ScopedSaveState saved (g);
    g.setOrigin (child.getPosition());
    if (! g.reduceClipRegion (child.getLocalBounds()))
        return;
    // For a watched control this is Watch::paint, which draws the control directly.
    if (auto* cached = child.getCachedComponentImage())
        cached->paint (g);
    else
        child.paintEntireComponent (g, false);
}
} // namespace

CanvasFade::CanvasFade (QelVcfAudioProcessorEditor& e) : editor (e) {}

void CanvasFade::watchControls()
{
    for (auto* child : editor.canvas->getChildren())
    {
        // Panels stay unwatched and a control already in controls is skipped, so calling this
        // again only picks up new children.
        if (dynamic_cast<QelVcfAudioProcessorEditor::Panel*> (child) != nullptr
            || std::find (controls.begin(), controls.end(), child) != controls.end())
            continue;
        controls.push_back (child);
        // The component takes ownership of the Watch.
        child->setCachedComponentImage (new Watch (*this, *child));
    }
}

void CanvasFade::controlChanged (juce::Component& control)
{
    // Inside a Quiet the repaints come from renderArea's own showSkin calls; counting them would
    // mark every control changed after each render.
    if (quietDepth == 0 && isMixing())
        changed.add (control.getBounds());
}

std::vector<CanvasFade::Placement> CanvasFade::placements() const
{
    std::vector<Placement> result;
    result.reserve (controls.size());
    for (auto* c : controls)
        result.push_back ({ c->getBounds(), c->isVisible(), c->getName() });
    return result;
}

bool CanvasFade::endsFit (float scale) const
{
    const auto& canvas = *editor.canvas;
    // Ends are sized ceil(canvas × scale), at least 1: a 601-wide canvas at scale 1.25 needs 752
    // pixels. Any change of scale, size, either skin or a control's placement makes the pictures
    // stale.
    return isMixing() && endScale == scale
           && ends[0].getWidth() == std::max (1, (int) std::ceil ((float) canvas.getWidth() * scale))
           && ends[0].getHeight() == std::max (1, (int) std::ceil ((float) canvas.getHeight() * scale))
           && endSkins[0].colours == editor.fromTheme.colours && endSkins[0].styles == editor.fromTheme.styles
           && endSkins[1].colours == editor.toTheme.colours && endSkins[1].styles == editor.toTheme.styles
           && endPlacements == placements();
}

void CanvasFade::paint (juce::Graphics& g)
{
    auto& canvas = *editor.canvas;
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool fading = editor.themeFadeProgress < 1.0f;
    // The panel's pictures are made for a canvas at the origin of whole pixels.
    const bool mixable = std::isfinite (scale) && scale > 0.0f && editor.background->isVisible()
                         && editor.background->getBounds() == canvas.getLocalBounds() && ! canvas.getBounds().isEmpty();

    if (mixable && fading)
    {
        if (! endsFit (scale))
            renderEnds (scale);
        paintMixed (g, editor.themeFadeWeight);
        lastTickPending = true;
        return;
    }
    // The last tick of a fade still shows its end picture: the same pixels
    // as painting the canvas, without painting every control.
    if (mixable && lastTickPending && endsFit (scale))
    {
        paintMixed (g, 1.0f);
        lastTickPending = false;
        return;
    }

    letGo();
    canvas.paintEntireComponent (g, false);
}

void CanvasFade::paintMixed (juce::Graphics& g, float weight)
{
    if (! changed.isEmpty())
        renderChangedAreas();
    // The from end carries endSerial and the to end endSerial + 1; every re-render adds 2, so both
    // serials change whenever the ends' pixels do.
    mix.update (ends[0], endSerial, ends[1], endSerial + 1, weight, endScale);

    // The children in their order: the panel is the mix with its lettering
    // over it; the controls are in the mix; the displays paint themselves.
    for (auto* child : editor.canvas->getChildren())
    {
        // Controls are already inside the mix; painting them again would cover it with the current
        // skin.
        if (! child->isVisible() || std::find (controls.begin(), controls.end(), child) != controls.end())
            continue;
        if (child != editor.background.get())
        {
            paintChild (g, *child);
            continue;
        }
        mix.draw (g);
        editor.background->paintLettering (g, editor.currentTheme);
    }
}

void CanvasFade::renderEnds (float scale)
{
    // panels[0] pairs with the from skin, panels[1] with the to skin.
    const auto panels = editor.background->panelsForFade (scale);
    const ModelTheme* skins[] = { &editor.fromTheme, &editor.toTheme };
    endScale = scale;
    for (size_t i = 0; i < 2; ++i)
    {
        // An end image is reused when its size and format already match its panel.
        if (ends[i].getBounds() != panels[i].getBounds() || ends[i].getFormat() != panels[i].getFormat())
            ends[i] = juce::Image (panels[i].getFormat(), panels[i].getWidth(), panels[i].getHeight(), false);
        endSkins[i] = *skins[i];
        renderArea (ends[i], panels[i], endSkins[i], ends[i].getBounds());
    }
    endPlacements = placements();
    changed.clear();
    endSerial += 2;
}

void CanvasFade::renderChangedAreas()
{
    const auto panels = editor.background->panelsForFade (endScale);
    for (const auto area : changed)
    {
        // Canvas units are scaled and rounded outward: (10, 10, 5, 5) at scale 1.5 spans 15..22.5,
        // giving the 8 × 8 pixel area at (15, 15), clipped to the picture.
        const auto pixels = (area.toFloat() * endScale).getSmallestIntegerContainer().getIntersection (ends[0].getBounds());
        for (size_t i = 0; i < 2; ++i)
            renderArea (ends[i], panels[i], endSkins[i], pixels);
    }
    changed.clear();
    endSerial += 2;
}

void CanvasFade::renderArea (juce::Image& end, const juce::Image& panel, const ModelTheme& skin,
                             juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    copyPixels (panel, end, area);

    // The Quiet lasts to the end of the method, covering both showSkin calls and the repaints they
    // trigger.
    const Quiet quiet (*this);
    const auto shown = editor.currentTheme;
    editor.showSkin (skin);
    {
        juce::Graphics g (end);
        // The clip is set in pixels before the scale, so controls painted in canvas units land
        // only inside area.
        g.reduceClipRegion (area);
        g.addTransform (juce::AffineTransform::scale (endScale));
        for (auto* c : controls)
            if (c->isVisible())
                paintChild (g, *c);
    }
    editor.showSkin (shown);
}

void CanvasFade::letGo()
{
    // Emptying ends makes isMixing false, so Watch reports are ignored until the next fade
    // renders.
    ends = {};
    endPlacements.clear();
    changed.clear();
    mix.clear();
    lastTickPending = false;
}
