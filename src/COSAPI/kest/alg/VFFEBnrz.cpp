// Grey-image enhancement and binarization (see VFFEBnrz.h). Every window operation runs
// on vfwin::WindowSums, so its cost does not depend on the window. In-place operations
// read a copy of their input.
#include "VFFEBnrz.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "VFFEWin.h"
#include "VFinger.h"
#include "mem.h"

namespace {

// A scratch copy of a single-block image; null when memory is short.
uint8_t** CopyOf(int32_t width, int32_t height, uint8_t** image)
{
    uint8_t** c = VFAllocuint8_tImage(width, height);
    // One copy from row 0 takes the whole image, which relies on rows lying back to back without
    // padding. The caller releases the result with VFFree.
    if (c)
        std::memcpy(c[0], image[0], size_t(width) * size_t(height));
    return c;
}

// src and dst must be different images; VFSmoothImage gets its in-place result by passing a copy
// as src. A negative radius counts as 0, a window of the pixel alone.
void BoxMean(int32_t width, int32_t height, uint8_t** src, uint8_t** dst, int32_t r)
{
    if (r < 0)
        r = 0;
    // Where the window spans its whole width the count is the same along the row: four
    // quotients at a time through floats, exact while a sum stays below 2^24 and the count
    // below 65793 (r up to 127).
    const bool lanes = r <= 127;
    vfwin::ByteWindowSums(width, height, r, src, [&](int32_t y, const auto* s, int32_t ny) {
        // True when the sums arrive as 32-bit integers. The vector path loads them as 32-bit
        // lanes, so it must not run for a wider type.
        constexpr bool narrow = std::is_same<std::decay_t<decltype(*s)>, int32_t>::value;
        (void)narrow;
        uint8_t* out = dst[y];
        int32_t x = 0;
        // x is shared with the vector loop: each call goes on from where the last step stopped, so
        // every column is written once.
        auto scalar = [&](int32_t to) {
            for (; x < to; ++x)
                out[x] = uint8_t(s[x] / (ny * vfwin::CutLen(width, x, r)));
        };
#if defined(__SSE2__)
        // Columns r to width - r - 1 have an uncut window. With width 20 and r 3, scalar code does
        // 0..2, vectors 3..14, and the final scalar call 15..19.
        if (narrow && lanes && width - r > r + 4) {
            scalar(r);
            const __m128 n = _mm_set1_ps(float(ny * (2 * r + 1)));
            for (; x + 4 <= width - r; x += 4) {
                const __m128i q = _mm_cvttps_epi32(
                    _mm_div_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x))), n));
                // A mean of bytes is itself 0..255, so neither saturating pack alters a value.
                const __m128i b = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
                const int32_t four = _mm_cvtsi128_si32(b);
                std::memcpy(out + x, &four, 4);
            }
        }
#else
        (void)lanes;
#endif
        scalar(width);
    });
}

// The grey band lo..hi around a local mean, cut to 0..255; d keeps the deviation before the cut,
// so that zero marks a flat window.
struct Range {
    int32_t lo, hi, d;
};

inline Range RangeOf(int32_t m, int32_t d)
{
    // Each end is cut on its own, so the band can be lopsided: m = 20 and d = 30 give 0..50, a
    // contrast of 50 and not 60.
    return Range{d > m ? 0 : m - d, m + d > 255 ? 255 : m + d, d};
}

inline uint8_t Stretch(int32_t g, const Range& r)
{
    // A flat window has lo == hi, and the tests below would turn its pixels black or white; they
    // keep their grey instead.
    if (r.d == 0)
        return uint8_t(g);
    if (g <= r.lo)
        return 0;
    if (g >= r.hi)
        return 255;
    // Reached only with lo < g < hi, so the divisor is at least 2. For the band 80..120, g = 90
    // gives 10 * 255 / 40 = 63.
    return uint8_t((g - r.lo) * 255 / (r.hi - r.lo));
}

