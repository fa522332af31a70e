// The alternative extraction stages the pipeline does not run: Wiener filter, two- and
// three-window binarizations with the G image, the directional-difference orientation and
// bad area, and the filtering by an iteration map. Each is driven with the parameters of
// the mode or the defaults that select it, on generated ridge images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "TestImage.h"
#include "VFContext.h"
#include "VFFEAlt.h"
#include "VFFEBnrz.h"

namespace {

using ximg::Img;

// Ridges along o with added noise of +-amp.
Img NoisyGrating(int w, int h, int o, int amp, uint32_t seed)
{
    Img m = ximg::Grating(w, h, o, 9.0);
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-amp, amp);
    for (auto& p : m.px)
        p = uint8_t(std::min(255, std::max(0, p + d(g))));
    return m;
}

// Mean absolute difference over the pixels at least `margin` inside.
double Error(const Img& a, const Img& b, int margin)
{
    double s = 0;
    int n = 0;
    for (int y = margin; y < a.h - margin; ++y)
        for (int x = margin; x < a.w - margin; ++x, ++n)
            s += std::abs(a.at(y, x) - b.at(y, x));
    return s / n;
}

// Extraction parameters of a mode.
VFExtractionParams ModeParams(int32_t mode)
{
    std::unique_ptr<VFContext, int32_t (*)(VFContext*)> c(VFCreateContext(), VFFreeContext);
    EXPECT_EQ(VFSetMode(mode, c.get()), 0);
    return c->ExtractionParams;
}

TEST(AltStages, OrientWeightsRunFromTheAxesToTheDiagonals)
{
    struct Row {
        int o, k;
    } rows[] = {{0, 100}, {60, 100}, {30, 78}, {90, 78}, {15, 89}, {45, 89}, {119, 100}, {61, 100}, {29, 78}};
    for (const Row& r : rows)
        EXPECT_EQ(vfOrientKoefs[r.o], r.k) << r.o;
}

// A uniform image: nothing to enhance, no direction, everything bad.
TEST(AltStages, UniformImage)
{
    const int w = 48, h = 40;
    Img img(w, h, 137), t1(w, h), t2(w, h), dst(w, h), orient(w, h, 7);
    VFWienerImage(w, h, img.r(), t1.r(), t2.r(), dst.r());
    EXPECT_EQ(dst.px, img.px);
    VFBinarizeImageTwo(w, h, img.r(), dst.r(), 2, 5);
    EXPECT_EQ(dst.px, std::vector<uint8_t>(dst.px.size(), 255));
    Img a(img), g(w, h, 200);
    VFBinarizeImageA(w, h, a.r(), g.r(), 130, 115, 3, 5, 7);
    EXPECT_EQ(a.px, std::vector<uint8_t>(a.px.size(), 255));

    Img noise(img);
    VFComputeOrientImageOld(w, h, noise.r(), orient.r(), 4, 0);
    EXPECT_EQ(orient.px, std::vector<uint8_t>(orient.px.size(), 127));
    EXPECT_EQ(noise.px, std::vector<uint8_t>(noise.px.size(), 255));
    EXPECT_EQ(VFComputeBadAreaOld(w, h, orient.r(), noise.r(), nullptr, 4, 160, 16), 255);
    EXPECT_EQ(orient.px, std::vector<uint8_t>(orient.px.size(), 127 | 0x80));

    Img f(img);
    VFOrientFilterImageOld(w, h, f.r(), 5, 2);
    EXPECT_EQ(f.px, img.px);
    Img zero(w, h, 0xF8);   // upper bits set, no passes due
    VFFilterImage(w, h, f.r(), orient.r(), zero.r());
    EXPECT_EQ(f.px, img.px);
    EXPECT_EQ(zero.px, std::vector<uint8_t>(zero.px.size(), 0xF8));
}

TEST(AltStages, WienerFilterRemovesNoiseFromRidges)
{
    const int w = 64, h = 64;
    Img clean = ximg::Grating(w, h, 20, 9.0), noisy = NoisyGrating(w, h, 20, 40, 5);
    Img t1(w, h), t2(w, h), dst(w, h);
    VFWienerImage(w, h, noisy.r(), t1.r(), t2.r(), dst.r());
    EXPECT_LT(Error(dst, clean, 1), Error(noisy, clean, 1) * 0.8);
    // The temporaries hold the 3 x 3 means and the local deviations.
    Img mean(w, h);
    VFPuttyImageN(w, h, noisy.r(), mean.r());
    EXPECT_EQ(t1.px, mean.px);
    EXPECT_EQ(t2.at(0, 5), 0);
    EXPECT_GT(t2.at(30, 30), 0);
}

