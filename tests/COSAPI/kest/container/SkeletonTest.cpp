// Skeleton overlap comparison: contributions, the offset window, rotations, thickening,
// the rendering and the alignment search, and the map geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "Templates.h"

using namespace kesttest;

namespace {

// A row-table image over owned pixels.
struct Img {
    Img(int w_, int h_, uint8_t fill) : w(w_), h(h_), px(size_t(w_ * h_), fill), rows(size_t(h_))
    {
        for (int y = 0; y < h; ++y)
            rows[size_t(y)] = px.data() + y * w;
    }
    uint8_t& at(int x, int y) { return px[size_t(y * w + x)]; }
    int w, h;
    std::vector<uint8_t> px;
    std::vector<uint8_t*> rows;
};

class Skeleton : public ::testing::Test {
    SwitchGuard guard;
};

}  // namespace

TEST_F(Skeleton, OverlapContributions)
{
    const struct {
        uint8_t probe, enrolled;
        int32_t release, attack;
    } cases[] = {
        {255, 0, -8 * 256, -8 * 256},   {255, 5, -8 * 251, -8 * 251}, {255, 6, -4 * 250, -4 * 250},
        {127, 0, -256, 256},            {127, 127, -129, 129},        {127, 128, 64, 128},
        {127, 200, 28, 56},             {0, 0, 256, 256},             {0, 100, 156, 156},
        {60, 0, 256, 256},              {200, 0, 0, 0},               {0, 255, 0, 0},
        {255, 255, 0, 0},
    };
    for (auto c : cases) {
        Img r(1, 1, c.enrolled), v(1, 1, c.probe);
        EXPECT_EQ(CountNeuralMatchJumped_Release(r.rows.data(), 1, 1, v.rows.data(), 1, 1, 0, 0, 0),
                  c.release * 32)
            << int(c.probe) << "/" << int(c.enrolled);
        EXPECT_EQ(CountNeuralMatchJumped(r.rows.data(), 1, 1, v.rows.data(), 1, 1, 0, 0, 0), c.attack * 32);
        // The same pair across a row of 37 (summed sixteen pixels at a time, then one by
        // one) adds up 37 times.
        Img rw(37, 1, c.enrolled), vw(37, 1, c.probe);
        EXPECT_EQ(CountNeuralMatchJumped_Release(rw.rows.data(), 37, 1, vw.rows.data(), 37, 1, 0, 0, 0),
                  37 * c.release * 32)
            << int(c.probe) << "/" << int(c.enrolled);
        EXPECT_EQ(CountNeuralMatchJumped(rw.rows.data(), 37, 1, vw.rows.data(), 37, 1, 0, 0, 0), 37 * c.attack * 32);
    }
}

TEST_F(Skeleton, RowsAreSteppedFromTheStartRow)
{
    Img r(4, 12, 0), v(4, 12, 0);
    // Rows 1, 5, 9 with the step of 4: 3 rows of 4 ridge pixels.
    EXPECT_EQ(CountNeuralMatchJumped_Release(r.rows.data(), 4, 12, v.rows.data(), 4, 12, 0, 0, 1), 3 * 4 * 256 * 32);
    SetParameter(P_MATCHING_SPEED_UP, 1);
    EXPECT_EQ(CountNeuralMatchJumped_Release(r.rows.data(), 4, 12, v.rows.data(), 4, 12, 0, 0, 1), 11 * 4 * 256 * 32);
    SetParameter(P_MATCHING_SPEED_UP, 0);   // no endless loop on a step of 0
    EXPECT_EQ(CountNeuralMatchJumped_Release(r.rows.data(), 4, 12, v.rows.data(), 4, 12, 0, 0, 1), 11 * 4 * 256 * 32);
}

