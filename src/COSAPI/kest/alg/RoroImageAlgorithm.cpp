// Skeleton overlap comparison: rendering, thickening, overlap sums, the offset and
// alignment searches and the map geometry.
#include "RoroImageAlgorithm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mem.h"

int32_t g_SKRatio = 0;
SkeletonSaveCallback g_save_callback = nullptr;

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t R14(int32_t v) { return (v + (v > 0 ? 8192 : -8192)) / 16384; }
inline int32_t mod240(int32_t v) { return ((v % 240) + 240) % 240; }

constexpr size_t kAlign = alignof(uint8_t*);

size_t pixelBytes(int32_t w, int32_t h)
{
    const size_t n = size_t(w) * size_t(h);
    return (n + kAlign - 1) / kAlign * kAlign;
}

uint8_t** allocSkeletonImage(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return nullptr;
    uint8_t* block = static_cast<uint8_t*>(VFAlloc(SkeletonImageBytes(w, h)));
    if (!block)
        return nullptr;
    return Fill2DImage(block, w, h);
}

// The row step of the overlap sums; a step below 1 would never leave the first row.
int32_t rowStep()
{
    return g_JumpedAlign > 0 ? g_JumpedAlign : 1;
}

// Weight of probe pixel `p` over enrolled pixel `a` (ridge weight w = 256 - a).
template <bool Attack>
inline int32_t overlapWeight(uint8_t p, uint8_t a)
{
    if (p == 200 || a == 255)
        return 0;
    const int32_t w = 256 - a;
    if (p == 255)
        return -(a < 6 ? 8 : 4) * w;
    if (p == 127)
        return Attack ? w : (a < 128 ? -w : w / 2);
    return w;
}

// Sum of overlapWeight over n pixel pairs.
template <bool Attack>
int64_t overlapRow(const uint8_t* pr, const uint8_t* er, int32_t n)
{
    int64_t sum = 0;
    int32_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time in 16-bit lanes: a weight is at most 8 * 256 in size and
    // a row of eight lanes' pairs stays far inside 32 bits.
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i k256 = _mm_set1_epi16(256), k255 = _mm_set1_epi16(255), k200 = _mm_set1_epi16(200);
    const __m128i k127 = _mm_set1_epi16(127), k6 = _mm_set1_epi16(6), k128 = _mm_set1_epi16(128);
    __m128i acc = zero;
    auto half = [&](__m128i p, __m128i a) {
        const __m128i w = _mm_sub_epi16(k256, a);
        const __m128i small = _mm_cmplt_epi16(a, k6);
        const __m128i heavy = _mm_or_si128(_mm_and_si128(small, _mm_slli_epi16(w, 3)),
                                           _mm_andnot_si128(small, _mm_slli_epi16(w, 2)));
        const __m128i background = _mm_sub_epi16(zero, heavy);
        __m128i soft = w;
        if (!Attack) {
            const __m128i light = _mm_cmplt_epi16(a, k128);
            soft = _mm_or_si128(_mm_and_si128(light, _mm_sub_epi16(zero, w)),
                                _mm_andnot_si128(light, _mm_srli_epi16(w, 1)));
        }
        const __m128i isBackground = _mm_cmpeq_epi16(p, k255);
        const __m128i isSoft = _mm_cmpeq_epi16(p, k127);
        __m128i v = _mm_or_si128(_mm_and_si128(isSoft, soft), _mm_andnot_si128(isSoft, w));
        v = _mm_or_si128(_mm_and_si128(isBackground, background), _mm_andnot_si128(isBackground, v));
        const __m128i skip = _mm_or_si128(_mm_cmpeq_epi16(p, k200), _mm_cmpeq_epi16(a, k255));
        v = _mm_andnot_si128(skip, v);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, ones));
    };
    for (; x + 16 <= n; x += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pr + x));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(er + x));
        half(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(a, zero));
        half(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(a, zero));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum = int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; x < n; ++x)
        sum += overlapWeight<Attack>(pr[x], er[x]);
    return sum;
}

// Overlap of the enrolled image placed at (dx, dy) with the probe, over every `step`-th
// probe row from `start`, times g_SKRatio.
template <bool Attack>
int32_t overlap(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw, int32_t vh, int32_t dx,
                int32_t dy, int32_t start)
{
    int64_t sum = 0;
    const int32_t step = rowStep();
    // Columns where both images have pixels.
    const int32_t x0 = dx > 0 ? dx : 0;
    const int64_t end = int64_t(dx) + rw;
    const int32_t x1 = end < vw ? int32_t(end) : vw;
    for (int32_t y = start; y < vh; y += step) {
        if (y < dy)
            continue;
        if (y - dy >= rh)
            break;
        if (x1 > x0)
            sum += overlapRow<Attack>(vs[y] + x0, rs[y - dy] + (x0 - dx), x1 - x0);
    }
    return int32_t(sum * g_SKRatio);
}

// Whether probe minutia (x, y) of the common frame, seen from the element's map, lies
// within the probe skeleton's reach.
bool withinProbe(const TSkeletonMatchParameter* param, int32_t index)
{
    if (!param->etest || param->etest->D == FP_MAP_NOT_PLACED || !param->vm)
        return true;
    if (index < 0 || index >= param->vm->Count)
        return false;
    const VFMinutia& m = param->vm->Items[index];
    const int32_t ox = m.X - param->etest->X, oy = m.Y - param->etest->Y;
    const int32_t r = mod240(240 - param->etest->D);
    const int32_t c = vfCosX2E14[r], s = vfSinX2E14[r];
    return iabs(R14(ox * c - oy * s)) <= param->vw && iabs(R14(ox * s + oy * c)) <= param->vh;
}

bool scoreElement(TSkeletonRenderCache* cache, const uint8_t* feat, int32_t length, TMatchDetail& a,
                  const TSkeletonMatchParameter* param, int32_t depth, int32_t* score, int32_t* bx, int32_t* by);

struct RotationSearch {
    int32_t best = NEURAL_NO_BEST;
    int32_t bestRotation = 0;
    int32_t bestX = 0;
    int32_t bestY = 0;
    bool any = false;
};

// Renders the element at `rotation` with the alignment `t` and scores it. Returns true
// when the step improved the best; a failed rendering reports `failed`.
bool tryRotation(const uint8_t* enroll, int32_t enrollLength, const TMatchDetail& t, int32_t rotation,
                 int32_t depth, const TSkeletonMatchParameter* param, RotationSearch& rs, bool& failed)
{
    TMatchDetail a = t;
    a.Rotation = mod240(rotation);
    int32_t s = 0, bx = 0, by = 0;
    failed = !scoreElement(param->renders, enroll, enrollLength, a, param, depth, &s, &bx, &by);
    if (failed)
        return false;
    rs.any = true;
    if (s <= rs.best)
        return false;
    rs.best = s;
    rs.bestRotation = a.Rotation;
    rs.bestX = bx;
    rs.bestY = by;
    return true;
}

// r0, then r0 - 1.. r0 - 3 while each step improves, then r0 + 1.. r0 + 3 likewise.
void searchRotations(const uint8_t* enroll, int32_t enrollLength, const TMatchDetail& t, int32_t r0,
                     int32_t depth, const TSkeletonMatchParameter* param, RotationSearch& rs)
{
    bool failed = false;
    tryRotation(enroll, enrollLength, t, r0, depth, param, rs, failed);
    for (int32_t sign = -1; sign <= 1; sign += 2)
        for (int32_t i = 1; i <= 3; ++i)
            if (!tryRotation(enroll, enrollLength, t, r0 + sign * i, depth, param, rs, failed) && !failed)
                break;
}

}  // namespace

void ReleaseSkeletonMatchParameter(TSkeletonMatchParameter* p)
{
    if (!p)
        return;
    FreeSkeletonImage(p->vimg_2d);
    VFFree(p->v);
    VFFree(p->vbo);
    VFFree(p->md);
    FreeSkeletonRenderCache(p->renders);
    std::memset(p, 0, sizeof(*p));
}

size_t SkeletonImageBytes(int32_t w, int32_t h)
{
    return pixelBytes(w, h) + size_t(h) * sizeof(uint8_t*);
}

uint8_t** Fill2DImage(uint8_t* image, int32_t w, int32_t h)
{
    uint8_t** rows = reinterpret_cast<uint8_t**>(image + pixelBytes(w, h));
    for (int32_t y = 0; y < h; ++y)
        rows[y] = image + size_t(y) * size_t(w);
    return rows;
}

void FreeSkeletonImage(uint8_t** rows)
{
    if (rows)
        VFFree(rows[0]);
}