TEST(AltStages, TwoWindowBinarizationFollowsTheRidges)
{
    const int w = 64, h = 64;
    Img clean = ximg::Grating(w, h, 50, 9.0), noisy = NoisyGrating(w, h, 50, 20, 8), dst(w, h);
    VFBinarizeImageTwo(w, h, noisy.r(), dst.r(), 2, 5);
    int agree = 0, n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::abs(clean.at(y, x) - 128) > 40) {
                ++n;
                agree += (dst.at(y, x) == 255) == (clean.at(y, x) > 128);
            }
    EXPECT_GT(agree, n * 95 / 100);
}

// The G value picks the window: window1 from threshold1 up, window2 from threshold2 up,
// window3 below. With one G value everywhere the result equals the two-window
// binarization with that window twice.
TEST(AltStages, GValueChoosesTheBinarizationWindow)
{
    const VFExtractionParams p = ModeParams(0);
    ASSERT_EQ(p.UseGImage, 1);
    const int w = 50, h = 45;
    const Img src = ximg::Random(w, h, 17);
    struct Row {
        int q, window;
    } rows[] = {{p.BinarizationThreshold1, p.BinarizationWindow1},
                {255, p.BinarizationWindow1},
                {p.BinarizationThreshold1 - 1, p.BinarizationWindow2},
                {p.BinarizationThreshold2, p.BinarizationWindow2},
                {p.BinarizationThreshold2 - 1, p.BinarizationWindow3},
                {0, p.BinarizationWindow3}};
    for (const Row& r : rows) {
        Img a(src), g(w, h, uint8_t(r.q)), expect(w, h);
        Img in(src);
        VFBinarizeImageA(w, h, a.r(), g.r(), p.BinarizationThreshold1, p.BinarizationThreshold2,
                         p.BinarizationWindow1, p.BinarizationWindow2, p.BinarizationWindow3);
        VFBinarizeImageTwo(w, h, in.r(), expect.r(), r.window, r.window);
        EXPECT_EQ(a.px, expect.px) << "G " << r.q;
    }
}

TEST(AltStages, GImageCountsEdgesOfTheGoodAreaAndWeighsByOrientation)
{
    const VFExtractionParams p = ModeParams(0);
    const int w = 64, h = 64;
    Img bin = ximg::Grating(w, h, 0, 8.0);
    for (auto& v : bin.px)
        v = v >= 128 ? 255 : 0;
    Img along(bin), diag(bin), bad(bin);
    Img o0(w, h, 0), o30(w, h, 30), oBad(w, h, 0x80);
    VFComputeGImage(w, h, along.r(), o0.r(), p.GImageWindow);
    VFComputeGImage(w, h, diag.r(), o30.r(), p.GImageWindow);
    VFComputeGImage(w, h, bad.r(), oBad.r(), p.GImageWindow);
    // Horizontal stripes of 4 rows: half of the rows border the other colour.
    EXPECT_NEAR(along.at(32, 32), 127, 8);
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) {
            EXPECT_EQ(diag.at(y, x), along.at(y, x) * 78 / 100) << y << "," << x;
            EXPECT_EQ(bad.at(y, x), 0);
        }
}

// Ridges of every orientation: the directional differences find them within the
// method's 30-unit bases and their interpolation, and see little noise.
TEST(AltStages, DirectionalDifferenceOrientationOfRidges)
{
    const VFExtractionParams p = ModeParams(100000);
    ASSERT_EQ(p.OldSchoolOrients, 1);
    const int w = 96, h = 96;
    for (int o = 0; o < 120; o += 10) {
        SCOPED_TRACE(o);
        Img img = ximg::Grating(w, h, o, 9.0), orient(w, h), noise(img);
        VFComputeOrientImageOld(w, h, noise.r(), orient.r(), 6, p.GDMaxThresholdK);
        EXPECT_LE(ximg::OrientDist(orient.at(48, 48), o), 10) << int(orient.at(48, 48));
        EXPECT_LT(noise.at(48, 48), p.NoiseTopThreshold);
        EXPECT_EQ(VFComputeBadAreaOld(w, h, orient.r(), noise.r(), nullptr, 8, p.NoiseTopThreshold, 16) < 255, true);
        EXPECT_EQ(orient.at(48, 48) & 0x80, 0);

        Img bo(6, 6), bn(6, 6);
        VFComputeBlockedOrientImageOld(w, h, img.r(), 6, 6, bo.r(), bn.r(), p.BlockGDMaxThresholdK);
        EXPECT_LE(ximg::OrientDist(bo.at(3, 3), o), 10) << int(bo.at(3, 3));
        // A corner block has only 4 blocks around it, fewer than the 5 quiet ones needed.
        EXPECT_EQ(VFComputeBlockedBadAreaOld(6, 6, bo.r(), bn.r(), p.BlockNoiseTopThreshold), 4);
        EXPECT_EQ(bo.at(0, 5), 255);
    }
}

