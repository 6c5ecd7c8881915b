#include "editor/image_blend.h"

#include <cstdint>
#include <cstring>

void crossFadeImages (const juce::Image& from, const juce::Image& to, float weight, juce::Image& out)
{
    jassert (from.getBounds() == to.getBounds());
    jassert (from.getFormat() == juce::Image::ARGB && to.getFormat() == juce::Image::ARGB);

    const auto w = from.getWidth(), h = from.getHeight();
    if (out.isNull() || out.getBounds() != from.getBounds() || out.getFormat() != juce::Image::ARGB)
        out = juce::Image (juce::Image::ARGB, w, h, false);

    const auto b = (std::uint32_t) juce::jlimit (0, 256, juce::roundToInt (weight * 256.0f));
    const auto a = 256u - b;

    const juce::Image::BitmapData src0 (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData src1 (to, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
    {
        const auto* p = reinterpret_cast<const std::uint32_t*> (src0.getLinePointer (y));
        const auto* q = reinterpret_cast<const std::uint32_t*> (src1.getLinePointer (y));
        auto* o = reinterpret_cast<std::uint32_t*> (dst.getLinePointer (y));
        if (b == 0 || b == 256)
        {
            std::memcpy (o, b == 0 ? p : q, (size_t) w * sizeof (std::uint32_t));
            continue;
        }
        // Two channels per 32-bit lane: each product stays below 2^16.
        for (int x = 0; x < w; ++x)
        {
            const auto u = p[x], v = q[x];
            const auto rb = (((u & 0x00ff00ffu) * a + (v & 0x00ff00ffu) * b) >> 8) & 0x00ff00ffu;
            const auto ag = ((((u >> 8) & 0x00ff00ffu) * a + ((v >> 8) & 0x00ff00ffu) * b)) & 0xff00ff00u;
            o[x] = rb | ag;
        }
    }
}