const uint8_t* GetSkeleton(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height, TFeature* f)
{
    if (!feat || length < 1 || !(feat[0] & vfffExtension))
        return nullptr;
    int32_t w = 0, h = 0;
    const uint8_t* bits = FPGetSkeletonBits(feat, length, &w, &h);
    if (!bits)
        return nullptr;
    if (f) {
        int32_t ext = 0;
        if (DecompressFeaturesIdentifyEx(feat, length, f, &ext) <= 0)
            return nullptr;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return bits;
}

int32_t ReplaceSkeletonNoise(uint8_t* image, int32_t w, int32_t h, uint8_t colour)
{
    if (!image || w <= 0 || h <= 0)
        return 0;
    for (int32_t x = 0; x < w; ++x) {
        image[x] = colour;
        image[size_t(h - 1) * size_t(w) + size_t(x)] = colour;
    }
    for (int32_t y = 0; y < h; ++y) {
        image[size_t(y) * size_t(w)] = colour;
        image[size_t(y) * size_t(w) + size_t(w - 1)] = colour;
    }
    int32_t count = 0;
    // A ridge pixel at odd (x, y) with no ridge around it is painted over with its
    // neighbours. Painting leaves the ridge pixels of the other odd places as they were
    // (they lie two apart), so they can be found before any is painted.
    auto examine = [&](uint8_t* p) {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if ((dx || dy) && p[dy * w + dx] == 0)
                    return;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                p[dy * w + dx] = colour;
        ++count;
    };
    for (int32_t y = 1; y < h - 1; y += 2) {
        uint8_t* row = image + size_t(y) * size_t(w);
        int32_t x = 1;
#if defined(__SSE2__)
        // Sixteen columns at a time; the odd columns are the even lanes.
        for (; x + 16 <= w - 1; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            uint32_t ridge = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0x5555u;
            while (ridge) {
                examine(row + x + __builtin_ctz(ridge));
                ridge &= ridge - 1;
            }
        }
#endif
        for (; x < w - 1; x += 2)
            if (row[x] == 0)
                examine(row + x);
    }
    return count;
}

bool RotateImageQuick(uint8_t* image, int32_t w, int32_t h, int32_t rotation, int32_t cx, int32_t cy)
{
    if (!image || w <= 0 || h <= 0 || w >= 256 || h >= 256)
        return false;
    const int32_t r = mod240(rotation);
    if (r == 0)
        return true;
    const size_t n = size_t(w) * size_t(h);
    uint8_t* out = static_cast<uint8_t*>(VFAlloc(n));
    if (!out)
        return false;
    std::memset(out, 255, n);
    const int32_t c = vfCosX2E14[r], s = vfSinX2E14[r];
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (image[size_t(y) * size_t(w) + size_t(x)] == 255)
                continue;
            const int32_t nx = cx + R14(c * (x - cx) - s * (y - cy));
            const int32_t ny = cy + R14(s * (x - cx) + c * (y - cy));
            if (nx >= 0 && nx < w && ny >= 0 && ny < h)
                out[size_t(ny) * size_t(w) + size_t(nx)] = 0;
        }
    std::memcpy(image, out, n);
    VFFree(out);
    return true;
}

namespace {

// The bilinear turn of RotateImage_O2B from `src` into `dst` (both w x h, apart) for a
// rotation r in 1..239 other than 60, 120 and 180. The source position of each pixel
// moves by the same step along a row, so it is carried instead of multiplied; a pixel
// whose four source pixels are all background is background (the weights add up to
// 1 << 24).
// Only the pixels of rows y0 .. y1 - 1 and columns x0 .. x1 - 1 are written.
void turnBilinear(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t r, int32_t cx, int32_t cy,
                  int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    const int32_t back = mod240(240 - r);
    const int64_t c = vfCosX2E14[back] / 4, s = vfSinX2E14[back] / 4;
    const int64_t aMax = 4096 * int64_t(w - 2), bMax = 4096 * int64_t(h - 2);
    // Images of skeletons are small (below 32768 pixels a side), so every position fits
    // 32 bits; larger ones take the 64-bit loop.
    const bool narrow = w < 32768 && h < 32768 && w > 2 && h > 2;
    for (int32_t y = y0; y < y1; ++y) {
        int64_t a = 4096 * int64_t(cx) + c * (x0 - cx) - s * (y - cy);
        int64_t b = 4096 * int64_t(cy) + s * (x0 - cx) + c * (y - cy);
        uint8_t* out = dst + size_t(y) * size_t(w);
        if (narrow && a > INT32_MIN / 2 && a < INT32_MAX / 2 && b > INT32_MIN / 2 && b < INT32_MAX / 2) {
            // |c|, |s| <= 4096 and x < 32768 keep a and b inside 32 bits along the row.
            int32_t a32 = int32_t(a), b32 = int32_t(b);
            const int32_t c32 = int32_t(c), s32 = int32_t(s);
            const uint32_t aLim = uint32_t(aMax), bLim = uint32_t(bMax);
            for (int32_t x = x0; x < x1; ++x, a32 += c32, b32 += s32) {
                uint8_t v = 255;
                if (uint32_t(a32) <= aLim && uint32_t(b32) <= bLim) {
                    const uint8_t* p0 = src + size_t(b32 >> 12) * size_t(w) + size_t(a32 >> 12);
                    const uint8_t* p1 = p0 + w;
                    if ((p0[0] & p0[1] & p1[0] & p1[1]) != 255) {
                        const int64_t fx = a32 & 4095, fy = b32 & 4095;
                        const int64_t mix = (((4096 - fx) * p0[0] + fx * p0[1]) * (4096 - fy) +
                                             fy * (4096 - fx) * p1[0] + fx * fy * p1[1]) >>
                                            24;
                        v = uint8_t(mix > 255 ? 255 : mix);
                    }
                }
                out[x] = v;
            }
            continue;
        }
        for (int32_t x = x0; x < x1; ++x, a += c, b += s) {
            uint8_t v = 255;
            if (a >= 0 && a <= aMax && b >= 0 && b <= bMax) {
                const int64_t ix = a >> 12, iy = b >> 12;
                const uint8_t* p0 = src + iy * w + ix;
                const uint8_t* p1 = p0 + w;
                if ((p0[0] & p0[1] & p1[0] & p1[1]) != 255) {
                    const int64_t fx = a & 4095, fy = b & 4095;
                    const int64_t mix = (((4096 - fx) * p0[0] + fx * p0[1]) * (4096 - fy) +
                                         fy * (4096 - fx) * p1[0] + fx * fy * p1[1]) >>
                                        24;
                    v = uint8_t(mix > 255 ? 255 : mix);
                }
            }
            out[x] = v;
        }
    }
}

}  // namespace

bool RotateImage_O2B(uint8_t* image, int32_t w, int32_t h, int32_t rotation, int32_t cx, int32_t cy)
{
    if (!image || w <= 0 || h <= 0)
        return false;
    const int32_t r = mod240(rotation);
    if (r == 60 || r == 120 || r == 180)
        return RotateImageQuick(image, w, h, r, cx, cy);
    if (r == 0)
        return true;
    const size_t n = size_t(w) * size_t(h);
    uint8_t* src = static_cast<uint8_t*>(VFAlloc(n));
    if (!src)
        return false;
    std::memcpy(src, image, n);
    turnBilinear(src, image, w, h, r, cx, cy, 0, w, 0, h);
    VFFree(src);
    return true;
}

namespace {
// Marks the left neighbour (and with thickness 1 the upper-left and upper ones) of
// every ridge pixel with 128; returns the number of marks.
int32_t markDilation(uint8_t** rows, int32_t w, int32_t h, int32_t thickness)
{
    int32_t marks = 0;
    auto mark = [&marks](uint8_t& p) {
        if (p == 255) {
            p = 128;
            ++marks;
        }
    };
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
            if (rows[y][x] != 0)
                continue;
            mark(rows[y][x - 1]);
            if (thickness == 1) {
                mark(rows[y - 1][x - 1]);
                mark(rows[y - 1][x]);
            }
        }
    return marks;
}

void settleDilation(uint8_t** rows, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (rows[y][x] == 128)
                rows[y][x] = 0;
}
}  // namespace

void Dilation(uint8_t** rows, int32_t w, int32_t h, int32_t thickness)
{
    if (!rows || w <= 0 || h <= 0)
        return;
    markDilation(rows, w, h, thickness);
    settleDilation(rows, w, h);
}