TEST_F(Skeleton, SearchWindowOfDepthZero)
{
    // One enrolled ridge pixel at (2, 2); one probe ridge pixel at (21, 21), the rest
    // of the probe ignored. The start offset puts the enrolled pixel at (21 - ox, 21 - oy).
    const struct {
        int ox, oy;
        bool found;
    } cases[] = {{0, 0, true}, {-1, -2, true}, {1, 1, true}, {1, -2, true}, {2, 0, false},
                 {-2, 0, false}, {0, 2, false}, {0, -3, false}};
    Img r(5, 5, 255);
    r.at(2, 2) = 0;
    for (auto c : cases) {
        Img v(40, 40, 200);
        v.at(21, 21) = 0;
        TSkeletonMatchParameter p{};
        p.vimg_2d = v.rows.data();
        p.vw = 40;
        p.vh = 40;
        int32_t bx = 0, by = 0;
        const int32_t s = NeuralCompare(r.rows.data(), 5, 5, &p, 19 - c.ox, 19 - c.oy, 0, &bx, &by);
        if (c.found) {
            EXPECT_EQ(s, 256 * 32 / 4096) << c.ox << "," << c.oy;
            EXPECT_EQ(bx, 19);
            EXPECT_EQ(by, 19);
        } else {
            EXPECT_EQ(s, 0) << c.ox << "," << c.oy;
        }
    }
}

TEST_F(Skeleton, NoiseRemoval)
{
    std::vector<uint8_t> img(10 * 8, 255);
    auto at = [&](int x, int y) -> uint8_t& { return img[size_t(y * 10 + x)]; };
    at(3, 3) = 0;               // alone at odd (x, y): removed
    at(5, 5) = 0;               // with a neighbour: kept
    at(6, 6) = 0;
    at(4, 1) = 0;               // alone at an even column: not examined
    EXPECT_EQ(ReplaceSkeletonNoise(img.data(), 10, 8, 200), 1);
    EXPECT_EQ(at(3, 3), 200);
    EXPECT_EQ(at(2, 2), 200);
    EXPECT_EQ(at(4, 4), 200);
    EXPECT_EQ(at(5, 5), 0);
    EXPECT_EQ(at(4, 1), 0);
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(at(x, 0), 200);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(at(9, y), 200);
}

// A wide image: the odd places are searched many at a time, then one by one at the end
// of a row; both must find the same pixels.
TEST_F(Skeleton, NoiseRemovalAcrossAWideRow)
{
    const int w = 41, h = 7;
    std::vector<uint8_t> img(size_t(w * h), 255);
    auto at = [&](int x, int y) -> uint8_t& { return img[size_t(y * w + x)]; };
    struct Dot {
        int x, y;
        bool removed;
    };
    const Dot dots[] = {
        {1, 1, true},       // first examined place
        {17, 1, true},      // first column of the second group of sixteen
        {15, 3, true},      // last column of the first group
        {33, 3, true},      // past the groups: examined one by one
        {39, 5, true},      // last examined column
        {20, 5, false},     // even column: never examined
        {9, 5, false},      // has a neighbour at (10, 4)
    };
    for (const Dot& d : dots)
        at(d.x, d.y) = 0;
    at(10, 4) = 0;
    EXPECT_EQ(ReplaceSkeletonNoise(img.data(), w, h, 200), 5);
    for (const Dot& d : dots) {
        EXPECT_EQ(at(d.x, d.y), d.removed ? 200 : 0) << d.x << "," << d.y;
        if (d.removed) {
            EXPECT_EQ(at(d.x - 1, d.y - 1), 200) << d.x << "," << d.y;
            EXPECT_EQ(at(d.x + 1, d.y + 1), 200) << d.x << "," << d.y;
        }
    }
    EXPECT_EQ(at(10, 4), 0);
}

TEST_F(Skeleton, ThickeningWithSoftExtension)
{
    Img a(10, 10, 255);
    a.at(5, 5) = 0;
    Dilation2(a.rows.data(), 10, 10, 1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint8_t want = 255;
            if ((x == 4 || x == 5) && (y == 4 || y == 5))
                want = 0;
            if ((x == 4 || x == 5) && y == 3)
                want = 127;
            EXPECT_EQ(a.at(x, y), want) << x << "," << y;
        }
    Img b(10, 10, 255);
    b.at(5, 5) = 0;
    Dilation(b.rows.data(), 10, 10, 0);     // thickness 0: only the left neighbour
    EXPECT_EQ(b.at(4, 5), 0);
    EXPECT_EQ(b.at(4, 4), 255);
    EXPECT_EQ(b.at(5, 3), 255);
}

