// Orientation field, bad area and singular points.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "TestImage.h"
#include "VFFEOrnt.h"
#include "mem.h"

using ximg::Img;

namespace {

// Blocks are 16 pixels wide and only whole ones count: 47 / 16 gives 2, and a height of 15 gives
// 0. The outputs start at -1, so a value that was never written cannot pass.
TEST(Orient, BlockedSizeTruncates)
{
    int32_t wb = -1, hb = -1;
    VFComputeBlockedImageSize(47, 15, &wb, &hb);
    EXPECT_EQ(wb, 2);
    EXPECT_EQ(hb, 0);
}

// Gratings at known orientations: per pixel and per block within one step.
class Gratings : public ::testing::TestWithParam<int> {};

TEST_P(Gratings, OrientationWithinOneStep)
{
    const int o = GetParam();
    // 96 pixels make exactly 6 x 6 blocks, which is the size of the two block maps.
    Img g = ximg::Grating(96, 96, o, 9.0);
    Img ob(6, 6), cb(6, 6);
    VFComputeBlockedOrientImage(96, 96, g.r(), 6, 6, ob.r(), cb.r(), 50);
    // Only the inner 4 x 4 blocks are checked; those at the image border are left out.
    for (int bi = 1; bi < 5; ++bi)
        for (int bj = 1; bj < 5; ++bj) {
            EXPECT_LE(ximg::OrientDist(ob.at(bi, bj), o), 1) << "block " << bi << "," << bj;
            EXPECT_GT(cb.at(bi, bj), 200);
        }
    // The first buffer is both input and output: it goes in holding the image and comes back
    // holding the coherence, so the grating is copied.
    Img coh(g), orient(96, 96);
    VFComputeOrientImage(96, 96, coh.r(), orient.r(), 12, 50);
    // The samples stay 20 pixels from the sides, more than the window of 12, so no window is cut
    // off by the border.
    for (int y = 20; y < 76; y += 7)
        for (int x = 20; x < 76; x += 7) {
            EXPECT_LE(ximg::OrientDist(orient.at(y, x), o), 1) << y << "," << x;
            EXPECT_GT(coh.at(y, x), 200);
        }
}

// Covers the horizontal (0), both diagonals (30 and 90), the vertical (60) and 118, which lies
// just below the wrap from 119 to 0.
INSTANTIATE_TEST_SUITE_P(Angles, Gratings, ::testing::Values(0, 7, 20, 30, 45, 60, 75, 90, 105, 118));

TEST(Orient, FlatImageHasNoCoherenceAndIsAllBad)
{
    Img flat(64, 48, 140);
    Img ob(4, 3), cb(4, 3);
    VFComputeBlockedOrientImage(64, 48, flat.r(), 4, 3, ob.r(), cb.r(), 50);
    for (uint8_t c : cb.px)
        EXPECT_EQ(c, 0);
    // The block version returns the number of bad blocks, here all 4 * 3 = 12, and overwrites
    // their orientation with 255.
    EXPECT_EQ(VFComputeBlockedBadArea(4, 3, ob.r(), cb.r(), 68), 12);
    for (uint8_t o : ob.px)
        EXPECT_EQ(o, 255);
    Img coh(flat), orient(64, 48);
    VFComputeOrientImage(64, 48, coh.r(), orient.r(), 12, 50);
    for (uint8_t c : coh.px)
        ASSERT_EQ(c, 0);
    // The pixel version returns 0 although every pixel is bad, so its result must not be read like
    // the block version's count.
    EXPECT_EQ(VFComputeBadArea(64, 48, orient.r(), coh.r(), nullptr, 16, 68, 16), 0);
    for (uint8_t o : orient.px)
        ASSERT_TRUE(o & 0x80);
    // Near a singular point nothing is marked.
    Img coh2(64, 48, 0), orient2(64, 48, 10);
    // Zero coherence everywhere would mark the whole map, so any unmarked pixel is owed to the
    // singular point. Its position is in pixels here.
    VFSingularPoints sp{};
    sp.Count = 1;
    sp.Items[0].X = 30;
    sp.Items[0].Y = 20;
    VFComputeBadArea(64, 48, orient2.r(), coh2.r(), &sp, 16, 68, 16);
    EXPECT_EQ(orient2.at(20, 30 + 15), 10);
    // The exemption ends between 15 and 16 pixels away. Marking sets only the top bit, so
    // orientation 10 becomes 138 and can still be read from the low seven bits.
    EXPECT_EQ(orient2.at(20, 30 + 16), 10 | 0x80);
}

// The path is closed, and each step is taken the short way round modulo 120. For the core, seven
// steps of 15 and the closing step from 105 to 0, also worth 15, add up to 120: half a turn, index
// 1.
TEST(Orient, PoincareIndex)
{
    // The wobble crosses the wrap: 10 to 115 counts as -15 and 115 to 5 as +10, so all steps sum
    // to 0.
    struct Case {
        const char* what;
        std::vector<uint8_t> path;
        int want;
    } cases[] = {
        {"constant", {30, 30, 30, 30, 30, 30, 30, 30}, 0},
        {"half turn one way (core)", {0, 15, 30, 45, 60, 75, 90, 105}, 1},
        {"half turn the other way (delta)", {105, 90, 75, 60, 45, 30, 15, 0}, -1},
        {"full turn (double core)", {0, 30, 60, 90, 0, 30, 60, 90}, 2},
        {"a step of exactly 60 is undecided", {0, 60}, 0},
        {"wobble without turn", {10, 20, 10, 115, 5, 10, 20, 15}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VFComputePoincareIndex(int32_t(c.path.size()), c.path.data()), c.want) << c.what;
}

// A block field with a core-like rotation around (cy, cx): orientation of the angle
// around the centre, halved (a loop turns the ridges by half a turn around a core).
void CoreField(Img& b, int cy, int cx, int sign)
{
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            // The half offsets put the centre between blocks, so atan2 never gets (0, 0).
            const double a = std::atan2(y - cy + 0.5, x - cx + 0.5);
            // A full turn is 240 steps, halved here: an angle of 90 degrees gives 30. At -90
            // degrees the result is -30, and as % keeps the sign, the next line lifts it to 90.
            int o = int(std::lround(sign * a / 2 * 240 / (2 * 3.14159265358979323846))) % 120;
            b.at(y, x) = uint8_t(o < 0 ? o + 120 : o);
        }
}

TEST(Orient, SingularPointsOnBlockFields)
{
    Img core(9, 9);
    CoreField(core, 4, 4, 1);
    VFSingularPoints sp{};
    VFExtractSingularPoints(9, 9, core.r(), &sp);
    ASSERT_GE(sp.Count, 1);
    // Several blocks around one centre may report it, so each point found is checked, with one
    // block of tolerance.
    for (int i = 0; i < sp.Count; ++i) {
        EXPECT_EQ(sp.Items[i].T, vfsptCore);
        EXPECT_NEAR(sp.Items[i].X, 4, 1);
        EXPECT_NEAR(sp.Items[i].Y, 4, 1);
        // At this stage a point carries 255 as its direction.
        EXPECT_EQ(sp.Items[i].D, 255);
    }
    Img delta(9, 9);
    CoreField(delta, 4, 4, -1);
    VFExtractSingularPoints(9, 9, delta.r(), &sp);
    ASSERT_GE(sp.Count, 1);
    EXPECT_EQ(sp.Items[0].T, vfsptDelta);
    // Below 5 x 5 blocks nothing is searched; a bad block among the 20 vetoes.
    VFExtractSingularPoints(4, 9, core.r(), &sp);
    // sp still held the delta points from the call before, so this also shows that Count is reset.
    EXPECT_EQ(sp.Count, 0);
    core.at(3, 4) = 255;
    core.at(4, 3) = 255;
    core.at(5, 4) = 255;
    core.at(4, 5) = 255;
    VFExtractSingularPoints(9, 9, core.r(), &sp);
    // Points elsewhere are allowed; only the surroundings of the spoilt centre must be empty.
    for (int i = 0; i < sp.Count; ++i)
        EXPECT_FALSE(sp.Items[i].X >= 3 && sp.Items[i].X <= 5 && sp.Items[i].Y >= 3 && sp.Items[i].Y <= 5);
}

TEST(Orient, NinthSingularPointIsIgnored)
{
    // Many small cores side by side.
    Img b(40, 13);
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x) {
            // Each strip of five columns turns around its own middle: x = 13 lies in columns 10 to
            // 14, with centre 12.
            const int cx = (x / 5) * 5 + 2;
            const double a = std::atan2(y - 6 + 0.5, x - cx + 0.5);
            int o = int(std::lround(a / 2 * 240 / (2 * 3.14159265358979323846))) % 120;
            b.at(y, x) = uint8_t(o < 0 ? o + 120 : o);
        }
    VFSingularPoints sp{};
    VFExtractSingularPoints(b.w, b.h, b.r(), &sp);
    EXPECT_EQ(sp.Count, 8);
}

