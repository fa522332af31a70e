// Enhancement and binarization: every window operation against a naive reference on
// random images (the running sums must not depend on the window), and the edge cases
// of uniform images, corners and the binary clean-up.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "TestImage.h"
#include "VFFEBnrz.h"
#include "VFFEOrnt.h"

using ximg::Img;

namespace {

// Runs enhancement and binarization operations on generated images and compares the results with
// slow recomputation or hand-worked values. The parameterized tests take a size and radius from
// the case table, fill images from fixed seeds, and rebuild each window sum pixel by pixel through
// NaiveWindow, which returns the sum and the number of pixels covered. The operations overwrite a
// buffer they are given, so a test passes a copy and keeps the input for the reference. The plain
// tests after them cover extreme contrast, sums past 32 bits, uniform images, corners, binary
// clean-up and the square root tables.
struct WinCase {
    // r is a radius: the window is 2r + 1 pixels wide and is cut at the image sides. With 9 x 7
    // and r = 31 it covers the whole image from every pixel.
    int w, h, r;
};
// Windows smaller than, equal to and larger than the image, odd shapes.
const WinCase kWindows[] = {{17, 13, 1}, {40, 31, 5}, {33, 20, 15}, {9, 7, 31}, {1, 25, 3}, {64, 48, 31}};

class WindowOps : public ::testing::TestWithParam<WinCase> {};

TEST_P(WindowOps, SmoothEqualsNaiveMean)
{
    const WinCase c = GetParam();
    Img in = ximg::Random(c.w, c.h, 11u + uint32_t(c.r));
    Img out(in);
    VFSmoothImage(c.w, c.h, out.r(), c.r);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            int64_t s, n;
            ximg::NaiveWindow(c.w, c.h, y, x, c.r, [&](int yy, int xx) { return in.at(yy, xx); }, &s, &n);
            // The mean divides by the pixels really covered, not by the full window area, and
            // truncates.
            ASSERT_EQ(out.at(y, x), s / n) << y << "," << x;
        }
}

TEST_P(WindowOps, NormalizeEqualsNaiveStretch)
{
    const WinCase c = GetParam();
    Img g = ximg::Random(c.w, c.h, 21u + uint32_t(c.r));
    Img m = ximg::Random(c.w, c.h, 31u + uint32_t(c.r), 60, 200);
    // The buffer goes in holding the local means and comes back holding the stretched image, so m
    // keeps the means for the reference.
    Img out(m);
    VFNormalizeImage(c.w, c.h, g.r(), out.r(), c.r);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            int64_t s, n;
            ximg::NaiveWindow(c.w, c.h, y, x, c.r,
                              [&](int yy, int xx) { return std::abs(m.at(yy, xx) - g.at(yy, xx)); }, &s, &n);
            // d is the mean absolute deviation of the window, each pixel measured against its own
            // local mean. It sets the grey range [mm - d, mm + d], clamped to 0..255, that is
            // stretched to full scale. With mm = 100, d = 20 and v = 110 the range is 80..120 and
            // the result is 30 * 255 / 40 = 191.
            const int d = int(s / n), mm = m.at(y, x), v = g.at(y, x);
            const int lo = d > mm ? 0 : mm - d, hi = mm + d > 255 ? 255 : mm + d;
            int want = v;
            // Without any deviation the grey value is kept; lo would equal hi and the stretch
            // would divide by zero.
            if (d != 0)
                want = v <= lo ? 0 : v >= hi ? 255 : (v - lo) * 255 / (hi - lo);
            ASSERT_EQ(out.at(y, x), want) << y << "," << x;
        }
}

TEST_P(WindowOps, BinarizeEqualsNaiveMeanTest)
{
    const WinCase c = GetParam();
    Img in = ximg::Random(c.w, c.h, 41u + uint32_t(c.r));
    Img out(in);
    VFBinarizeImage(c.w, c.h, out.r(), c.r);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            int64_t s, n;
            ximg::NaiveWindow(c.w, c.h, y, x, c.r, [&](int yy, int xx) { return in.at(yy, xx); }, &s, &n);
            // Multiplying by n avoids the truncated mean. Four pixels summing to 401 make a grey
            // of 100 black (400 < 401), though 401 / 4 truncates to 100. A pixel equal to the mean
            // is white.
            ASSERT_EQ(out.at(y, x), in.at(y, x) * n >= s ? 255 : 0) << y << "," << x;
        }
}

