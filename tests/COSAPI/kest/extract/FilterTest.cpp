// Oriented ridge filtering: kernel invariants, single pixels, uniform images and the
// effect on noisy gratings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "TestImage.h"
#include "VFFEFltr.h"
#include "VFFEOrnt.h"

using ximg::Img;

namespace {

// A kernel stores its centre weight in W0 and lists only half of its other taps: those in rows
// above the centre, or left of it in the same row. The other half is implied by point symmetry,
// which is how Weight finds it.
TEST(Filter, EveryKernelKeepsItsInvariants)
{
    for (int o = 0; o < 120; ++o) {
        const TFilterInfo& f = vfFilter[o];
        // This has to be an ASSERT, because the loop below indexes X, Y and W up to C - 1.
        ASSERT_LE(f.C, 16) << o;
        EXPECT_EQ(f.Reserved, 0);
        int64_t total = f.W0;
        std::set<std::pair<int, int>> seen;
        for (int p = 0; p < f.C; ++p) {
            EXPECT_TRUE(f.Y[p] < 0 || (f.Y[p] == 0 && f.X[p] < 0)) << o << " tap " << p << " not in the listed half";
            EXPECT_LE(std::abs(f.Y[p]), VF_FILTER_REACH);
            EXPECT_LE(std::abs(f.X[p]), VF_FILTER_REACH);
            EXPECT_GT(f.W[p], 0);
            EXPECT_TRUE(seen.insert({f.Y[p], f.X[p]}).second) << o << " repeats a tap";
            if (p > 0) {
                EXPECT_TRUE(f.Y[p - 1] < f.Y[p] || (f.Y[p - 1] == f.Y[p] && f.X[p - 1] < f.X[p])) << o;
            }
            // A listed tap counts twice, once for itself and once for its reflection through the
            // centre.
            total += 2 * int64_t(f.W[p]);
        }
        EXPECT_EQ(total, VF_FILTER_TOTAL) << o;
        // Orientations 0 and 60 run along a row or a column, so 5 listed taps give a line of 2 * 5
        // + 1 = 11 pixels. The slanted kernels cover 23 to 31 pixels.
        EXPECT_TRUE(o % 60 == 0 ? f.C == 5 : (f.C >= 11 && f.C <= 15)) << o << " C " << f.C;
    }
    // Kept verbatim: kernel 1 and the diagonal.
    EXPECT_EQ(vfFilter[1].W0, 10139);
    EXPECT_EQ(vfFilter[1].W[7], 8848);
    EXPECT_EQ(vfFilter[30].W0, 9343);
    EXPECT_EQ(vfFilter[30].W[3], 9242);
}

// Weight of tap (y, x) in kernel o, 0 when absent.
int Weight(int o, int y, int x)
{
    const TFilterInfo& f = vfFilter[o];
    if (y == 0 && x == 0)
        return f.W0;
    // A tap matches as listed or with both signs flipped, so callers may ask for either half.
    for (int p = 0; p < f.C; ++p)
        if ((f.Y[p] == y && f.X[p] == x) || (f.Y[p] == -y && f.X[p] == -x))
            return f.W[p];
    return 0;
}

TEST(Filter, KernelsAreMirrorsAndTurnsOfEachOther)
{
    // Starts at 1 because the mirror of orientation 0 would be index 120, one past the last
    // kernel.
    for (int o = 1; o < 120; ++o)
        for (int y = -6; y <= 6; ++y)
            for (int x = -6; x <= 6; ++x) {
                // Flipping the rows turns orientation o into 120 - o, so 25 pairs with 95.
                ASSERT_EQ(Weight(120 - o, -y, x), Weight(o, y, x)) << "mirror " << o;
                // A quarter turn adds 60 steps and moves tap (y, x) to (-x, y): (0, 5) of kernel 0
                // becomes (-5, 0) of kernel 60. Orientations repeat after half a turn, hence the
                // modulo: 90 goes to 30.
                ASSERT_EQ(Weight((o + 60) % 120, -x, y), Weight(o, y, x)) << "turn " << o;
            }
}

TEST(Filter, SinglePixels)
{
    Img img = ximg::Random(20, 20, 3);
    Img dst(20, 20);
    // Both bytes have 127 in the low seven bits, which is no orientation; 255 adds the bad-area
    // bit. Either way the result is the plain 3 x 3 mean, rounded down.
    for (uint8_t ob : {127, 255}) {
        VFFilterPixel(img.r(), ob, dst.r(), 10, 10);
        int s = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                s += img.at(10 + dy, 10 + dx);
        EXPECT_EQ(dst.at(10, 10), s / 9) << int(ob);
    }
    // Kernel 0 weighs its 11 pixels equally, so the expected value is the truncated mean of
    // columns 5 to 15.
    VFFilterPixel(img.r(), 0, dst.r(), 10, 10);
    int row = 0;
    for (int x = 5; x <= 15; ++x)
        row += img.at(10, x);
    EXPECT_EQ(dst.at(10, 10), row / 11);
    // At a corner only the in-image taps count: orientation 0 at (0, 0) averages the
    // pixel and the 5 to its right.
    VFFilterEdgePixel(20, 20, img.r(), 0, dst.r(), 0, 0);
    int right = 0;
    for (int x = 0; x <= 5; ++x)
        right += img.at(0, x);
    // The divisor is the number of taps inside the image, 6 here and not 11; otherwise borders
    // would darken.
    EXPECT_EQ(dst.at(0, 0), right / 6);
    VFFilterEdgePixel(20, 20, img.r(), 255, dst.r(), 0, 0);
    // Without orientation the 3 x 3 square is clipped to the 4 pixels that exist at the corner.
    EXPECT_EQ(dst.at(0, 0), (img.at(0, 0) + img.at(0, 1) + img.at(1, 0) + img.at(1, 1)) / 4);
}

// The whole-image smoothing equals the single-pixel filters on the input, for every kind of
// orientation byte (the 120 kernels, bytes without orientation, the bad-area bit), for
// orientations that change at every pixel and ones that hold over runs of neighbours (as
// real ones do), and for images smaller than the kernels' reach as well as larger ones.
TEST(Filter, SmoothingEqualsThePixelFilters)
{
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {5, 9}, {12, 13}, {13, 40}, {14, 12}, {47, 31}, {40, 7}, {96, 112}};
    for (const auto& c : sizes)
        for (const bool runs : {false, true}) {
            const Img in = ximg::Random(c.w, c.h, uint32_t(7 * c.w + c.h));
            Img orient = ximg::Random(c.w, c.h, uint32_t(c.w + 11 * c.h));
            // For example, at y = 4 runs are 5 pixels long: x = 10 gives 37 + 2 * 11 = 59, while x
            // = 9 gives 37 + 11 = 48, plus 128 for the bad-area bit.
            if (runs) {
                // Runs of 1 to 6 equal orientations along the rows, the bad-area bit on some.
                for (int y = 0; y < c.h; ++y)
                    for (int x = 0; x < c.w; ++x)
                        orient.at(y, x) = uint8_t((y / 3 * 37 + x / (1 + y % 6) * 11) % 128 + (x % 9 == 0 ? 128 : 0));
            } else {
                // As 5 and 8 share no factor, the steps go through all eight values: 120, 125, 122
                // and so on.
                for (size_t k = 0; k < orient.px.size(); k += 5)
                    orient.px[k] = uint8_t(120 + k % 8);   // no orientation (120 .. 127)
            }
            Img got(in);
            VFOrientSmoothImage(c.w, c.h, got.r(), orient.r());
            // The reference reads from an untouched copy. Filtering within one buffer would feed
            // already smoothed neighbours into later pixels, and the in-place call above must not
            // show that effect.
            Img src(in), want(in);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    VFFilterPixelAt(c.w, c.h, src.r(), orient.at(y, x), want.r(), y, x);
            EXPECT_EQ(got.px, want.px) << c.w << "x" << c.h << (runs ? " in runs" : "");
        }
}

