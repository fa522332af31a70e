// Template container: layouts of the three shapes, walks over them, the array append
// and its cap, the conversions and the small helpers.
#include <gtest/gtest.h>

#include <algorithm>

#include "Templates.h"

using namespace kesttest;

namespace {

// Spreads n minutiae down the image in ascending Y, 6 apart, with X kept in 60 to 179 and
// direction in 0 to 239. For i = 4 and the default y0 this gives X 60 + 148 % 120 = 88, Y 64 and
// direction 116.
std::vector<M> Ladder(int n, int y0 = 40, int t = 1)
{
    std::vector<M> ms;
    for (int i = 0; i < n; ++i)
        ms.push_back({60 + (i * 37) % 120, y0 + i * 6, (i * 29) % 240, t});
    return ms;
}

Bytes Bits(int w, int h, uint8_t fill = 0x5A)
{
    return Bytes(size_t(SkeletonLength(w, h)), fill);
}

}  // namespace

// Pins the byte layout: the feature, one extension byte, width and height in a byte each, the
// skeleton bits, then the 8-byte map. A row of 88 pixels packs into 11 bytes, so 39 rows take 429,
// and the extension is 1 + 2 + 429 + 8 = 440 bytes long.
TEST(Container, SingleImageTemplateOf176x78Image)
{
    const Bytes f = MakeFeature(Ladder(12));
    ASSERT_GT(f.size(), 7u);
    const Bytes t = MakeSingle(f, Bits(88, 39), 88, 39, 77);
    const size_t e = f.size();
    EXPECT_EQ(t[0] & 0x10, 0x10);
    // The extension byte is a set of section bits: 0x02 for the skeleton plus 0x08 for the map.
    EXPECT_EQ(t[e], 0x0A);
    EXPECT_EQ(t[e + 1], 88);
    EXPECT_EQ(t[e + 2], 39);
    EXPECT_EQ(SkeletonLength(88, 39), 429);
    Exact x(t);
    int32_t mc = -1, sc = -1, extra = -1;
    EXPECT_EQ(FPFeatureSize(x.p, x.n, &mc, &sc, &extra), int32_t(e + 1 + 2 + 429 + 8));
    EXPECT_EQ(mc, 12);
    EXPECT_EQ(sc, 0);
    EXPECT_EQ(extra, 440);
    const TFPMap* map = FPGetMapInfo(x.p, x.n);
    ASSERT_NE(map, nullptr);
    // The map follows the extension byte, the two size bytes and 429 bytes of bits, hence e + 432.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(map), x.p + e + 432);
    EXPECT_EQ(map->D, 255);
    EXPECT_EQ(map->Q, 77);
    int32_t w = 0, h = 0;
    EXPECT_EQ(FPGetSkeletonBits(x.p, x.n, &w, &h), x.p + e + 3);
    EXPECT_EQ(w, 88);
    EXPECT_EQ(h, 39);
    // Starts at 7 so that the -1 below proves the reader writes the count even when it finds no
    // array.
    int32_t count = 7;
    EXPECT_EQ(FPGetArrayFeature(x.p, x.n, &count), nullptr);
    EXPECT_EQ(count, -1);
}

TEST(Container, PlainFeatureHasNoMapAndNoArray)
{
    const Bytes f = MakeFeature(Ladder(5));
    Exact x(f);
    int32_t extra = -1;
    EXPECT_EQ(FPFeatureSize(x.p, x.n, nullptr, nullptr, &extra), x.n);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(FPGetMapInfo(x.p, x.n), nullptr);
    EXPECT_EQ(FPGetArrayFeature(x.p, x.n, nullptr), nullptr);
}