// VFComputeOrientImage of `in` against VFOrientFromSums of naive window sums.
void ExpectOrientImageEqualsNaive(const Img& in, int r, uint8_t threshold)
{
    const int w = in.w, h = in.h;
    // coh goes in holding the image and comes back holding the coherence; src keeps the pixels for
    // the reference gradients.
    Img coh(in), orient(w, h), src(in);
    VFComputeOrientImage(w, h, coh.r(), orient.r(), r, threshold);
    // The full window area, also where the window is cut: for r = 1 it stays 9 in a corner that
    // covers only 4 pixels. The count n from NaiveWindow is therefore not used here.
    const int64_t P = int64_t(2 * r + 1) * (2 * r + 1);
    auto grad = [&](int y, int x, int k) -> int64_t {
        // The outermost rows and columns count as zero gradient. The 1 x 25 case consists of
        // nothing else, so all its sums are zero.
        if (y < 1 || x < 1 || y > h - 2 || x > w - 2)
            return 0;
        int32_t gx, gy;
        VFGradient(src.r(), y, x, &gx, &gy);
        return k == 0 ? int64_t(gx) * gx : k == 1 ? int64_t(gy) * gy : int64_t(gx) * gy;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int64_t s[3], n;
            for (int k = 0; k < 3; ++k)
                ximg::NaiveWindow(w, h, y, x, r, [&](int yy, int xx) { return grad(yy, xx, k); }, &s[k], &n);
            uint8_t wantCoh = 0;
            // The expected values come from the library's own VFOrientFromSums, so this comparison
            // tests how the sums are gathered and passed on, not the formula that turns them into
            // an angle.
            const uint8_t wantO = VFOrientFromSums(s[0], s[1], s[2], P, threshold, &wantCoh);
            ASSERT_EQ(orient.at(y, x), wantO) << y << "," << x << " threshold " << int(threshold);
            ASSERT_EQ(coh.at(y, x), wantCoh) << y << "," << x << " threshold " << int(threshold);
        }
}

TEST_P(WindowOps, OrientationAndCoherenceEqualNaiveGradientSums)
{
    const WinCase c = GetParam();
    ExpectOrientImageEqualsNaive(ximg::Random(c.w, c.h, 51u + uint32_t(c.r)), c.r, 3);
}

TEST_P(WindowOps, BadAreaEqualsNaiveCount)
{
    const WinCase c = GetParam();
    Img coh = ximg::Random(c.w, c.h, 61u + uint32_t(c.r));
    // Values up to 119 leave the top bit clear, so the 0x80 mark can be told from the orientation
    // beneath it.
    Img orient = ximg::Random(c.w, c.h, 71u + uint32_t(c.r), 0, 119);
    // Without singular points, and with some inside, on the sides and past them (pixels
    // within the distance of one stay good).
    VFSingularPoints points{};
    const VFSingularPoint items[] = {{c.w / 2, c.h / 3, vfsptCore, 0},
                                     {0, c.h - 1, vfsptDelta, 0},
                                     {c.w + 3, c.h / 2, vfsptDelta, 0},
                                     {c.w / 3, -5, vfsptCore, 0}};
    for (const VFSingularPoint& p : items)
        points.Items[points.Count++] = p;
    const VFSingularPoints* const pointSets[] = {nullptr, &points};
    for (const VFSingularPoints* sp : pointSets)
        for (const int32_t distance : {16, 5}) {
            Img marked(orient);
            const uint8_t q = VFComputeBadArea(c.w, c.h, marked.r(), coh.r(), sp, c.r, 128, distance);
            int64_t sum = 0, cnt = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    int64_t s, n;
                    ximg::NaiveWindow(c.w, c.h, y, x, c.r, [&](int yy, int xx) { return coh.at(yy, xx) > 128 ? 1 : 0; },
                                      &s, &n);
                    bool near = false;
                    for (int i = 0; sp && i < sp->Count; ++i) {
                        const int dx = sp->Items[i].X - x, dy = sp->Items[i].Y - y;
                        // The limit is strict: at distance 5 an offset of (3, 4) gives 25, which
                        // is not near.
                        near = near || dx * dx + dy * dy < distance * distance;
                    }
                    // A pixel is bad when at most half of its window, rounded down, has coherence
                    // above 128: of 9 pixels, 4 coherent ones are too few and 5 are enough.
                    const bool bad = s <= n / 2 && !near;
                    ASSERT_EQ(marked.at(y, x), bad ? orient.at(y, x) | 0x80 : orient.at(y, x))
                        << y << "," << x << (sp ? " with points" : "") << " distance " << distance;
                    if (!bad) {
                        sum += coh.at(y, x);
                        ++cnt;
                    }
                }
            // The returned quality is the mean coherence of the good pixels, and 0 when there are
            // none.
            EXPECT_EQ(q, cnt ? sum / cnt : 0);
        }
}