TEST(Filter, UniformImageUnchanged)
{
    // A normalised average of equal values is that value, whatever the orientation and however
    // much of the kernel is clipped. A rounding or weight-sum error would show here, also at the
    // extremes 0 and 255.
    for (uint8_t v : {0, 93, 255}) {
        Img a(40, 30, v);
        Img o = ximg::Random(40, 30, 9);
        VFOrientSmoothImage(40, 30, a.r(), o.r());
        for (uint8_t p : a.px)
            ASSERT_EQ(p, v);
        VFOrientFilterImage(40, 30, a.r(), 12, 2);
        for (uint8_t p : a.px)
            ASSERT_EQ(p, v);
    }
}

TEST(Filter, ReEstimatingPassEqualsNaiveOrientationThenFilter)
{
    // In the last case the 25 x 25 window is larger than the whole 20 x 14 image, so it is clipped
    // at every pixel.
    struct Case {
        int w, h, window;
    } cases[] = {{40, 30, 5}, {33, 47, 12}, {20, 14, 12}};
    for (const Case& c : cases) {
        Img in = ximg::Random(c.w, c.h, uint32_t(c.w + c.window));
        Img got(in);
        VFOrientFilterImage(c.w, c.h, got.r(), c.window, 1);
        // P is the full window area, 625 for a window of 12. It stays the same near the borders,
        // where fewer gradients are summed.
        const int64_t P = int64_t(2 * c.window + 1) * (2 * c.window + 1);
        Img want(in);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                int64_t s[3] = {0, 0, 0};
                for (int cy = y - c.window; cy <= y + c.window; ++cy)
                    for (int cx = x - c.window; cx <= x + c.window; ++cx) {
                        // The outermost rows and columns add no gradient, so the sums cover only
                        // pixels with neighbours on all sides.
                        if (cy < 1 || cx < 1 || cy > c.h - 2 || cx > c.w - 2)
                            continue;
                        int32_t gx, gy;
                        VFGradient(in.r(), cy, cx, &gx, &gy);
                        // Widened before multiplying, so that neither the products nor their sums
                        // are limited to 32 bits.
                        s[0] += int64_t(gx) * gx;
                        s[1] += int64_t(gy) * gy;
                        s[2] += int64_t(gx) * gy;
                    }
                const uint8_t o = VFOrientFromSums(s[0], s[1], s[2], P, 0, nullptr);
                // The unclipped filter is used only with at least 6 pixels on every side. In the
                // 20 x 14 case that leaves rows 6 and 7, columns 6 to 13.
                if (y >= 6 && x >= 6 && y <= c.h - 7 && x <= c.w - 7)
                    VFFilterPixel(in.r(), o, want.r(), y, x);
                else
                    VFFilterEdgePixel(c.w, c.h, in.r(), o, want.r(), y, x);
            }
        EXPECT_EQ(got.px, want.px) << c.w << "x" << c.h;
    }
}