// Window sums of the absolute differences of smoothed (a copy) and image: emit(y, sums, ny)
// as vfwin::ByteWindowSums gives them.
template <class Emit>
void Deviations(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothed, int32_t window,
                Emit emit)
{
    if (width <= 0 || height <= 0)
        return;
    const int32_t r = window < 0 ? 0 : window;
    // The differences are all computed before the first emit call, so what emit writes to the
    // images cannot change later sums.
    std::vector<uint8_t> diff(size_t(width) * size_t(height));
    std::vector<uint8_t*> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* d = &diff[size_t(y) * width];
        rows[size_t(y)] = d;
        const uint8_t* a = smoothed[y];
        const uint8_t* b = image[y];
        // Subtracting the smaller from the larger keeps the difference within a byte. The measure
        // is thus a mean absolute deviation, with no squares or roots.
        for (int32_t x = 0; x < width; ++x)
            d[x] = uint8_t(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
    }
    vfwin::ByteWindowSums(width, height, r, rows.data(), emit);
}

// Deviations, pixel by pixel: emit(y, x, range).
template <class Emit>
void DeviationRanges(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothed, int32_t window,
                     Emit emit)
{
    // Must be clamped just as in Deviations: the pixel count used as divisor has to describe the
    // window that was summed.
    const int32_t r = window < 0 ? 0 : window;
    Deviations(width, height, image, smoothed, window, [&](int32_t y, const auto* s, int32_t ny) {
        for (int32_t x = 0; x < width; ++x)
            emit(y, x, RangeOf(smoothed[y][x], int32_t(s[x] / (ny * vfwin::CutLen(width, x, r)))));
    });
}

#if defined(__SSE2__)
// Truncated quotients n / d of eight lanes (two vectors of four 32-bit lanes each), as
// 16-bit lanes; through doubles, exact for 32-bit operands. A lane with d == 0 gives junk
// the caller must not use.
inline __m128i Quotients8(__m128i n0, __m128i n1, __m128i d0, __m128i d1)
{
    auto two = [](__m128i n, __m128i d) { return _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(n), _mm_cvtepi32_pd(d))); };
    // The conversion to double reads only the two low lanes, so the upper pair is shifted down by
    // eight bytes and divided separately.
    auto four = [&](__m128i n, __m128i d) {
        return _mm_unpacklo_epi64(two(n, d), two(_mm_srli_si128(n, 8), _mm_srli_si128(d, 8)));
    };
    // This pack saturates to signed 16 bits. Quotients beyond 32767 come out wrong, which Stretch8
    // can accept because it replaces those lanes.
    return _mm_packs_epi32(four(n0, d0), four(n1, d1));
}

// Stretch(g, RangeOf(m, dev)) of eight pixels, dev in 16-bit lanes (0 .. 255).
inline __m128i Stretch8(__m128i g, __m128i m, __m128i dev)
{
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
    // m - dev can fall to -255, so the lanes must be compared as signed numbers here.
    const __m128i lo = _mm_max_epi16(_mm_sub_epi16(m, dev), zero);
    const __m128i hi = _mm_min_epi16(_mm_add_epi16(m, dev), k255);
    // (g - lo) * 255 / (hi - lo), in 32 bits: the product passes 16.
    const __m128i num = _mm_mullo_epi16(_mm_sub_epi16(g, lo), k255);   // low halves
    // g - lo is negative for pixels below the band, hence the signed high half; interleaved with
    // the low half it forms the full 32-bit product.
    const __m128i numHi = _mm_mulhi_epi16(_mm_sub_epi16(g, lo), k255);
    // Zero only where dev is zero, and those lanes take g at the end, so their quotient is never
    // used.
    const __m128i den = _mm_sub_epi16(hi, lo);
    const __m128i q = Quotients8(_mm_unpacklo_epi16(num, numHi), _mm_unpackhi_epi16(num, numHi),
                                 _mm_unpacklo_epi16(den, zero), _mm_unpackhi_epi16(den, zero));
    // g <= lo: 0; g >= hi: 255; between: q; no deviation: g.
    __m128i v = _mm_andnot_si128(_mm_cmpgt_epi16(lo, _mm_sub_epi16(g, _mm_set1_epi16(1))), q);   // g > lo
    const __m128i top = _mm_cmpgt_epi16(hi, g);                                                // g < hi
    // Here the upper limit wins over the lower one, the reverse of Stretch. Both can hold only
    // when lo == hi, which means dev is zero, and the flat mask settles those lanes next.
    v = _mm_or_si128(_mm_and_si128(top, v), _mm_andnot_si128(top, k255));
    const __m128i flat = _mm_cmpeq_epi16(dev, zero);
    return _mm_or_si128(_mm_and_si128(flat, g), _mm_andnot_si128(flat, v));
}
#endif