TEST_P(WindowOps, NormalizeTwoEqualsNaiveFill)
{
    const WinCase c = GetParam();
    Img g = ximg::Random(c.w, c.h, 81u + uint32_t(c.r));
    Img m = ximg::Random(c.w, c.h, 91u + uint32_t(c.r), 90, 170);
    Img out(m), delta(c.w, c.h);
    const int th = 60;
    VFNormalizeImage2(c.w, c.h, g.r(), out.r(), c.r, th, delta.r());
    std::vector<int> want(m.px.size()), low(m.px.size(), 0);
    int64_t binSum[64] = {}, binN[64] = {}, lowSum = 0, lowN = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            int64_t s, n;
            ximg::NaiveWindow(c.w, c.h, y, x, c.r,
                              [&](int yy, int xx) { return std::abs(m.at(yy, xx) - g.at(yy, xx)); }, &s, &n);
            const int d = int(s / n), mm = m.at(y, x), v = g.at(y, x);
            const int lo = d > mm ? 0 : mm - d, hi = mm + d > 255 ? 255 : mm + d;
            const size_t k = size_t(y) * c.w + x;
            ASSERT_EQ(delta.at(y, x), hi - lo);
            // Only pixels whose range exceeds the threshold are stretched. Their results are also
            // collected by input grey, four levels to a bin (grey 110 goes to bin 27), to supply
            // values for the low-contrast pixels.
            if (hi - lo > th) {
                want[k] = d == 0 ? v : v <= lo ? 0 : v >= hi ? 255 : (v - lo) * 255 / (hi - lo);
                binSum[v / 4] += want[k];
                ++binN[v / 4];
            } else {
                low[k] = 1;
                lowSum += v;
                ++lowN;
            }
        }
    // The fill needs a second pass, because the bins must first hold the results of the whole
    // image.
    for (size_t k = 0; k < want.size(); ++k) {
        if (!low[k])
            continue;
        const int b = g.px[k] / 4;
        // A low-contrast pixel takes the mean stretched value of its grey bin. If no stretched
        // pixel fell in that bin, it takes the mean input grey of all low-contrast pixels.
        want[k] = int(binN[b] > 0 ? binSum[b] / binN[b] : (lowN > 1 ? lowSum / lowN : lowSum));
    }
    for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(out.px[k], want[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(RandomImages, WindowOps, ::testing::ValuesIn(kWindows));

// A window covering a whole large image sums more than 32 bits hold: every pixel then
// takes the mean of the whole image, and binarizes against it.
// The coherence over every kind of contrast: none (no quotient), faint ridges (tiny
// gradients, a zero divisor), strong stripes (the root saturates), noise, and a mix, with
// thresholds that let all or only the strong through; widths that leave a remainder.
TEST(Enhance, CoherenceOverEveryContrast)
{
    const int w = 43, h = 29;
    std::vector<Img> images;
    images.push_back(Img(w, h, 90));
    Img faint(w, h), stripes(w, h), mix = ximg::Random(w, h, 5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Greys of 100 and 101 only, so a step is a single level.
            faint.at(y, x) = uint8_t(100 + (x + 2 * y) / 7 % 2);
            stripes.at(y, x) = uint8_t((x + y / 3) / 3 % 2 ? 250 : 5);
            // The left half holds stripes, the upper right faint ridges, and the lower right keeps
            // the noise, so windows also straddle the borders between them.
            if (x < w / 2)
                mix.at(y, x) = stripes.at(y, x);
            else if (y < h / 2)
                mix.at(y, x) = faint.at(y, x);
        }
    images.push_back(faint);
    images.push_back(stripes);
    images.push_back(ximg::Random(w, h, 9));
    images.push_back(mix);
    for (const Img& in : images)
        for (const uint8_t threshold : {0, 3, 60})
            ExpectOrientImageEqualsNaive(in, 4, threshold);
}

TEST(Enhance, WholeImageWindowsPast32Bits)
{
    const int w = 3200, h = 3000;   // 9.6 million pixels of 200 to 255
    Img in = ximg::Random(w, h, 5, 200, 255);
    int64_t total = 0;
    for (uint8_t p : in.px)
        total += p;
    // The grey range alone does not ensure this: 9.6 million pixels of 200 sum to only 1.92
    // billion. The check makes sure the image really exceeds a signed 32-bit sum.
    ASSERT_GT(total, int64_t(INT32_MAX));
    const int64_t n = int64_t(w) * h;
    Img smooth(in);
    // A radius beyond both dimensions makes every window the whole image.
    VFSmoothImage(w, h, smooth.r(), 4000);
    Img bin(in);
    VFBinarizeImage(w, h, bin.r(), 4000);
    // Checking every 997th pixel keeps the loop short, and since 997 does not divide the width the
    // samples spread over the columns.
    for (size_t k = 0; k < in.px.size(); k += 997) {
        ASSERT_EQ(smooth.px[k], total / n) << k;
        ASSERT_EQ(bin.px[k], int64_t(in.px[k]) * n >= total ? 255 : 0) << k;
    }
}

TEST(Enhance, UniformImageStaysUniformAndBinarizesWhite)
{
    for (uint8_t v : {0, 77, 255}) {
        Img a(30, 20, v);
        VFPuttyImage(a.w, a.h, a.r());
        VFSmoothImage(a.w, a.h, a.r(), 5);
        for (uint8_t p : a.px)
            ASSERT_EQ(p, v);
        // Image and mean are equal, so the deviation is zero and the grey must survive
        // unstretched.
        Img g(30, 20, v), m(30, 20, v);
        VFNormalizeImage(g.w, g.h, g.r(), m.r(), 31);
        for (uint8_t p : m.px)
            ASSERT_EQ(p, v);
        // Every pixel equals its mean and equality counts as white, so even the all-black image
        // turns white.
        VFBinarizeImage(a.w, a.h, a.r(), 5);
        for (uint8_t p : a.px)
            ASSERT_EQ(p, 255);
    }
}

TEST(Enhance, CornerAveragesOverTheCutWindow)
{
    // A single bright corner pixel: 4 pixels under the 3 x 3 mean, (r + 1)^2 under the
    // box of radius r.
    struct {
        // 252 divides evenly by 4, 9 and 36, so the expected 63, 28 and 7 do not depend on
        // rounding.
        int r, want;
    } cases[] = {{1, 252 / 4}, {2, 252 / 9}, {5, 252 / 36}};
    for (auto c : cases) {
        Img a(20, 20, 0);
        a.at(0, 0) = 252;
        if (c.r == 1)
            VFPuttyImage(a.w, a.h, a.r());
        else
            VFSmoothImage(a.w, a.h, a.r(), c.r);
        EXPECT_EQ(a.at(0, 0), c.want) << c.r;
    }
}

TEST(Enhance, NormalizeTwoWithFullThresholdFillsWithTheMeanGrey)
{
    Img g = ximg::Random(24, 18, 5, 10, 240);
    Img m(g);
    VFSmoothImage(m.w, m.h, m.r(), 2);
    // A range can never exceed 255, so every pixel is low-contrast, all bins stay empty, and the
    // fallback mean fills the image. The null argument shows that the range output is optional.
    VFNormalizeImage2(g.w, g.h, g.r(), m.r(), 4, 255, nullptr);
    int64_t s = 0;
    for (uint8_t p : g.px)
        s += p;
    for (uint8_t p : m.px)
        ASSERT_EQ(p, s / int64_t(g.px.size()));
}

TEST(Enhance, BinarySmoothingTable)
{
    // Each expected value is the majority of the 3 x 3 block, centre included: white with 4 white
    // neighbours makes 5 of 9 and stays, with 3 it makes 4 and turns black.
    struct Case {
        const char* what;
        int whiteNeighbours;  // white pixels among the 8 around the centre
        uint8_t centre;
        uint8_t want;
    } cases[] = {
        {"isolated white in black", 0, 255, 0},
        {"white with 4 white neighbours", 4, 255, 255},
        {"white with 3 white neighbours", 3, 255, 0},
        {"black with 5 white neighbours", 5, 0, 255},
    };
    for (const Case& c : cases) {
        Img a(5, 5, 0);
        a.at(2, 2) = c.centre;
        // The neighbours run clockwise from the upper left, so the white ones form one connected
        // arc.
        static const int ny[8] = {1, 1, 1, 2, 3, 3, 3, 2}, nx[8] = {1, 2, 3, 3, 3, 2, 1, 1};
        for (int k = 0; k < c.whiteNeighbours; ++k)
            a.at(ny[k], nx[k]) = 255;
        VFBSmoothImage(a.w, a.h, a.r());
        EXPECT_EQ(a.at(2, 2), c.want) << c.what;
    }
    // The border is thresholded pixel by pixel.
    Img b(4, 4, 0);
    b.at(0, 1) = 128;
    b.at(0, 2) = 127;
    VFBSmoothImage(b.w, b.h, b.r());
    EXPECT_EQ(b.at(0, 1), 255);
    EXPECT_EQ(b.at(0, 2), 0);
}

TEST(Enhance, GlobalMeasure)
{
    Img stripes(20, 20, 255);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; x += 4)
            stripes.at(y, x) = stripes.at(y, x + 1) = 0;
    Img good(20, 20, 30), bad(20, 20, 0x80 | 30);
    // With every pixel marked bad, nothing is left to measure and the result is 0, even on perfect
    // stripes.
    EXPECT_EQ(VFComputeG(20, 20, stripes.r(), bad.r()), 0);
    // Every inner pixel of 2-on/2-off stripes sees both black and white.
    EXPECT_EQ(VFComputeG(20, 20, stripes.r(), good.r()), 255);
    Img flat(20, 20, 255);
    EXPECT_EQ(VFComputeG(20, 20, flat.r(), good.r()), 0);
}

TEST(Enhance, VarianceOfUniformImageIsZero)
{
    // out starts at 7 so that a pixel left unwritten would fail the check for zero.
    Img a(12, 9, 90), m(12, 9, 90), out(12, 9, 7);
    VFVarSqrImage(a.w, a.h, a.r(), m.r(), out.r());
    for (uint8_t p : out.px)
        ASSERT_EQ(p, 0);
}

TEST(Enhance, SquareRootsFromTheTables)
{
    // 65024 is 255 * 255 - 1, the last value whose whole root is 254.
    for (int64_t s = 0; s <= 65024; ++s) {
        const int32_t r = VFISqrt(s);
        ASSERT_TRUE(int64_t(r) * r <= s && int64_t(r + 1) * (r + 1) > s) << s;
        const int32_t q = VFRoundSqrt(s);
        // Nearness is measured between squares: for 20 the root 4 passes, as 16 is 4 away and 25
        // is 5 away, while 3 would fail because 16 is nearer than 9.
        ASSERT_LE(std::llabs(int64_t(q) * q - s), std::llabs(int64_t(q + 1) * (q + 1) - s)) << s;
    }
    EXPECT_EQ(VFISqrt(65025), 255);
    EXPECT_EQ(VFRoundSqrt(65025), 255);
}

} // namespace
