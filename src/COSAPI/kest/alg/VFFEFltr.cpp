// Oriented ridge filtering (see VFFEFltr.h).
#include "VFFEFltr.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VFFEOrnt.h"
#include "VFFEWin.h"
#include "mem.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The kernels laid out for one image width: each tap pair as one offset into the
// row-contiguous image, and how far the kernel reaches across and along the rows.
struct RowKernels {
    struct Kernel {
        int32_t W0;
        int32_t C;
        int32_t reachX, reachY;
        bool whole;             // its weights total VF_FILTER_TOTAL
        bool lanes;             // its weights fit 16-bit lanes
        int32_t off[16];
        int32_t W[16];
    };
    int32_t width = 0;
    Kernel k[120];

    explicit RowKernels(int32_t w) : width(w)
    {
        for (int32_t o = 0; o < 120; ++o) {
            const TFilterInfo& f = vfFilter[o];
            Kernel& d = k[o];
            d.W0 = f.W0;
            d.C = f.C < 0 ? 0 : (f.C > 16 ? 16 : f.C);
            d.reachX = d.reachY = 0;
            int64_t total = f.W0;
            for (int32_t p = 0; p < d.C; ++p) {
                d.off[p] = f.Y[p] * w + f.X[p];
                d.W[p] = f.W[p];
                total += 2 * int64_t(f.W[p]);
                const int32_t ax = f.X[p] < 0 ? -f.X[p] : f.X[p], ay = f.Y[p] < 0 ? -f.Y[p] : f.Y[p];
                d.reachX = ax > d.reachX ? ax : d.reachX;
                d.reachY = ay > d.reachY ? ay : d.reachY;
            }
            d.whole = total == VF_FILTER_TOTAL;
            d.lanes = f.W0 >= 0 && f.W0 < 32768;
            for (int32_t p = 0; p < d.C; ++p)
                d.lanes = d.lanes && f.W[p] >= 0 && f.W[p] < 32768;
        }
    }
};

// VFFilterPixel at a pixel whose kernel lies inside the image: `c` points at it.
inline uint8_t FilterInside(const RowKernels::Kernel& f, const uint8_t* c)
{
    int32_t s = f.W0 * c[0];
    for (int32_t p = 0; p < f.C; ++p)
        s += f.W[p] * (c[f.off[p]] + c[-f.off[p]]);
    return uint8_t(s / VF_FILTER_TOTAL);
}

inline uint8_t MeanInside(const uint8_t* c, int32_t width)
{
    int32_t s = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            s += c[dy * width + dx];
    return uint8_t(s / 9);
}

#if defined(__SSE2__)
// Eight neighbouring pixels with one kernel, in 32-bit lanes (a sum is at most
// 255 * VF_FILTER_TOTAL); the same values FilterInside gives.
inline void FilterEight(const RowKernels::Kernel& f, const uint8_t* c, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    auto mul = [&](__m128i v16, int32_t w, __m128i& lo, __m128i& hi) {
        const __m128i wv = _mm_set1_epi16(int16_t(w));
        const __m128i l = _mm_mullo_epi16(v16, wv), h = _mm_mulhi_epi16(v16, wv);
        lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(l, h));
        hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(l, h));
    };
    auto load = [&](const uint8_t* q) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
    };
    __m128i lo = zero, hi = zero;
    mul(load(c), f.W0, lo, hi);
    for (int32_t p = 0; p < f.C; ++p)
        mul(_mm_add_epi16(load(c + f.off[p]), load(c - f.off[p])), f.W[p], lo, hi);
    alignas(16) int32_t sums[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4), hi);
    for (int k = 0; k < 8; ++k)
        out[k] = uint8_t(sums[k] / VF_FILTER_TOTAL);
}
#endif

// Row i of `in` filtered along orients[0 .. width) into row i of `dst`.
void FilterRow(const RowKernels& t, int32_t height, uint8_t** in, const uint8_t* orients, uint8_t** dst, int32_t i)
{
    const int32_t width = t.width;
    const uint8_t* row = in[i];
    uint8_t* out = dst[i];
    const bool innerRow = i >= VF_FILTER_REACH && i <= height - 1 - VF_FILTER_REACH;
    int32_t j = 0;
    while (j < width) {
        const int32_t o = orients[j] & 0x7F;
#if defined(__SSE2__)
        // Eight pixels inside the image with one orientation: all at once.
        if (innerRow && o <= 119 && t.k[o].lanes && j >= VF_FILTER_REACH &&
            j + 7 <= width - 1 - VF_FILTER_REACH) {
            bool same = true;
            for (int32_t q = 1; q < 8 && same; ++q)
                same = (orients[j + q] & 0x7F) == o;
            if (same) {
                FilterEight(t.k[o], row + j, out + j);
                j += 8;
                continue;
            }
        }
#endif
        if (o > 119) {
            // The 3 x 3 mean; at the border only the pixels inside count.
            if (i >= 1 && i <= height - 2 && j >= 1 && j <= width - 2)
                out[j] = MeanInside(row + j, width);
            else
                VFFilterEdgePixel(width, height, in, uint8_t(o), dst, i, j);
        } else {
            // Near the border a kernel that stays inside weighs as it does inside.
            const RowKernels::Kernel& f = t.k[o];
            if (VFFilterPixelInside(width, height, i, j) ||
                (f.whole && i >= f.reachY && i + f.reachY <= height - 1 && j >= f.reachX && j + f.reachX <= width - 1))
                out[j] = FilterInside(f, row + j);
            else
                VFFilterEdgePixel(width, height, in, uint8_t(o), dst, i, j);
        }
        ++j;
    }
}

} // namespace