#if defined(__SSE2__)
// The 3 x 3 sums of pixels x .. x+7 of the middle row b, in 16-bit lanes (x >= 1 and
// x + 8 inside the row).
inline __m128i Sum3x3(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t x)
{
    const __m128i zero = _mm_setzero_si128();
    auto ld = [&](const uint8_t* q) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
    };
    // Three vertical sums, one column apart, are added lane by lane. The largest total is 9 * 255
    // = 2295, well inside 16 bits.
    const __m128i v0 = _mm_add_epi16(_mm_add_epi16(ld(a + x - 1), ld(b + x - 1)), ld(c + x - 1));
    const __m128i v1 = _mm_add_epi16(_mm_add_epi16(ld(a + x), ld(b + x)), ld(c + x));
    // The last byte read here is column x + 8, which is why callers stop at x + 8 <= width - 1.
    const __m128i v2 = _mm_add_epi16(_mm_add_epi16(ld(a + x + 1), ld(b + x + 1)), ld(c + x + 1));
    return _mm_add_epi16(_mm_add_epi16(v0, v1), v2);
}
#endif

// The 3 x 3 mean (radius 1): whole windows eight at a time, a division by 9 as a 16-bit
// multiply (s * 7282 >> 16 equals s / 9 for every sum of nine bytes), the border cut.
void Mean3x3(int32_t width, int32_t height, uint8_t** src, uint8_t** dst)
{
    for (int32_t y = 0; y < height; ++y) {
        int32_t x = 0;
        auto cut = [&](int32_t to) {
            for (; x < to; ++x) {
                // The pixel itself is inside the image, so n is at least 1; a corner of an image
                // of 2 x 2 or more averages 4 pixels.
                int32_t s = 0, n = 0;
                for (int32_t yy = y - 1; yy <= y + 1; ++yy)
                    for (int32_t xx = x - 1; xx <= x + 1; ++xx)
                        if (yy >= 0 && xx >= 0 && yy < height && xx < width) {
                            s += src[yy][xx];
                            ++n;
                        }
                dst[y][x] = uint8_t(s / n);
            }
        };
#if defined(__SSE2__)
        if (y >= 1 && y <= height - 2) {
            cut(1);
            // 9 * 7282 = 65538 just passes 65536 and gives 1, while 8 * 7282 = 58256 gives 0.
            const __m128i nine = _mm_set1_epi16(7282);
            for (; x + 8 <= width - 1; x += 8) {
                const __m128i q = _mm_mulhi_epu16(Sum3x3(src[y - 1], src[y], src[y + 1], x), nine);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst[y] + x), _mm_packus_epi16(q, q));
            }
        }
#endif
        cut(width);
    }
}

// Both routes give the same truncating mean for radius 1. src must not be dst: Mean3x3 still reads
// row y after parts of it, and of row y - 1, are written.
void WindowMean(int32_t width, int32_t height, uint8_t** src, uint8_t** dst, int32_t r)
{
    if (r == 1)
        Mean3x3(width, height, src, dst);
    else
        BoxMean(width, height, src, dst, r);
}

} // namespace

int32_t VFISqrt(int64_t s)
{
    if (s <= 0)
        return 0;
    // 255 * 255 is 65025, so from there on the result stays at 255 and the table is not consulted.
    if (s > 65024)
        return 255;
    int32_t r = VFTableRoot(s);
    // The correction only steps down: it mends a table root that is too high, but one that is too
    // low would stay.
    while (r > 0 && vfSqr255[r] > s)
        --r;
    return r;
}

int32_t VFRoundSqrt(int64_t s)
{
    // Picks the nearer square: 6 lies 2 above 4 and 3 below 9 and gives 2, while 7 gives 3.
    return VFRoundSqrtOf(s);
}