TEST_F(Skeleton, Rotations)
{
    std::vector<uint8_t> img(40 * 30, 255);
    for (int i = 0; i < 25; ++i)
        img[size_t((5 + i / 2) * 40 + 8 + i)] = 0;
    std::vector<uint8_t> a = img;
    EXPECT_TRUE(RotateImageQuick(a.data(), 40, 30, 0, 20, 15));
    EXPECT_EQ(a, img);
    EXPECT_TRUE(RotateImage_O2B(a.data(), 40, 30, 0, 20, 15));
    EXPECT_EQ(a, img);
    for (int r : {60, 120, 180}) {
        std::vector<uint8_t> q = img, o = img;
        EXPECT_TRUE(RotateImageQuick(q.data(), 40, 30, r, 20, 15));
        EXPECT_TRUE(RotateImage_O2B(o.data(), 40, 30, r, 20, 15));
        EXPECT_EQ(q, o) << r;
        EXPECT_NE(q, img);
    }
    // A half turn about the centre sends (8, 5) to (32, 25).
    std::vector<uint8_t> h = img;
    RotateImageQuick(h.data(), 40, 30, 120, 20, 15);
    EXPECT_EQ(h[size_t(25 * 40 + 32)], 0);
    // Interpolated: the ridge keeps its weight near the turned place.
    std::vector<uint8_t> o = img;
    EXPECT_TRUE(RotateImage_O2B(o.data(), 40, 30, 10, 20, 15));
    int dark = 0;
    for (uint8_t v : o)
        dark += v < 128;
    EXPECT_GT(dark, 15);
    // The nearest rotation keeps to images below 256 pixels a side.
    std::vector<uint8_t> wide(256 * 2, 0);
    const std::vector<uint8_t> wideBefore = wide;
    EXPECT_FALSE(RotateImageQuick(wide.data(), 256, 2, 30, 10, 1));
    EXPECT_EQ(wide, wideBefore);
}

namespace {

// A skeleton of gently curved, unevenly spaced ridges, so that turns are told apart.
std::vector<uint8_t> RidgeImage(int w, int h)
{
    std::vector<uint8_t> img(size_t(w * h), 255);
    const int offsets[] = {-30, -22, -15, -9, -2, 6, 13, 22, 30, 37, 45, 52, 61, 70};
    for (int c : offsets)
        for (double x = 0; x < w; x += 0.25) {
            const double y = c + 0.35 * x + 5 * std::sin(x / 8.0);
            const int ix = int(x), iy = int(std::lround(y));
            if (iy >= 2 && iy < h - 2 && ix >= 2 && ix < w - 2)
                img[size_t(iy * w + ix)] = 0;
        }
    return img;
}

Bytes SkeletonTemplate(const std::vector<uint8_t>& img, int w, int h, uint8_t g, int mx, int my, int md)
{
    return MakeSingle(MakeFeature({{mx, my, md, 1}}, g), PackBits(img.data(), w, h), w, h);
}

}  // namespace

TEST_F(Skeleton, RenderingWithAlignmentMovesTheCanvas)
{
    const std::vector<uint8_t> img = RidgeImage(40, 30);
    const Bytes t = SkeletonTemplate(img, 40, 30, 200, 40, 30, 0);
    Exact x(t);
    TMatchDetail md{};
    md.MCount = 255;
    md.dx = 100;
    md.dy = 50;
    int32_t w = 0, h = 0;
    uint8_t** rows = GenSkeletonImage(x.p, x.n, &w, &h, &md, false, nullptr);
    ASSERT_NE(rows, nullptr);
    // Rotation 0: the box grows by 2 on every side, its left edge down to -4.
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 33);
    EXPECT_EQ(md.dx, 100 - 8);
    EXPECT_EQ(md.dy, 50 - 4);
    for (int y = 1; y < 29; ++y)
        for (int xx = 1; xx < 39; ++xx)
            if (img[size_t(y * 40 + xx)] == 0 && rows[y + 2][xx + 4] != 0) {
                // isolated pixels are removed as noise; others stay
                bool alone = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && img[size_t((y + dy) * 40 + xx + dx)] == 0)
                            alone = false;
                EXPECT_TRUE(alone) << xx << "," << y;
            }
    FreeSkeletonImage(rows);

    // Without alignment: the plain unpacked image with the ignore colour at the border.
    int32_t noise = -1;
    rows = GenSkeletonImage(x.p, x.n, &w, &h, nullptr, false, &noise);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_GE(noise, 0);
    EXPECT_EQ(rows[0][5], 200);
    FreeSkeletonImage(rows);

    // An alignment whose base names no minutia renders nothing.
    md.RBase = 3;
    EXPECT_EQ(GenSkeletonImage(x.p, x.n, &w, &h, &md, false, nullptr), nullptr);
    // A plain feature has no skeleton.
    const Bytes plain = MakeFeature({{10, 10, 0, 1}});
    EXPECT_EQ(GenSkeletonImage(plain.data(), int32_t(plain.size()), &w, &h, nullptr, false, nullptr), nullptr);
}

