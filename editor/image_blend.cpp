#include "editor/image_blend.h"

#include <cstdint>
#include <cstring>
#include <vector>

void crossFadeImages (const juce::Image& from, const juce::Image& to, float weight, juce::Image& out,
                      juce::Image::PixelFormat outFormat)
{
    jassert (from.getBounds() == to.getBounds());
    jassert (from.getFormat() == juce::Image::ARGB && to.getFormat() == juce::Image::ARGB);
    jassert (outFormat == juce::Image::ARGB || outFormat == juce::Image::RGB);

    const auto w = from.getWidth(), h = from.getHeight();
    if (out.isNull() || out.getBounds() != from.getBounds() || out.getFormat() != outFormat)
        out = juce::Image (outFormat, w, h, false);

    const auto b = (std::uint32_t) juce::jlimit (0, 256, juce::roundToInt (weight * 256.0f));
    const auto a = 256u - b;

    const juce::Image::BitmapData src0 (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData src1 (to, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);

    // Two channels per 32-bit lane: each product stays below 2^16.
    const auto mix = [a, b] (std::uint32_t u, std::uint32_t v) noexcept
    {
        const auto rb = (((u & 0x00ff00ffu) * a + (v & 0x00ff00ffu) * b) >> 8) & 0x00ff00ffu;
        const auto ag = (((u >> 8) & 0x00ff00ffu) * a + ((v >> 8) & 0x00ff00ffu) * b) & 0xff00ff00u;
        return rb | ag;
    };

    // A row mixed into ARGB first keeps the mixing loop vectorisable.
    std::vector<std::uint32_t> row (outFormat == juce::Image::RGB ? (size_t) w : 0);

    for (int y = 0; y < h; ++y)
    {
        const auto* p = reinterpret_cast<const std::uint32_t*> (src0.getLinePointer (y));
        const auto* q = reinterpret_cast<const std::uint32_t*> (src1.getLinePointer (y));
        auto* m = outFormat == juce::Image::ARGB ? reinterpret_cast<std::uint32_t*> (dst.getLinePointer (y)) : row.data();
        if (b == 0 || b == 256)
            std::memcpy (m, b == 0 ? p : q, (size_t) w * sizeof (std::uint32_t));
        else
            for (int x = 0; x < w; ++x)
                m[x] = mix (p[x], q[x]);

        if (outFormat == juce::Image::ARGB)
            continue;

        auto* o = dst.getLinePointer (y);
        int x = 0;
       #if JUCE_LITTLE_ENDIAN && ! JUCE_MAC
        if (dst.pixelStride == 3)
        {
            // Four pixels to three words, the alpha bytes dropped (both
            // formats keep blue, green, red in this memory order).
            for (; x + 4 <= w; x += 4, o += 12)
            {
                const std::uint32_t words[] = { (m[x] & 0xffffffu) | (m[x + 1] << 24),
                                                ((m[x + 1] >> 8) & 0xffffu) | (m[x + 2] << 16),
                                                ((m[x + 2] >> 16) & 0xffu) | (m[x + 3] << 8) };
                std::memcpy (o, words, sizeof (words));
            }
        }
       #endif
        for (; x < w; ++x, o += dst.pixelStride)
            reinterpret_cast<juce::PixelRGB*> (o)->set (*reinterpret_cast<const juce::PixelARGB*> (m + x));
    }
}
