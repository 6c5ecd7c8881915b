/*
 * Cross-fades two images of the same size into a third, row by row, using integer weights that add
 * up to 256. At the ends of the fade (weight 0 or 256) a row is copied whole. Otherwise mixBytes
 * mixes it, sixteen bytes at a time with SSE2, then byte by byte for the rest. When the output
 * drops alpha, each row is first mixed into an ARGB buffer, and dropAlpha then packs it into
 * three-byte pixels.
 */
#include "editor/image_blend.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// o = (p a + q b) / 256 per byte, a + b = 256: every product and their sum
// stay below 2^16, so sixteen bytes go through 16-bit lanes at a time.
void mixBytes (const std::uint8_t* p, const std::uint8_t* q, std::uint8_t* o, size_t n, std::uint32_t a,
               std::uint32_t b) noexcept
{
    size_t k = 0;
   #if defined(__SSE2__)
    // Both weights fit a signed 16-bit lane (256 at most).
    const auto va = _mm_set1_epi16 ((short) a), vb = _mm_set1_epi16 ((short) b);
    const auto zero = _mm_setzero_si128();
    // Bytes are widened to 16 bits with zeros, multiplied, added and shifted right by 8, then
    // packed back. For example, p = 200, q = 100, a = 192, b = 64 gives (38400 + 6400) >> 8 = 175.
    for (; k + 16 <= n; k += 16)
    {
        const auto x = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + k));
        const auto y = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (q + k));
        const auto lo = _mm_add_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (x, zero), va),
                                       _mm_mullo_epi16 (_mm_unpacklo_epi8 (y, zero), vb));
        const auto hi = _mm_add_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (x, zero), va),
                                       _mm_mullo_epi16 (_mm_unpackhi_epi8 (y, zero), vb));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (o + k),
                          _mm_packus_epi16 (_mm_srli_epi16 (lo, 8), _mm_srli_epi16 (hi, 8)));
    }
   #endif
    // Same formula for the tail, for rows under 16 bytes and for builds without SSE2.
    for (; k < n; ++k)
        o[k] = (std::uint8_t) ((p[k] * a + q[k] * b) >> 8);
}

void dropAlpha (const std::uint32_t* m, int w, std::uint8_t* o, int pixelStride) noexcept
{
    int x = 0;
   #if JUCE_LITTLE_ENDIAN && ! JUCE_MAC
    if (pixelStride == 3)
    {
        // Four pixels to three words, the alpha bytes dropped (both formats
        // keep blue, green, red in this memory order).
        for (; x + 4 <= w; x += 4, o += 12)
        {
            // Little-endian: the first word holds pixel 0's three colour bytes and pixel 1's blue;
            // the other two words continue the same byte stream.
            const std::uint32_t words[] = { (m[x] & 0xffffffu) | (m[x + 1] << 24),
                                            ((m[x + 1] >> 8) & 0xffffu) | (m[x + 2] << 16),
                                            ((m[x + 2] >> 16) & 0xffu) | (m[x + 3] << 8) };
            std::memcpy (o, words, sizeof (words));
        }
    }
   #endif
    // Remaining pixels, or every pixel where the packed path is not compiled, go through JUCE's
    // pixel conversion.
    for (; x < w; ++x, o += pixelStride)
        reinterpret_cast<juce::PixelRGB*> (o)->set (*reinterpret_cast<const juce::PixelARGB*> (m + x));
}
} // namespace

void crossFadeImages (const juce::Image& from, const juce::Image& to, float weight, juce::Image& out,
                      juce::Image::PixelFormat outFormat)
{
    jassert (from.getBounds() == to.getBounds());
    jassert (from.getFormat() == to.getFormat());
    jassert (from.getFormat() == juce::Image::ARGB || (from.getFormat() == juce::Image::RGB && outFormat == juce::Image::RGB));
    jassert (outFormat == juce::Image::ARGB || outFormat == juce::Image::RGB);

    const auto w = from.getWidth(), h = from.getHeight();
    if (out.isNull() || out.getBounds() != from.getBounds() || out.getFormat() != outFormat)
        out = juce::Image (outFormat, w, h, false);

    // A weight of 0.3 gives roundToInt(76.8) = 77 for b and 179 for a.
    const auto b = (std::uint32_t) juce::jlimit (0, 256, juce::roundToInt (weight * 256.0f));
    const auto a = 256u - b;

    const juce::Image::BitmapData src0 (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData src1 (to, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);

    const bool sameFormat = from.getFormat() == outFormat;
    // Bytes in one source row. The scratch row and a same-format destination line each take this
    // many.
    const auto rowBytes = (size_t) w * (size_t) src0.pixelStride;
    // A row mixed as ARGB first, then its alpha dropped.
    std::vector<std::uint32_t> row (sameFormat ? 0 : (size_t) w);

    for (int y = 0; y < h; ++y)
    {
        const auto* p = src0.getLinePointer (y);
        const auto* q = src1.getLinePointer (y);
        // Mixing goes straight into the output line, or into the ARGB scratch row when alpha is
        // dropped afterwards.
        auto* m = sameFormat ? dst.getLinePointer (y) : reinterpret_cast<std::uint8_t*> (row.data());
        // At the ends, the row is an exact copy of one source, with no rounding.
        if (b == 0 || b == 256)
            std::memcpy (m, b == 0 ? p : q, rowBytes);
        else
            mixBytes (p, q, m, rowBytes, a, b);

        if (! sameFormat)
            dropAlpha (row.data(), w, dst.getLinePointer (y), dst.pixelStride);
    }
}