void VFPuttyImage(int32_t width, int32_t height, uint8_t** image)
{
    VFSmoothImage(width, height, image, 1);
}

void VFPuttyImageN(int32_t width, int32_t height, uint8_t** image, uint8_t** dstImage)
{
    if (width <= 0 || height <= 0)
        return;
    // No copy is made here, so dstImage must not share pixels with image.
    WindowMean(width, height, image, dstImage, 1);
}

void VFSmoothImage(int32_t width, int32_t height, uint8_t** image, int32_t window)
{
    if (width <= 0 || height <= 0)
        return;
    // When the copy cannot be made the function returns with the image unfiltered, and the caller
    // gets no signal.
    uint8_t** in = CopyOf(width, height, image);
    if (!in)
        return;
    WindowMean(width, height, in, image, window);
    VFFree(in);
}

void VFNormalizeImage(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothedImage,
                      int32_t window)
{
    if (width <= 0 || height <= 0)
        return;
    // smoothedImage brings in the means and takes the result, so the means are saved first. If
    // that fails it still holds the means.
    uint8_t** sm = CopyOf(width, height, smoothedImage);
    if (!sm)
        return;
    const int32_t r = window < 0 ? 0 : window;
    std::vector<int32_t> cols(static_cast<size_t>(width));   // columns of each pixel's cut window
    for (int32_t x = 0; x < width; ++x)
        cols[size_t(x)] = vfwin::CutLen(width, x, r);
    std::vector<int32_t> counts(static_cast<size_t>(width));
    Deviations(width, height, image, sm, window, [&](int32_t y, const auto* s, int32_t ny) {
        constexpr bool narrow = std::is_same<std::decay_t<decltype(*s)>, int32_t>::value;
        const uint8_t* g = image[y];
        const uint8_t* m = sm[y];
        uint8_t* out = smoothedImage[y];
        int32_t x = 0;
#if defined(__SSE2__)
        if (narrow) {
            // Every lane gets its own divisor, so the cut windows at the left and right go through
            // the vector loop too, unlike in BoxMean.
            for (int32_t c = 0; c < width; ++c)
                counts[size_t(c)] = ny * cols[size_t(c)];
            const __m128i zero = _mm_setzero_si128();
            auto ld = [](const auto* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            for (; x + 8 <= width; x += 8) {
                const __m128i dev = Quotients8(ld(s + x), ld(s + x + 4), ld(&counts[size_t(x)]), ld(&counts[size_t(x) + 4]));
                const __m128i g16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + x)), zero);
                const __m128i m16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + x)), zero);
                const __m128i v = Stretch8(g16, m16, dev);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
            }
        }
#else
        (void)narrow;
#endif
        // Takes the last columns that do not fill eight, or the whole row when the sums are not
        // 32-bit.
        for (; x < width; ++x)
            out[x] = Stretch(g[x], RangeOf(m[x], int32_t(s[x] / (ny * cols[size_t(x)]))));
    });
    VFFree(sm);
}

