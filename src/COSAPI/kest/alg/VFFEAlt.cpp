// The library's alternative extraction stages (see VFFEAlt.h). Window sums run on
// vfwin::WindowSums, so their cost does not depend on the window; in-place operations
// read a copy of their input.
#include "VFFEAlt.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "VFFEBnrz.h"
#include "VFFEFltr.h"
#include "VFFEOrnt.h"
#include "VFFEWin.h"
#include "mem.h"

namespace {

// The single memcpy from image[0] relies on the rows lying back to back without padding. The
// caller owns the copy and releases it with VFFree; a null return means the allocation failed.
uint8_t** CopyOf(int32_t width, int32_t height, uint8_t** image)
{
    uint8_t** c = VFAllocuint8_tImage(width, height);
    if (c)
        std::memcpy(c[0], image[0], size_t(width) * size_t(height));
    return c;
}

// Truncated window means of src into dst.
void BoxMean(int32_t width, int32_t height, uint8_t** src, std::vector<uint8_t>& dst, int32_t r)
{
    // n is the divisor that keeps border means true: it counts the pixels of the window that lie
    // inside the image, so a cut window is not darkened. A mean of bytes stays within 0..255,
    // which makes the narrowing cast lossless.
    dst.assign(size_t(width) * size_t(height), 0);
    vfwin::WindowSums<1>(width, height, r,
        [&](int32_t y, int32_t x, int64_t* v) { v[0] = src[y][x]; },
        [&](int32_t y, int32_t x, const int64_t* s, int64_t n) { dst[size_t(y) * width + x] = uint8_t(s[0] / n); });
}


// Directional differences H, D1, V, D2 of one pixel; 0 on the outermost rows and columns.
inline void Diffs(int32_t width, int32_t height, uint8_t** im, int32_t y, int32_t x, int64_t* d)
{
    // The guard keeps the reads one pixel to each side inside the image. Border pixels add nothing
    // to the sums, yet they still count as window cells.
    if (y < 1 || x < 1 || y > height - 2 || x > width - 2) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    const int32_t v = im[y][x];
    const uint8_t* a = im[y - 1];
    const uint8_t* c = im[y + 1];
    d[0] = std::abs(v - im[y][x - 1]) + std::abs(v - im[y][x + 1]);
    d[1] = std::abs(v - a[x - 1]) + std::abs(v - c[x + 1]);
    d[2] = std::abs(v - a[x]) + std::abs(v - c[x]);
    d[3] = std::abs(v - a[x + 1]) + std::abs(v - c[x - 1]);
}

// gdMax is the largest of the four scaled sums. It is handed back so that callers can apply their
// own minimum-contrast threshold, which DirOrient itself does not know.
struct DirResult {
    uint8_t orient;   // 0..119, 127 for none
    uint8_t noise;    // 0..255
    int64_t gdMax;
};

// Orientation and noise from scaled difference sums (H, D1, V, D2). `fOld` picks the base
// orientation the way the iteration-map variant does.
DirResult DirOrient(const int64_t* d, bool fOld)
{
    // Directions lie 30 steps apart on a 120-step half turn: H at 0, D1 at 30, V at 60, D2 at 90.
    // Differences are smallest along the ridge, so the base is the midpoint between the two
    // neighbouring directions with the smallest total, min(H, V) + min(D1, D2). Start 0 is the
    // pair H, D1 with base 15; start 3 is D2, H with base 105.
    const int64_t H = d[0], D1 = d[1], V = d[2], D2 = d[3];
    int32_t start;   // base 15 + 30 * start; the tuple starts at d[start]
    if (!fOld) {
        const int64_t m = V + (D1 < D2 ? D1 : D2);
        const int64_t q = H + D2 < m ? H + D2 : m;
        if (H + D1 < q)
            start = 0;
        else if (H + D2 < m)
            start = 3;
        else if (D1 <= D2)
            start = 1;
        else
            start = 2;
    } else if (D2 < D1) {
        start = H < V ? 3 : 2;
    } else if (H + D2 < V + D1) {
        start = D1 < D2 ? 0 : 3;
    } else {
        start = H < V ? 0 : 1;
    }
    // Rotating the sums puts the chosen pair in x[0] and x[1], and the direction perpendicular to
    // each in x[2] and x[3]. The formulas below then hold for every base.
    int64_t x[4];
    int64_t sum = 0, gdMax = 0;
    for (int32_t k = 0; k < 4; ++k) {
        x[k] = d[(start + k) % 4];
        sum += x[k];
        gdMax = d[k] > gdMax ? d[k] : gdMax;
    }
    // Four equal sums, zeros included, have no preferred direction. Leaving here also keeps the
    // divisor below from being 0; past this point it is negative.
    if (4 * gdMax == sum)
        return DirResult{127, 255, gdMax};
    // l shifts the base by at most 15 steps either way. For sums 10, 20, 40, 30 start is 0 and l =
    // (20 + 120 - 10 - 90) * 15 / (100 - 160) = -10, giving orientation 5. A shift of 15 from base
    // 105 gives 120, which the modulo wraps to 0.
    const int64_t l = (x[1] + 3 * x[2] - x[0] - 3 * x[3]) * 15 / (sum - 4 * gdMax);
    int64_t o = (15 + 30 * start + l) % 120;
    if (o < 0)
        o += 120;
    // Noise compares the smallest sum c with the perpendicular one b, both corrected by t for the
    // distance from the exact direction. With the sums 10, 20, 40, 30 and l = -10: c = 10, b = 40,
    // t = 30 * 5 / 30 = 5, so the noise is 5 * 255 / 45 = 28. When b + t is 0 there is nothing to
    // compare, and the result is 255.
    const int64_t c = x[1] < x[0] ? x[1] : x[0];
    const int64_t b = x[1] < x[0] ? x[3] : x[2];
    const int64_t t = (b - c) * (15 - (l < 0 ? -l : l)) / 30;
    const int64_t cc = t > c ? 0 : c - t;
    int64_t noise = b + t <= 0 ? 255 : cc * 255 / (b + t);
    noise = noise > 255 ? 255 : noise;
    return DirResult{uint8_t(o), uint8_t(noise), gdMax};
}

// Per-pixel window sums of the differences, scaled as the per-pixel variants scale them.
template <class Emit>
void DirWindow(int32_t width, int32_t height, uint8_t** in, int32_t window, bool fOld, Emit emit)
{
    // The sums reach DirOrient without division by the cell count, so a threshold on gdMax has to
    // grow with the window area. Emit may write to an image only if that image is not `in`,
    // because later windows still read it.
    vfwin::WindowSums<4>(width, height, window,
        [&](int32_t y, int32_t x, int64_t* v) { Diffs(width, height, in, y, x, v); },
        [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
            int64_t d[4] = {s[0], s[1], s[2], s[3]};
            // Diagonal neighbours are farther away by the square root of 2, so their sums are
            // reduced to about 0.71. The two roundings differ slightly: a sum of 1000 becomes 707
            // with fOld and 710 without.
            if (fOld) {
                d[1] = d[1] * 181 >> 8;
                d[3] = d[3] * 181 >> 8;
            } else {
                d[1] = d[1] * 71 / 100;
                d[3] = d[3] * 71 / 100;
            }
            emit(y, x, DirOrient(d, fOld));
        });
}

// The pass count lives in the low 3 bits of gImage; a larger value would spill into the five bits
// that belong to the G value.
inline int32_t Clamp7(int64_t v) { return v < 0 ? 0 : v > 7 ? 7 : int32_t(v); }

} // namespace

