/*
 * Fills the area between a traced curve and a bottom edge straight into an ARGB image with a
 * vertical linear gradient, returning false whenever the caller must fill the path itself.
 * RowColours rebuilds the gradient's lookup table per device row. Columns are walked left to
 * right: rows the curve crosses get exact area coverage from coverageOver, and rows wholly beneath
 * it are recorded in firstFull and blended afterwards, row by row, by blendFullRun.
 */
#include "editor/response_screen_fill.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__) && JUCE_LITTLE_ENDIAN
 #include <emmintrin.h>
#endif

namespace
{
// The renderer's colour for each device row of a vertical linear gradient:
// its lookup table, indexed as its linear gradient iterator does.
class RowColours
{
public:
    RowColours (const juce::ColourGradient& gradient, float scale)
    {
        auto g = gradient;
        // The renderer samples gradients at pixel centres.
        auto t = juce::AffineTransform::scale (scale).translated (-0.5f, -0.5f);
        if (t.isOnlyTranslation())
        {
            g.point1.applyTransform (t);
            g.point2.applyTransform (t);
            t = {};
        }
        // entries is the last valid index, so an empty table gives -1 and the gradient is refused.
        entries = g.createLookupTable (t, table) - 1;

        auto p1 = g.point1, p2 = g.point2;
        if (! t.isIdentity())
        {
            // p3 lies 100 units from p2, square to the gradient line; after transforming, p2 is
            // projected onto line p2-p3, so the axis from p1 stays square to the bands of equal
            // colour.
            auto p3 = juce::Line<float> (p2, p1).getPointAlongLine (0.0f, 100.0f);
            p1.applyTransform (t);
            p2.applyTransform (t);
            p3.applyTransform (t);
            p2 = juce::Line<float> (p2, p3).findNearestPointTo (p1);
        }
        vertical = std::abs (p1.x - p2.x) < 0.001f && std::abs (p1.y - p2.y) >= 0.001f && entries >= 0;
        if (vertical)
        {
            // Rows per entry in fixed point with 12 fraction bits. Example: 255 entries from y 0
            // to 255 give step 4096 and start 0, so at (y) reads table[y].
            step = juce::roundToInt ((double) ((juce::int64) entries << scaleBits) / (double) (p2.y - p1.y));
            start = juce::roundToInt (p1.y * (float) step);
        }
    }

    bool isVertical() const noexcept { return vertical; }

    juce::PixelARGB at (int y) const noexcept { return table[juce::jlimit (0, entries, (y * step - start) >> scaleBits)]; }

private:
    static constexpr int scaleBits = 12;
    juce::HeapBlock<juce::PixelARGB> table;
    int entries = 0, step = 0, start = 0;
    bool vertical = false;
};

// A straight piece of the curve over [x0, x1], from height y0 to y1.
struct Piece
{
    float x0, x1, y0, y1;
};

// How much of the row [top, top + height) lies below the curve over a piece:
// the integral over x of clamp (top + height - curve (x), 0, height).
double coverageOver (const Piece& p, double top, double height) noexcept
{
    // Antiderivative in heights measured from the row's top.
    const auto area = [height] (double c) noexcept {
        // Below c = 0 the curve is above the row, which counts fully; past height it adds nothing
        // more.
        if (c <= 0.0)
            return height * c;
        if (c >= height)
            return height * height / 2.0;
        return height * c - c * c / 2.0;
    };
    const double width = (double) p.x1 - (double) p.x0;
    const double c0 = (double) p.y0 - top, c1 = (double) p.y1 - top;
    // A flat piece would divide by nearly zero. Example of the sloped case: height 1, one unit
    // wide, c0 = 0 to c1 = 1 gives (0.5 - 0) / 1 = 0.5, half the pixel.
    if (std::abs (c1 - c0) < 1.0e-9)
        return width * std::clamp (height - c0, 0.0, height);
    return width * (area (c1) - area (c0)) / (c1 - c0);
}

void blend (juce::PixelARGB& pixel, juce::PixelARGB colour, double coverage) noexcept
{
    const int level = juce::roundToInt (coverage * 255.0);
    if (level >= 255)
        pixel.blend (colour);
    else if (level > 0)
        pixel.blend (colour, (juce::uint32) level);
}

// colour over row[x] for every x in [begin, end) whose column is filled from
// `firstFull` or above down to this row.
void blendFullRun (juce::PixelARGB* row, const int* firstFull, int y, int begin, int end, juce::PixelARGB colour) noexcept
{
    int x = begin;
#if defined(__SSE2__) && JUCE_LITTLE_ENDIAN
    // Per channel, colour plus under x (256 - alpha) / 256 with a saturating add; lanes where
    // firstFull > y keep the old pixel.
    const auto top = _mm_set1_epi32 ((int) colour.getNativeARGB());
    const auto zero = _mm_setzero_si128();
    const auto keep = _mm_set1_epi16 ((short) (256 - colour.getAlpha()));
    const auto rowY = _mm_set1_epi32 (y);
    for (; x + 4 <= end; x += 4)
    {
        const auto under = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (row + x));
        const auto low = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (under, zero), keep), 8);
        const auto high = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (under, zero), keep), 8);
        const auto blended = _mm_adds_epu8 (top, _mm_packus_epi16 (low, high));
        const auto outside = _mm_cmpgt_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (firstFull + x)), rowY);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (row + x),
                          _mm_or_si128 (_mm_and_si128 (outside, under), _mm_andnot_si128 (outside, blended)));
    }