void Dilation2(uint8_t** rows, int32_t w, int32_t h, int32_t thickness)
{
    if (!rows || w <= 0 || h <= 0)
        return;
    const int32_t marks = markDilation(rows, w, h, thickness);
    if (int64_t(marks) < int64_t(w) * h * 5 / 16) {
        // A thin skeleton also gets a soft extension above each mark.
        for (int32_t y = 2; y < h - 1; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (rows[y][x] == 128 && rows[y - 1][x] == 255 && rows[y - 2][x] == 255)
                    rows[y - 1][x] = 127;
    }
    settleDilation(rows, w, h);
}

int32_t CountNeuralMatchJumped(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw, int32_t vh,
                               int32_t dx, int32_t dy, int32_t start)
{
    return overlap<true>(rs, rw, rh, vs, vw, vh, dx, dy, start);
}

int32_t CountNeuralMatchJumped_Release(uint8_t** rs, int32_t rw, int32_t rh, uint8_t** vs, int32_t vw,
                                       int32_t vh, int32_t dx, int32_t dy, int32_t start)
{
    return overlap<false>(rs, rw, rh, vs, vw, vh, dx, dy, start);
}

int32_t NeuralCompare(uint8_t** rs, int32_t rw, int32_t rh, const TSkeletonMatchParameter* param, int32_t dx,
                      int32_t dy, int32_t depth, int32_t* bestX, int32_t* bestY)
{
    if (!rs || !param || !param->vimg_2d)
        return NEURAL_NO_BEST;
    auto sum = [&](int32_t ox, int32_t oy, int32_t start) {
        return param->attack_flag
                   ? CountNeuralMatchJumped(rs, rw, rh, param->vimg_2d, param->vw - 1, param->vh - 1, ox, oy, start)
                   : CountNeuralMatchJumped_Release(rs, rw, rh, param->vimg_2d, param->vw - 1, param->vh - 1, ox,
                                                    oy, start);
    };
    int64_t best = int64_t(NEURAL_NO_BEST) * 4096;
    int32_t bx = dx, by = dy;
    for (int32_t y = -depth - 2; y <= depth + 1; ++y)
        for (int32_t x = -depth - 1; x <= depth + 1; ++x) {
            const int32_t s = sum(dx + x, dy + y, 1);
            if (s > best) {
                best = s;
                bx = dx + x;
                by = dy + y;
            }
        }
    if (bestX)
        *bestX = bx;
    if (bestY)
        *bestY = by;
    if (best <= 0)
        return int32_t(best / 4096);
    for (int32_t start = 2; start <= g_JumpedAlign; ++start)
        best += sum(bx, by, start);
    return int32_t(best / 4096);
}

namespace {

// Where GenSkeletonImage lays a w x h skeleton for turning it by `rot` about (cx, cy):
// a canvas of nw x nh with the image's corner at (-left, -top).
struct Canvas {
    int32_t nw, nh, left, top;
};

Canvas canvasFor(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t rot)
{
    const int32_t c = vfCosX2E14[rot], s = vfSinX2E14[rot];
    int32_t left = 0, top = 0, right = w - 1, bottom = h - 1;
    const int32_t corners[4][2] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
    for (const auto& p : corners) {
        const int32_t x = cx + ((p[0] - cx) * c - (p[1] - cy) * s) / 16384;
        const int32_t y = cy + ((p[0] - cx) * s + (p[1] - cy) * c) / 16384;
        left = x < left ? x : left;
        right = x > right ? x : right;
        top = y < top ? y : top;
        bottom = y > bottom ? y : bottom;
    }
    left -= 2;
    top -= 2;
    right += 2;
    bottom += 2;
    left &= ~3;     // down to a multiple of 4, also for negative values
    return {(right - left + 3) / 4 * 4, bottom - top, left, top};
}

// Part of a canvas: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct Window {
    int32_t x0, x1, y0, y1;
};

bool covers(const Window& outer, const Window& inner)
{
    return inner.x0 >= inner.x1 || inner.y0 >= inner.y1 ||
           (outer.x0 <= inner.x0 && outer.x1 >= inner.x1 && outer.y0 <= inner.y0 && outer.y1 >= inner.y1);
}

// Whether the turn of this canvas is the bilinear one (the others go through
// RotateImageQuick or leave the image as it is).
bool bilinearTurn(int32_t rot, bool quick)
{
    return !quick && rot != 0 && rot != 60 && rot != 120 && rot != 180;
}

// Turns the skeleton laid on canvas `g` into `nimg` (nw x nh, already background where
// not written). The bilinear turn writes only `win`; the others the whole canvas.
bool turnInto(const uint8_t* img, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t rot, bool quick,
              const Canvas& g, const Window& win, uint8_t* nimg)
{
    const size_t n = size_t(g.nw) * size_t(g.nh);
    const bool bilinear = bilinearTurn(rot, quick);
    // The bilinear turn reads a laid-out copy; the others turn the canvas in place.
    uint8_t* laid = bilinear ? static_cast<uint8_t*>(VFAlloc(n)) : nimg;
    if (!laid)
        return false;
    std::memset(laid, 255, n);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(laid + size_t(y - g.top) * size_t(g.nw) + size_t(-g.left), img + size_t(y) * size_t(w),
                    size_t(w));
    if (bilinear) {
        turnBilinear(laid, nimg, g.nw, g.nh, rot, cx - g.left, cy - g.top, win.x0, win.x1, win.y0, win.y1);
        VFFree(laid);
        return true;
    }
    return quick ? RotateImageQuick(nimg, g.nw, g.nh, rot, cx - g.left, cy - g.top)
                 : RotateImage_O2B(nimg, g.nw, g.nh, rot, cx - g.left, cy - g.top);
}

// Lays the w x h skeleton `img` on a canvas large enough for turning it by `rotation`
// about (cx, cy), turns it there (nearest pixel with `quick`, else bilinear) and gives
// the canvas, its size and where the image's corner lies on it (-left, -top).
uint8_t** turnOnCanvas(const uint8_t* img, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t rotation,
                       bool quick, int32_t* width, int32_t* height, int32_t* leftOut, int32_t* topOut)
{
    const int32_t rot = mod240(rotation);
    const Canvas g = canvasFor(w, h, cx, cy, rot);
    uint8_t** nrows = allocSkeletonImage(g.nw, g.nh);
    if (!nrows)
        return nullptr;
    if (!turnInto(img, w, h, cx, cy, rot, quick, g, Window{0, g.nw, 0, g.nh}, nrows[0])) {
        FreeSkeletonImage(nrows);
        return nullptr;
    }
    *width = g.nw;
    *height = g.nh;
    *leftOut = g.left;
    *topOut = g.top;
    return nrows;
}

// The eight pixels of each bit-plane byte.
struct UnpackTable {
    uint8_t pixels[256][8];
    UnpackTable()
    {
        for (int32_t b = 0; b < 256; ++b)
            for (int32_t k = 0; k < 8; ++k)
                pixels[b][k] = (b & (0x80 >> k)) ? 0 : 255;
    }
};

// Unpacks the skeleton bit plane (set bit = ridge 0, else 255).
void unpackSkeleton(const uint8_t* bits, int32_t w, int32_t h, uint8_t* img)
{
    static const UnpackTable table;
    const int32_t stride = (w + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bits + size_t(y) * size_t(stride);
        uint8_t* out = img + size_t(y) * size_t(w);
        int32_t x = 0;
        for (; x + 8 <= w; x += 8)
            std::memcpy(out + x, table.pixels[row[x / 8]], 8);
        for (; x < w; ++x)
            out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    }
}

}  // namespace

uint8_t** GenSkeletonImage(const uint8_t* feat, int32_t length, int32_t* width, int32_t* height,
                           TMatchDetail* md, bool footprint, int32_t* noise)
{
    TFeature* f = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!f)
        return nullptr;
    int32_t w = 0, h = 0;
    const uint8_t* bits = GetSkeleton(feat, length, &w, &h, f);
    uint8_t** rows = bits ? allocSkeletonImage(w, h) : nullptr;
    if (!rows) {
        VFFree(f);
        return nullptr;
    }
    uint8_t* img = rows[0];
    if (footprint) {
        std::memset(img, 0, size_t(w) * size_t(h));
    } else {
        unpackSkeleton(bits, w, h, img);
        const int32_t n = ReplaceSkeletonNoise(img, w, h, md ? 255 : 200);
        if (noise)
            *noise = n;
    }
    if (md) {
        if (md->MCount == 0 && FeatToBOMinutiae(feat, length, f, nullptr) < 0) {
            FreeSkeletonImage(rows);
            VFFree(f);
            return nullptr;
        }
        if (md->RBase >= f->M.Count) {
            FreeSkeletonImage(rows);
            VFFree(f);
            return nullptr;
        }
        const int32_t cx = f->M.Items[md->RBase].X / 2, cy = f->M.Items[md->RBase].Y / 2;
        int32_t nw = 0, nh = 0, left = 0, top = 0;
        uint8_t** turned = turnOnCanvas(img, w, h, cx, cy, md->Rotation, feat[1] >= 180, &nw, &nh, &left, &top);
        FreeSkeletonImage(rows);
        rows = turned;
        if (!rows) {
            VFFree(f);
            return nullptr;
        }
        md->dx -= 2 * (-left);
        md->dy -= 2 * (-top);
        w = nw;
        h = nh;
    }
    VFFree(f);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return rows;
}

