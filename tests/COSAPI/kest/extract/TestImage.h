// Small image helpers of the extraction tests: a contiguous image with row pointers,
// random and synthetic fills, and a naive window-mean reference.
#ifndef KEST_EXTRACT_TEST_IMAGE_H
#define KEST_EXTRACT_TEST_IMAGE_H

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ximg {

struct Img {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::vector<uint8_t*> rows;
    Img(int width, int height, uint8_t fill = 0) : w(width), h(height), px(size_t(width) * height, fill)
    {
        rows.resize(size_t(height));
        for (int y = 0; y < height; ++y)
            rows[size_t(y)] = px.data() + size_t(y) * width;
    }
    Img(const Img& o) : Img(o.w, o.h) { px = o.px; }
    Img& operator=(const Img&) = delete;
    uint8_t** r() { return rows.data(); }
    uint8_t& at(int y, int x) { return px[size_t(y) * w + x]; }
    uint8_t at(int y, int x) const { return px[size_t(y) * w + x]; }
};

inline Img Random(int w, int h, uint32_t seed, int lo = 0, int hi = 255)
{
    Img m(w, h);
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& p : m.px)
        p = uint8_t(d(g));
    return m;
}

// Sinusoidal ridges along orientation o (1.5-degree steps, 0 horizontal, rows down).
inline Img Grating(int w, int h, double o, double period = 8.0, double phase = 0.0)
{
    Img m(w, h);
    const double t = o * 1.5 * 3.14159265358979323846 / 180.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double across = -x * std::sin(t) + y * std::cos(t);
            m.at(y, x) = uint8_t(std::lround(128 + 100 * std::cos(2 * 3.14159265358979323846 * across / period + phase)));
        }
    return m;
}

// Naive window sum and pixel count over the radius-r window cut to the image.
template <class F>
inline void NaiveWindow(int w, int h, int y, int x, int r, F f, int64_t* sum, int64_t* n)
{
    *sum = 0;
    *n = 0;
    for (int cy = y - r; cy <= y + r; ++cy)
        for (int cx = x - r; cx <= x + r; ++cx)
            if (cx >= 0 && cy >= 0 && cx < w && cy < h) {
                *sum += f(cy, cx);
                ++*n;
            }
}

inline int OrientDist(int a, int b)
{
    int d = std::abs(a - b) % 120;
    return d < 120 - d ? d : 120 - d;
}

// Hex SHA-256 of a byte string (Sha256.cpp).
std::string Sha256Hex(const uint8_t* data, size_t size);

} // namespace ximg

#endif
