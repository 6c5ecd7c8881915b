/*
 * Paints buttons, combo boxes, vertical faders and rotary knobs from the theme the pointer
 * currently names, so a new theme appears at the next repaint. The theme's numbered colours give
 * the palette and its numbered styles choose shapes: chamfered or rounded outlines, one of three
 * fader-cap faces and one of three knob faces. A button's "kind" property ("seg" or "led") and
 * "lineageIdx" property pick extra marks, which drawButtonBackground draws and drawButtonText
 * leaves room for. getSliderLayout sets where slider scales and value boxes sit, and the slider
 * drawers rely on those bounds. Colours the framework draws itself are stored by applyThemeColours
 * and must be set again after each theme change.
 */
#include "editor/qel_look_and_feel.h"

#include "editor/lcd_label.h"
#include "editor/paint_utilities.h"

#include <cmath>

namespace
{
using Stroke = juce::PathStrokeType;

// The alpha is a byte, 0 to 255, so 64 is about a quarter and 153 is 60%.
juce::Colour alphaByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) alpha); }
const juce::Colour black = juce::Colours::black;
const juce::Colour white = juce::Colours::white;

// Buttons and fader caps: 5-unit corner cuts on chamfered skins, else rounded.
juce::Path controlOutline (float x, float y, float w, float h, bool chamfered, float corner)
{
    return makeChamferedOutline ({ x, y, w, h }, 5.0f, chamfered, corner);
}

// A component without the property yields an empty string, which matches no kind.
juce::String kindOf (const juce::Component& c) { return c.getProperties()["kind"].toString(); }

bool hasLineageIndex (const juce::Component& c) { return c.getProperties().contains ("lineageIdx"); }

// The angle runs clockwise from the +x axis with y pointing down; callers subtract half pi so the
// framework's rotary angles, which start at twelve o'clock, line up.
void radialLine (juce::Graphics& g, float cx, float cy, float angle, float r1, float r2, float thickness)
{
    const auto c = std::cos (angle), s = std::sin (angle);
    g.drawLine (cx + r1 * c, cy + r1 * s, cx + r2 * c, cy + r2 * s, thickness);
}

void disc (juce::Graphics& g, float x, float y, float w, float h) { g.fillEllipse (x, y, w, h); }

void ring (juce::Graphics& g, float x, float y, float w, float h, float t) { g.drawEllipse (x, y, w, h, t); }

// A fader's scale ends this far inside the band between caption and value
// box. JUCE moves the cap's centre over the whole slider bounds, so the
// bounds end where the scale ends: drawing and pointer then agree with it.
constexpr int faderScaleInset = 12;
} // namespace

QelLookAndFeel::QelLookAndFeel (const ModelTheme* currentTheme) : theme (currentTheme) {}

void QelLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool highlighted, bool down)
{
    const auto& t = *theme;
    const bool on = button.getToggleState();
    const auto kind = kindOf (button);
    const bool seg = kind == "seg";
    // The outline starts at 1.5 and is 3 units smaller than the button, keeping its stroke and
    // edge inside the bounds.
    const auto bw = std::max ((float) button.getWidth() - 3.0f, 0.0f);
    const auto bh = std::max ((float) button.getHeight() - 3.0f, 0.0f);

    // Style 4 makes near-pill ends: a 27-unit-high outline gets an 11.88 corner instead of the
    // usual 5.
    const auto outline = controlOutline (1.5f, 1.5f, bw, bh, t.style (3) > 0.5f,
                                         t.style (4) > 0.5f ? bh * 0.44f : 5.0f);

    // A pressed button casts a smaller, closer shadow, so it reads as pushed in.
    if (down)
        shadows.drawForPath (g, juce::DropShadow (alphaByte (black, 64), 3, { 0, 1 }), outline);
    else
        shadows.drawForPath (g, juce::DropShadow (alphaByte (black, 140), 7, { 0, 3 }), outline);

    // Only a toggled "seg" button takes the accent colour as its face.
    auto base = (seg && on) ? t.colour (6) : t.colour (13);
    if (highlighted)
        base = base.brighter (0.08f);
    if (down)
        base = base.darker (0.15f);

    g.setGradientFill (juce::ColourGradient (base.brighter (0.22f), 1.5f, 1.5f, base.darker (0.25f), 1.5f, bh + 1.5f, false));
    g.fillPath (outline);

    if (seg && on)
    {
        g.setColour (alphaByte (t.colour (7), 97));
        g.strokePath (outline, Stroke (3.0f));
    }

    g.setColour (alphaByte (white, 46));
    g.drawLine (6.5f, 2.5f, bw - 3.5f, 2.5f, 1.0f);

    g.setColour (alphaByte (black, 153));
    g.strokePath (outline, Stroke (1.0f));

    if (hasLineageIndex (button))
    {
        // The index is clamped to a valid lineage, and the swatch uses that lineage's first
        // model's colours. The swatch sits 7.8 units above the bottom, which drawButtonText keeps
        // clear by taking 9 units off the text height.
        const auto i = juce::jlimit (0, numLineages - 1, (int) button.getProperties()["lineageIdx"]);
        const auto swatch = getModelTheme (lineageInfo[(size_t) i].firstModelIndex);
        drawThemeSwatch (g, { bw / 2.0f + 1.5f - 10.4f, bh + 1.5f - 7.8f }, 5.2f, 2.6f,
                         swatch.colour (17), swatch.colour (18), swatch.colour (19), 1.0f, false);
    }

    if (kind == "led")
    {
        const auto cy = bh / 2.0f + 1.5f;
        juce::Colour lit, rim;
        if (on)
        {
            // The lit halo is a 12-unit radial fade centred where the LED dot sits, 9.4 + 4.6 = 14
            // units from the left; drawButtonText starts its text after 20 units for this.
            g.setGradientFill (juce::ColourGradient (alphaByte (t.colour (7), 178), 14.0f, cy,
                                                     alphaByte (t.colour (7), 0), 26.0f, cy, true));
            disc (g, 2.0f, cy - 12.0f, 24.0f, 24.0f);
            lit = t.colour (6).brighter (0.6f);
            rim = t.colour (6);
        }
        else
        {
            // An unlit LED is the accent colour darkened heavily, so the dot stays visible but
            // dead.
            lit = t.colour (6).darker (2.2f);
            rim = t.colour (6).darker (3.5f);
        }
        g.setGradientFill (juce::ColourGradient (lit, 12.0f, cy - 2.0f, rim, 18.0f, cy + 4.0f, true));
        disc (g, 9.4f, cy - 4.6f, 9.2f, 9.2f);
        g.setColour (alphaByte (black, 178));
        ring (g, 9.4f, cy - 4.6f, 9.2f, 9.2f, 1.0f);
    }
}

void QelLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& t = *theme;
    const bool on = button.getToggleState();
    const auto kind = kindOf (button);
    const bool lineage = hasLineageIndex (button);
    auto w = button.getWidth(), h = button.getHeight();

    auto ledWidth = 0;
    if (kind == "led")
    {
        // The LED strip is at most 20 units, and the text centres in what remains after a 3-unit
        // margin on each side.
        ledWidth = std::min (w, 20);
        w -= ledWidth;
    }
    if (lineage)
        h -= std::min (h, 9);

    g.setColour ((kind == "seg" && on) ? t.colour (11).darker (0.45f) : t.colour (14));
    g.setFont (lineage ? labelFont (9.6f, 0.04f) : labelFont (11.2f, 0.09f));
    // Text may be squeezed to 72% of its width before being cut off.
    g.drawFittedText (button.getButtonText(), ledWidth + 3, 0, std::max (w - 6, 0), std::max (h, 0),
                      juce::Justification::centred, 1, 0.72f);
}

