// Running window sums shared by the enhancement, orientation and filtering units.
// One pass over the rows keeps a sum per column of the rows inside the window and a
// running sum along the row, adding what enters and subtracting what leaves, so the
// cost per pixel does not depend on the window radius.
//
// Sums are kept in 64 bits: a window of squared gradients over a saturated image passes
// the 32-bit range, and signed overflow is undefined. Where nothing overflows the
// results equal those of 32-bit sums.
#ifndef KEST_VFFEWIN_H
#define KEST_VFFEWIN_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfwin {

// Pixels of the window of radius r around (y, x) that lie inside a w x h image.
inline int64_t CutCount(int32_t w, int32_t h, int32_t y, int32_t x, int32_t r)
{
    const int32_t y0 = y - r < 0 ? 0 : y - r, y1 = y + r >= h ? h - 1 : y + r;
    const int32_t x0 = x - r < 0 ? 0 : x - r, x1 = x + r >= w ? w - 1 : x + r;
    return int64_t(y1 - y0 + 1) * (x1 - x0 + 1);
}

// For every pixel calls emit(y, x, sums, n) with the N-channel sums of val over the
// window of radius r cut to the image and n the number of pixels in the cut window.
// val(y, x, out) writes the N values of one pixel; it must read input values only
// (callers working in place read a copy).
template <int N, class Val, class Emit>
void WindowSums(int32_t w, int32_t h, int32_t r, Val val, Emit emit)
{
    if (w <= 0 || h <= 0)
        return;
    if (r < 0)
        r = 0;
    std::vector<int64_t> col(size_t(w) * N, 0);
    int64_t v[N];
    auto addRow = [&](int32_t y, int sign) {
        for (int32_t x = 0; x < w; ++x) {
            val(y, x, v);
            for (int k = 0; k < N; ++k)
                col[size_t(x) * N + k] += sign * v[k];
        }
    };
    for (int32_t y = 0; y <= r && y < h; ++y)
        addRow(y, 1);
    int64_t s[N];
    for (int32_t y = 0; y < h; ++y) {
        for (int k = 0; k < N; ++k)
            s[k] = 0;
        for (int32_t x = 0; x <= r && x < w; ++x)
            for (int k = 0; k < N; ++k)
                s[k] += col[size_t(x) * N + k];
        const int32_t ny = (y + r >= h ? h - 1 : y + r) - (y - r < 0 ? 0 : y - r) + 1;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t nx = (x + r >= w ? w - 1 : x + r) - (x - r < 0 ? 0 : x - r) + 1;
            emit(y, x, s, int64_t(ny) * nx);
            if (x + r + 1 < w)
                for (int k = 0; k < N; ++k)
                    s[k] += col[size_t(x + r + 1) * N + k];
            if (x - r >= 0)
                for (int k = 0; k < N; ++k)
                    s[k] -= col[size_t(x - r) * N + k];
        }
        if (y + r + 1 < h)
            addRow(y + r + 1, 1);
        if (y - r >= 0)
            addRow(y - r, -1);
    }
}


// Window sums of a byte image (ByteWindowSums below).
inline int32_t CutLen(int32_t len, int32_t p, int32_t r)
{
    return (p + r >= len ? len - 1 : p + r) - (p - r < 0 ? 0 : p - r) + 1;
}

template <class T, class Emit>
void ByteWindowSumsIn(int32_t w, int32_t h, int32_t r, uint8_t* const* src, Emit emit)
{
    std::vector<T> col(size_t(w), 0), prefix(size_t(w) + 1, 0), sums(size_t(w), 0);
    auto update = [&](const uint8_t* row, bool add) {
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; std::is_same<T, int32_t>::value && x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i l = _mm_unpacklo_epi8(v, zero), hgh = _mm_unpackhi_epi8(v, zero);
            const __m128i part[4] = {_mm_unpacklo_epi16(l, zero), _mm_unpackhi_epi16(l, zero),
                                     _mm_unpacklo_epi16(hgh, zero), _mm_unpackhi_epi16(hgh, zero)};
            for (int k = 0; k < 4; ++k) {
                __m128i* c = reinterpret_cast<__m128i*>(&col[size_t(x)] + 4 * k);
                const __m128i cv = _mm_loadu_si128(c);
                _mm_storeu_si128(c, add ? _mm_add_epi32(cv, part[k]) : _mm_sub_epi32(cv, part[k]));
            }
        }
#endif
        for (; x < w; ++x)
            col[size_t(x)] += add ? T(row[x]) : -T(row[x]);
    };
    for (int32_t y = 0; y <= r && y < h; ++y)
        update(src[y], true);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x)
            prefix[size_t(x) + 1] = prefix[size_t(x)] + col[size_t(x)];
        auto cut = [&](int32_t x) {
            sums[size_t(x)] = prefix[size_t(x + r + 1 > w ? w : x + r + 1)] - prefix[size_t(x - r < 0 ? 0 : x - r)];
        };
        // Windows cut by the left or right edge, and the whole ones between.
        const int32_t inner0 = r < w ? r : w, inner1 = w - r > inner0 ? w - r : inner0;
        int32_t x = 0;
        for (; x < inner0; ++x)
            cut(x);
        const T* pre = prefix.data();