namespace {

struct Probe {
    Bytes enroll, probe;
    TSkeletonMatchParameter param{};
    ~Probe() { ReleaseSkeletonMatchParameter(&param); }
};

// Enrolled skeleton E; the probe is E turned by k steps about the minutia at (64, 64).
void MakePair(Probe& p, int k, uint8_t g)
{
    const int w = 64, h = 64;
    const std::vector<uint8_t> img = RidgeImage(w, h);
    std::vector<uint8_t> turned = img;
    ASSERT_TRUE(RotateImageQuick(turned.data(), w, h, k, 32, 32));
    p.enroll = SkeletonTemplate(img, w, h, g, 64, 64, 10);
    p.probe = SkeletonTemplate(turned, w, h, g, 64, 64, (10 + k) % 240);
    int32_t vw = 0, vh = 0;
    p.param.vimg_2d = GenSkeletonImage(p.probe.data(), int32_t(p.probe.size()), &vw, &vh, nullptr, false,
                                       &p.param.vbad_count);
    ASSERT_NE(p.param.vimg_2d, nullptr);
    p.param.vw = vw;
    p.param.vh = vh;
    Dilation2(p.param.vimg_2d, vw, vh, 1);
}

}  // namespace

TEST_F(Skeleton, RenderRotateCompareFindsTheTurn)
{
    for (uint8_t g : {uint8_t(200), uint8_t(100)}) {      // nearest and interpolated rendering
        for (int k : {0, 4, 11, 25, 229}) {
            SCOPED_TRACE(testing::Message() << "G " << int(g) << " k " << k);
            Probe p;
            MakePair(p, k, g);
            int best = -100000, bestR = -1;
            for (int d = -12; d <= 12; ++d) {
                TMatchDetail md{};
                md.MCount = 255;
                md.Rotation = (k + d + 240) % 240;
                int32_t rw = 0, rh = 0;
                uint8_t** rows = GenSkeletonImage(p.enroll.data(), int32_t(p.enroll.size()), &rw, &rh, &md, false,
                                                  nullptr);
                ASSERT_NE(rows, nullptr);
                int32_t bx = 0, by = 0;
                const int s = NeuralCompare(rows, rw, rh, &p.param, md.dx / 2, md.dy / 2, 2, &bx, &by);
                FreeSkeletonImage(rows);
                if (s > best) {
                    best = s;
                    bestR = d;
                }
            }
            EXPECT_LE(std::abs(bestR), 1);
            EXPECT_GT(best, 0);
        }
    }
}

TEST_F(Skeleton, QuickSearchWalksToTheTurn)
{
    for (int k : {6, 18}) {
        SCOPED_TRACE(k);
        Probe p;
        MakePair(p, k, 100);
        // A stored alignment two steps off, as phase 0 would have left it.
        p.param.md = static_cast<TMatchDetail*>(VFCAlloc(1, sizeof(TMatchDetail)));
        p.param.md->MCount = 1;
        p.param.md->Rotation = k + 2;
        p.param.align_rotation = k;
        p.param.max_rotation = 10;
        TMatchDetail md{};
        const int32_t s = NeuralMatchQuick(p.enroll.data(), int32_t(p.enroll.size()), p.probe.data(),
                                           int32_t(p.probe.size()), &md, 2, &p.param, 1);
        EXPECT_GT(s, 0);
        EXPECT_LE(std::abs(md.Rotation - k), 1);
        EXPECT_TRUE(md.QuickMatch);
        // Outside the allowed deviation: no result.
        p.param.max_rotation = 1;
        EXPECT_EQ(NeuralMatchQuick(p.enroll.data(), int32_t(p.enroll.size()), p.probe.data(),
                                   int32_t(p.probe.size()), &md, 2, &p.param, 1),
                  NEURAL_NO_RESULT);
    }
}