juce::Font QelLookAndFeel::getPopupMenuFont() { return monoFont (13.0f); }

void QelLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    const auto& t = *theme;
    // A dark plate with a 1.5-unit inset gradient face gives the combo box a rim.
    const juce::Rectangle<float> b (1.0f, 1.0f, std::max ((float) width - 2.0f, 0.0f), std::max ((float) height - 2.0f, 0.0f));

    g.setColour (alphaByte (black, 153));
    g.fillRoundedRectangle (b, 5.0f);

    g.setGradientFill (juce::ColourGradient (t.colour (11).brighter (0.2f), 1.0f, 1.0f,
                                             t.colour (11).darker (0.3f), 1.0f, b.getBottom(), false));
    g.fillRoundedRectangle (b.reduced (1.5f), 4.0f);

    const auto r = b.getRight() - 14.0f, cy = b.getCentreY();
    juce::Path arrow;
    arrow.addTriangle (r - 5.0f, cy - 3.0f, r + 5.0f, cy - 3.0f, r, cy + 4.0f);
    g.setColour (t.colour (6));
    g.fillPath (arrow);
}

juce::Font QelLookAndFeel::getComboBoxFont (juce::ComboBox&) { return monoFont (12.0f); }

void QelLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Text starts 7 units in and leaves about the right 19 units, where drawComboBox puts the
    // arrow.
    label.setBounds (7, 1, box.getWidth() - 26, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void QelLookAndFeel::drawLinearSlider (juce::Graphics& g, int xi, int yi, int widthi, int heighti, float pos,
                                       float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto& t = *theme;
    const auto x = (float) xi, y = (float) yi, width = (float) widthi, height = (float) heighti;
    // The slider bounds span the scale, "10" at the top (getSliderLayout).
    const auto cx = x + width / 2.0f, top = y, bottom = y + height;

    g.setColour (t.colour (4));
    g.setFont (labelFont (11.0f, 0.08f));
    // The caption uses the component's top 24 units, above the 26-plus-inset start of the slider
    // bounds, and may wrap to two lines.
    g.drawFittedText (slider.getName(), 0, 0, slider.getWidth(), 24, juce::Justification::centred, 2, 0.8f);

    if (t.style (7) > 0.15f)
    {
        // The glow behind the cap fades in with style 7 and is left out below 0.15.
        g.setGradientFill (juce::ColourGradient (t.colour (7).withAlpha (0.26f * t.style (7)), cx, pos,
                                                 t.colour (7).withAlpha (0.0f), cx + 32.0f, pos, true));
        disc (g, cx - 32.0f, pos - 24.0f, 64.0f, 48.0f);
    }

    g.setFont (labelFont (8.8f, 0.0f));
    for (int i = 0; i <= 10; ++i)
    {
        // Ticks run from bottom (0) to top (10); on a 200-unit scale, tick 5 is 100 units above
        // the bottom.
        const auto ty = bottom - (float) i * (bottom - top) / 10.0f;
        const bool major = i == 0 || i == 5 || i == 10;
        const auto length = major ? 9.0f : 5.5f;
        g.setColour (major ? t.colour (4) : t.colour (5));
        g.fillRect (cx - 21.0f, ty - 0.6f, length, 1.2f);
        // On the right, a major tick starts at 12 and a minor one at 15.5, so both end 21 units
        // from the centre; on the left they share their outer start instead.
        g.fillRect (major ? cx + 12.0f : cx + 15.5f, ty - 0.6f, length, 1.2f);
        if (i % 2 == 0)
        {
            g.setColour (t.colour (5));
            g.drawText (juce::String (i), juce::Rectangle<float> (cx - 41.0f, ty - 6.0f, 18.0f, 12.0f),
                        juce::Justification::centredRight, true);
        }
    }

    // The slot reaches 6 units past each end of the scale, so the cap's centre never runs off it.
    const auto tx = cx - 4.5f, slotTop = top - 6.0f, slotLength = bottom - top + 12.0f;
    g.setColour (alphaByte (black, 184));
    g.fillRoundedRectangle (tx - 1.5f, slotTop - 1.5f, 12.0f, std::max (slotLength + 3.0f, 0.0f), 4.0f);
    g.setColour (t.colour (10).darker (0.35f));
    g.fillRoundedRectangle (tx, slotTop, 9.0f, slotLength, 3.5f);
    g.setColour (alphaByte (black, 224));
    g.fillRect (cx - 1.2f, top - 3.0f, 2.4f, bottom - top + 6.0f);

    g.setColour (t.colour (6).withAlpha (t.style (7) > 0.5f ? 0.82f : 0.45f));
    // The value fill runs from the cap's centre down to 4 units below the scale's bottom.
    g.fillRoundedRectangle (cx - 2.1f, pos, 4.2f, std::max (bottom + 4.0f - pos, 0.0f), 1.5f);

    // Cap size and face follow styles 7 and 8: style 7 above 0.5 gives a lit bar face, else style
    // 8 above 0.6 an outlined face with a line, else grip lines or a centre dot.
    const auto capW = t.style (8) > 0.6f ? 34.0f : 33.0f;
    const auto capH = t.style (7) > 0.5f ? 22.0f : 26.0f;
    const auto capX = cx - capW / 2.0f, capY = pos - capH / 2.0f;

    if (slider.isMouseOverOrDragging())
    {
        g.setColour (alphaByte (t.colour (7), 64));
        g.fillRoundedRectangle (capX - 5.0f, capY - 5.0f, capW + 10.0f, capH + 10.0f, 7.0f);
    }

    const bool chamfered = t.style (3) > 0.5f;
    const auto cap = controlOutline (capX, capY, capW, capH, chamfered, t.style (8) > 0.6f ? 2.5f : 3.5f);
    shadows.drawForPath (g, juce::DropShadow (alphaByte (black, 194), 9, { 0, 4 }), cap);
    juce::ColourGradient capFill (t.colour (8).brighter (0.48f), capX, capY, t.colour (8).darker (0.35f), capX, capY + capH, false);
    capFill.addColour (0.45, t.colour (8).brighter (0.14f));
    capFill.addColour (0.55, t.colour (8).darker (0.14f));
    g.setGradientFill (capFill);
    g.fillPath (cap);

    if (t.style (7) > 0.5f)
    {
        g.setColour (alphaByte (black, 191));
        g.fillRoundedRectangle (capX + 3.7f, pos - 4.0f, std::max (capW - 7.4f, 0.0f), 8.0f, 2.2f);
        g.setGradientFill (juce::ColourGradient (t.colour (6).brighter (0.55f), cx, pos,
                                                 t.colour (6).darker (0.25f), capX + 4.5f, pos, true));
        g.fillRoundedRectangle (capX + 4.5f, pos - 3.2f, capW - 9.0f, 6.4f, 1.8f);
        g.setColour (alphaByte (white, 224));
        g.fillRoundedRectangle (cx - 5.5f, pos - 1.1f, 11.0f, 2.2f, 1.0f);
        g.setColour (alphaByte (t.colour (7), 107));
        g.drawRoundedRectangle (capX + 3.1f, pos - 4.6f, std::max (capW - 6.2f, 0.0f), 9.2f, 2.8f, 1.2f);
    }
    else if (t.style (8) > 0.6f)
    {
        g.setColour (alphaByte (t.colour (9), 140));
        g.drawRoundedRectangle (capX + 1.4f, capY + 1.4f, std::max (capW - 2.8f, 0.0f), std::max (capH - 2.8f, 0.0f), 2.0f, 1.1f);
        g.setColour (t.colour (9));
        g.fillRect (capX + 4.5f, pos - 1.5f, capW - 9.0f, 3.0f);
    }
    else
    {
        // Grip lines appear only on rounded skins; chamfered skins get the dot drawn below
        // instead.
        if (t.style (3) < 0.5f)
        {
            g.setColour (alphaByte (black, 107));
            for (auto d : { -6.5f, -4.2f, 4.2f, 6.5f })
                g.fillRect (capX + 5.0f, pos + d - 0.5f, capW - 10.0f, 1.0f);
        }
        g.setColour (alphaByte (black, 140));
        g.fillRect (capX + 3.5f, pos - 2.0f, capW - 7.0f, 4.0f);
        g.setColour (t.colour (9));
        g.fillRect (capX + 4.0f, pos - 1.3f, capW - 8.0f, 2.6f);
        if (t.style (3) > 0.5f)
        {
            g.setColour (alphaByte (t.colour (7), 140));
            disc (g, cx - 4.2f, pos - 4.2f, 8.4f, 8.4f);
            g.setColour (alphaByte (white, 224));
            disc (g, cx - 1.8f, pos - 1.8f, 3.6f, 3.6f);
        }
    }

    g.setColour (alphaByte (white, 46));
    g.drawLine (capX + 4.0f, capY + 1.1f, capX + capW - 4.0f, capY + 1.1f, 1.0f);
    g.setColour (alphaByte (black, 166));
    g.strokePath (cap, Stroke (0.9f));
}

int QelLookAndFeel::getSliderThumbRadius (juce::Slider&) { return 13; }

void QelLookAndFeel::drawRotarySlider (juce::Graphics& g, int xi, int yi, int widthi, int heighti, float proportion,
                                       float start, float end, juce::Slider& slider)
{
    const auto& t = *theme;
    const auto x = (float) xi, y = (float) yi, width = (float) widthi, height = (float) heighti;
    constexpr auto halfPi = juce::MathConstants<float>::halfPi;

    g.setColour (t.colour (4));
    g.setFont (labelFont (10.5f, 0.09f));
    g.drawFittedText (slider.getName(), 0, 0, slider.getWidth(), 18, juce::Justification::centred, 1, 0.85f);

    const auto cx = x + width / 2.0f, cy = y + height / 2.0f;
    // The knob radius is 45% of the shorter side, never below 16: an 80x70 area gives R 31.5, arc
    // radius 29.5 and a knob of about 23.
    const auto R = std::max (0.45f * std::min (width, height), 16.0f);
    const auto r = R - 2.0f;
    const bool skirted = t.style (9) > 0.4f;
    const auto k = R * (skirted ? 0.78f : 0.73f);
    const auto angle = start + proportion * (end - start);
    // Subtracting half pi turns the framework's angle into one radialLine can use, so the pointer
    // and dimples aim at the value.
    const auto p = angle - halfPi;

    for (int i = 0; i <= 10; ++i)
    {
        const auto a = start + (float) i * (end - start) / 10.0f - halfPi;
        if (i == 0 || i == 5 || i == 10)
        {
            g.setColour (t.colour (4));
            radialLine (g, cx, cy, a, r + 1.5f, r + 6.5f, 1.5f);
        }
        else
        {
            g.setColour (alphaByte (t.colour (5), 191));
            radialLine (g, cx, cy, a, r + 1.5f, r + 4.0f, 1.0f);
        }
    }

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, start, end, true);
    g.setColour (t.colour (10));
    g.strokePath (track, Stroke (skirted ? 3.0f : 4.2f, Stroke::curved, Stroke::rounded));

    // Below this proportion no value arc is drawn, so a knob at zero shows no rounded-cap dot.
    if (proportion > 0.004f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, r, r, 0.0f, start, angle, true);
        g.setColour (alphaByte (t.colour (7), 56));
        g.strokePath (value, Stroke (8.0f, Stroke::curved, Stroke::rounded));
        g.setColour (t.colour (6));
        g.strokePath (value, Stroke (3.2f, Stroke::curved, Stroke::rounded));
    }

    const auto kx = cx - k, ky = cy - k, kd = 2.0f * k;
    if (slider.isMouseOverOrDragging())
    {
        const auto haloSize = std::max (kd + 9.0f, 0.0f);
        g.setColour (alphaByte (t.colour (7), 61));
        disc (g, kx - 4.5f, ky - 4.5f, haloSize, haloSize);
    }

    juce::DropShadow (alphaByte (black, 199), 10, { 0, 5 }).drawForRectangle (g, juce::Rectangle<float> (kx, ky, kd, kd).toNearestInt());

    if (skirted)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2c2f34), kx, ky, juce::Colour (0xff090a0c), kx + kd, ky + kd, false));
        disc (g, kx, ky, kd, kd);
        for (int i = 0; i < 10; ++i)
        {
            // Ten dimples at 36-degree steps start from the pointer's angle, so the skirt turns
            // with the value.
            const auto b = p + (float) i * juce::MathConstants<float>::twoPi / 10.0f;
            const auto dx = cx + 0.91f * k * std::cos (b), dy = cy + 0.91f * k * std::sin (b), dr = 0.16f * k;
            g.setColour (alphaByte (black, 173));
            disc (g, dx - dr, dy - dr, 2.0f * dr, 2.0f * dr);
            g.setColour (alphaByte (white, 26));
            ring (g, dx - dr, dy - dr, 2.0f * dr, 2.0f * dr, 0.7f);
        }
        const auto rimSize = std::max (kd - 1.6f, 0.0f);
        g.setColour (alphaByte (white, 41));
        ring (g, kx + 0.8f, ky + 0.8f, rimSize, rimSize, 1.0f);

        const auto inner = 0.72f * k;
        g.setColour (juce::Colour (0xff141619));
        disc (g, cx - inner, cy - inner, 2.0f * inner, 2.0f * inner);

        const auto c = 0.56f * k;
        juce::ColourGradient capFill (juce::Colour (0xfff4f6f8), cx - c, cy - c, juce::Colour (0xff8e959e), cx + c, cy + c, false);
        capFill.addColour (0.45, juce::Colour (0xffdfe4e8));
        capFill.addColour (0.55, juce::Colour (0xffb2b9c2));
        g.setGradientFill (capFill);
        disc (g, cx - c, cy - c, 2.0f * c, 2.0f * c);
        const auto capRing = std::max (2.0f * c - 1.2f, 0.0f);
        g.setColour (alphaByte (black, 140));
        ring (g, cx - c + 0.6f, cy - c + 0.6f, capRing, capRing, 0.9f);
        g.setColour (alphaByte (black, 166));
        ring (g, cx - inner, cy - inner, 2.0f * inner, 2.0f * inner, 1.1f);

        g.setColour (alphaByte (black, 191));
        radialLine (g, cx, cy, p, 0.35f * c, 0.96f * k, 4.4f);
        g.setColour (t.colour (9));
        radialLine (g, cx, cy, p, 0.35f * c, 0.96f * k, 2.6f);
    }
    else if (t.style (10) > 0.4f)
    {
        g.setGradientFill (juce::ColourGradient (t.colour (8).brighter (0.55f), kx, ky, t.colour (8).darker (0.45f), kx + kd, ky + kd, false));
        disc (g, kx, ky, kd, kd);
        // 36 alternating light and dark ticks make a knurled edge, also turning with the value.
        for (int i = 0; i < 36; ++i)
        {
            const auto b = p + (float) i * juce::MathConstants<float>::twoPi / 36.0f;
            g.setColour (i % 2 == 0 ? alphaByte (white, 56) : alphaByte (black, 153));
            radialLine (g, cx, cy, b, 0.84f * k, 0.99f * k, 1.15f);
        }
        const juce::Rectangle<float> cap (kx + 0.2f * k, ky + 0.2f * k, 1.6f * k, 1.6f * k);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2b303b), cap.getX(), cap.getY(),
                                                 juce::Colour (0xff12151b), cap.getX(), cap.getBottom(), false));
        g.fillEllipse (cap);
        g.setColour (alphaByte (t.colour (6), 89));
        g.drawEllipse (cap, 1.0f);
        g.setColour (alphaByte (t.colour (7), 107));
        radialLine (g, cx, cy, p, 0.22f * k, 0.82f * k, 4.8f);
        g.setColour (t.colour (9));
        radialLine (g, cx, cy, p, 0.22f * k, 0.82f * k, 2.5f);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (t.colour (8).brighter (0.42f), kx, ky, t.colour (8).darker (0.35f), kx + kd, ky + kd, false));
        disc (g, kx, ky, kd, kd);
        const juce::Rectangle<float> cap (kx + 0.18f * k, ky + 0.18f * k, 1.64f * k, 1.64f * k);
        g.setGradientFill (juce::ColourGradient (t.colour (8).brighter (0.24f), cap.getX(), cap.getY(),
                                                 t.colour (8).darker (0.18f), cap.getX(), cap.getBottom(), false));
        g.fillEllipse (cap);
        const auto rimSize = std::max (kd - 1.6f, 0.0f);
        g.setColour (alphaByte (white, 51));
        ring (g, kx + 0.8f, ky + 0.8f, rimSize, rimSize, 1.0f);
        g.setColour (alphaByte (black, 166));
        g.drawEllipse (cap, 1.0f);
        g.setColour (alphaByte (t.colour (7), 115));
        radialLine (g, cx, cy, p, 0.16f * k, 0.88f * k, 5.0f);
        g.setColour (t.colour (9));
        radialLine (g, cx, cy, p, 0.16f * k, 0.88f * k, 2.6f);
    }
}