TEST(Container, AppendToEmptyFeatureMakesTheEnrolledShape)
{
    // A 500-byte single-image template.
    const Bytes f = MakeFeature(Ladder(10));
    // Eleven bytes are fixed cost: the extension byte, two size bytes and the 8-byte map. What is
    // left has to be filled exactly by skeleton bits.
    const int need = 500 - int(f.size()) - 11;
    int w = 0, h = 0;
    // Takes the first width whose row bytes divide need evenly with a height that fits one byte.
    // If need were 440, width 8 would fail with height 440, and width 16 would be taken with
    // height 220.
    for (int cand = 8; cand <= 248 && !w; cand += 8)
        if (need % (cand / 8) == 0 && need / (cand / 8) <= 255) {
            w = cand;
            h = need / (cand / 8);
        }
    ASSERT_GT(w, 0);
    const Bytes t = MakeSingle(f, Bits(w, h), w, h);
    ASSERT_EQ(t.size(), 500u);

    Bytes buf(600, 0xEE);
    std::copy(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE, buf.begin());
    Exact nt(t);
    int32_t size = 0;
    ASSERT_TRUE(FPAppendFeature(buf.data(), EMPTY_FEATURE_SIZE, int32_t(buf.size()), nt.p, nt.n, &size));
    // The 7-byte empty feature gains an extension byte and a count byte before the 500-byte
    // element: 7 + 1 + 1 + 500 = 509. The append also has to set flag 0x10 in byte 0, or the walk
    // would stop after the feature.
    EXPECT_EQ(size, 509);
    EXPECT_EQ(buf[0], 0x10);
    EXPECT_EQ(buf[7], 0x04);
    EXPECT_EQ(buf[8], 1);
    EXPECT_TRUE(std::equal(t.begin(), t.end(), buf.begin() + 9));
    EXPECT_EQ(FPFeatureSize(buf.data(), size, nullptr, nullptr, nullptr), 509);

    int32_t n = 0;
    EXPECT_EQ(FPGetArrayFeature(buf.data(), size, &n), buf.data() + 9);
    EXPECT_EQ(n, 1);
    int32_t len = 0;
    EXPECT_EQ(FPGetArrayElement(buf.data(), size, 0, &len), buf.data() + 9);
    EXPECT_EQ(len, 500);
    EXPECT_EQ(FPGetArrayElement(buf.data(), size, 1), nullptr);
    EXPECT_EQ(FPGetArrayElement(buf.data(), size, -1), nullptr);
}

// A refused append must leave both the buffer and the size output untouched, so a caller can go on
// using the old template.
TEST(Container, AppendRefusals)
{
    const Bytes elem = MakeSingle(MakeFeature(Ladder(3)), Bits(16, 4), 16, 4);
    Exact e(elem);
    // Capacity one byte short: refused, nothing written.
    Bytes buf(EMPTY_FEATURE_SIZE + 2 + elem.size() - 1, 0xEE);
    std::copy(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE, buf.begin());
    const Bytes before = buf;
    int32_t size = -1;
    EXPECT_FALSE(FPAppendFeature(buf.data(), EMPTY_FEATURE_SIZE, int32_t(buf.size()), e.p, e.n, &size));
    EXPECT_EQ(buf, before);
    EXPECT_EQ(size, -1);
    // A single-image template cannot take an array.
    Bytes single = elem;
    single.resize(elem.size() * 3);
    // The buffer has room for three such templates, so this refusal comes from the shape of the
    // target and not from the capacity.
    EXPECT_FALSE(FPAppendFeature(single.data(), int32_t(elem.size()), int32_t(single.size()), e.p, e.n, nullptr));
    // A null target and a malformed new template.
    EXPECT_FALSE(FPAppendFeature(nullptr, 0, 100, e.p, e.n, nullptr));
    Bytes ok(200);
    std::copy(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE, ok.begin());
    // Passing one byte less than its length cuts the new template short, so it no longer walks.
    EXPECT_FALSE(FPAppendFeature(ok.data(), EMPTY_FEATURE_SIZE, 200, e.p, e.n - 1, nullptr));
}

// The element count is a single byte, so 255 is the largest array. The test starts at 254 to cross
// the limit with two appends: the first succeeds, the second is refused.
TEST(Container, ArrayHoldsAtMost255Elements)
{
    const Bytes empty(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE);
    Bytes t = MakeEnrolled(std::vector<Bytes>(254, empty));
    ASSERT_EQ(t.size(), size_t(EMPTY_FEATURE_SIZE + 2 + 254 * 7));
    // The spare 100 bytes hold far more than two 7-byte elements, so the second append can only
    // fail on the count.
    t.resize(t.size() + 100);
    int32_t size = EMPTY_FEATURE_SIZE + 2 + 254 * 7;
    ASSERT_TRUE(FPAppendFeature(t.data(), size, int32_t(t.size()), empty.data(), 7, &size));
    int32_t n = 0;
    ASSERT_NE(FPGetArrayFeature(t.data(), size, &n), nullptr);
    EXPECT_EQ(n, 255);
    const int32_t full = size;
    EXPECT_FALSE(FPAppendFeature(t.data(), size, int32_t(t.size()), empty.data(), 7, &size));
    EXPECT_EQ(size, full);
    EXPECT_EQ(FPFeatureSize(t.data(), full, nullptr, nullptr, nullptr), full);
    EXPECT_NE(FPGetArrayElement(t.data(), full, 254), nullptr);
    EXPECT_EQ(FPGetArrayElement(t.data(), full, 255), nullptr);
}