TEST(Filter, SmoothingAlongTheRidgesRemovesNoise)
{
    for (int o : {0, 25, 60, 100}) {
        Img clean = ximg::Grating(64, 64, o, 10.0);
        Img noisy(clean);
        uint32_t s = 12345;
        for (auto& p : noisy.px) {
            // A fixed seed and unsigned wrap-around give the same noise on every run.
            s = s * 1103515245u + 12345u;
            // The remainder is 0 to 60, so the noise lies between -30 and 30 before clamping to a
            // byte.
            const int n = int((s >> 16) % 61) - 30;
            p = uint8_t(std::min(255, std::max(0, p + n)));
        }
        Img orient(64, 64, uint8_t(o));
        Img along(noisy), across(noisy);
        VFOrientSmoothImage(64, 64, along.r(), orient.r());
        // Sixty steps are a quarter turn, so this field smooths straight across the ridges, where
        // averaging blurs them into the valleys.
        Img orientX(64, 64, uint8_t((o + 60) % 120));
        VFOrientSmoothImage(64, 64, across.r(), orientX.r());
        int64_t eAlong = 0, eAcross = 0, eNoisy = 0;
        // The 8-pixel margin keeps clipped border kernels out of the comparison.
        for (int y = 8; y < 56; ++y)
            for (int x = 8; x < 56; ++x) {
                eAlong += std::abs(along.at(y, x) - clean.at(y, x));
                eAcross += std::abs(across.at(y, x) - clean.at(y, x));
                eNoisy += std::abs(noisy.at(y, x) - clean.at(y, x));
            }
        // Smoothing along the ridges must remove more than half of the total absolute error.
        EXPECT_LT(eAlong * 2, eNoisy) << o;
        EXPECT_LT(eAlong * 2, eAcross) << o;
    }
}

} // namespace