juce::Label* QelLookAndFeel::createSliderTextBox (juce::Slider&)
{
    // The slider takes ownership of the returned label.
    auto* label = new LcdLabel (theme);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (monoFont (11.6f));
    return label;
}

juce::Slider::SliderLayout QelLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const auto w = slider.getWidth(), h = slider.getHeight();
    juce::Slider::SliderLayout layout;
    if (slider.getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag)
    {
        // Rotary: bounds start below the 18-unit caption band and leave 22 units at the foot for
        // the 19-unit value box.
        layout.sliderBounds = { 0, 18, w, std::max (0, h - 40) };
        layout.textBoxBounds = { 8, h - 21, std::max (0, w - 16), 19 };
    }
    else
    {
        // Fader: bounds start below the 26-unit caption band plus the inset and stop the same
        // inset above the value box. At height 300 they span y 38 to 258, and the box sits at 276.
        layout.sliderBounds = { 0, 26 + faderScaleInset, w, std::max (0, h - 56 - 2 * faderScaleInset) };
        layout.textBoxBounds = { 4, h - 24, std::max (0, w - 8), 22 };
    }
    return layout;
}

void QelLookAndFeel::applyThemeColours()
{
    const auto& t = *theme;
    // The framework reads these colours when it draws popups, labels, combo text and editors, so
    // they must be set again after each theme change.
    setColour (juce::PopupMenu::backgroundColourId, t.colour (11).darker (0.3f));
    setColour (juce::PopupMenu::textColourId, t.colour (6));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, alphaByte (t.colour (6), 71));
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    setColour (juce::ComboBox::textColourId, t.colour (6));
    setColour (juce::Label::textColourId, t.colour (6));
    setColour (juce::TextEditor::backgroundColourId, t.colour (11).darker (0.35f));
    setColour (juce::TextEditor::textColourId, t.colour (6));
    setColour (juce::TextEditor::outlineColourId, alphaByte (t.colour (6), 115));
    setColour (juce::TextEditor::focusedOutlineColourId, t.colour (6));
    setColour (juce::TextEditor::highlightColourId, alphaByte (t.colour (6), 76));
    setColour (juce::CaretComponent::caretColourId, t.colour (6));
}