namespace {
struct Shape {
    const char* name;
    Bytes bytes;
};

// The first 36 minutiae carry 1 to 15 in the low four bits of R, and the other ten carry 0x20,
// whose low bits are zero and which so count as unreferenced. 36 is the smallest number that makes
// ExtractTrainingData split the feature.
Bytes TrainingTemplate()
{
    TFeature f{};
    f.G = 90;
    f.M.Count = 46;
    for (int i = 0; i < 46; ++i)
        f.M.Items[i] = {int16_t(30 + (i * 13) % 200), int16_t(20 + i * 5), uint8_t(i * 5), 10, 1, 90,
                        uint8_t(i < 36 ? 1 + i % 15 : 0x20)};
    Bytes out(4096);
    int32_t ext = 0;
    const int32_t n = CompressFeaturesIdentifyEx(&f, out.data(), &ext);
    // A failed compression yields an empty template, which the size check at the top of the walk
    // test catches.
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

std::vector<Shape> Shapes()
{
    const Bytes plain = MakeFeature(Ladder(20));
    const Bytes withBo = MakeFeature(Ladder(7), 100, 11, 9, 44);
    const Bytes s1 = MakeSingle(MakeFeature(Ladder(8)), Bits(88, 39), 88, 39);
    const Bytes s2 = MakeSingle(MakeFeature(Ladder(30, 10, 2)), Bits(80, 80), 80, 80);
    const Bytes s3 = MakeSingle(withBo, Bits(13, 7), 13, 7);
    return {
        {"plain", plain},
        {"plain with blocks", withBo},
        {"empty feature", Bytes(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE)},
        {"single image", s1},
        {"single image, odd width", s3},
        {"second feature with training bytes", TrainingTemplate()},
        {"enrolled, empty array", MakeEnrolled({})},
        {"enrolled, three elements", MakeEnrolled({s1, s2, s3})},
        {"enrolled, mixed elements", MakeEnrolled({plain, s2, TrainingTemplate()})},
    };
}
}  // namespace

TEST(Container, WalkEqualsBytesWrittenAndEveryShortPrefixIsRefused)
{
    for (const Shape& s : Shapes()) {
        SCOPED_TRACE(s.name);
        ASSERT_GT(s.bytes.size(), 0u);
        Exact x(s.bytes);
        EXPECT_EQ(FPFeatureSize(x.p, x.n, nullptr, nullptr, nullptr), x.n);
        // Each prefix gets its own buffer of exactly n bytes, so a walk that trusted a length
        // field beyond the cut would read outside it. The loop stops at x.n - 1, since the full
        // length is the one that must succeed.
        for (int32_t n = 0; n < x.n; ++n) {
            Bytes prefix(s.bytes.begin(), s.bytes.begin() + n);
            Exact px(prefix);
            ASSERT_LT(FPFeatureSize(px.p, px.n, nullptr, nullptr, nullptr), 0) << "prefix " << n;
        }
        // Bytes after the template do not change its length.
        Bytes longer = s.bytes;
        longer.insert(longer.end(), 50, 0x10);
        EXPECT_EQ(FPFeatureSize(longer.data(), int32_t(longer.size()), nullptr, nullptr, nullptr), x.n);
    }
}

// Every shape serves as an element here, including the enrolled ones, so the walk also has to step
// over elements that hold arrays themselves.
TEST(Container, ElementsWalkToTheEndOfTheArray)
{
    const std::vector<Shape> shapes = Shapes();
    std::vector<Bytes> elems;
    for (const Shape& s : shapes)
        elems.push_back(s.bytes);
    Bytes t = MakeEnrolled(elems);
    Exact x(t);
    int32_t n = 0;
    uint8_t* first = FPGetArrayFeature(x.p, x.n, &n);
    ASSERT_EQ(n, int32_t(elems.size()));
    uint8_t* at = first;
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = 0;
        ASSERT_EQ(FPGetArrayElement(x.p, x.n, i, &len), at);
        EXPECT_EQ(len, int32_t(elems[size_t(i)].size()));
        EXPECT_TRUE(std::equal(elems[size_t(i)].begin(), elems[size_t(i)].end(), at));
        at += len;
    }
    EXPECT_EQ(at, x.p + x.n);
}

