// The panel during and after a skin cross-fade, against the panel painted
// directly with the blended skin; and the image mix it is built from.

#include "editor/image_blend.h"
#include "editor_test_support.h"

namespace
{
constexpr float windowScale = 1091.0f / 1240.0f;

juce::Image paintBackground (QelVcfAudioProcessorEditor& e)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (1240.0f * windowScale),
                       juce::roundToInt ((float) e.background->getHeight() * windowScale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (windowScale));
    e.background->paintEntireComponent (g, true);
    return image;
}

struct BackgroundFade : EditorFixture
{
    // What the panel painted with the blended skin itself shows at this
    // point of the fade: the same state, but no fade running.
    juce::Image paintedDirectly (QelVcfAudioProcessorEditor& e)
    {
        const auto progress = e.themeFadeProgress;
        e.themeFadeProgress = 1.0f;
        auto image = paintBackground (e);
        e.themeFadeProgress = progress;
        return image;
    }
};
} // namespace

TEST (ImageCrossFade, EndsAreExactAndTheMiddleIsTheMean)
{
    juce::Image a (juce::Image::ARGB, 37, 5, true), b (juce::Image::ARGB, 37, 5, true);
    for (int x = 0; x < 37; ++x)
        for (int y = 0; y < 5; ++y)
        {
            a.setPixelAt (x, y, juce::Colour ((juce::uint8) (7 * x), (juce::uint8) (50 * y), 255, (juce::uint8) 255));
            b.setPixelAt (x, y, juce::Colour ((juce::uint8) (255 - 7 * x), 3, (juce::uint8) (40 * y), (juce::uint8) (255 - 6 * x)));
        }

    struct Case { float weight; juce::Image::PixelFormat format; };
    for (const auto c : { Case { 0.0f, juce::Image::ARGB }, Case { 1.0f, juce::Image::ARGB }, Case { 0.5f, juce::Image::ARGB },
                          Case { 0.25f, juce::Image::RGB }, Case { 0.0f, juce::Image::RGB }, Case { 1.0f, juce::Image::RGB } })
    {
        SCOPED_TRACE (juce::String (c.weight) + (c.format == juce::Image::RGB ? " RGB" : " ARGB"));
        juce::Image out (juce::Image::ARGB, 3, 3, true); // the wrong size: made anew
        crossFadeImages (a, b, c.weight, out, c.format);
        ASSERT_EQ (out.getBounds(), a.getBounds());
        ASSERT_EQ (out.getFormat(), c.format);
        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly),
            po (out, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x)
            {
                const auto* p = reinterpret_cast<const juce::PixelARGB*> (pa.getPixelPointer (x, y));
                const auto* q = reinterpret_cast<const juce::PixelARGB*> (pb.getPixelPointer (x, y));
                const auto* o = po.getPixelPointer (x, y);
                const auto expect = [&] (int from, int to) { return (float) from + ((float) to - (float) from) * c.weight; };
                const auto check = [&] (int actual, int from, int to) { EXPECT_NEAR (actual, expect (from, to), 1.0f) << x << "," << y; };
                if (c.format == juce::Image::RGB)
                {
                    const auto* rgb = reinterpret_cast<const juce::PixelRGB*> (o);
                    if (p->getAlpha() == 255 && q->getAlpha() == 255) // only opaque pixels are meant for RGB
                    {
                        check (rgb->getRed(), p->getRed(), q->getRed());
                        check (rgb->getGreen(), p->getGreen(), q->getGreen());
                        check (rgb->getBlue(), p->getBlue(), q->getBlue());
                    }
                    continue;
                }
                const auto* argb = reinterpret_cast<const juce::PixelARGB*> (o);
                check (argb->getAlpha(), p->getAlpha(), q->getAlpha());
                check (argb->getRed(), p->getRed(), q->getRed());
                check (argb->getGreen(), p->getGreen(), q->getGreen());
                check (argb->getBlue(), p->getBlue(), q->getBlue());
                if (c.weight == 0.0f || c.weight == 1.0f)
                {
                    EXPECT_EQ (argb->getNativeARGB(), (c.weight == 0.0f ? p : q)->getNativeARGB());
                }
            }
    }
}

// Opaque pictures kept without their alpha mix as RGB, byte for byte as
// their ARGB forms mix, in every column the sixteen-byte steps leave over too.
TEST (ImageCrossFade, RgbPicturesMixAsTheirArgbForms)
{
    juce::Image a (juce::Image::ARGB, 37, 5, true), b (juce::Image::ARGB, 37, 5, true);
    for (int x = 0; x < 37; ++x)
        for (int y = 0; y < 5; ++y)
        {
            a.setPixelAt (x, y, juce::Colour ((juce::uint8) (7 * x), (juce::uint8) (50 * y), 255, (juce::uint8) 255));
            b.setPixelAt (x, y, juce::Colour ((juce::uint8) (255 - 7 * x), 3, (juce::uint8) (40 * y), (juce::uint8) 255));
        }
    const auto ra = a.convertedToFormat (juce::Image::RGB), rb = b.convertedToFormat (juce::Image::RGB);
    for (const auto weight : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        juce::Image fromArgb, fromRgb;
        crossFadeImages (a, b, weight, fromArgb, juce::Image::RGB);
        crossFadeImages (ra, rb, weight, fromRgb, juce::Image::RGB);
        ASSERT_EQ (fromRgb.getFormat(), juce::Image::RGB);
        EXPECT_EQ (largestDifference (fromArgb, fromRgb), 0) << weight;
    }
}

// Within a style family every painted colour is a blend of the two skins,
// so the mixed panel is the panel of the blended skin within a few levels.
TEST_F (BackgroundFade, MixedPanelMatchesThePanelOfTheBlendedSkinAtEveryTick)
{
    for (auto [from, to] : { std::pair { 0, 1 }, std::pair { 15, 17 }, std::pair { 12, 14 } })
    {
        SCOPED_TRACE (juce::String (from) + " -> " + juce::String (to));
        auto& e = open (from);
        e.setSize (1091, 774);
        paintBackground (e);
        selectModel (to);
        for (int tick = 0; tick < 22; ++tick)
        {
            e.timerCallback();
            if (tick % 5 == 2)
            {
                EXPECT_LE (largestDifference (paintBackground (e), paintedDirectly (e)), 6) << "tick " << tick;
            }
        }
    }
}

// A change of circuit in the middle of a fade, across lineages and views:
// the panel ends as a freshly opened editor paints it.
TEST_F (BackgroundFade, EndsOnTheSamePanelAsAFreshEditor)
{
    auto& e = open (0);
    e.setSize (1091, 774);
    paintBackground (e);
    selectModel (9);
    for (int tick = 0; tick < 8; ++tick)
    {
        e.timerCallback();
        paintBackground (e);
    }
    e.setRackMode (true);
    switchTo (19);
    const auto ended = paintBackground (e);

    QelVcfAudioProcessor other;
    auto* param = other.valueTreeState.getParameter ("instrument");
    param->setValueNotifyingHost (param->convertTo0to1 (6.0f));
    param = other.valueTreeState.getParameter ("model");
    param->setValueNotifyingHost (param->convertTo0to1 (1.0f));
    std::unique_ptr<QelVcfAudioProcessorEditor> fresh (dynamic_cast<QelVcfAudioProcessorEditor*> (other.createEditor()));
    fresh->setRackMode (true);
    fresh->setSize (e.getWidth(), e.getHeight());
    ASSERT_EQ (e.background->getHeight(), 684);
    EXPECT_LE (largestDifference (ended, paintBackground (*fresh)), 2);
}