// Entry o is K[min(o mod 60, 60 - o mod 60)] of 100 100 100 99 99 99 98 97 96 95 95 93 92 91 90
// 89 88 87 86 85 84 83 82 81 80 79 79 79 78 78 78.
const int32_t vfOrientKoefs[120] = {
    100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89, 88, 87, 86, 85,
    84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78, 78, 78, 79, 79, 79, 80, 81, 82, 83,
    84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 95, 95, 96, 97, 98, 99, 99, 99, 100, 100,
    100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89, 88, 87, 86, 85,
    84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78, 78, 78, 79, 79, 79, 80, 81, 82, 83,
    84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 95, 95, 96, 97, 98, 99, 99, 99, 100, 100,
};

// ---- Grey-image alternatives ---------------------------------------------------------------

void VFWienerImage(int32_t width, int32_t height, uint8_t** image, uint8_t** tempImage1,
                   uint8_t** tempImage2, uint8_t** dstImage)
{
    if (width <= 0 || height <= 0)
        return;
    // The means must come first, because VFVarSqrImage takes them as input for the deviations.
    VFPuttyImageN(width, height, image, tempImage1);
    VFVarSqrImage(width, height, image, tempImage1, tempImage2);
    int64_t sum = 0;
    for (int32_t y = 1; y < height - 1; ++y)
        for (int32_t x = 1; x < width - 1; ++x)
            sum += tempImage2[y][x];
    const int64_t cells = int64_t(height - 1) * (width - 1);
    // The noise level is one figure for the whole image, taken from the interior deviations. The
    // test avoids a division by 0 for an image of a single row or column.
    const int64_t noise = cells > 0 ? sum / cells : 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int64_t mean = tempImage1[y][x], g = image[y][x];
            // Raising s to at least the noise level makes the gain (s - noise) / s run from 0
            // upwards: flat areas collapse to the mean, strong detail is nearly kept. With mean
            // 100, pixel 140, deviation 30 and noise 10 the result is 100 + 20 * 40 / 30 = 126.
            const int64_t s = tempImage2[y][x] > noise ? tempImage2[y][x] : noise;
            int64_t v = mean + (s - noise) * (g - mean) / (s == 0 ? 1 : s);
            dstImage[y][x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

// Both means are complete before the first write, so dstImage may be image itself. The comparison
// includes equality, which turns a uniform area white: means 100 and 121 give 110, and a pixel of
// 110 becomes 255.
void VFBinarizeImageTwo(int32_t width, int32_t height, uint8_t** image, uint8_t** dstImage,
                        int32_t window1, int32_t window2)
{
    if (width <= 0 || height <= 0)
        return;
    std::vector<uint8_t> m1, m2;
    BoxMean(width, height, image, m1, window1);
    BoxMean(width, height, image, m2, window2);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t k = size_t(y) * width + x;
            dstImage[y][x] = image[y][x] >= (m2[k] + m1[k]) / 2 ? 255 : 0;
        }
}

void VFComputeGImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage, int32_t window)
{
    if (width <= 0 || height <= 0)
        return;
    // The neighbour sums need the binary input while image is being overwritten with G values. If
    // the copy cannot be allocated, image stays binary and no error is reported.
    uint8_t** in = CopyOf(width, height, image);
    if (!in)
        return;
    vfwin::WindowSums<2>(width, height, window,
        [&](int32_t y, int32_t x, int64_t* v) {
            v[0] = v[1] = 0;
            // Border pixels and pixels marked bad in bit 7 leave both the numerator and the
            // denominator, so they do not dilute the share.
            if (y < 1 || x < 1 || y > height - 2 || x > width - 2 || (orientImage[y][x] & 0x80))
                return;
            v[0] = 1;
            int32_t s = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    s += in[y + dy][x + dx];
            // On a 0/255 image the 3 x 3 sum is 0 when all nine are black and 2295 when all are
            // white; anything between means that both colours meet here.
            v[1] = s >= 9 && s <= 2286 ? 1 : 0;
        },
        [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
            if (s[0] == 0) {
                image[y][x] = 0;
                return;
            }
            // Bit 7 is masked off, so a bad pixel still gets a value from the good pixels around
            // it. Orientation 127 falls outside the table and takes weight 100. For 40 boundary
            // pixels among 81 at orientation 30: 255 * 40 / 81 = 125, times 78 % gives 97.
            const int32_t o = orientImage[y][x] & 0x7F;
            const int64_t k = o <= 119 ? vfOrientKoefs[o] : 100;
            image[y][x] = uint8_t((255 * s[1] / s[0]) * k / 100);
        });
    VFFree(in);
}