TEST(AltStages, DirectionalDifferenceBadAreaAndLowContrast)
{
    const VFExtractionParams p = ModeParams(100000);
    const int w = 96, h = 96;
    // Ridges on the left half, flat grey on the right.
    Img img = ximg::Grating(w, h, 60, 9.0);
    for (int y = 0; y < h; ++y)
        for (int x = 48; x < w; ++x)
            img.at(y, x) = 128;
    Img orient(w, h), noise(img);
    VFComputeOrientImageOld(w, h, noise.r(), orient.r(), 6, p.GDMaxThresholdK);
    EXPECT_EQ(noise.at(48, 90), 255);
    VFSingularPoints sp{};
    sp.Count = 1;
    sp.Items[0].X = 88;
    sp.Items[0].Y = 10;
    VFComputeBadAreaOld(w, h, orient.r(), noise.r(), &sp, 8, p.NoiseTopThreshold, 16);
    EXPECT_EQ(orient.at(48, 20) & 0x80, 0);
    EXPECT_NE(orient.at(48, 90) & 0x80, 0);
    EXPECT_EQ(orient.at(10, 88) & 0x80, 0) << "a singular point keeps its neighbourhood";

    // Low contrast: faint ridges count as no structure under the block threshold.
    Img faint = ximg::Grating(w, h, 60, 9.0);
    for (auto& v : faint.px)
        v = uint8_t(128 + (v - 128) / 25);
    Img bo(6, 6), bn(6, 6);
    VFComputeBlockedOrientImageOld(w, h, faint.r(), 6, 6, bo.r(), bn.r(), p.BlockGDMaxThresholdK);
    EXPECT_EQ(bn.at(3, 3), 255);
    EXPECT_EQ(VFComputeBlockedBadAreaOld(6, 6, bo.r(), bn.r(), p.BlockNoiseTopThreshold), 36);
    EXPECT_EQ(bo.at(0, 0), 255);
}

TEST(AltStages, OldSchoolReEstimatingFilterRemovesNoise)
{
    const VFExtractionParams p = ModeParams(100000);
    ASSERT_EQ(p.OldSchoolOrientFiltering, 1);
    const int w = 80, h = 80;
    Img clean = ximg::Grating(w, h, 40, 9.0), noisy = NoisyGrating(w, h, 40, 50, 3);
    Img f(noisy);
    VFOrientFilterImageOld(w, h, f.r(), p.OrientFilteringWindow, p.OrientFilteringIterations);
    EXPECT_LT(Error(f, clean, 8), Error(noisy, clean, 8) * 0.6);
}

// The iteration map: clean ridges need the necessary passes only, noisy ones more; the
// bad area and the neighbourhood of a singular point none; the upper 5 bits stay.
TEST(AltStages, IterationMapFollowsCoherenceAndNoise)
{
    const VFExtractionParams p = ModeParams(0);
    const int w = 80, h = 80;
    const int necessary = 1, additional = 4;
    VFSingularPoints sp{};
    sp.Count = 1;
    sp.Items[0].X = 10;
    sp.Items[0].Y = 10;
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "noise" : "coherence");
        const int top = old ? p.FilteringMaxNoise : p.FilteringMaxCoherence;
        const int bottom = old ? p.FilteringMinNoise : p.FilteringMinCoherence;
        auto map = [&](Img& img, Img& orient, Img& g) {
            if (old)
                VFComputeOrientImageFOld(w, h, img.r(), orient.r(), g.r(), &sp, p.FilteringOrientsWindow, top,
                                         bottom, necessary, additional, 16);
            else
                VFComputeOrientImageF(w, h, img.r(), orient.r(), g.r(), &sp, p.FilteringOrientsWindow, top, bottom,
                                      necessary, additional, 16);
        };
        Img clean = ximg::Grating(w, h, 30, 9.0), noisy = NoisyGrating(w, h, 30, 50, 11);
        Img oc(w, h), gc(w, h, 0xA8), on(w, h), gn(w, h, 0x07);
        oc.at(40, 60) = 0x80;
        map(clean, oc, gc);
        map(noisy, on, gn);
        EXPECT_LE(ximg::OrientDist(oc.at(40, 40) & 0x7F, 30), 6);
        EXPECT_EQ(gc.at(40, 40), 0xA8 | necessary);
        EXPECT_GT(gn.at(40, 40) & 7, necessary);
        EXPECT_LE(gn.at(40, 40) & 7, necessary + additional);
        EXPECT_EQ(oc.at(40, 60) & 0x80, 0x80) << "the bad area is kept";
        EXPECT_EQ(gc.at(40, 60), 0xA8) << "and gets no pass";
        EXPECT_EQ(gn.at(12, 12) & 7, 0) << "near the singular point";

        // Equal thresholds: the necessary passes alone.
        Img oe(w, h), ge(w, h);
        if (old)
            VFComputeOrientImageFOld(w, h, noisy.r(), oe.r(), ge.r(), nullptr, 8, 25, 25, 2, 5, 16);
        else
            VFComputeOrientImageF(w, h, noisy.r(), oe.r(), ge.r(), nullptr, 8, 220, 220, 2, 5, 16);
        EXPECT_EQ(ge.at(40, 40), 2);

        // Filtering by the map smooths the noise and uses every pass up.
        Img f(noisy);
        VFFilterImage(w, h, f.r(), on.r(), gn.r());
        EXPECT_LT(Error(f, clean, 16), Error(noisy, clean, 16) * 0.7);
        for (uint8_t v : gn.px)
            ASSERT_EQ(v & 7, 0);
    }
}