#if defined(__SSE2__)
        for (; std::is_same<T, int32_t>::value && x + 4 <= inner1; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[size_t(x)]),
                             _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + (x + r + 1))),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + (x - r)))));
#endif
        for (; x < inner1; ++x)
            sums[size_t(x)] = pre[x + r + 1] - pre[x - r];
        for (; x < w; ++x)
            cut(x);
        emit(y, static_cast<const T*>(sums.data()), CutLen(h, y, r));
        if (y + r + 1 < h)
            update(src[y + r + 1], true);
        if (y - r >= 0)
            update(src[y - r], false);
    }
}

// For each row y: emit(y, sums, ny) with sums[x] the sum of src over the window of radius r
// around (y, x) cut to the image and ny the rows of the cut window (its columns are
// CutLen(w, x, r)); the sums are 32-bit unless a cut window can pass that, then 64-bit, so
// emit takes either. src must not change while the rows are emitted.
template <class Emit>
void ByteWindowSums(int32_t w, int32_t h, int32_t r, uint8_t* const* src, Emit emit)
{
    if (w <= 0 || h <= 0)
        return;
    if (r < 0)
        r = 0;
    const int64_t across = 2 * int64_t(r) + 1 < w ? 2 * int64_t(r) + 1 : w;
    const int64_t down = 2 * int64_t(r) + 1 < h ? 2 * int64_t(r) + 1 : h;
    if (across * down * 255 <= INT32_MAX)
        ByteWindowSumsIn<int32_t>(w, h, r, src, emit);
    else
        ByteWindowSumsIn<int64_t>(w, h, r, src, emit);
}