void VFBinarizeImageA(int32_t width, int32_t height, uint8_t** image, uint8_t** gImage,
                      int32_t threshold1, int32_t threshold2, int32_t window1, int32_t window2,
                      int32_t window3)
{
    if (width <= 0 || height <= 0)
        return;
    // All three mean images are built before the loop overwrites image. The middle window is used
    // only if threshold2 is below threshold1: with 100 and 50, a G value of 70 selects window2.
    std::vector<uint8_t> m1, m2, m3;
    BoxMean(width, height, image, m1, window1);
    BoxMean(width, height, image, m2, window2);
    BoxMean(width, height, image, m3, window3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t k = size_t(y) * width + x;
            const int32_t q = gImage[y][x];
            const int32_t mean = q >= threshold1 ? m1[k] : q >= threshold2 ? m2[k] : m3[k];
            image[y][x] = image[y][x] >= mean ? 255 : 0;
        }
}

// ---- Directional-difference orientation ----------------------------------------------------

void VFComputeBlockedOrientImageOld(int32_t width, int32_t height, uint8_t** image, int32_t widthB,
                                    int32_t heightB, uint8_t** orientImageB, uint8_t** noiseImageB,
                                    int32_t blockGDMaxThresholdK)
{
    if (widthB <= 0 || heightB <= 0)
        return;
    // Four sums per 16 x 16 block are gathered once, so each neighbourhood below adds at most nine
    // entries instead of rescanning pixels. Pixels beyond the last block are ignored.
    std::vector<int64_t> blk(size_t(widthB) * size_t(heightB) * 4, 0);
    for (int32_t y = 0; y < heightB * 16 && y < height; ++y)
        for (int32_t x = 0; x < widthB * 16 && x < width; ++x) {
            int64_t d[4];
            Diffs(width, height, image, y, x, d);
            int64_t* b = &blk[(size_t(y / 16) * widthB + x / 16) * 4];
            for (int32_t k = 0; k < 4; ++k)
                b[k] += d[k];
        }
    for (int32_t bi = 0; bi < heightB; ++bi)
        for (int32_t bj = 0; bj < widthB; ++bj) {
            int64_t s[4] = {0, 0, 0, 0};
            int64_t n = 0;
            for (int32_t i = bi - 1; i <= bi + 1; ++i)
                for (int32_t j = bj - 1; j <= bj + 1; ++j) {
                    if (i < 0 || j < 0 || i >= heightB || j >= widthB)
                        continue;
                    ++n;
                    for (int32_t k = 0; k < 4; ++k)
                        s[k] += blk[(size_t(i) * widthB + j) * 4 + k];
                }
            // Dividing by n, the number of neighbours inside the grid, brings border blocks to the
            // same per-block scale. n is at least 1 because the block itself counts.
            const int64_t d[4] = {s[0] / n, s[1] * 71 / (n * 100), s[2] / n, s[3] * 71 / (n * 100)};
            DirResult r = DirOrient(d, false);
            // 512 is 256 pixels times two differences each, so the parameter reads as a mean grey
            // difference: 5 demands a sum above 2560. Only the noise is overridden; the
            // orientation is still stored.
            if (r.gdMax <= int64_t(blockGDMaxThresholdK) * 512)
                r.noise = 255;
            orientImageB[bi][bj] = r.orient;
            noiseImageB[bi][bj] = r.noise;
        }
}