void VFFilterPixel(uint8_t** image, uint8_t orient, uint8_t** dstImage, int32_t i, int32_t j)
{
    const int32_t o = orient & 0x7F;
    if (o > 119) {
        int32_t s = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                s += image[i + dy][j + dx];
        dstImage[i][j] = uint8_t(s / 9);
        return;
    }
    const TFilterInfo& f = vfFilter[o];
    int32_t s = f.W0 * image[i][j];
    for (int32_t p = 0; p < f.C; ++p)
        s += f.W[p] * (image[i + f.Y[p]][j + f.X[p]] + image[i - f.Y[p]][j - f.X[p]]);
    dstImage[i][j] = uint8_t(s / VF_FILTER_TOTAL);
}

void VFFilterEdgePixel(int32_t width, int32_t height, uint8_t** image, uint8_t orient,
                       uint8_t** dstImage, int32_t i, int32_t j)
{
    auto in = [&](int32_t y, int32_t x) { return y >= 0 && x >= 0 && y < height && x < width; };
    const int32_t o = orient & 0x7F;
    int64_t s = 0, w = 0;
    if (o > 119) {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (in(i + dy, j + dx)) {
                    s += image[i + dy][j + dx];
                    ++w;
                }
    } else {
        const TFilterInfo& f = vfFilter[o];
        s = int64_t(f.W0) * image[i][j];
        w = f.W0;
        for (int32_t p = 0; p < f.C; ++p) {
            if (in(i + f.Y[p], j + f.X[p])) {
                s += int64_t(f.W[p]) * image[i + f.Y[p]][j + f.X[p]];
                w += f.W[p];
            }
            if (in(i - f.Y[p], j - f.X[p])) {
                s += int64_t(f.W[p]) * image[i - f.Y[p]][j - f.X[p]];
                w += f.W[p];
            }
        }
    }
    dstImage[i][j] = uint8_t(w ? s / w : image[i][j]);
}

void VFOrientSmoothImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage)
{
    if (width <= 0 || height <= 0)
        return;
    uint8_t** in = VFAllocuint8_tImage(width, height);
    if (!in)
        return;
    std::unique_ptr<RowKernels> kernels(new (std::nothrow) RowKernels(width));
    if (!kernels) {
        VFFree(in);
        return;
    }
    std::memcpy(in[0], image[0], size_t(width) * size_t(height));
    for (int32_t i = 0; i < height; ++i)
        FilterRow(*kernels, height, in, orientImage[i], image, i);
    VFFree(in);
}

void VFOrientFilterImage(int32_t width, int32_t height, uint8_t** image, int32_t window,
                         int32_t iterations)
{
    if (width <= 0 || height <= 0 || iterations <= 0)
        return;
    uint8_t** in = VFAllocuint8_tImage(width, height);
    if (!in)
        return;
    std::unique_ptr<RowKernels> kernels(new (std::nothrow) RowKernels(width));
    if (!kernels) {
        VFFree(in);
        return;
    }
    std::vector<int32_t> g(size_t(width) * size_t(height) * 2, 0);
    std::vector<uint8_t> orients(static_cast<size_t>(width));
    const int64_t P = int64_t(2 * window + 1) * (2 * window + 1);
    for (int32_t it = 0; it < iterations; ++it) {
        std::memcpy(in[0], image[0], size_t(width) * size_t(height));
        for (int32_t y = 1; y < height - 1; ++y)
            for (int32_t x = 1; x < width - 1; ++x)
                VFGradient(in, y, x, &g[(size_t(y) * width + x) * 2], &g[(size_t(y) * width + x) * 2 + 1]);
        // Each row's orientations are estimated first, then the row is filtered (rows
        // come in order and every read is of the copy).
        vfwin::WindowSums<3>(width, height, window,
            [&](int32_t y, int32_t x, int64_t* v) {
                const int64_t gx = g[(size_t(y) * width + x) * 2], gy = g[(size_t(y) * width + x) * 2 + 1];
                v[0] = gx * gx;
                v[1] = gy * gy;
                v[2] = gx * gy;
            },
            [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
                orients[size_t(x)] = VFOrientFromSums(s[0], s[1], s[2], P, 0, nullptr);
                if (x == width - 1)
                    FilterRow(*kernels, height, in, orients.data(), image, y);
            });
    }
    VFFree(in);
}