// ---- Renders kept for one comparison ------------------------------------------------------------

namespace {

// An enrolled element as GenSkeletonImage starts from it when turning it: the unpacked
// skeleton with its noise replaced by background, and the half-resolution positions of
// its minutiae and (decoded on first use) of its block pseudo-minutiae. For the
// bilinear turn it also keeps (made on first use) the skeleton inside a one-pixel
// background frame and, per 2 x 2 cell of that frame, the AND of the cell's four
// pixels: 255 marks a cell whose turned pixels are all background.
struct ElementBase {
    const uint8_t* feat = nullptr;
    int32_t length = 0;
    bool ok = false;
    bool quick = false;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> image;
    std::vector<int32_t> centres;       // x, y pairs
    int32_t blockState = 0;             // 0 not decoded, 1 decoded, -1 failed
    std::vector<int32_t> blockCentres;
    // Made on first use; every byte is written (no fill first: most are written twice).
    std::unique_ptr<uint8_t[]> framed;  // (w + 2) x (h + 2)
    std::unique_ptr<uint8_t[]> cells;   // the cell whose top-left pixel is framed[i]

    void frame()
    {
        if (framed)
            return;
        const size_t fw = size_t(w) + 2, fh = size_t(h) + 2;
        std::unique_ptr<uint8_t[]> f(new uint8_t[fw * fh]);
        std::unique_ptr<uint8_t[]> c(new uint8_t[fw * fh]);
        std::memset(f.get(), 255, fw);
        std::memset(f.get() + (fh - 1) * fw, 255, fw);
        for (size_t y = 1; y + 1 < fh; ++y) {
            uint8_t* row = f.get() + y * fw;
            row[0] = 255;
            std::memcpy(row + 1, &image[(y - 1) * size_t(w)], size_t(w));
            row[fw - 1] = 255;
        }
        for (size_t y = 0; y + 1 < fh; ++y) {
            const uint8_t* p0 = f.get() + y * fw;
            const uint8_t* p1 = p0 + fw;
            uint8_t* out = c.get() + y * fw;
            for (size_t x = 0; x + 1 < fw; ++x)
                out[x] = uint8_t(p0[x] & p0[x + 1] & p1[x] & p1[x + 1]);
            out[fw - 1] = 255;
        }
        std::memset(c.get() + (fh - 1) * fw, 255, fw);
        framed = std::move(f);
        cells = std::move(c);
    }
};

// A turned render kept as its pixels other than background, row by row in column
// order: row y of the canvas holds entries first[y] .. first[y + 1] - 1. Pixels outside
// `done` were not turned; the comparisons never reach them.
struct SparseRender {
    Canvas g{};
    Window done{};
    std::vector<int32_t> first;
    std::vector<int16_t> xs;
    std::vector<uint8_t> values;

    size_t bytes() const { return first.size() * sizeof(int32_t) + xs.size() * 3; }

    void clear(const Canvas& canvas)
    {
        g = canvas;
        first.assign(size_t(g.nh) + 1, 0);
        xs.clear();
        values.clear();
    }
    void add(int32_t x, uint8_t v)
    {
        xs.push_back(int16_t(x));
        values.push_back(v);
    }
    // Closes row y; rows are filled in order, from the first row on or from y0 after a
    // clear (the rows above stay empty).
    void endRow(int32_t y) { first[size_t(y) + 1] = int32_t(xs.size()); }
    // Leaves the rows from y on empty.
    void endRows(int32_t y)
    {
        for (int32_t r = y + 1; r <= g.nh; ++r)
            first[size_t(r)] = int32_t(xs.size());
    }
};

// A decoding record released with its scope.
struct FeatureRecord {
    TFeature* f;
    explicit FeatureRecord(size_t count = 1)
        : f(count ? static_cast<TFeature*>(VFCAlloc(count, sizeof(TFeature))) : nullptr)
    {
    }
    FeatureRecord(const FeatureRecord&) = delete;
    FeatureRecord& operator=(const FeatureRecord&) = delete;
    ~FeatureRecord() { VFFree(f); }
};

void takeCentres(const TFeature* f, std::vector<int32_t>& out)
{
    out.resize(size_t(f->M.Count) * 2);
    for (int32_t i = 0; i < f->M.Count; ++i) {
        out[size_t(i) * 2] = f->M.Items[i].X / 2;
        out[size_t(i) * 2 + 1] = f->M.Items[i].Y / 2;
    }
}

// The probe pixels as the overlap weighs them: per probe pixel the classes of it and of
// its two right neighbours, two bits each (0 ridge, 1 soft extension, 2 background,
// 3 ignored), so that three neighbouring offsets of an enrolled pixel take one look-up.
// Columns outside the probe's compared part count as ignored; `pad` columns of them
// lie left of column 0 and right of the last one.
struct ProbeCodes {
    static constexpr int32_t pad = 16;
    const uint8_t* const* image = nullptr;     // the probe rows the codes were made from
    int32_t vw = 0, vh = 0;                    // the compared part: columns below vw, rows below vh
    int32_t stride = 0;
    std::vector<uint8_t> codes;                // rows 0 .. vh - 1, column x at [y * stride + x + pad]

    bool matches(const TSkeletonMatchParameter* param) const
    {
        return image == param->vimg_2d && vw == param->vw - 1 && vh == param->vh - 1 && !codes.empty();
    }
    void make(const TSkeletonMatchParameter* param)
    {
        image = param->vimg_2d;
        vw = param->vw - 1;
        vh = param->vh - 1;
        codes.clear();
        if (vw <= 0 || vh <= 0)
            return;
        stride = vw + 2 * pad;
        codes.assign(size_t(stride) * size_t(vh), 0);
        // Room for the classes of a row with its ignored margins and 16 more to read.
        std::vector<uint8_t> cls(size_t(stride) + 2 + 16, 3);
        for (int32_t y = 0; y < vh; ++y) {
            const uint8_t* row = param->vimg_2d[y];
            uint8_t* c = &cls[size_t(pad)];
            int32_t x = 0;
#if defined(__SSE2__)
            const __m128i k127 = _mm_set1_epi8(127), k255 = _mm_set1_epi8(char(255)), k200 = _mm_set1_epi8(char(200));
            const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), three = _mm_set1_epi8(3);
            for (; x + 16 <= vw; x += 16) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                const __m128i v = _mm_or_si128(
                    _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(p, k127), one), _mm_and_si128(_mm_cmpeq_epi8(p, k255), two)),
                    _mm_and_si128(_mm_cmpeq_epi8(p, k200), three));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c + x), v);
            }
#endif
            for (; x < vw; ++x)
                c[x] = row[x] == 127 ? 1 : row[x] == 255 ? 2 : row[x] == 200 ? 3 : 0;
            uint8_t* out = &codes[size_t(y) * size_t(stride)];
            int32_t i = 0;
#if defined(__SSE2__)
            // Classes are below 4: shifting 16-bit lanes moves no bit into the other byte.
            for (; i + 16 <= stride; i += 16) {
                const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cls[size_t(i)]));
                const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cls[size_t(i) + 1]));
                const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cls[size_t(i) + 2]));
                const __m128i code = _mm_or_si128(c0, _mm_or_si128(_mm_slli_epi16(c1, 2), _mm_slli_epi16(c2, 4)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), code);
            }
#endif
            for (; i < stride; ++i)
                out[i] = uint8_t(cls[size_t(i)] | (cls[size_t(i) + 1] << 2) | (cls[size_t(i) + 2] << 4));
        }
    }
};

}  // namespace

struct TSkeletonRenderCache {
    // Renders beyond this many bytes are made for one use and not kept.
    static constexpr size_t kBudget = size_t(24) << 20;

    ProbeCodes probe;

    std::vector<std::unique_ptr<ElementBase>> elements;
    // Decodings of the templates NeuralMatch compares (the probe and the elements).
    struct Decoded {
        const uint8_t* feat = nullptr;
        int32_t length = 0;
        FeatureRecord record;
        bool ok = false;
    };
    std::vector<std::unique_ptr<Decoded>> decoded;
    std::unordered_map<uint64_t, SparseRender> renders;
    size_t bytes = 0;
    // Working room of the sparse turn.
    std::vector<int16_t> roomX;
    std::vector<uint8_t> roomV;