int32_t VFComputeBlockedBadAreaOld(int32_t widthB, int32_t heightB, uint8_t** orientImageB,
                                   uint8_t** noiseImageB, int32_t blockNoiseTopThreshold)
{
    int32_t bad = 0;
    for (int32_t bi = 0; bi < heightB; ++bi)
        for (int32_t bj = 0; bj < widthB; ++bj) {
            // Neighbours outside the grid are not quiet, so a corner block, with at most four
            // blocks in reach, is marked whatever its noise. Marks go to orientImageB while the
            // test reads noiseImageB, so the scan order does not matter.
            int32_t quiet = 0;
            for (int32_t i = bi - 1; i <= bi + 1; ++i)
                for (int32_t j = bj - 1; j <= bj + 1; ++j)
                    if (i >= 0 && j >= 0 && i < heightB && j < widthB && noiseImageB[i][j] < blockNoiseTopThreshold)
                        ++quiet;
            if (quiet < 5) {
                orientImageB[bi][bj] = 255;
                ++bad;
            }
        }
    return bad;
}

void VFComputeOrientImageOld(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                             int32_t window, int32_t gdMaxThresholdK)
{
    if (width <= 0 || height <= 0)
        return;
    uint8_t** in = CopyOf(width, height, image);
    if (!in)
        return;
    // The threshold scales with the full window area and two differences per pixel, matching the
    // undivided sums: window 8 and parameter 5 give 289 * 2 * 5 = 2890. Windows cut by the border
    // meet the same limit with fewer pixels.
    const int64_t low = int64_t(2 * window + 1) * (2 * window + 1) * 2 * gdMaxThresholdK;
    DirWindow(width, height, in, window, false, [&](int32_t y, int32_t x, const DirResult& r) {
        orientImage[y][x] = r.orient;
        image[y][x] = r.gdMax <= low ? 255 : r.noise;
    });
    VFFree(in);
}