// Gradient products (gx², gy², gx·gy, 0) of row y, one group of four per pixel; pixels on the
// outermost rows and columns have none (zeros). The gradient is VFGradient's.
inline void GradientProductsRow(int32_t w, uint8_t* const* image, int32_t y, int32_t* out)
{
    const uint8_t* a = image[y - 1];
    const uint8_t* b = image[y];
    const uint8_t* c = image[y + 1];
    int32_t x = 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto ld = [&](const uint8_t* q) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
    };
    // Eight pixels at a time while x + 8 (the right neighbour of the last) is inside.
    for (; x + 8 <= w - 1; x += 8) {
        const __m128i a0 = ld(a + x - 1), a1 = ld(a + x), a2 = ld(a + x + 1);
        const __m128i b0 = ld(b + x - 1), b2 = ld(b + x + 1);
        const __m128i c0 = ld(c + x - 1), c1 = ld(c + x), c2 = ld(c + x + 1);
        const __m128i gx = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(a2, a0), _mm_sub_epi16(c2, c0)),
                                         _mm_slli_epi16(_mm_sub_epi16(b2, b0), 2));
        const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(c0, c2), _mm_slli_epi16(c1, 2)),
                                         _mm_add_epi16(_mm_add_epi16(a0, a2), _mm_slli_epi16(a1, 2)));
        auto mul = [](__m128i u, __m128i v, __m128i& lo, __m128i& hi) {
            const __m128i l = _mm_mullo_epi16(u, v), h = _mm_mulhi_epi16(u, v);
            lo = _mm_unpacklo_epi16(l, h);
            hi = _mm_unpackhi_epi16(l, h);
        };
        __m128i xxl, xxh, yyl, yyh, xyl, xyh;
        mul(gx, gx, xxl, xxh);
        mul(gy, gy, yyl, yyh);
        mul(gx, gy, xyl, xyh);
        auto store4 = [&](int32_t* o, __m128i p, __m128i q, __m128i r) {
            const __m128i t0 = _mm_unpacklo_epi32(p, q), t1 = _mm_unpacklo_epi32(r, zero);
            const __m128i t2 = _mm_unpackhi_epi32(p, q), t3 = _mm_unpackhi_epi32(r, zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi64(t0, t1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpackhi_epi64(t0, t1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpacklo_epi64(t2, t3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm_unpackhi_epi64(t2, t3));
        };
        store4(out + size_t(x) * 4, xxl, yyl, xyl);
        store4(out + size_t(x + 4) * 4, xxh, yyh, xyh);
    }
#endif
    for (; x < w - 1; ++x) {
        const int32_t gx = (a[x + 1] - a[x - 1]) + 4 * (b[x + 1] - b[x - 1]) + (c[x + 1] - c[x - 1]);
        const int32_t gy = (c[x - 1] + 4 * c[x] + c[x + 1]) - (a[x - 1] + 4 * a[x] + a[x + 1]);
        int32_t* o = out + size_t(x) * 4;
        o[0] = gx * gx;
        o[1] = gy * gy;
        o[2] = gx * gy;
        o[3] = 0;
    }
}

// The rounded window means of the gradient products that the orientation estimate takes:
// for every row y, emit(y, m) with m[4x], m[4x + 1], m[4x + 2] = (S + P / 2) / P for S the
// sums of gx², gy² and gx·gy over the window of radius r cut to the image and P = (2r + 1)²
// whatever the cut (as VFOrientFromSums takes them). Pixels on the outermost rows and
// columns contribute nothing. The sums run in 32-bit lanes: when a window of the largest
// gradients could pass them (r above 14) nothing is emitted and the answer is false.
template <class Emit>
bool GradientMeans(int32_t w, int32_t h, uint8_t* const* image, int32_t r, Emit emit)
{
    if (r < 0)
        r = 0;
    const int64_t P = int64_t(2 * r + 1) * (2 * r + 1);
    if (P * 1530 * 1530 + P > INT32_MAX)
        return false;
    if (w <= 0 || h <= 0)
        return true;
    const size_t W = size_t(w), G = W * 4;
    // Only the outermost rows and columns need clearing: the rest is written.
    std::unique_ptr<int32_t[]> prod(new int32_t[G * size_t(h)]);
    std::memset(prod.get(), 0, G * sizeof(int32_t));
    std::memset(prod.get() + G * size_t(h - 1), 0, G * sizeof(int32_t));
    for (int32_t y = 1; y < h - 1; ++y) {
        int32_t* row = prod.get() + size_t(y) * G;
        std::memset(row, 0, 4 * sizeof(int32_t));
        std::memset(row + G - 4, 0, 4 * sizeof(int32_t));
        GradientProductsRow(w, image, y, row);
    }
    // Column sums with r + 1 zero groups on each side, so the row sum slides without tests.
    const size_t lead = size_t(r + 1) * 4;
    std::vector<int32_t> col(G + 2 * lead, 0);
    int32_t* cs = col.data() + lead;
    auto addRow = [&](int32_t y, bool add) {
        const int32_t* p = prod.get() + size_t(y) * G;
        if (add)
            for (size_t i = 0; i < G; ++i)
                cs[i] += p[i];
        else
            for (size_t i = 0; i < G; ++i)
                cs[i] -= p[i];
    };
    for (int32_t y = 0; y <= r && y < h; ++y)
        addRow(y, true);
    std::vector<int32_t> means(G);
    const int32_t half = int32_t(P / 2);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t* lo = cs - size_t(r) * 4;   // the group entering and the one leaving
#if defined(__SSE2__)
        __m128i s = _mm_setzero_si128();
        for (int32_t k = -r; k <= r; ++k)
            s = _mm_add_epi32(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + k * 4)));
        const __m128i hv = _mm_set1_epi32(half);
        const __m128d pd = _mm_set1_pd(double(P));
        for (int32_t x = 0; x < w; ++x) {
            // Truncating division through doubles: exact for 32-bit numerators and P < 2^20.
            const __m128i v = _mm_add_epi32(s, hv);
            const __m128i q0 = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(v), pd));
            const __m128i q1 = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v)), pd));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&means[size_t(x) * 4]), _mm_unpacklo_epi64(q0, q1));
            s = _mm_add_epi32(s, _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + (size_t(x) + 2 * r + 1) * 4)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + size_t(x) * 4))));
        }
#else
        int32_t s[3] = {0, 0, 0};
        for (int32_t k = -r; k <= r; ++k)
            for (int c = 0; c < 3; ++c)
                s[c] += cs[k * 4 + c];
        for (int32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                means[size_t(x) * 4 + c] = (s[c] + half) / int32_t(P);
                s[c] += lo[(size_t(x) + 2 * r + 1) * 4 + c] - lo[size_t(x) * 4 + c];
            }
        }
#endif
        emit(y, static_cast<const int32_t*>(means.data()));
        if (y + r + 1 < h)
            addRow(y + r + 1, true);
        if (y - r >= 0)
            addRow(y - r, false);
    }
    return true;
}

} // namespace vfwin

#endif