    // The element's base, made on first use; its index in *index.
    ElementBase* base(const uint8_t* feat, int32_t length, uint32_t* index)
    {
        for (size_t i = 0; i < elements.size(); ++i)
            if (elements[i]->feat == feat && elements[i]->length == length) {
                *index = uint32_t(i);
                return elements[i].get();
            }
        auto e = std::make_unique<ElementBase>();
        e->feat = feat;
        e->length = length;
        // GetSkeleton with a decoding: the bits where the template also decodes.
        int32_t w = 0, h = 0;
        const uint8_t* bits = GetSkeleton(feat, length, &w, &h, nullptr);
        const TFeature* f = bits ? decode(feat, length) : nullptr;
        if (bits && !f && !decodedOnce(feat, length))
            return nullptr;     // the memory ran short: tried again on the next use
        if (bits && f && w > 0 && h > 0) {
            e->ok = true;
            e->quick = feat[1] >= 180;
            e->w = w;
            e->h = h;
            e->image.resize(size_t(w) * size_t(h));
            unpackSkeleton(bits, w, h, e->image.data());
            ReplaceSkeletonNoise(e->image.data(), w, h, 255);
            takeCentres(f, e->centres);
        }
        *index = uint32_t(elements.size());
        elements.push_back(std::move(e));
        return elements.back().get();
    }

    // Whether decode() has an answer for the template.
    bool decodedOnce(const uint8_t* feat, int32_t length) const
    {
        for (const auto& d : decoded)
            if (d->feat == feat && d->length == length)
                return true;
        return false;
    }

    // DecompressFeaturesIdentify of the template, made on first use; null where it fails.
    const TFeature* decode(const uint8_t* feat, int32_t length)
    {
        for (const auto& d : decoded)
            if (d->feat == feat && d->length == length)
                return d->ok ? d->record.f : nullptr;
        auto d = std::make_unique<Decoded>();
        d->feat = feat;
        d->length = length;
        if (!d->record.f)
            return nullptr;     // tried again on the next use
        d->ok = DecompressFeaturesIdentify(feat, length, d->record.f) > 0;
        decoded.push_back(std::move(d));
        return decoded.back()->ok ? decoded.back()->record.f : nullptr;
    }

    const std::vector<int32_t>* centres(ElementBase& e, bool block)
    {
        if (!block)
            return &e.centres;
        if (e.blockState == 0) {
            FeatureRecord record;
            if (!record.f)
                return nullptr;     // tried again on the next use
            if (FeatToBOMinutiae(e.feat, e.length, record.f, nullptr) >= 0) {
                takeCentres(record.f, e.blockCentres);
                e.blockState = 1;
            } else {
                e.blockState = -1;
            }
        }
        return e.blockState > 0 ? &e.blockCentres : nullptr;
    }
};

TSkeletonRenderCache* NewSkeletonRenderCache()
{
    return new (std::nothrow) TSkeletonRenderCache;
}

void FreeSkeletonRenderCache(TSkeletonRenderCache* cache)
{
    delete cache;
}

void SkeletonProbeChanged(TSkeletonRenderCache* cache)
{
    if (cache)
        cache->probe.codes.clear();
}