// ---- The stages' formulas on values worked out by hand ----

// A 3 x 3 image whose one inner pixel, the centre (grey 0), has the directional difference
// sums H, D1, V, D2: the two neighbours on each line carry them (up to 255 each). The
// outermost pixels have no differences of their own, so every window sums exactly these.
Img DifferenceSums(int h, int d1, int v, int d2)
{
    Img m(3, 3, 0);
    auto put = [&](int sum, int y1, int x1, int y2, int x2) {
        m.at(y1, x1) = uint8_t(std::min(sum, 255));
        m.at(y2, x2) = uint8_t(sum - std::min(sum, 255));
    };
    put(h, 1, 0, 1, 2);
    put(d1, 0, 0, 2, 2);
    put(v, 0, 1, 2, 1);
    put(d2, 0, 2, 2, 0);
    return m;
}

// Per-pixel variant: the diagonals scaled by 71 / 100. Iteration-map variant: by 181 >> 8,
// its own choice of base, and the noise z turned into passes with top 200, bottom 40, one
// necessary and three additional passes (m = 3 (z - 40) gives a pass for every 160 down
// to 80).
//   H D1 V D2 = 40 160 70 310: scaled 40 113 70 220; base 15 (H + D1 = 153 below
//     min(H + D2, V + min(D1, D2)) = 183) over (40, 113, 70, 220);
//     l = (113 + 210 - 40 - 660) * 15 / (443 - 880) = 12; (c, b) = (x0, x2) = (40, 70)
//     as x1 >= x0; t = 30 * 3 / 30 = 3; noise = 37 * 255 / 73 = 129. 181 >> 8 gives 113 and
//     219: base 15 (H < V), the same 27 and 129; m = 267: two passes more.
//   260 40 150 50: scaled 260 28 150 35; base 45 (D1 <= D2) over (28, 150, 35, 260);
//     l = (150 + 105 - 28 - 780) * 15 / (473 - 1040) = 14; (c, b) = (28, 35); t = 0;
//     noise = 28 * 255 / 35 = 204. 181 >> 8: the same; z = 200, m = 480: three more.
//   30 40 340 60: scaled 30 28 340 42; base 15 (58 below 72) over (30, 28, 340, 42);
//     l = (28 + 1020 - 30 - 126) * 15 / (440 - 1360) = -14; (c, b) = (x1, x3) = (28, 42);
//     t = 0; noise = 28 * 255 / 42 = 170. 181 >> 8: the same; m = 390: two more.
TEST(AltStages, DirectionalDifferencesOnFixedSums)
{
    const struct {
        int h, d1, v, d2;
        uint8_t orient, noise;
        uint8_t passes;
    } rows[] = {
        {40, 160, 70, 310, 27, 129, 3},
        {260, 40, 150, 50, 59, 204, 4},
        {30, 40, 340, 60, 1, 170, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.h << " " << r.d1 << " " << r.v << " " << r.d2);
        Img noise = DifferenceSums(r.h, r.d1, r.v, r.d2), orient(3, 3);
        VFComputeOrientImageOld(3, 3, noise.r(), orient.r(), 1, 0);
        EXPECT_EQ(orient.at(1, 1), r.orient);
        EXPECT_EQ(noise.at(1, 1), r.noise);

        Img img = DifferenceSums(r.h, r.d1, r.v, r.d2), orientF(3, 3), g(3, 3);
        VFComputeOrientImageFOld(3, 3, img.r(), orientF.r(), g.r(), nullptr, 1, 200, 40, 1, 3, 16);
        EXPECT_EQ(orientF.at(1, 1), r.orient);
        EXPECT_EQ(g.at(1, 1), r.passes);
    }
}