void VFNormalizeImage2(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothedImage,
                       int32_t window, uint8_t delta_th, uint8_t** delta_map)
{
    if (width <= 0 || height <= 0)
        return;
    // Two passes: the first stretches the pixels with enough contrast and records, per input grey,
    // what they became; the second fills in the rest from those averages.
    uint8_t** sm = CopyOf(width, height, smoothedImage);
    uint8_t** low = VFAllocuint8_tImage(width, height);
    if (!sm || !low) {
        VFFree(sm);
        VFFree(low);
        return;
    }
    // Each of the 64 bins holds four neighbouring greys: 130 / 4 = 32 covers 128..131.
    int64_t binSum[64] = {}, binN[64] = {};
    int64_t lowSum = 0, lowN = 0;
    DeviationRanges(width, height, image, sm, window, [&](int32_t y, int32_t x, const Range& r) {
        const int32_t g = image[y][x];
        const int32_t c = r.hi - r.lo;
        low[y][x] = 0;
        // The contrast is that of the cut band, so near black or white it is less than twice the
        // deviation: mean 10 and deviation 20 give 30.
        if (c > delta_th) {
            const uint8_t v = Stretch(g, r);
            smoothedImage[y][x] = v;
            binSum[g / 4] += v;
            ++binN[g / 4];
        } else {
            // The input grey is parked here because the second pass derives the bin from it.
            smoothedImage[y][x] = uint8_t(g);
            low[y][x] = 1;
            lowSum += g;
            ++lowN;
        }
        if (delta_map)
            delta_map[y][x] = uint8_t(c);
    });
    // Sums become averages in place. A bin with one entry already is its average, and an empty one
    // is left at zero and never used.
    for (int i = 0; i < 64; ++i)
        if (binN[i] > 1)
            binSum[i] /= binN[i];
    if (lowN > 1)
        lowSum /= lowN;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (low[y][x]) {
                const int32_t bin = smoothedImage[y][x] / 4;
                // When no well-contrasted pixel fell in the bin, the pixel takes the average input
                // grey of all the low-contrast pixels.
                smoothedImage[y][x] = uint8_t(binN[bin] > 0 ? binSum[bin] : lowSum);
            }
    VFFree(sm);
    VFFree(low);
}

void VFVarSqrImage(int32_t width, int32_t height, uint8_t** image, uint8_t** meanImage,
                   uint8_t** dstImage)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            if (y == 0 || x == 0 || y == height - 1 || x == width - 1) {
                dstImage[y][x] = 0;
                continue;
            }
            int64_t sq = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int64_t g = image[y + dy][x + dx];
                    sq += g * g;
                }
            const int64_t m = meanImage[y][x];
            // Mean of squares less square of the mean. Eight pixels of 0 and one of 90 have mean
            // 10: 8100 / 9 - 100 = 800, whose floored root is 28.
            const int64_t s = sq / 9 - m * m;
            dstImage[y][x] = uint8_t(s >= 65025 ? 255 : VFISqrt(s));
        }
}

void VFBinarizeImage(int32_t width, int32_t height, uint8_t** image, int32_t window)
{
    if (width <= 0 || height <= 0)
        return;
    uint8_t** in = CopyOf(width, height, image);
    if (!in)
        return;
    // g * n against the window sum: the exact mean, no division.
    const int32_t r = window < 0 ? 0 : window;
    vfwin::ByteWindowSums(width, height, r, in, [&](int32_t y, const auto* s, int32_t ny) {
        constexpr bool narrow = std::is_same<std::decay_t<decltype(*s)>, int32_t>::value;
        (void)narrow;
        const uint8_t* g = in[y];
        uint8_t* out = image[y];
        int32_t x = 0;
        auto scalar = [&](int32_t to) {
            // Comparing products keeps the fraction of the mean: for 9 pixels summing to 904, a
            // grey of 100 gives 900 and turns black, though the truncated mean is 100. Equality
            // gives white, so flat areas become 255.
            for (; x < to; ++x)
                out[x] = int64_t(g[x]) * (ny * vfwin::CutLen(width, x, r)) >= s[x] ? 255 : 0;
        };
#if defined(__SSE2__)
        // Eight at a time where the count is the same along the row and fits 16 bits.
        const int64_t n = int64_t(ny) * (2 * r + 1);
        // A full window of radius 127 counts 65025 pixels and still fits; radius 128 counts 66049
        // and goes through the scalar code.
        if (narrow && n <= 65535 && width - r > r + 8) {
            scalar(r);
            const __m128i zero = _mm_setzero_si128(), nv = _mm_set1_epi16(int16_t(uint16_t(n)));
            for (; x + 8 <= width - r; x += 8) {
                const __m128i g16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + x)), zero);
                // The count may use bit 15, so the high half must be unsigned. The product stays
                // below 2^24, which suits the signed 32-bit compares that follow.
                const __m128i lo = _mm_mullo_epi16(g16, nv), hi = _mm_mulhi_epu16(g16, nv);
                // g * n < s  <=>  black.
                const __m128i b0 = _mm_cmplt_epi32(_mm_unpacklo_epi16(lo, hi),
                                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
                const __m128i b1 = _mm_cmplt_epi32(_mm_unpackhi_epi16(lo, hi),
                                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 4)));
                // The compares mark black pixels with all ones; the and-not inverts that, leaving
                // 255 for white and 0 for black.
                const __m128i white = _mm_andnot_si128(_mm_packs_epi16(_mm_packs_epi32(b0, b1), zero),
                                                       _mm_set1_epi8(char(-1)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), white);
            }
        }