#endif
    // The remaining pixels, or all of them without SSE2, take the scalar blend under the same
    // test.
    for (; x < end; ++x)
        if (firstFull[x] <= y)
            row[x].blend (colour);
}
} // namespace

bool fillBelowCurve (juce::Image& image, float scale, const juce::Path& curve, float bottom,
                     const juce::ColourGradient& gradient)
{
    if (image.getFormat() != juce::Image::ARGB || gradient.isRadial || ! (scale > 0.0f) || ! std::isfinite (scale))
        return false;
    const RowColours colours (gradient, scale);
    if (! colours.isVertical())
        return false;

    const float floor = bottom * scale;
    std::vector<juce::Point<float>> points;
    // Only one subpath of straight lines, x never decreasing, every point on or above the floor:
    // the column walk depends on this.
    for (juce::Path::Iterator it (curve); it.next();)
    {
        const bool first = it.elementType == juce::Path::Iterator::startNewSubPath;
        if (first != points.empty() || (! first && it.elementType != juce::Path::Iterator::lineTo))
            return false;
        const juce::Point<float> p (it.x1 * scale, it.y1 * scale);
        if (! std::isfinite (p.x) || ! std::isfinite (p.y) || p.y > floor || (! first && p.x < points.back().x))
            return false;
        points.push_back (p);
    }
    if (points.size() < 2 || ! (points.back().x > points.front().x) || ! std::isfinite (floor))
        return false;

    const int w = image.getWidth(), h = image.getHeight();
    const float left = points.front().x, right = points.back().x;
    const int firstColumn = std::max (0, (int) std::floor (left)), endColumn = std::min (w, (int) std::ceil (right));
    // Example: floor 100.5 gives endRow 101, taking in the row the floor cuts, and fullRowsEnd
    // 100.
    const int endRow = std::min (h, (int) std::ceil (floor));
    const int fullRowsEnd = std::min (h, (int) std::floor (floor));
    // A curve wholly off the image counts as drawn, so the caller does not fall back.
    if (firstColumn >= endColumn || endRow <= 0)
        return true;

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const auto pixel = [&pixels] (int x, int y) -> juce::PixelARGB& {
        return *reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
    };

    // Per column, the first row every pixel of which lies below the curve
    // (INT_MAX where the column is only partly inside the area).
    std::vector<int> firstFull ((size_t) w, INT_MAX);
    std::vector<Piece> pieces;
    size_t segment = 0;
    int firstFullRow = INT_MAX;
    for (int x = firstColumn; x < endColumn; ++x)
    {
        const float a = std::max ((float) x, left), b = std::min ((float) x + 1.0f, right);
        if (! (b > a))
            continue;

        pieces.clear();
        // segment only moves forward because columns run left to right, and it always leaves one
        // segment.
        while (segment + 2 < points.size() && points[segment + 1].x <= a)
            ++segment;
        float highest = std::numeric_limits<float>::infinity(), lowest = -highest;
        for (size_t j = segment; j + 1 < points.size() && points[j].x < b; ++j)
        {
            const auto p = points[j], q = points[j + 1];
            const float x0 = std::max (a, p.x), x1 = std::min (b, q.x);
            if (! (x1 > x0))
                continue;
            const auto heightAt = [p, q] (float x) { return p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x); };
            const Piece piece { x0, x1, heightAt (x0), heightAt (x1) };
            pieces.push_back (piece);
            highest = std::min ({ highest, piece.y0, piece.y1 });
            lowest = std::max ({ lowest, piece.y0, piece.y1 });
        }
        if (pieces.empty())
            continue;

        // Rows the curve crosses: their share below it, piece by piece.
        const int crossedEnd = std::min (endRow, (int) std::ceil (lowest));
        // Width and height are at most one, so summed coverage is the pixel's covered share.
        for (int y = std::max (0, (int) std::floor (highest)); y < crossedEnd; ++y)
        {
            const double height = std::min ((double) y + 1.0, (double) floor) - (double) y;
            double coverage = 0.0;
            for (const auto& piece : pieces)
                coverage += coverageOver (piece, (double) y, height);
            blend (pixel (x, y), colours.at (y), coverage);
        }

        // Rows wholly below it: whole pixels where the column and row are.
        const int below = std::max (0, crossedEnd);
        // Whole columns leave their full rows to the row pass and blend only the floor's partial
        // row here; edge columns blend every row scaled by their width.
        const bool wholeColumn = b - a >= 1.0f;
        if (wholeColumn)
        {
            firstFull[(size_t) x] = below;
            firstFullRow = std::min (firstFullRow, below);
        }
        for (int y = wholeColumn ? std::max (below, fullRowsEnd) : below; y < endRow; ++y)
        {
            const double height = std::min ((double) y + 1.0, (double) floor) - (double) y;
            blend (pixel (x, y), colours.at (y), (double) (b - a) * height);
        }
    }

    // Each full row is blended as one contiguous run; firstFull skips columns that are partial or
    // not yet full at that row.
    for (int y = std::max (0, firstFullRow); y < fullRowsEnd; ++y)
        blendFullRun (&pixel (0, y), firstFull.data(), y, firstColumn, endColumn, colours.at (y));
    return true;
}