// One 16 x 16 block with a vertical step of `step` grey levels in its middle: its 14 inner
// rows give H = D1 = D2 = 28 step and V = 0, so the block is vertical (base 45, l = 15)
// without noise, unless its largest sum is at most 512 times the threshold factor 1.
TEST(AltStages, BlockedLowContrastThreshold)
{
    const struct {
        int step;
        uint8_t noise;
    } rows[] = {{18, 255}, {19, 0}};   // largest sums 504 and 532
    for (const auto& r : rows) {
        SCOPED_TRACE(r.step);
        Img img(16, 16, 100), bo(1, 1), bn(1, 1);
        for (int y = 0; y < 16; ++y)
            for (int x = 8; x < 16; ++x)
                img.at(y, x) = uint8_t(100 + r.step);
        VFComputeBlockedOrientImageOld(16, 16, img.r(), 1, 1, bo.r(), bn.r(), 1);
        EXPECT_EQ(bo.at(0, 0), 60);
        EXPECT_EQ(bn.at(0, 0), r.noise);
    }
}

// The coherence-driven pass count on a 4 x 3 image with two inner pixels: the gradients
// (-1020, 0) and (255, -255) give, over the 3 x 3 window at (1, 1), the rounded means
// 122825, 7225, -7224, then A B C = 852 50 -50, d = 902^2 / 65025 = 12 and
// s = (802^2 + 100^2) / 12 = 54433: coherence 233.
TEST(AltStages, IterationMapPassCounts)
{
    const struct {
        int top, bottom, necessary, additional;
        uint8_t passes;
    } rows[] = {
        {250, 100, 1, 5, 2},   // 1 + (75 + 5 * 17) / 150
        {250, 240, 1, 2, 3},   // coherence raised to 240: 1 + (5 + 2 * 10) / 10
        {250, 250, 2, 5, 2},   // equal thresholds: the necessary passes alone
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.top << " " << r.bottom);
        Img img(4, 3, 0), orient(4, 3), g(4, 3);
        img.at(1, 0) = 255;
        img.at(0, 3) = 255;
        VFComputeOrientImageF(4, 3, img.r(), orient.r(), g.r(), nullptr, 1, r.top, r.bottom, r.necessary,
                              r.additional, 16);
        EXPECT_EQ(g.at(1, 1), r.passes);
    }
}

// Wiener filter on a 4 x 4 image: the 3 x 3 means, the deviations 82 83 / 78 77 of the four
// inner pixels, the noise (82 + 83 + 78 + 77) / (3 * 3) = 35; an inner pixel becomes
// mean + (s - 35) (g - mean) / s, e.g. 87 + 47 * (0 - 87) / 82 = 38; the outer pixels, with
// no deviation of their own, keep their mean.
TEST(AltStages, WienerFilterOnASmallImage)
{
    Img img(4, 4), t1(4, 4), t2(4, 4), dst(4, 4);
    img.px = {10, 200, 30, 90, 60, 0, 250, 20, 120, 80, 40, 160, 220, 100, 50, 10};
    VFWienerImage(4, 4, img.r(), t1.r(), t2.r(), dst.r());
    EXPECT_EQ(t2.px, (std::vector<uint8_t>{0, 0, 0, 0, 0, 82, 83, 0, 0, 78, 77, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dst.px, (std::vector<uint8_t>{67, 91, 98, 97, 78, 38, 185, 98, 96, 90, 58, 88, 130, 101, 73, 65}));
}

// Two windows: the centre (150) of a 5 x 5 image with an inner ring of 200 and an outer
// ring of 0 lies below its 3 x 3 mean 194 but not below the mean of the two means,
// (194 + 1750 / 25) / 2 = 132.
TEST(AltStages, TwoWindowBinarizationTakesBothMeans)
{
    Img img(5, 5, 0), dst(5, 5);
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x)
            img.at(y, x) = 200;
    img.at(2, 2) = 150;
    VFBinarizeImageTwo(5, 5, img.r(), dst.r(), 1, 2);
    EXPECT_EQ(dst.at(2, 2), 255);
}

} // namespace