#endif
        scalar(width);
    });
    VFFree(in);
}

void VFBSmoothImage(int32_t width, int32_t height, uint8_t** image)
{
    if (width <= 0 || height <= 0)
        return;
    uint8_t** in = CopyOf(width, height, image);
    if (!in)
        return;
    for (int32_t y = 0; y < height; ++y) {
        const bool edgeRow = y == 0 || y == height - 1;
        int32_t x = 0;
        auto scalar = [&](int32_t to) {
            for (; x < to; ++x) {
                if (edgeRow || x == 0 || x == width - 1) {
                    // No cut window is used on the border: the pixel's own value decides.
                    image[y][x] = in[y][x] >= 128 ? 255 : 0;
                    continue;
                }
                int32_t s = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        s += in[y + dy][x + dx];
                // With pixels of 0 and 255 this needs five white ones out of nine: 5 * 255 = 1275
                // reaches 1152, 4 * 255 = 1020 does not.
                image[y][x] = s >= 9 * 128 ? 255 : 0;
            }
        };
#if defined(__SSE2__)
        if (!edgeRow) {
            scalar(1);
            // The vector compare is strictly greater, so the limit is one less than in the scalar
            // test.
            const __m128i limit = _mm_set1_epi16(9 * 128 - 1);
            for (; x + 8 <= width - 1; x += 8) {
                const __m128i white = _mm_cmpgt_epi16(Sum3x3(in[y - 1], in[y], in[y + 1], x), limit);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(image[y] + x), _mm_packs_epi16(white, white));
            }
        }
#endif
        scalar(width);
    }
    VFFree(in);
}

uint8_t VFComputeG(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage)
{
    int64_t n = 0, e = 0;
    for (int32_t y = 1; y < height - 1; ++y) {
        int32_t x = 1;
#if defined(__SSE2__)
        // Eight at a time: counts per lane stay far below 2^15 within a row.
        const __m128i zero = _mm_setzero_si128(), bad = _mm_set1_epi16(0x80);
        // Exclusive bounds, equal to 9..2286 in the scalar test. With pixels of 0 and 255, an
        // all-black window sums to 0 and an all-white one to 2295, so only mixed windows count.
        const __m128i lo = _mm_set1_epi16(8), hi = _mm_set1_epi16(2287);
        __m128i goodN = zero, edgeN = zero;
        for (; x + 8 <= width - 1; x += 8) {
            const __m128i o = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(orientImage[y] + x)), zero);
            const __m128i good = _mm_cmpeq_epi16(_mm_and_si128(o, bad), zero);
            const __m128i sum = Sum3x3(image[y - 1], image[y], image[y + 1], x);
            const __m128i edge = _mm_and_si128(good, _mm_and_si128(_mm_cmpgt_epi16(sum, lo), _mm_cmplt_epi16(sum, hi)));
            // A true mask is -1 in its lane, so subtracting it adds one to the count.
            goodN = _mm_sub_epi16(goodN, good);
            edgeN = _mm_sub_epi16(edgeN, edge);
        }
        alignas(16) int16_t g[8], ed[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(g), goodN);
        _mm_store_si128(reinterpret_cast<__m128i*>(ed), edgeN);
        for (int k = 0; k < 8; ++k) {
            n += g[k];
            e += ed[k];
        }
#endif
        for (; x < width - 1; ++x) {
            if (orientImage[y][x] & 0x80)
                continue;
            ++n;
            int32_t s = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    s += image[y + dy][x + dx];
            if (s >= 9 && s <= 2286)
                ++e;
        }
    }
    // e never exceeds n, so the result fits a byte: 30 edge pixels among 100 good ones give 7650 /
    // 100 = 76.
    return n == 0 ? 0 : uint8_t(255 * e / n);
}