namespace {

// The part of a canvas placed at (a.dx / 2, a.dy / 2) that NeuralCompare reads when it
// searches `depth` around that offset over the probe of `param`.
Window comparedWindow(const Canvas& g, int32_t adx, int32_t ady, const TSkeletonMatchParameter* param,
                      int32_t depth)
{
    const int32_t dx = adx / 2, dy = ady / 2;
    const int32_t vw = param->vw - 1, vh = param->vh - 1;
    const int32_t oxMin = dx - depth - 1, oxMax = dx + depth + 1;
    const int32_t oyMin = dy - depth - 2, oyMax = dy + depth + 1;
    Window w{-oxMax, vw - oxMin, -oyMax, vh - oyMin};
    w.x0 = w.x0 < 0 ? 0 : w.x0;
    w.y0 = w.y0 < 0 ? 0 : w.y0;
    w.x1 = w.x1 > g.nw ? g.nw : w.x1;
    w.y1 = w.y1 > g.nh ? g.nh : w.y1;
    if (w.x1 < w.x0)
        w.x1 = w.x0;
    if (w.y1 < w.y0)
        w.y1 = w.y0;
    return w;
}

// floor(n / d) and ceil(n / d) for d > 0.
int64_t floorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
int64_t ceilDiv(int64_t n, int64_t d) { return -floorDiv(-n, d); }

// The columns x of [x0, x1) where lo <= v0 + step * (x - x0) <= hi, as [*from, *to).
void linearRange(int64_t v0, int64_t step, int64_t lo, int64_t hi, int32_t x0, int32_t x1, int32_t* from,
                 int32_t* to)
{
    int64_t a = x0, b = x1;     // b exclusive
    if (lo > hi) {
        b = a;
    } else if (step == 0) {
        if (v0 < lo || v0 > hi)
            b = a;
    } else if (step > 0) {
        a = std::max<int64_t>(a, x0 + ceilDiv(lo - v0, step));
        b = std::min<int64_t>(b, x0 + floorDiv(hi - v0, step) + 1);
    } else {
        a = std::max<int64_t>(a, x0 + ceilDiv(v0 - hi, -step));
        b = std::min<int64_t>(b, x0 + floorDiv(v0 - lo, -step) + 1);
    }
    if (b < a)
        b = a;
    *from = int32_t(a);
    *to = int32_t(b);
}

// The bilinear turn of the element laid on canvas `g` (as turnInto lays it) over the
// window `win`, as turnBilinear computes it, kept as the pixels other than background.
// Along a row the source position moves linearly, so the columns whose source cell
// lies inside both the canvas's sampling range and the element's frame are worked out
// once per row; outside them every pixel is background.
void turnSparse(ElementBase& e, int32_t cx, int32_t cy, int32_t rot, const Canvas& g, const Window& win,
                SparseRender& out, std::vector<int16_t>& roomX, std::vector<uint8_t>& roomV)
{
    e.frame();
    out.clear(g);
    const int32_t back = mod240(240 - rot);
    const int64_t c = vfCosX2E14[back] / 4, s = vfSinX2E14[back] / 4;
    // Canvas position (in 1/4096 pixel) a, b samples canvas cell (a >> 12, b >> 12), the
    // element's cell (a >> 12) + left, (b >> 12) + top; the frame holds cells -1 .. w - 1.
    const int64_t ccx = int64_t(cx) - g.left, ccy = int64_t(cy) - g.top;
    const int64_t aLo = std::max<int64_t>(0, 4096 * (-1 - int64_t(g.left)));
    const int64_t aHi = std::min<int64_t>(4096 * (int64_t(g.nw) - 2), 4096 * (int64_t(e.w) - g.left) - 1);
    const int64_t bLo = std::max<int64_t>(0, 4096 * (-1 - int64_t(g.top)));
    const int64_t bHi = std::min<int64_t>(4096 * (int64_t(g.nh) - 2), 4096 * (int64_t(e.h) - g.top) - 1);
    const int32_t fw = e.w + 2;
    // Index in the frame of canvas cell (0, 0).
    const int64_t origin = (1 + int64_t(g.top)) * fw + 1 + g.left;
    const uint8_t* framed = e.framed.get();
    const uint8_t* cells = e.cells.get();
    // Room for every pixel of the window, kept from render to render; the pixels found
    // are copied out at the end.
    const size_t area = size_t(win.x1 - win.x0) * size_t(win.y1 > win.y0 ? win.y1 - win.y0 : 0);
    if (roomX.size() < area) {
        roomX.resize(area);
        roomV.resize(area);
    }
    int16_t* const xs = roomX.data();
    uint8_t* const values = roomV.data();
    // The next free places; kept apart from the bases so that they stay in registers.
    int16_t* xo = xs;
    uint8_t* vo = values;
    for (int32_t y = win.y0; y < win.y1; ++y) {
        const int64_t a0 = 4096 * ccx + c * (win.x0 - ccx) - s * (y - ccy);
        const int64_t b0 = 4096 * ccy + s * (win.x0 - ccx) + c * (y - ccy);
        int32_t xa = 0, xb = 0, ya = 0, yb = 0;
        linearRange(a0, c, aLo, aHi, win.x0, win.x1, &xa, &xb);
        linearRange(b0, s, bLo, bHi, win.x0, win.x1, &ya, &yb);
        const int32_t from = std::max(xa, ya), to = std::min(xb, yb);
        if (from < to) {
            // Inside the range positions are small and non-negative and so is the cell's
            // index in the frame: 32 bits carry them.
            int32_t a = int32_t(a0 + c * (from - win.x0)), b = int32_t(b0 + s * (from - win.x0));
            const int32_t c32 = int32_t(c), s32 = int32_t(s), o32 = int32_t(origin);
            // The turned pixel at column x from source position (pa, pb) in cell `at`. The
            // weights add up to 1 << 24, so the sum stays below 256 << 24 (32 bits).
            auto pixel = [&](int32_t x, uint32_t fx, uint32_t fy, uint32_t at) {
                const uint8_t* p0 = framed + at;
                const uint8_t* p1 = p0 + fw;
                const uint32_t top = (4096 - fx) * p0[0] + fx * p0[1];
                const uint32_t bottom = (4096 - fx) * p1[0] + fx * p1[1];
                const uint32_t mix = (top * (4096 - fy) + bottom * fy) >> 24;
                const uint8_t v = uint8_t(mix > 255 ? 255 : mix);
                if (v != 255) {
                    *xo++ = int16_t(x);
                    *vo++ = v;
                }
            };
            int32_t x = from;
#if defined(__SSE2__)
            if (to - from >= 4) {
                // Four cells at a time: (b >> 12) * fw + (a >> 12) as one multiply-add of
                // the 16-bit whole parts.
                const __m128i m = _mm_set1_epi32(int32_t((1u << 16) | uint32_t(fw)));
                const __m128i o = _mm_set1_epi32(o32);
                __m128i av = _mm_setr_epi32(a, a + c32, a + 2 * c32, a + 3 * c32);
                __m128i bv = _mm_setr_epi32(b, b + s32, b + 2 * s32, b + 3 * s32);
                const __m128i da = _mm_set1_epi32(4 * c32), db = _mm_set1_epi32(4 * s32);
                const __m128i fraction = _mm_set1_epi32(4095);
                alignas(16) uint32_t at4[4], fx4[4], fy4[4];
                for (; x + 4 <= to; x += 4, a += 4 * c32, b += 4 * s32) {
                    const __m128i whole =
                        _mm_or_si128(_mm_srli_epi32(bv, 12), _mm_slli_epi32(_mm_srli_epi32(av, 12), 16));
                    _mm_store_si128(reinterpret_cast<__m128i*>(at4), _mm_add_epi32(_mm_madd_epi16(whole, m), o));
                    _mm_store_si128(reinterpret_cast<__m128i*>(fx4), _mm_and_si128(av, fraction));
                    _mm_store_si128(reinterpret_cast<__m128i*>(fy4), _mm_and_si128(bv, fraction));
                    av = _mm_add_epi32(av, da);
                    bv = _mm_add_epi32(bv, db);
                    for (int32_t k = 0; k < 4; ++k)
                        if (cells[at4[k]] != 255)
                            pixel(x + k, fx4[k], fy4[k], at4[k]);
                }
            }
#endif
            for (; x < to; ++x, a += c32, b += s32) {
                const uint32_t at = uint32_t(o32 + (b >> 12) * fw + (a >> 12));
                if (cells[at] != 255)
                    pixel(x, uint32_t(a & 4095), uint32_t(b & 4095), at);
            }
        }
        out.first[size_t(y) + 1] = int32_t(xo - xs);
    }
    out.xs.assign(xs, xo);
    out.values.assign(values, vo);
    out.endRows(win.y1);
}

// The pixels other than background of a turned canvas (nw x nh) within `win`.
void keepSparse(const uint8_t* canvas, const Canvas& g, const Window& win, SparseRender& out)
{
    out.clear(g);
    for (int32_t y = win.y0; y < win.y1; ++y) {
        const uint8_t* row = canvas + size_t(y) * size_t(g.nw);
        for (int32_t x = win.x0; x < win.x1; ++x)
            if (row[x] != 255)
                out.add(x, row[x]);
        out.endRow(y);
    }
    out.endRows(win.y1);
}

// Weight of a probe pixel over an enrolled pixel as overlapWeight gives it: per enrolled
// value a row over every probe value, so a term is one load. overlapWeight tells apart
// only the probe values 127, 200 and 255, so a row is the weight of any other value with
// those three set. One table per attack mode, made when the mode is first compared.
struct OverlapWeights {
    int16_t w[256][256];        // [enrolled][probe]
    explicit OverlapWeights(bool attack)
    {
        auto weight = [attack](uint8_t p, uint8_t a) {
            return int16_t(attack ? overlapWeight<true>(p, a) : overlapWeight<false>(p, a));
        };
        for (int32_t a = 0; a < 256; ++a) {
            int16_t* row = w[a];
            std::fill(row, row + 256, weight(0, uint8_t(a)));
            for (const uint8_t p : {uint8_t(127), uint8_t(200), uint8_t(255)})
                row[p] = weight(p, uint8_t(a));
        }
    }
};

const int16_t (*overlapWeights(bool attack))[256]
{
    if (attack) {
        static const OverlapWeights weights(true);
        return weights.w;
    }
    static const OverlapWeights weights(false);
    return weights.w;
}

// overlap<Attack> of the full render with the probe, from the kept pixels, at the n
// offsets (dx + k, dy), k = 0 .. n - 1, into sums[k] (before the ratio): the probe's rows
// start, start + step, .. below vh - 1, its columns below vw - 1. N is n when known.
template <int32_t N>
void sparseOverlap(const SparseRender& r, const TSkeletonMatchParameter* param, int32_t dx, int32_t dy,
                   int32_t start, int32_t n, int64_t* sums)
{
    if (N > 0)
        n = N;
    for (int32_t k = 0; k < n; ++k)
        sums[k] = 0;
    const int16_t(*w)[256] = overlapWeights(param->attack_flag != 0);
    const int32_t step = rowStep();
    const int32_t vw = param->vw - 1, vh = param->vh - 1;
    if (vw <= 0)
        return;
    // First probe row at or below both `start` and the render's top row dy.
    int32_t y = start;
    if (y < dy)
        y += int32_t((int64_t(dy) - y + step - 1) / step) * step;
    for (; y < vh; y += step) {
        const int32_t ry = y - dy;
        if (ry >= r.g.nh)
            break;
        const int32_t b = r.first[size_t(ry)], e = r.first[size_t(ry) + 1];
        const uint8_t* prow = param->vimg_2d[y];
        for (int32_t i = b; i < e; ++i) {
            const int32_t x = r.xs[size_t(i)] + dx;
            const int16_t* wv = w[r.values[size_t(i)]];
            if (x >= 0 && x + n <= vw) {
                for (int32_t k = 0; k < n; ++k)
                    sums[k] += wv[prow[x + k]];
            } else {
                for (int32_t k = 0; k < n; ++k)
                    if (uint32_t(x + k) < uint32_t(vw))
                        sums[k] += wv[prow[x + k]];
            }
        }
    }
}

// Per enrolled value and probe code the weights of the three offsets, each biased by
// kBias into 21 bits of one word: adding words adds the three sums at once, and up to
// kFlush words fit each field. One table per attack mode, made when the mode is first
// compared.
struct CodedWeights {
    static constexpr int32_t kBias = 2048;     // above the heaviest negative weight, 8 * 256
    static constexpr int32_t kFlush = 512;     // 512 * (kBias + 256) < 1 << 21
    uint64_t t[256][64];                       // [enrolled][code]
    explicit CodedWeights(bool attack)
    {
        static constexpr uint8_t kClassPixel[4] = {0, 127, 255, 200};
        for (int32_t a = 0; a < 256; ++a) {
            uint64_t field[3][4];       // per offset and class: its biased weight in place
            for (int32_t c = 0; c < 4; ++c) {
                const uint8_t p = kClassPixel[c];
                const int32_t v = attack ? overlapWeight<true>(p, uint8_t(a)) : overlapWeight<false>(p, uint8_t(a));
                for (int32_t k = 0; k < 3; ++k)
                    field[k][c] = uint64_t(v + kBias) << (21 * k);
            }
            for (int32_t code = 0; code < 64; ++code)
                t[a][code] = field[0][code & 3] | field[1][(code >> 2) & 3] | field[2][code >> 4];
        }
    }
};

const uint64_t (*codedWeights(bool attack))[64]
{
    if (attack) {
        static const CodedWeights weights(true);
        return weights.t;
    }
    static const CodedWeights weights(false);
    return weights.t;
}

// sparseOverlap<3> from the probe's codes.
void codedOverlap3(const SparseRender& r, const ProbeCodes& pc, const TSkeletonMatchParameter* param, int32_t dx,
                   int32_t dy, int32_t start, int64_t* sums)
{
    sums[0] = sums[1] = sums[2] = 0;
    const int32_t vw = pc.vw, vh = pc.vh;
    if (vw <= 0)
        return;
    const uint64_t(*t)[64] = codedWeights(param->attack_flag != 0);
    const int16_t(*w)[256] = overlapWeights(param->attack_flag != 0);
    const int32_t step = rowStep();
    const uint32_t span = uint32_t(pc.stride);
    uint64_t acc = 0;
    int32_t count = 0;
    auto flush = [&]() {
        for (int32_t k = 0; k < 3; ++k)
            sums[k] += int64_t((acc >> (21 * k)) & 0x1FFFFF) - int64_t(count) * CodedWeights::kBias;
        acc = 0;
        count = 0;
    };
    int32_t y = start;
    if (y < dy)
        y += int32_t((int64_t(dy) - y + step - 1) / step) * step;
    for (; y < vh; y += step) {
        const int32_t ry = y - dy;
        if (ry >= r.g.nh)
            break;
        const int32_t e = r.first[size_t(ry) + 1];
        const uint8_t* crow = pc.codes.data() + size_t(y) * size_t(pc.stride);
        const uint8_t* prow = param->vimg_2d[y];
        const int32_t shift = dx + ProbeCodes::pad;     // code column of an enrolled column
        // A pixel outside the codes is weighed against the probe row itself.
        auto outside = [&](int32_t i) {
            const int32_t x = r.xs[size_t(i)] + dx;
            const uint8_t v = r.values[size_t(i)];
            for (int32_t k = 0; k < 3; ++k)
                if (uint32_t(x + k) < uint32_t(vw))
                    sums[k] += w[v][prow[x + k]];
        };
        // Columns grow along a row, so the pixels inside the codes are one run [lo, hi).
        int32_t lo = r.first[size_t(ry)], hi = e;
        for (; lo < hi && r.xs[size_t(lo)] + shift < 0; ++lo)
            outside(lo);
        for (; hi > lo && uint32_t(r.xs[size_t(hi) - 1] + shift) >= span; --hi)
            outside(hi - 1);
        const int16_t* xs = r.xs.data();
        const uint8_t* values = r.values.data();
        for (int32_t i = lo; i < hi;) {
            const int32_t chunk = std::min(hi, i + (CodedWeights::kFlush - count));
            count += chunk - i;
            uint64_t run = 0;
            for (; i + 2 <= chunk; i += 2)
                run += t[values[i]][crow[xs[i] + shift]] + t[values[i + 1]][crow[xs[i + 1] + shift]];
            if (i < chunk) {
                run += t[values[i]][crow[xs[i] + shift]];
                ++i;
            }
            acc += run;
            if (count >= CodedWeights::kFlush)
                flush();
        }
    }
    flush();
}

int32_t ratio(int64_t sum) { return int32_t(sum * g_SKRatio); }

// NeuralCompare over a kept render.
int32_t sparseCompare(const SparseRender& r, const TSkeletonMatchParameter* param, const ProbeCodes* codes,
                      int32_t dx, int32_t dy, int32_t depth, int32_t* bestX, int32_t* bestY)
{
    int64_t best = int64_t(NEURAL_NO_BEST) * 4096;
    int32_t bx = dx, by = dy;
    const int32_t n = 2 * depth + 3;     // the columns of one row of offsets
    std::vector<int64_t> wide;
    int64_t narrow[8];
    int64_t* sums = narrow;
    if (n > 8) {
        wide.resize(size_t(n));
        sums = wide.data();
    }
    for (int32_t y = -depth - 2; y <= depth + 1; ++y) {
        const int32_t x0 = dx - depth - 1;
        if (n == 3 && codes)
            codedOverlap3(r, *codes, param, x0, dy + y, 1, sums);
        else if (n == 3)
            sparseOverlap<3>(r, param, x0, dy + y, 1, n, sums);
        else if (n == 7)
            sparseOverlap<7>(r, param, x0, dy + y, 1, n, sums);
        else
            sparseOverlap<0>(r, param, x0, dy + y, 1, n, sums);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t s = ratio(sums[k]);
            if (s > best) {
                best = s;
                bx = x0 + k;
                by = dy + y;
            }
        }
    }
    *bestX = bx;
    *bestY = by;
    if (best <= 0)
        return int32_t(best / 4096);
    for (int32_t start = 2; start <= g_JumpedAlign; ++start) {
        sparseOverlap<1>(r, param, bx, by, start, 1, sums);
        best += ratio(sums[0]);
    }
    return int32_t(best / 4096);
}