TEST(Orient, GroupOfMixedTypesIsDropped)
{
    // The map is in pixels while the input points are in blocks of 16, so 160 x 160 holds blocks 0
    // to 9.
    Img orient(160, 160, 10);
    VFSingularPoints in{}, out{};
    in.Count = 2;
    in.Items[0] = VFSingularPoint{4, 4, vfsptCore, 255};
    in.Items[1] = VFSingularPoint{5, 4, vfsptDelta, 255};
    VFGroupSingularPoints(160, 160, orient.r(), &in, &out, 2, 40);
    EXPECT_EQ(out.Count, 0);
    in.Items[1].T = vfsptCore;
    in.Count = 2;
    VFGroupSingularPoints(160, 160, orient.r(), &in, &out, 2, 40);
    ASSERT_EQ(out.Count, 1);
    EXPECT_EQ(out.Items[0].T, vfsptCore);
    // Two far-apart points form two groups.
    in.Items[1] = VFSingularPoint{8, 8, vfsptDelta, 255};
    VFGroupSingularPoints(160, 160, orient.r(), &in, &out, 2, 40);
    // Unlike types cancel only within a group. These two are four blocks apart, so both survive.
    EXPECT_EQ(out.Count, 2);
}

// The grouped point is the first pixel of highest curvature over the group's blocks and then
// over the square around the best of them, at the sides of the map as inside it, for
// windows of every size.
TEST(Orient, GroupedPointIsTheFirstOfHighestCurvature)
{
    const int w = 100, h = 90;
    Img orient = ximg::Random(w, h, 77);
    // Clears the bad-area bit and keeps the orientation in the low seven bits.
    for (uint8_t& o : orient.px)
        o = uint8_t(o % 128);   // 120 .. 127: no orientation
    for (int y = 30; y < 60; ++y)   // a smooth part, where ties are many
        for (int x = 20; x < 70; ++x)
            orient.at(y, x) = uint8_t((x / 7 + y / 9) % 3 * 40);
    // Blocks (2, 2) and (3, 2) touch and form one group. The last block covers rows 80 to 95,
    // partly below the 90-row map.
    const VFSingularPoint blocks[] = {{0, 0, vfsptCore, 255}, {5, 4, vfsptDelta, 255}, {2, 2, vfsptCore, 255},
                                      {3, 2, vfsptCore, 255}, {0, 5, vfsptDelta, 255}};
    for (const int window : {0, 1, 2, 5, 17}) {
        VFSingularPoints in{}, out{};
        in.Count = 5;
        std::copy(std::begin(blocks), std::end(blocks), in.Items);
        // With -1 as the last argument the points come back without a direction, as checked at the
        // end of the loop.
        VFGroupSingularPoints(w, h, orient.r(), &in, &out, window, -1);
        // Groups: {0}, {1}, {2, 3}, {4}, in that order.
        const std::vector<std::vector<int>> groups = {{0}, {1}, {2, 3}, {4}};
        ASSERT_EQ(out.Count, 4) << window;
        for (size_t g = 0; g < groups.size(); ++g) {
            // Starting below zero lets the first visited pixel win even when its curvature is 0.
            int best = -1, bx = 0, by = 0;
            auto visit = [&](int x, int y) {
                const int c = VFComputeCurvatureSP(w, h, orient.r(), x, y, window);
                // The strict comparison keeps the earliest of equal pixels, so the scan order is
                // part of the expected result. It may also ask for positions outside the map, such
                // as x = -16.
                if (c > best) {
                    best = c;
                    bx = x;
                    by = y;
                }
            };
            for (int k : groups[g])
                for (int y = blocks[k].Y * 16; y < blocks[k].Y * 16 + 16; ++y)
                    for (int x = blocks[k].X * 16; x < blocks[k].X * 16 + 16; ++x)
                        visit(x, y);
            // The corner is fixed before the second scan because visit moves bx and by. The best
            // value carries over, so a pixel in the 33 x 33 square must be strictly better to
            // replace the block winner.
            const int x0 = bx - 16, y0 = by - 16;
            for (int y = y0; y <= y0 + 32; ++y)
                for (int x = x0; x <= x0 + 32; ++x)
                    visit(x, y);
            EXPECT_EQ(out.Items[g].X, bx) << window << " group " << g;
            EXPECT_EQ(out.Items[g].Y, by) << window << " group " << g;
            EXPECT_EQ(out.Items[g].D, VF_NO_DIRECTION);
        }
    }
}

TEST(Orient, SingularPointDirectionFollowsTheRidges)
{
    // Everywhere horizontal: the rays along the ridges (direction 0 or 120) win.
    Img orient(101, 101, 0);
    // Directions span 240 steps, twice the range of orientations, so one ridge orientation allows
    // two opposite directions. The field looks the same both ways from the centre, hence either is
    // accepted.
    const uint8_t d = VFComputeSingularPointDirection(101, 101, orient.r(), 50, 50, 20);
    EXPECT_TRUE(d == 0 || d == 120) << int(d);
    Img vert(101, 101, 60);
    const uint8_t v = VFComputeSingularPointDirection(101, 101, vert.r(), 50, 50, 20);
    EXPECT_TRUE(v == 60 || v == 180) << int(v);
}

} // namespace