uint8_t VFComputeBadAreaOld(int32_t width, int32_t height, uint8_t** orientImage, uint8_t** noiseImage,
                            const VFSingularPoints* pPoints, int32_t window, int32_t noiseTopThreshold,
                            int32_t spDistance)
{
    // Half of the full window is required even where the border cuts it. For window 8 at least 145
    // quiet pixels are needed, and a corner window holds only 81, so corners become bad unless a
    // singular point is near.
    const int64_t half = int64_t(2 * window + 1) * (2 * window + 1) / 2;
    int64_t sum = 0, count = 0;
    vfwin::WindowSums<1>(width, height, window,
        [&](int32_t y, int32_t x, int64_t* v) { v[0] = noiseImage[y][x] < noiseTopThreshold ? 1 : 0; },
        [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
            if (s[0] <= half && !VFIsSingularPointNear(pPoints, x, y, spDistance)) {
                // Setting only bit 7 keeps the orientation underneath readable through a 0x7F
                // mask. Marks that are already present are not cleared.
                orientImage[y][x] |= 0x80;
            } else {
                sum += noiseImage[y][x];
                ++count;
            }
        });
    return count == 0 ? 255 : uint8_t(sum / count);
}

// ---- Filtering alternatives ----------------------------------------------------------------

void VFOrientFilterImageOld(int32_t width, int32_t height, uint8_t** image, int32_t window,
                            int32_t iterations)
{
    if (width <= 0 || height <= 0 || iterations <= 0)
        return;
    uint8_t** in = VFAllocuint8_tImage(width, height);
    if (!in)
        return;
    for (int32_t it = 0; it < iterations; ++it) {
        // Refreshing the copy before each pass makes all pixels of a pass filter from the same
        // state, and lets the next pass estimate its orientation from the result of this one.
        std::memcpy(in[0], image[0], size_t(width) * size_t(height));
        DirWindow(width, height, in, window, false, [&](int32_t y, int32_t x, const DirResult& r) {
            VFFilterPixelAt(width, height, in, r.orient, image, y, x);
        });
    }
    VFFree(in);
}