TEST_F(Skeleton, CandidateSearchOnFewMinutiae)
{
    Probe p;
    MakePair(p, 9, 100);
    p.param.align_rotation = 255;
    p.param.max_rotation = 240;
    TMatchDetail md{};
    // Phase -1 with one minutia each: the quick search gives no result (phase 7), the
    // candidate search scores the single pair.
    const int32_t s = NeuralMatch(p.enroll.data(), int32_t(p.enroll.size()), p.probe.data(),
                                  int32_t(p.probe.size()), &md, &p.param, -1);
    EXPECT_GT(s, 0);
    EXPECT_LE(std::abs(md.Rotation - 9), 1);
    EXPECT_EQ(md.RBase, 0);
    EXPECT_EQ(md.VBase, 0);
    EXPECT_EQ(md.MCount, 1);
    // Phase 0 without an expected rotation skips every pair.
    TMatchDetail md0{};
    ResetMatcherSwitches();
    g_SKRatio = 32;
    const int32_t s0 = NeuralMatch(p.enroll.data(), int32_t(p.enroll.size()), p.probe.data(),
                                   int32_t(p.probe.size()), &md0, &p.param, 0);
    EXPECT_LE(s0, NEURAL_NO_BEST);
    // No skeleton in the enrolled template: no result.
    const Bytes plain = MakeFeature({{64, 64, 10, 1}});
    EXPECT_EQ(NeuralMatch(plain.data(), int32_t(plain.size()), p.probe.data(), int32_t(p.probe.size()), &md,
                          &p.param, -1),
              NEURAL_NO_RESULT);
}

TEST(SkeletonGeometry, PointsAndMaps)
{
    const struct {
        int x, y, cx, cy, rot, ex, ey;
    } cases[] = {{10, 0, 0, 0, 60, 0, 10}, {10, 0, 0, 0, 120, -10, 0}, {15, 5, 5, 5, 180, 5, -5},
                 {7, 3, 7, 3, 33, 7, 3}, {10, 0, 0, 0, 20, 9, 5}};
    for (auto c : cases) {
        int32_t x = c.x, y = c.y;
        RotationPointByCenter(&x, &y, c.cx, c.cy, c.rot);
        EXPECT_EQ(x, c.ex) << c.rot;
        EXPECT_EQ(y, c.ey) << c.rot;
    }
    TMatchDetail md{};
    md.dx = 6;
    md.dy = -4;
    md.cx = 40;
    md.cy = 40;
    const TFPMap element{100, 50, 0, 0, 0, 0};
    TFPMap probe{};
    CenterLocation(&md, &element, &probe, 20, 20);
    EXPECT_EQ(int(probe.X), 94);
    EXPECT_EQ(int(probe.Y), 54);
    EXPECT_EQ(probe.D, 0);
    const TFPMap turned{100, 50, 30, 0, 0, 0};
    md.Rotation = 10;
    CenterLocation(&md, &turned, &probe, 20, 20);
    EXPECT_EQ(probe.D, 20);

    VFMinutiae m{};
    m.Count = 1;
    m.Items[0] = {30, 40, vfmtEnd, 7, 0, 0};
    const TFPMap shift{10, 20, 0, 0, 0, 0};
    MappingMinutiae(&m, &shift, 5, 5);
    EXPECT_EQ(m.Items[0].X, 35);
    EXPECT_EQ(m.Items[0].Y, 55);
    EXPECT_EQ(m.Items[0].D, 7);
    const TFPMap quarter{0, 0, 60, 0, 0, 0};
    MappingMinutiae(&m, &quarter, 0, 0);
    EXPECT_EQ(m.Items[0].X, -55);
    EXPECT_EQ(m.Items[0].Y, 35);
    const TFPMap unplaced{1, 1, 255, 0, 0, 0};
    MappingMinutiae(&m, &unplaced, 0, 0);
    EXPECT_EQ(m.Items[0].X, -55);
}