// Each tail follows a feature whose flag 0x10 promises an extension. The 200 x 200 skeleton would
// need 25 * 200 = 5000 bytes and has three; the array claims two elements with seven bytes left,
// the size of one empty feature. Every reader has to refuse, not just the size walk.
TEST(Container, MalformedExtensionsAreRefused)
{
    const Bytes f = MakeFeature(Ladder(4));
    struct Case {
        const char* name;
        Bytes tail;
    } cases[] = {
        {"extension byte without sections", {0x00}},
        {"extension byte with only high bits", {0xF0}},
        {"skeleton size past the end", {0x02, 200, 200, 1, 2, 3}},
        {"map cut short", {0x08, 1, 2, 3}},
        {"array count past the elements", {0x04, 2, 0, 0, 0, 8, 0x80, 0, 0}},
        {"missing extension byte", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes t = f;
        t[0] |= 0x10;
        t.insert(t.end(), c.tail.begin(), c.tail.end());
        Exact x(t);
        EXPECT_LT(FPFeatureSize(x.p, x.n, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(FPGetMapInfo(x.p, x.n), nullptr);
        EXPECT_EQ(FPGetArrayFeature(x.p, x.n, nullptr), nullptr);
        TFeature tf{};
        EXPECT_LE(DecompressFeaturesIdentifyEx(x.p, x.n, &tf, nullptr), 0);
    }
}

// Every fifth minutia, from i = 4 to 44, is unreferenced: nine in all. That leaves 37 referenced,
// above the limit of 35, so the compressor writes a second feature.
TEST(Container, TrainingBytesRoundTrip)
{
    TFeature f{};
    f.G = 90;
    f.M.Count = 46;
    for (int i = 0; i < 46; ++i)
        f.M.Items[i] = {int16_t(30 + (i * 13) % 200), int16_t(20 + i * 5), uint8_t(i * 5), 10, 1, 90,
                        uint8_t(i % 5 == 4 ? 0x20 : 1 + i % 15)};
    Bytes out(4096);
    int32_t ext = -1;
    const int32_t total = CompressFeaturesIdentifyEx(&f, out.data(), &ext);
    ASSERT_GT(total, 0);
    EXPECT_EQ(out[0] & 0x10, 0x10);
    EXPECT_EQ(FPFeatureSize(out.data(), total, nullptr, nullptr, nullptr), total);
    // ext counts the extension byte itself, so total - ext is the offset of that byte; 0x01 marks
    // a second feature.
    EXPECT_EQ(out[size_t(total - ext)], 0x01);

    // Merged back: every minutia with its own training byte, in ascending Y.
    TFeature merged{};
    int32_t szExt = -1;
    ASSERT_EQ(DecompressFeaturesIdentifyEx(out.data(), total, &merged, &szExt), total);
    EXPECT_EQ(szExt, ext);
    ASSERT_EQ(merged.M.Count, 46);
    // The source minutiae already ascend in Y, 5 apart, so after the merge they can be compared
    // index by index. The 0x20 bytes must come back too, although their low bits are zero.
    for (int i = 0; i < 46; ++i) {
        EXPECT_EQ(merged.M.Items[i].Y, f.M.Items[i].Y);
        EXPECT_EQ(merged.M.Items[i].X, f.M.Items[i].X);
        EXPECT_EQ(merged.M.Items[i].R, f.M.Items[i].R) << i;
    }
    // Not merged: only the referenced minutiae, still with their bytes.
    TFeature main{};
    ASSERT_GT(DecompressFeaturesIdentify(out.data(), total, &main), 0);
    EXPECT_EQ(main.M.Count, 46 - 9);
    for (int i = 0; i < main.M.Count; ++i)
        EXPECT_NE(main.M.Items[i].R & 0x0F, 0);

    // A second feature of another finger image (other G) is not taken.
    Bytes bad(out.begin(), out.begin() + total);
    // Offset total - ext is the extension byte and the second feature starts right after it, with
    // G as its second byte. Flipping one bit there breaks the match with the first feature's G.
    bad[size_t(total - ext) + 2] ^= 0x01;   // G of the second feature
    TFeature other{};
    int32_t sz2 = -1;
    const int32_t n = DecompressFeaturesIdentifyEx(bad.data(), int32_t(bad.size()), &other, &sz2);
    EXPECT_EQ(sz2, 0);
    // The reader falls back to the first feature alone: it reports no extension, and the returned
    // length ends just before the extension byte.
    EXPECT_EQ(n, total - ext);
    EXPECT_EQ(other.M.Count, 37);
}

// Checks both sides of the limit. With 36 referenced minutiae the other ten move to fex, and the R
// bytes move to ref, leaving R zero in the main feature. With 35 nothing is split, yet the call
// still succeeds.
TEST(Container, ExtractTrainingDataSplitsOnlyAbove35Referenced)
{
    TFeature f{};
    f.M.Count = 46;
    for (int i = 0; i < 46; ++i)
        f.M.Items[i] = {int16_t(i), int16_t(i), 0, 0, 1, 0, uint8_t(i < 36 ? 3 : 0)};
    TFeature fex;
    uint8_t ref[160] = {};
    EXPECT_TRUE(ExtractTrainingData(&f, &fex, ref));
    EXPECT_EQ(f.M.Count, 36);
    EXPECT_EQ(fex.M.Count, 10);
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(f.M.Items[i].R, 0);
        EXPECT_EQ(ref[i], 3);
    }
    // The moved minutiae take the places after the referenced ones in ref, so their zero bytes
    // stand at 36 to 45.
    for (int i = 36; i < 46; ++i)
        EXPECT_EQ(ref[i], 0);

    TFeature g{};
    g.M.Count = 45;
    for (int i = 0; i < 45; ++i)
        g.M.Items[i] = {int16_t(i), int16_t(i), 0, 0, 1, 0, uint8_t(i < 35 ? 3 : 0)};
    const TFeature before = g;
    EXPECT_TRUE(ExtractTrainingData(&g, &fex, ref));
    // Below the limit the R bytes have to stay in the feature, so the whole struct is compared and
    // not just the count.
    EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0);
    EXPECT_EQ(fex.M.Count, 0);

    TFeature none{};
    none.M.Count = 3;
    EXPECT_FALSE(ExtractTrainingData(&none, nullptr, nullptr));
}

TEST(Container, FeatureConversionKeepsFourPointsAndBounds)
{
    VFFeatures vf;
    std::memset(&vf, 0, sizeof vf);
    vf.G = 77;
    vf.M.Count = 3;
    vf.M.Items[0] = {50, 10, vfmtEnd, 10, 1, 2};
    vf.M.Items[1] = {20, 30, vfmtBifurcation, 20, 3, 4};
    vf.M.Items[2] = {90, 40, vfmtEnd, 30, 5, 6};
    vf.SP.Count = 6;
    for (int i = 0; i < 6; ++i)
        vf.SP.Items[i] = {i, i, vfsptCore, uint8_t(i)};
    vf.BO.Width = 3;
    vf.BO.Height = 2;
    // Fills the whole grid, not only the 3 x 2 part in use, so a 255 in the result can only come
    // from the conversion.
    std::memset(vf.BO.Pixels, 9, sizeof vf.BO.Pixels);
    TFeature f;
    // The 0xCD pattern reveals which fields the conversion leaves unwritten, such as CX.
    std::memset(&f, 0xCD, sizeof f);
    VFFeaturesToFeature(&f, &vf);
    EXPECT_EQ(f.G, 77);
    EXPECT_EQ(f.SP.Count, 4);
    EXPECT_EQ(f.M.Count, 3);
    EXPECT_EQ(f.M.Items[1].R, 0);
    // The bound is the smallest box around the minutiae: X values 50, 20 and 90 give 20 to 90, and
    // Y runs from 10 to 40.
    EXPECT_EQ(f.Bound.p0.x, 20);
    EXPECT_EQ(f.Bound.p1.x, 90);
    EXPECT_EQ(f.Bound.p0.y, 10);
    EXPECT_EQ(f.Bound.p1.y, 40);
    EXPECT_EQ(f.BO.Pixels[2], 9);
    EXPECT_EQ(f.BO.Pixels[3], 255);     // outside the grid's width
    // Rows are VF_MAX_BO_SIZE apart, so this is the first cell of row 2, just below the grid's
    // height of 2.
    EXPECT_EQ(f.BO.Pixels[2 * VF_MAX_BO_SIZE], 255);
    EXPECT_EQ(f.CX, int16_t(0xCDCD));   // left as it was

    // Without minutiae the bound has to be reset to zero; otherwise 20 and 90 from the first
    // conversion would survive.
    vf.M.Count = 0;
    VFFeaturesToFeature(&f, &vf);
    EXPECT_EQ(f.Bound.p0.x, 0);
    EXPECT_EQ(f.Bound.p1.x, 0);
}

// Neighbouring values pin the edges of the ranges: 15 and 16, 44 and 45, 75 and 76.
TEST(Container, DirectionTypes)
{
    const struct {
        int dir, type;
    } cases[] = {{0, 0}, {15, 0}, {16, 1}, {30, 1}, {44, 1}, {45, 2}, {60, 2}, {75, 2}, {76, 1},
                 {105, 0}, {120, 0}, {130, 0}, {165, 2}, {225, 0}, {239, 0}};
    for (auto c : cases)
        EXPECT_EQ(DirType(uint8_t(c.dir)), c.type) << c.dir;
}

// GetSPT classifies a pair regardless of order, as 1,3 and 3,1 show, and gives 0 for three points.
TEST(Container, SingularPointHelpers)
{
    TSingularPoints sp{};
    sp.Count = 2;
    const struct {
        int t0, t1, spt;
    } cases[] = {{1, 1, 1}, {1, 3, 3}, {3, 1, 3}, {2, 2, 4}, {2, 3, 5}, {3, 3, 6}, {0, 2, 6}};
    for (auto c : cases) {
        sp.Items[0].T = uint8_t(c.t0);
        sp.Items[1].T = uint8_t(c.t1);
        EXPECT_EQ(GetSPT(&sp), c.spt) << c.t0 << "," << c.t1;
    }
    sp.Count = 3;
    EXPECT_EQ(GetSPT(&sp), 0);
    // GetT takes the index of a point to skip and returns an index, not a type. With types 3, 2,
    // 1, skipping index 0 finds type 1 at index 2, and skipping index 2 finds type 2 at index 1. A
    // result equal to Count means no other point exists.
    sp.Items[0].T = 3;
    sp.Items[1].T = 2;
    sp.Items[2].T = 1;
    EXPECT_EQ(GetT(0, &sp), 2);     // the core first
    EXPECT_EQ(GetT(2, &sp), 1);     // then the double core
    sp.Items[1].T = 3;
    EXPECT_EQ(GetT(2, &sp), 0);
    EXPECT_EQ(GetT(0, &sp), 2);
    sp.Count = 1;
    EXPECT_EQ(GetT(0, &sp), 1);     // none besides T0: the count
}

// The caller's index has to move with its minutia: the one at Y 40 starts at index 2 and ends at
// 3, behind Y 5, 10 and 10. X holds the old index, which makes the order of the two equal Y values
// visible.
TEST(Container, SortFollowsTheNamedMinutia)
{
    TMinutiae m{};
    const int ys[] = {50, 10, 40, 10, 5};
    m.Count = 5;
    for (int i = 0; i < 5; ++i)
        m.Items[i] = {int16_t(i), int16_t(ys[i]), uint8_t(i), 0, 1, 0, 0};
    uint8_t idx = 2;    // the minutia at Y 40
    SortTMinutiae(&m, &idx);
    const int want[] = {4, 1, 3, 2, 0};     // equal Y keep their order
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m.Items[i].X, want[i]);
    EXPECT_EQ(m.Items[idx].Y, 40);
    EXPECT_EQ(DeleteTMinutiae(&m, 1), 4);
    // Deleting closes the gap, so the old index 2 moves to 1. An index past the end, such as 9,
    // changes nothing.
    EXPECT_EQ(m.Items[1].X, 3);
    EXPECT_EQ(DeleteTMinutiae(&m, 9), 4);
}