void VFComputeOrientImageF(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                           uint8_t** gImage, const VFSingularPoints* pPoints, int32_t window,
                           int32_t topThreshold, int32_t bottomThreshold, int32_t necessaryIterations,
                           int32_t additionalIterations, int32_t spDistance)
{
    if (width <= 0 || height <= 0)
        return;
    // Gradients are stored as x, y pairs; the outermost rows and columns keep the initial 0
    // because VFGradient is run only on interior pixels.
    std::vector<int32_t> g(size_t(width) * size_t(height) * 2, 0);
    for (int32_t y = 1; y < height - 1; ++y)
        for (int32_t x = 1; x < width - 1; ++x)
            VFGradient(image, y, x, &g[(size_t(y) * width + x) * 2], &g[(size_t(y) * width + x) * 2 + 1]);
    const int64_t P = int64_t(2 * window + 1) * (2 * window + 1);
    const int64_t span = int64_t(topThreshold) - bottomThreshold;
    vfwin::WindowSums<3>(width, height, window,
        [&](int32_t y, int32_t x, int64_t* v) {
            const int64_t gx = g[(size_t(y) * width + x) * 2], gy = g[(size_t(y) * width + x) * 2 + 1];
            v[0] = gx * gx;
            v[1] = gy * gy;
            v[2] = gx * gy;
        },
        [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
            uint8_t coh = 0;
            const uint8_t o = VFOrientFromSums(s[0], s[1], s[2], P, 0, &coh);
            const bool bad = (orientImage[y][x] & 0x80) != 0;
            orientImage[y][x] = uint8_t((bad ? 0x80 : 0) | o);
            // The old count is cleared before the early return, which is what leaves bad pixels
            // and those near a singular point with 0 passes. The upper five bits of the G value
            // survive.
            gImage[y][x] &= 0xF8;
            if (bad || VFIsSingularPointNear(pPoints, x, y, spDistance))
                return;
            // The extra passes grow linearly as coherence falls from topThreshold to
            // bottomThreshold, and span / 2 rounds to nearest. With thresholds 200 and 100, 1
            // necessary and 3 additional passes, coherence 150 gives 1 + (50 + 150) / 100 = 3, and
            // 100 or less gives 4.
            const int64_t k = coh < bottomThreshold ? bottomThreshold : coh;
            const int64_t more = topThreshold - k > 0 ? topThreshold - k : 0;
            const int64_t count =
                span == 0 ? necessaryIterations : necessaryIterations + (span / 2 + additionalIterations * more) / span;
            gImage[y][x] |= uint8_t(Clamp7(count));
        });
}

void VFComputeOrientImageFOld(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                              uint8_t** gImage, const VFSingularPoints* pPoints, int32_t window,
                              int32_t topThreshold, int32_t bottomThreshold,
                              int32_t necessaryIterations, int32_t additionalIterations,
                              int32_t spDistance)
{
    if (width <= 0 || height <= 0)
        return;
    const int64_t span = int64_t(topThreshold) - bottomThreshold;
    // image is only read here, so unlike the in-place operations this one needs no copy.
    DirWindow(width, height, image, window, true, [&](int32_t y, int32_t x, const DirResult& r) {
        const bool bad = (orientImage[y][x] & 0x80) != 0;
        orientImage[y][x] = uint8_t((bad ? 0x80 : 0) | r.orient);
        gImage[y][x] &= 0xF8;
        if (bad || VFIsSingularPointNear(pPoints, x, y, spDistance))
            return;
        // Noise counts upwards where VFComputeOrientImageF counts falling coherence. The loop
        // below divides m by span with rounding, by repeated subtraction: thresholds 200 and 100,
        // 1 necessary, 3 additional and noise 150 give m = 150, then 50, then -50, so two extra
        // passes and a count of 3.
        const int64_t z = r.noise > topThreshold ? topThreshold : r.noise;
        int64_t m = int64_t(additionalIterations) * (z - bottomThreshold > 0 ? z - bottomThreshold : 0);
        int64_t count = necessaryIterations;
        // Without a span between the thresholds the extra passes are not defined: none.
        if (span > 0)
            for (; count < 7 && m >= span / 2; m -= span)
                ++count;
        gImage[y][x] |= uint8_t(Clamp7(count));
    });
}

void VFFilterImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage, uint8_t** gImage)
{
    if (width <= 0 || height <= 0)
        return;
    uint8_t** in = VFAllocuint8_tImage(width, height);
    if (!in)
        return;
    // Every pass lowers each remaining count by one, and a count is at most 7, so the loop ends
    // after at most seven filtering passes and one that finds nothing. The counts are used up: a
    // second call needs a new iteration map. The orientations stay fixed throughout, unlike in
    // VFOrientFilterImageOld.
    for (;;) {
        std::memcpy(in[0], image[0], size_t(width) * size_t(height));
        int64_t filtered = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const int32_t due = gImage[y][x] & 7;
                if (due == 0)
                    continue;
                VFFilterPixelAt(width, height, in, orientImage[y][x], image, y, x);
                // Only the count drops; the upper five bits are written back unchanged.
                gImage[y][x] = uint8_t((gImage[y][x] & 0xF8) | (due - 1));
                ++filtered;
            }
        if (filtered == 0)
            break;
    }
    VFFree(in);
}