// Renders the element as GenSkeletonImage(feat, length, .., &a, false, ..) and scores it
// with NeuralCompare(.., param, a.dx / 2, a.dy / 2, depth, ..), a.dx and a.dy moved
// with the canvas. False where that rendering gives null.
bool freshScore(const uint8_t* feat, int32_t length, TMatchDetail& a, const TSkeletonMatchParameter* param,
                int32_t depth, int32_t* score, int32_t* bx, int32_t* by)
{
    int32_t rw = 0, rh = 0;
    uint8_t** img = GenSkeletonImage(feat, length, &rw, &rh, &a, false, nullptr);
    if (!img)
        return false;
    *score = NeuralCompare(img, rw, rh, param, a.dx / 2, a.dy / 2, depth, bx, by);
    FreeSkeletonImage(img);
    return true;
}

// freshScore with the renders of the cache: only the part of the turned element that
// the comparison reads is turned, kept as its pixels other than background.
bool scoreElement(TSkeletonRenderCache* cache, const uint8_t* feat, int32_t length, TMatchDetail& a,
                  const TSkeletonMatchParameter* param, int32_t depth, int32_t* score, int32_t* bx, int32_t* by)
{
    if (!cache || !param->vimg_2d || rowStep() > 64)
        return freshScore(feat, length, a, param, depth, score, bx, by);
    try {
        uint32_t index = 0;
        ElementBase* e = cache->base(feat, length, &index);
        if (!e)
            return freshScore(feat, length, a, param, depth, score, bx, by);
        if (!e->ok)
            return false;
        const bool block = a.MCount == 0;
        const std::vector<int32_t>* centres = cache->centres(*e, block);
        if (!centres)
            return e->blockState < 0 ? false : freshScore(feat, length, a, param, depth, score, bx, by);
        if (size_t(a.RBase) * 2 >= centres->size())
            return false;
        const int32_t rot = mod240(a.Rotation);
        const int32_t cx = (*centres)[size_t(a.RBase) * 2], cy = (*centres)[size_t(a.RBase) * 2 + 1];
        const Canvas g = canvasFor(e->w, e->h, cx, cy, rot);
        if (g.nw <= 0 || g.nh <= 0)
            return false;
        const int32_t adx = a.dx - 2 * (-g.left), ady = a.dy - 2 * (-g.top);
        const bool bilinear = bilinearTurn(rot, e->quick);
        const Window full{0, g.nw, 0, g.nh};
        Window need = bilinear ? comparedWindow(g, adx, ady, param, depth) : full;

        const uint64_t key =
            (uint64_t(index) << 17) | (uint64_t(block) << 16) | (uint64_t(a.RBase) << 8) | uint64_t(rot);
        auto it = cache->renders.find(key);
        SparseRender* r = it == cache->renders.end() ? nullptr : &it->second;
        SparseRender once;
        if (!r || !covers(r->done, need)) {
            if (r) {
                need = Window{std::min(r->done.x0, need.x0), std::max(r->done.x1, need.x1),
                              std::min(r->done.y0, need.y0), std::max(r->done.y1, need.y1)};
                cache->bytes -= r->bytes();
            } else if (cache->bytes <= TSkeletonRenderCache::kBudget) {
                r = &cache->renders[key];
            } else {
                r = &once;
            }
            if (bilinear) {
                turnSparse(*e, cx, cy, rot, g, need, *r, cache->roomX, cache->roomV);
            } else {
                uint8_t** rows = allocSkeletonImage(g.nw, g.nh);
                const bool turned =
                    rows && turnInto(e->image.data(), e->w, e->h, cx, cy, rot, e->quick, g, full, rows[0]);
                if (turned)
                    keepSparse(rows[0], g, need, *r);
                FreeSkeletonImage(rows);
                if (!turned) {
                    if (r != &once)
                        cache->renders.erase(key);    // the memory ran short: forget it
                    return false;
                }
            }
            r->done = need;
            if (r != &once)
                cache->bytes += r->bytes();
        }
        a.dx = adx;
        a.dy = ady;
        if (!cache->probe.matches(param))
            cache->probe.make(param);
        const ProbeCodes* codes = cache->probe.matches(param) ? &cache->probe : nullptr;
        *score = sparseCompare(*r, param, codes, a.dx / 2, a.dy / 2, depth, bx, by);
        return true;
    } catch (const std::bad_alloc&) {
        cache->renders.clear();
        cache->bytes = 0;
        return freshScore(feat, length, a, param, depth, score, bx, by);
    }
}

}  // namespace