// Both corners belong to the rectangle, so sharing the single point 10,10 is a hit. A miss has to
// overwrite the result with zeros, which the starting value of 9 makes visible.
TEST(Container, RectanglesTouchingCountAsIntersecting)
{
    const TRect a{{0, 0}, {10, 10}};
    const struct {
        TRect b;
        bool hit;
        TRect ret;
    } cases[] = {
        {{{5, 5}, {20, 20}}, true, {{5, 5}, {10, 10}}},
        {{{10, 10}, {20, 20}}, true, {{10, 10}, {10, 10}}},
        {{{11, 0}, {20, 10}}, false, {{0, 0}, {0, 0}}},
        {{{2, -5}, {4, 30}}, true, {{2, 0}, {4, 10}}},
    };
    for (const auto& c : cases) {
        TRect r{{9, 9}, {9, 9}};
        EXPECT_EQ(IntersetRect(&a, &c.b, &r), c.hit);
        EXPECT_EQ(r.p0.x, c.ret.p0.x);
        EXPECT_EQ(r.p0.y, c.ret.p0.y);
        EXPECT_EQ(r.p1.x, c.ret.p1.x);
        EXPECT_EQ(r.p1.y, c.ret.p1.y);
    }
    const TPoint corner{10, 0}, out{11, 0};
    EXPECT_TRUE(ptInRect(&a, &corner));
    EXPECT_FALSE(ptInRect(&a, &out));
    // The area is the plain product of the differences, 10 * 10, although the edges count as
    // inside.
    EXPECT_EQ(RectArea(&a), 100);
}

