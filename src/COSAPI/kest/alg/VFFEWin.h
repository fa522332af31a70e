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
#include <vector>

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

} // namespace vfwin

#endif