int32_t NeuralMatchQuick(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                         TMatchDetail* md, int32_t depth, TSkeletonMatchParameter* param, int32_t phase)
{
    if (phase == -1 || phase == 7 || !enroll || !verify)
        return NEURAL_NO_RESULT;
    TMatchDetail t{};
    bool block = false;
    auto stored = [&]() {
        if (!param || !param->md)
            return false;
        t = *param->md;
        t.MatchParameter = nullptr;
        if (AbsDirDiff(t.Rotation, param->align_rotation) > param->max_rotation)
            return false;
        return true;
    };
    if (phase == 0) {
        FPVerify(enroll, enrollLength, verify, verifyLength, nullptr, &t);
    } else if (phase == 1) {
        if (!stored() || !withinProbe(param, t.VBase))
            return NEURAL_NO_RESULT;
    } else if (phase == 8) {
        FPVerifyBO(enroll, enrollLength, verify, verifyLength, nullptr, &t, param);
        phase = 0;
        block = true;
    } else {
        if (!stored())
            return NEURAL_NO_RESULT;
        phase = 1;
        block = true;
    }
    if (t.MCount == 0) {
        if (md)
            md->MCount = 0;
        return NEURAL_NO_RESULT;
    }
    if (!GetSkeleton(enroll, enrollLength, nullptr, nullptr, nullptr)) {
        if (md)
            *md = t;
        return NEURAL_NO_RESULT;
    }
    if (phase == 0 && param) {
        if (!param->md)
            param->md = static_cast<TMatchDetail*>(VFCAlloc(1, sizeof(TMatchDetail)));
        if (param->md)
            *param->md = t;
    }
    if (block)
        t.MCount = 0;
    if (!param || !param->vimg_2d)
        return NEURAL_NO_RESULT;
    RotationSearch rs;
    searchRotations(enroll, enrollLength, t, t.Rotation, depth, param, rs);
    if (md && rs.any) {
        *md = t;
        md->Rotation = rs.bestRotation;
        md->RData.ox = rs.bestX;
        md->VData.oy = rs.bestY;
        md->QuickMatch = true;
    }
    return rs.best;
}

int32_t NeuralMatch(const uint8_t* enroll, int32_t enrollLength, const uint8_t* verify, int32_t verifyLength,
                    TMatchDetail* md, TSkeletonMatchParameter* param, int32_t phase)
{
    if (!GetSkeleton(enroll, enrollLength, nullptr, nullptr, nullptr) || !param)
        return NEURAL_NO_RESULT;
    // The decodings come from the comparison's cache where it has one; they are only read.
    const TFeature* r = nullptr;
    const TFeature* v = nullptr;
    FeatureRecord own(0);
    try {
        if (param->renders) {
            r = param->renders->decode(enroll, enrollLength);
            v = r ? param->renders->decode(verify, verifyLength) : nullptr;
            if (!r || !v)
                return NEURAL_NO_RESULT;
        }
    } catch (const std::bad_alloc&) {
        r = v = nullptr;
    }
    if (!r) {
        own.f = static_cast<TFeature*>(VFCAlloc(2, sizeof(TFeature)));
        if (!own.f || DecompressFeaturesIdentify(enroll, enrollLength, own.f) <= 0 ||
            DecompressFeaturesIdentify(verify, verifyLength, own.f + 1) <= 0)
            return NEURAL_NO_RESULT;
        r = own.f;
        v = own.f + 1;
    }
    const int32_t pairs = int32_t(r->M.Count) * v->M.Count;
    if (pairs > 40)
        return NeuralMatchQuick(enroll, enrollLength, verify, verifyLength, md, 0, param, phase);
    int32_t best = NEURAL_NO_RESULT;
    if (pairs <= 4) {
        best = NeuralMatchQuick(enroll, enrollLength, verify, verifyLength, md, 2, param, phase + 8);
        if (md)
            md->MCount = 0;
        if (pairs == 0)
            return best;
    }
    bool found = false;
    int32_t baseDir = 0, tries = 0;
    for (int32_t j = 0; j < r->M.Count && tries < 24; ++j) {
        const TMinutia e = r->M.Items[j];
        for (int32_t i = 0; i < v->M.Count; ++i) {
            const TMinutia& p = v->M.Items[i];
            if (!MinutiaPairAllowed(p, e))
                continue;
            if (++tries >= 24)
                break;
            const int32_t d = mod240(int32_t(p.D) - e.D);
            const int32_t off = AbsDirDiff(d, param->align_rotation);
            if (phase == -1 && param->align_rotation != 255 && off > param->max_rotation)
                continue;
            if (phase == 0 && (param->align_rotation == 255 || off <= param->max_rotation))
                continue;
            if (phase == 1 && (off > param->max_rotation || !withinProbe(param, i)))
                continue;
            TMatchDetail t{};
            t.RBase = uint8_t(j);
            t.VBase = uint8_t(i);
            t.MCount = 255;     // the alignment names real minutiae
            t.dx = p.X - e.X;
            t.dy = p.Y - e.Y;
            t.Rotation = d;
            RotationSearch rs;
            searchRotations(enroll, enrollLength, t, d, 0, param, rs);
            if (!rs.any || rs.best <= best)
                continue;
            best = rs.best;
            found = true;
            baseDir = mod240(int32_t(e.D) + (rs.bestRotation - d));
            if (md) {
                md->RBase = uint8_t(j);
                md->VBase = uint8_t(i);
                md->dx = t.dx;
                md->dy = t.dy;
                md->cx = p.X;
                md->cy = p.Y;
                md->Rotation = rs.bestRotation;
                md->RData.ox = rs.bestX;
                md->VData.oy = rs.bestY;
                md->QuickMatch = false;
            }
        }
    }
    if (found && md) {
        // The scoring writes into the enrolled decoding: it gets a copy.
        FeatureRecord work(2);
        if (!work.f)
            return best;
        TFeature* scored = work.f;
        TFeature* turned = work.f + 1;
        *scored = *r;
        create_rotate_table(v, md->VBase, baseDir, turned, FRestoreID, false, md->cx - md->dx, md->cy - md->dy);
        md->Similar = 0;
        md->MCount = 0;
        int32_t normaliser = FCTHESHOLD + FDTHESHOLD + FMinutiaeGThreshold / 2;
        if (r->M.Count > 1 && v->M.Count > 1)
            normaliser += 2 * (FXTHESHOLD + FYTHESHOLD);
        CalcScore(scored, turned, md, normaliser);
        if (FRestoreID)
            RestoreID(md, turned);
    }
    return best;
}

// ---- Map geometry -----------------------------------------------------------------------------

void RotationPointByCenter(int32_t* x, int32_t* y, int32_t cx, int32_t cy, int32_t rotation)
{
    const int32_t r = mod240(rotation);
    const int32_t c = vfCosX2E14[r], s = vfSinX2E14[r];
    const int32_t ox = *x - cx, oy = *y - cy;
    *x = cx + R14(ox * c - oy * s);
    *y = cy + R14(ox * s + oy * c);
}

void CenterLocation(const TMatchDetail* md, const TFPMap* element, TFPMap* probe, int32_t halfWidth,
                    int32_t halfHeight)
{
    int32_t px = md->dx, py = md->dy;
    RotationPointByCenter(&px, &py, md->cx - halfWidth, md->cy - halfHeight, md->Rotation);
    px = -px;
    py = -py;
    const int32_t r = mod240(int32_t(element->D) - md->Rotation);
    RotationPointByCenter(&px, &py, 0, 0, r);
    probe->X = int16_t(element->X + px);
    probe->Y = int16_t(element->Y + py);
    probe->D = uint8_t(r);
}

void MappingMinutiae(VFMinutiae* m, const TFPMap* map, int32_t halfWidth, int32_t halfHeight)
{
    if (!m || !map || map->D >= 240)
        return;
    const int32_t c = vfCosX2E14[map->D], s = vfSinX2E14[map->D];
    for (int32_t i = 0; i < m->Count && i < VF_MAX_MINUTIA_COUNT; ++i) {
        const int32_t x = m->Items[i].X - halfWidth, y = m->Items[i].Y - halfHeight;
        m->Items[i].X = R14(x * c - y * s) + map->X;
        m->Items[i].Y = R14(x * s + y * c) + map->Y;
    }
}

void SaveRawImage(const char* name, const uint8_t* pixels, int32_t w, int32_t h, int32_t bitsPerPixel)
{
    if (g_save_callback)
        g_save_callback(name, pixels, w, h, bitsPerPixel);
}