// The three marked minutiae share Y 100 but have directions 10, 12 and 8, so the directions need
// not be equal to count as one line.
TEST(Container, ScarLinesAreMarked)
{
    VFMinutiae m{};
    m.Count = 5;
    m.Items[0] = {100, 100, vfmtEnd, 10, 0, 0};
    m.Items[1] = {110, 100, vfmtEnd, 12, 0, 0};     // on one line with 0 and 2
    m.Items[2] = {125, 100, vfmtEnd, 8, 0, 0};
    m.Items[3] = {110, 130, vfmtEnd, 10, 0, 0};     // close, but off the line
    m.Items[4] = {300, 100, vfmtEnd, 10, 0, 0};     // on the line, too far
    uint8_t flags[5] = {};
    CheckScar(&m, flags);
    const uint8_t want[5] = {1, 1, 1, 0, 0};
    EXPECT_TRUE(std::equal(flags, flags + 5, want));
}

// Counts the elements whose direction type equals that of the real rotation. D 255 means not
// placed and is left out. For element 0 the rotation is 0 - 10, wrapped by 240 to 230, of type 0;
// D 0 and 130 share that type, while 60 is type 2 and 20 is type 1.
TEST(Container, CountByDirectionOverPlacedElements)
{
    auto single = [](uint8_t d) { return MakeSingle(MakeFeature(Ladder(3)), Bits(8, 2), 8, 2, 50, d); };
    const Bytes t = MakeEnrolled({single(0), single(130), single(60), single(255), single(20)});
    Exact x(t);
    TMatchDetail md{};
    md.MatchIndex = 0;
    md.Rotation = 10;   // element 0 at D 0: real rotation 230, type 0
    EXPECT_EQ(GetRealRotation(x.p, x.n, &md), 230);
    EXPECT_EQ(FPCountByDir(x.p, x.n, &md), 2);
    md.MatchIndex = 3;  // not placed: the rotation as it is
    md.Rotation = 30;
    EXPECT_EQ(GetRealRotation(x.p, x.n, &md), 30);
    // Rotation 30 is type 1, which only the element at D 20 shares.
    EXPECT_EQ(FPCountByDir(x.p, x.n, &md), 1);
    const Bytes plain = MakeFeature(Ladder(3));
    // A plain feature has no array to count over, so the result is 0 whatever the match index
    // says.
    EXPECT_EQ(FPCountByDir(plain.data(), int32_t(plain.size()), &md), 0);
}
