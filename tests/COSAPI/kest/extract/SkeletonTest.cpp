// Thinning, tracing, minutiae, their screening and the skeleton repair.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestImage.h"
#include "VFFESklt.h"

using ximg::Img;

namespace {

// A skeleton canvas: white, ridges drawn as 0.
Img Canvas(int w = 60, int h = 60) { return Img(w, h, 255); }

void HLine(Img& m, int y, int x0, int x1)
{
    for (int x = x0; x <= x1; ++x)
        m.at(y, x) = 0;
}
void VLine(Img& m, int x, int y0, int y1)
{
    for (int y = y0; y <= y1; ++y)
        m.at(y, x) = 0;
}

TEST(Thinning, RemovableTableHoldsExactlyTheListedPatterns)
{
    int n = 0;
    for (int i = 0; i < 256; ++i)
        n += vfSkelet[i];
    EXPECT_EQ(n, 34);
    EXPECT_EQ(vfSkelet[7], 1);
    EXPECT_EQ(vfSkelet[254], 1);
    EXPECT_EQ(vfSkelet[68], 0);   // E + W: inside a horizontal line
    EXPECT_EQ(vfSkelet[17], 0);   // N + S
    EXPECT_EQ(vfSkelet[255], 0);  // interior
}

TEST(Thinning, OnePixelLinesAndIsolatedPixelsStay)
{
    Img m = Canvas(30, 30);
    HLine(m, 5, 3, 20);
    VLine(m, 25, 8, 26);
    m.at(20, 10) = 0;
    const Img before(m);
    VFSkeletonizeImage(30, 30, m.r(), 6);
    EXPECT_EQ(m.px, before.px);
}

TEST(Thinning, ThickBarsBecomeOnePixelWide)
{
    struct Case {
        bool horizontal;
        int thickness;
    } cases[] = {{true, 3}, {true, 5}, {false, 4}, {false, 6}};
    for (const Case& c : cases) {
        Img m = Canvas(60, 60);
        for (int t = 0; t < c.thickness; ++t) {
            if (c.horizontal)
                HLine(m, 28 + t, 10, 50);
            else
                VLine(m, 28 + t, 10, 50);
        }
        VFSkeletonizeImage(60, 60, m.r(), 6);
        for (int k = 16; k <= 44; ++k) {
            int n = 0;
            for (int t = 20; t < 40; ++t)
                n += (c.horizontal ? m.at(t, k) : m.at(k, t)) == 0;
            EXPECT_EQ(n, 1) << (c.horizontal ? "row bar" : "column bar") << " " << c.thickness << " at " << k;
        }
    }
}

TEST(Tracing, TransitionCounts)
{
    Img m = Canvas(20, 20);
    m.at(2, 2) = 0;                 // isolated
    HLine(m, 10, 3, 12);            // a line: ends and middle
    VLine(m, 11, 11, 16);           // a branch down from (10, 11)
    struct Case {
        int y, x, want;
    } cases[] = {{2, 2, 0}, {10, 3, 1}, {10, 6, 2}, {10, 11, 3}, {16, 11, 1}, {5, 5, -1}};
    for (auto c : cases)
        EXPECT_EQ(VFGetTransitionCount(m.r(), c.y, c.x), c.want) << c.y << "," << c.x;
}

TEST(Tracing, EndDirectionPointsAlongTheRidge)
{
    Img m = Canvas(40, 40);
    HLine(m, 20, 10, 35);
    const Img before(m);
    EXPECT_EQ(VFTraceLineR(40, 40, m.r(), 20, 10, 20, 6), 0);     // towards +x
    EXPECT_EQ(VFTraceLineR(40, 40, m.r(), 20, 35, 20, 6), 120);   // towards -x
    EXPECT_EQ(m.px, before.px);
    Img s = Canvas(40, 40);
    HLine(s, 20, 10, 13);                                         // 4 pixels
    EXPECT_EQ(VFTraceLineR(40, 40, s.r(), 20, 10, 20, 6), 255);
}

TEST(Minutiae, EndingsAndBifurcationsOnASkeleton)
{
    Img m = Canvas(60, 60);
    Img orient(60, 60, 0);
    HLine(m, 30, 10, 50);       // endings at (10, 30) and (50, 30)
    // A branch leaving the line at 45 degrees makes a bifurcation.
    for (int k = 1; k <= 15; ++k)
        m.at(30 - k, 30 + k) = 0;
    VFMinutiae mm{};
    VFExtractMinutiae(60, 60, m.r(), orient.r(), nullptr, &mm, 20, 6, 6, 10);
    int ends = 0, bifs = 0;
    for (int i = 0; i < mm.Count; ++i) {
        const VFMinutia& t = mm.Items[i];
        if (t.T == vfmtEnd)
            ++ends;
        if (t.T == vfmtBifurcation) {
            ++bifs;
            EXPECT_NEAR(t.X, 30, 1);
            EXPECT_NEAR(t.Y, 30, 1);
            EXPECT_NE(t.D, 255);
        }
        EXPECT_EQ(t.G, 255);
        EXPECT_EQ(t.C, 0);   // uniform orientation: straight
    }
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(bifs, 1);
    // Pixels of the bad area are skipped.
    Img bad(60, 60, 0x80);
    VFExtractMinutiae(60, 60, m.r(), bad.r(), nullptr, &mm, 20, 6, 6, -1);
    EXPECT_EQ(mm.Count, 0);
}

TEST(Minutiae, TheEightyFirstIsNotExtracted)
{
    Img m = Canvas(200, 60);
    Img orient(200, 60, 0);
    for (int k = 0; k < 45; ++k)
        VLine(m, 4 + 4 * k, 10, 20);    // 90 endings
    VFMinutiae mm{};
    VFExtractMinutiae(200, 60, m.r(), orient.r(), nullptr, &mm, 20, 6, 6, -1);
    EXPECT_EQ(mm.Count, 80);
}

VFMinutia Mk(int x, int y, VFMinutiaType t, int d)
{
    return VFMinutia{x, y, t, uint8_t(d), 0, 255};
}

int Survivors(std::vector<VFMinutia> list, int w = 200, int h = 200)
{
    VFMinutiae mm{};
    mm.Count = int32_t(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        mm.Items[i] = list[i];
    Img orient(w, h, 0);
    VFSelectBadMinutiae(w, h, orient.r(), &mm, 15, 5, 3, 6, 19, 5);
    VFEliminateBadMinutiae(&mm);
    return mm.Count;
}

TEST(Minutiae, ScreeningCounts)
{
    auto cluster = [](int n) {
        std::vector<VFMinutia> v;
        for (int i = 0; i < n; ++i)
            v.push_back(Mk(100 + 2 * i, 100 + (i % 2), vfmtEnd, 30 * i));
        return v;
    };
    struct Case {
        const char* what;
        std::vector<VFMinutia> list;
        int want;
    } cases[] = {
        {"six close minutiae stay", cluster(6), 6},
        {"seven close minutiae all go", cluster(7), 0},
        {"adjacent opposite endings go", {Mk(50, 50, vfmtEnd, 0), Mk(51, 50, vfmtEnd, 120)}, 0},
        {"opposite endings 2 apart stay", {Mk(50, 50, vfmtEnd, 0), Mk(52, 50, vfmtEnd, 120)}, 2},
        {"opposite bifurcations 5 apart go", {Mk(50, 50, vfmtBifurcation, 0), Mk(55, 50, vfmtBifurcation, 125)}, 0},
        {"opposite bifurcations 6 apart stay", {Mk(50, 50, vfmtBifurcation, 0), Mk(56, 50, vfmtBifurcation, 120)}, 2},
        {"close bifurcations in one direction stay", {Mk(50, 50, vfmtBifurcation, 0), Mk(53, 50, vfmtBifurcation, 0)}, 2},
        {"4 pixels from the border goes", {Mk(4, 50, vfmtEnd, 0)}, 0},
        {"5 pixels from the border stays", {Mk(5, 50, vfmtEnd, 0)}, 1},
        {"near the far border goes", {Mk(195, 50, vfmtEnd, 0)}, 0},
        {"already rejected is dropped", {Mk(50, 50, vfmtEnd, 255)}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Survivors(c.list), c.want) << c.what;
}

TEST(Minutiae, BadAreaNearbyRejects)
{
    VFMinutiae mm{};
    mm.Count = 2;
    mm.Items[0] = Mk(50, 50, vfmtEnd, 0);
    mm.Items[1] = Mk(100, 100, vfmtEnd, 0);
    Img orient(200, 200, 0);
    orient.at(55, 55) = 0x80;
    VFSelectBadMinutiae(200, 200, orient.r(), &mm, 15, 5, 3, 6, 19, 5);
    VFEliminateBadMinutiae(&mm);
    ASSERT_EQ(mm.Count, 1);
    EXPECT_EQ(mm.Items[0].X, 100);
}

TEST(Minutiae, IgnoreBlocksAndElimination)
{
    VFMinutiae mm{};
    mm.Count = 3;
    mm.Items[0] = Mk(10, 10, vfmtEnd, 1);
    mm.Items[1] = Mk(30, 30, vfmtEnd, 2);
    mm.Items[2] = Mk(50, 50, vfmtEnd, 3);
    const int16_t blocks[] = {25, 25, 35, 35, -1, 0, 0, 0};
    VFSelectIgnoreBlockMinutiae(&mm, blocks);
    VFEliminateBadMinutiae(&mm);
    ASSERT_EQ(mm.Count, 2);
    EXPECT_EQ(mm.Items[0].D, 1);
    EXPECT_EQ(mm.Items[1].D, 3);
}

// Two collinear ridge pieces with a gap between their ends.
struct Gap {
    const char* what;
    int lenA, lenB, gap, turnB;   // turnB: rows the second piece climbs per 2 columns
    bool joined;
};

TEST(Repair, JoiningBrokenRidges)
{
    const Gap cases[] = {
        {"collinear ends 10 apart are joined", 12, 12, 10, 0, true},
        {"a line shorter than 4 is never joined", 3, 12, 6, 0, false},
        {"ends whose lines run 30 degrees apart are not joined", 12, 12, 10, 1, false},
    };
    for (const Gap& c : cases) {
        Img m = Canvas(80, 60);
        Img orient(80, 60, 0);
        const int y = 30, a0 = 20, a1 = a0 + c.lenA - 1, b0 = a1 + c.gap + 1;
        HLine(m, y, a0, a1);
        for (int k = 0; k < c.lenB; ++k)
            m.at(y - (c.turnB ? (k + 1) * 577 / 1000 : 0), b0 + k) = 0;
        VFEliminateLines(80, 60, m.r(), orient.r(), 10, 4, 15, 110);
        bool filled = true;
        for (int x = a1 + 1; x < b0; ++x)
            filled = filled && m.at(y, x) == 0;
        EXPECT_EQ(filled, c.joined) << c.what;
        // The pieces themselves are always kept.
        for (int x = a0; x <= a1; ++x)
            ASSERT_EQ(m.at(y, x), 0) << c.what;
    }
}

TEST(Repair, SmallLoopLosesItsLongerSide)
{
    // A ridge that splits into a small eye and joins again.
    Img m = Canvas(80, 80);
    Img orient(80, 80, 0);
    HLine(m, 40, 15, 30);
    HLine(m, 40, 40, 65);
    // The eye: two arcs from (40, 30) to (40, 40).
    for (int x = 31; x <= 39; ++x) {
        m.at(37, x) = 0;
        m.at(42, x) = 0;
    }
    VLine(m, 30, 37, 42);
    VLine(m, 40, 37, 42);
    m.at(40, 30) = 0;
    VFEliminateEyes(80, 80, m.r(), orient.r(), 20, 110, 93, 70, 50, 30, 10, 15, 5, 3, 40);
    int upper = 0, lower = 0;
    for (int x = 32; x <= 38; ++x) {
        upper += m.at(37, x) == 0;
        lower += m.at(42, x) == 0;
    }
    // One arc is opened, the other stays.
    EXPECT_TRUE((upper == 7) != (lower == 7)) << upper << " " << lower;
}

// Two ridges joined by a short slanted bridge: both junctions are of the second kind (a
// widest angle above 139.5 degrees, the others between 45 and 139.5), so the bridge goes and
// the ridges stay whole. A bridge of at most 5 pixels between junctions of another kind
// goes too when the other branches of each junction run on in one direction.
TEST(Repair, BridgesBetweenRidges)
{
    struct Case {
        const char* what;
        int dx;          // the bridge's run across its 8 rows
        bool removed;
    } cases[] = {
        {"slanted bridge of two second-kind junctions", 5, true},
        {"upright bridge: junctions of the first kind", 0, false},
    };
    for (const Case& c : cases) {
        Img m = Canvas(100, 100);
        Img orient(100, 100, 0);
        HLine(m, 40, 10, 90);
        HLine(m, 48, 10, 90);
        m.at(41, 50) = 0;
        VFDrawLine(50, 41, 50 + c.dx, 47, m.r());
        Img before(m);
        VFEliminateEyes(100, 100, m.r(), orient.r(), 20, 110, 93, 70, 50, 30, 10, 15, 5, 3, 40);
        int bridge = 0;
        for (int y = 42; y <= 46; ++y)
            for (int x = 45; x <= 60; ++x)
                bridge += m.at(y, x) == 0;
        EXPECT_EQ(bridge == 0, c.removed) << c.what << ": " << bridge;
        for (int x = 20; x <= 80; ++x) {
            ASSERT_EQ(m.at(40, x), 0) << c.what << " " << x;
            ASSERT_EQ(m.at(48, x), 0) << c.what << " " << x;
        }
    }
}

// Prints the rows y0..y1, columns x0..x1 of a skeleton, for failure messages.
std::string Patch(const Img& m, int y0, int y1, int x0, int x1)
{
    std::string s = "\n";
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x)
            s += m.at(y, x) == 0 ? '#' : '.';
        s += '\n';
    }
    return s;
}

void EliminateEyes(Img& m)
{
    Img orient(m.w, m.h, 0);
    VFEliminateEyes(m.w, m.h, m.r(), orient.r(), 20, 110, 93, 70, 50, 30, 10, 15, 5, 3, 40);
}

// Three junctions close together, each with a ridge leaving it: the small triangle between
// them becomes a star from its centroid to the three corners, and the ridges stay joined.
TEST(Repair, SmallTriangleBecomesAStar)
{
    const int ax = 50, ay = 40, bx = 46, by = 48, cx = 54, cy = 48;
    auto leaving = [&](Img& m) {
        VLine(m, ax, 10, ay);
        VFDrawLine(bx, by, bx - 14, by + 20, m.r());
        VFDrawLine(cx, cy, cx + 14, cy + 20, m.r());
    };
    Img m = Canvas(100, 100);
    leaving(m);
    VFDrawLine(ax, ay, ax - 4, ay + 4, m.r());   // top to bottom-left: down-left, then down
    VLine(m, bx, ay + 4, by);
    VFDrawLine(ax, ay, ax + 4, ay + 4, m.r());   // top to bottom-right
    VLine(m, cx, ay + 4, cy);
    HLine(m, by, bx, cx);                        // the base
    const Img before(m);
    EliminateEyes(m);
    // The sides and the base give way to three lines from the centroid (50, 45) to the
    // corners; the ridges leaving the corners stay as they were.
    Img star = Canvas(100, 100);
    leaving(star);
    for (const auto& corner : {std::pair<int, int>{ax, ay}, {bx, by}, {cx, cy}})
        VFDrawLine(50, 45, corner.first, corner.second, star.r());
    const std::string pic = Patch(before, 36, 52, 40, 60) + Patch(m, 36, 52, 40, 60);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(m.at(y, x), star.at(y, x)) << x << "," << y << pic;
}

// Two ridges that converge, touch over a short stem and part again (an X drawn as two
// Y's): a stem of at most 5 pixels goes when the two ridges leaving each junction run on
// in one direction (within 60 degrees); a longer stem, or ridges that part more widely,
// stay.
TEST(Repair, ShortBridgeBetweenTouchingRidges)
{
    struct Case {
        const char* what;
        int stem;     // stem pixels between the two junctions
        int spread;   // columns each leaving ridge drifts over 19 rows
        bool opened;
    } cases[] = {
        {"stem of 5 pixels, ridges within 40 degrees", 3, 7, true},
        {"stem of 8 pixels", 6, 7, false},
        {"ridges 90 degrees apart", 3, 19, false},
    };
    for (const Case& c : cases) {
        Img m = Canvas(100, 100);
        const int tx = 50, ty = 40, uy = ty + c.stem + 1;
        VLine(m, tx, ty, uy);
        VFDrawLine(tx - 1, ty - 1, tx - 1 - c.spread, ty - 20, m.r());
        VFDrawLine(tx + 1, ty - 1, tx + 1 + c.spread, ty - 20, m.r());
        VFDrawLine(tx - 1, uy + 1, tx - 1 - c.spread, uy + 20, m.r());
        VFDrawLine(tx + 1, uy + 1, tx + 1 + c.spread, uy + 20, m.r());
        const Img before(m);
        EliminateEyes(m);
        const std::string pic = Patch(before, ty - 3, uy + 3, 40, 60) + Patch(m, ty - 3, uy + 3, 40, 60);
        int stem = 0;
        for (int y = ty + 1; y < uy; ++y)
            stem += m.at(y, tx) == 0;
        EXPECT_EQ(stem == 0, c.opened) << c.what << pic;
        if (!c.opened) {
            EXPECT_EQ(stem, c.stem) << c.what << pic;
        }
        // Everything but the stem is kept, the two junction pixels included.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (x != tx || y <= ty || y >= uy) {
                    ASSERT_EQ(m.at(y, x), before.at(y, x)) << c.what << " " << x << "," << y << pic;
                }
    }
}

TEST(Repair, LineWalks)
{
    Img m = Canvas(30, 30);
    EXPECT_TRUE(VFIsPixelOnLine(5, 5, 5, 5, m.r()));
    EXPECT_FALSE(VFIsPixelOnLine(5, 5, 20, 12, m.r()));
    m.at(5, 5) = 0;     // the start does not count
    m.at(12, 20) = 0;   // nor the end
    EXPECT_FALSE(VFIsPixelOnLine(5, 5, 20, 12, m.r()));
    VFDrawLine(5, 5, 20, 12, m.r());
    int n = 0;
    for (uint8_t p : m.px)
        n += p == 0;
    EXPECT_EQ(n, 16);   // 15 steps along x plus the end
    // Any pixel of the drawn walk blocks the same walk.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            if (m.at(y, x) != 0 || (x == 5 && y == 5) || (x == 20 && y == 12))
                continue;
            Img c = Canvas(30, 30);
            c.at(y, x) = 0;
            EXPECT_TRUE(VFIsPixelOnLine(5, 5, 20, 12, c.r())) << x << "," << y;
        }
}

} // namespace
