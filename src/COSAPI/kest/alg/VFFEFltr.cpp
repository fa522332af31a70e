// Oriented ridge filtering (see VFFEFltr.h).
#include "VFFEFltr.h"

#include <cstring>
#include <vector>

#include "VFFEOrnt.h"
#include "VFFEWin.h"
#include "mem.h"

namespace {

inline bool Inner(int32_t width, int32_t height, int32_t i, int32_t j)
{
    return i >= VF_FILTER_REACH && i <= height - 1 - VF_FILTER_REACH && j >= VF_FILTER_REACH &&
           j <= width - 1 - VF_FILTER_REACH;
}

inline void FilterAt(int32_t width, int32_t height, uint8_t** in, uint8_t o, uint8_t** out, int32_t i, int32_t j)
{
    if (Inner(width, height, i, j))
        VFFilterPixel(in, o, out, i, j);
    else
        VFFilterEdgePixel(width, height, in, o, out, i, j);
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
    std::memcpy(in[0], image[0], size_t(width) * size_t(height));
    for (int32_t i = 0; i < height; ++i)
        for (int32_t j = 0; j < width; ++j)
            FilterAt(width, height, in, orientImage[i][j], image, i, j);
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
    std::vector<int32_t> g(size_t(width) * size_t(height) * 2, 0);
    const int64_t P = int64_t(2 * window + 1) * (2 * window + 1);
    for (int32_t it = 0; it < iterations; ++it) {
        std::memcpy(in[0], image[0], size_t(width) * size_t(height));
        for (int32_t y = 1; y < height - 1; ++y)
            for (int32_t x = 1; x < width - 1; ++x)
                VFGradient(in, y, x, &g[(size_t(y) * width + x) * 2], &g[(size_t(y) * width + x) * 2 + 1]);
        vfwin::WindowSums<3>(width, height, window,
            [&](int32_t y, int32_t x, int64_t* v) {
                const int64_t gx = g[(size_t(y) * width + x) * 2], gy = g[(size_t(y) * width + x) * 2 + 1];
                v[0] = gx * gx;
                v[1] = gy * gy;
                v[2] = gx * gy;
            },
            [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
                FilterAt(width, height, in, VFOrientFromSums(s[0], s[1], s[2], P, 0, nullptr), image, y, x);
            });
    }
    VFFree(in);
}
