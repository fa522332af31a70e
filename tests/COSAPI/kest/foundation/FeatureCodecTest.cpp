// Compressed feature codec: the worked examples byte for byte, row codes, refusal of
// malformed and truncated bytes, and a randomized round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "RandomFeatures.h"
#include "VFFtCoD.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the compressed feature codec from both ends: worked features go through
// VFCompressFeatures and are compared with exact bytes, while hand-made bytes go to
// VFDecompressFeatures, VFFeatureSize and the VFFeatGet accessors. The cases start from a feature
// with empty sections and set just the fields they need. The layout pinned here is a seven-byte
// header, the minutiae, optional singular points, an optional orientation grid, and the G bytes at
// the end. Random features then tie writer, reader and accessors together.
VFFeatures emptyFeatures()
{
    VFFeatures f;
    std::memset(&f, 0, sizeof f);
    // Holes are 255; a zeroed grid would read as real orientations of 0.
    std::memset(f.BO.Pixels, 255, sizeof f.BO.Pixels);
    return f;
}

// The type is a plain integer so that a test can ask for type 3. With c and g left at 255 the
// writer adds no curvature or G bytes; another value on one minutia brings in a byte for each of
// them.
VFMinutia minutia(int32_t x, int32_t y, int32_t t = vfmtEnd, uint8_t d = 0, uint8_t c = 255, uint8_t g = 255)
{
    return VFMinutia{x, y, VFMinutiaType(t), d, c, g};
}

Bytes compress(const VFFeatures& f)
{
    // The writer takes no buffer length, so the buffer must hold the largest possible feature.
    uint8_t buf[VF_MAX_FEATURE_SIZE];
    int32_t n = VFCompressFeatures(&f, buf);
    // A fatal assertion cannot be used in a function that returns a value, so a failed write
    // yields an empty vector and the caller's comparison fails too.
    EXPECT_GT(n, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

// One grid row set from a list; the rest of the grid stays empty.
void setRow(VFFeatures& f, int32_t y, const std::vector<int>& px)
{
    // Rows are VF_MAX_BO_SIZE cells apart whatever the grid's width.
    for (size_t x = 0; x < px.size(); ++x)
        f.BO.Pixels[y * VF_MAX_BO_SIZE + int32_t(x)] = uint8_t(px[x]);
}

// Needs at least nine bytes, or the range would start past the end; callers assert the size first.
Bytes rowCodes(const Bytes& feature)
{
    // Header, no minutiae or points: the grid section starts at byte 7 with two size bytes.
    return Bytes(feature.begin() + 9, feature.end());
}

TEST(KestFeatureCodec, EmptyFeature)
{
    EXPECT_EQ(compress(emptyFeatures()), Bytes(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE));
    EXPECT_EQ(Bytes(EMPTY_FEATURE, EMPTY_FEATURE + 7), (Bytes{0x00, 0x00, 0x00, 0x08, 0x80, 0x00, 0x00}));
    VFFeatures f;
    ASSERT_EQ(VFDecompressFeatures(EMPTY_FEATURE, EMPTY_FEATURE_SIZE, &f), 7);
    EXPECT_EQ(f.M.Count, 0);
    EXPECT_EQ(f.SP.Count, 0);
    EXPECT_EQ(f.BO.Width, 0);
    EXPECT_EQ(f.G, 0);
}

TEST(KestFeatureCodec, WorkedExamples)
{
    // Bytes 2 to 4 hold the origin as a little-endian 24-bit number, Y + 2048 in the low 12 bits
    // and X + 2048 in the high 12: (10, 20) is 0x80A814, stored as 14 A8 80. A minutia is its
    // direction byte and another such number, with the type in bits 0 and 1, the Y offset from bit
    // 2 and the X offset from bit 13. Offset (1, 1) with type 1 gives 1 + 4 + 8192 = 0x2005,
    // stored as 05 20 00.
    struct Example {
        const char* what;
        // The origin is the lowest X and the lowest Y, each clamped to -420..419, and points with
        // offsets outside 0..420 are dropped. For X of -500, 1 and 0 the origin is -420, so
        // offsets -80 and 421 go, 420 stays, and the stored count is 1.
        std::vector<VFMinutia> minutiae;
        Bytes want;
    } examples[] = {
        {"one minutia at the origin",
         {minutia(10, 20, vfmtBifurcation, 200)},
         {0x00, 0x00, 0x14, 0xA8, 0x80, 0x01, 0x00, 0xC8, 0x02, 0x00, 0x00}},
        {"X = -500 clamps ox to -420 and is dropped; ox + 421 dropped; ox + 420 kept",
         {minutia(-500, 0), minutia(1, 0), minutia(0, 0, vfmtEnd, 7)},
         {0x00, 0x00, 0x00, 0xC8, 0x65, 0x01, 0x00, 0x07, 0x01, 0x80, 0x34}},
        {"origin clamped to 419 from above, offsets kept",
         {minutia(500, 600, vfmtUnknown, 1)},
         {0x00, 0x00, 0xA3, 0x39, 0x9A, 0x01, 0x00, 0x01, 0xD4, 0x22, 0x0A}},
        {"a curvature on one minutia adds a byte to every minutia",
         {minutia(0, 0, vfmtEnd, 1, 255), minutia(1, 1, vfmtEnd, 2, 9)},
         {0x01, 0x00, 0x00, 0x08, 0x80, 0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x05, 0x20, 0x00, 0x09}},
        {"G bytes go to the end",
         {minutia(0, 0, vfmtEnd, 3, 255, 17)},
         {0x08, 0x00, 0x00, 0x08, 0x80, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00, 17}},
        {"type 3 is written as it is",
         {minutia(0, 0, 3, 5)},
         {0x00, 0x00, 0x00, 0x08, 0x80, 0x01, 0x00, 0x05, 0x03, 0x00, 0x00}},
    };
    for (const Example& e : examples) {
        VFFeatures f = emptyFeatures();
        f.M.Count = int32_t(e.minutiae.size());
        std::copy(e.minutiae.begin(), e.minutiae.end(), f.M.Items);
        EXPECT_EQ(compress(f), e.want) << e.what;
    }
}

TEST(KestFeatureCodec, RowCodes)
{
    // Codes below 120 are literal orientations, 126 is a single hole and 127 an invalid value.
    // 0x80 + n repeats the last orientation n + 1 times, 0xA0 + n announces n + 1 bytes of delta
    // pairs, and 0xC1 covers two holes. 0xC0 leaves the rest of the row empty, 0xE0 the rest of
    // the grid, and 0xE3 a row and three more. Runs end with their row, so two rows of 28 nines
    // give 9, 0x9A twice.
    struct Example {
        const char* what;
        int32_t width, height;
        std::vector<std::vector<int>> rows;   // rows not listed are empty
        // A delta nibble is the difference plus 8, the first of a pair in the high half.
        // Differences go the short way round 120: 118 to 2 is +4, so the steps +4, +4, -4, -5
        // become CC 43.
        Bytes codes;
    } examples[] = {
        {"28 equal orientations: literal then 27 repeats", 28, 1, {std::vector<int>(28, 40)}, {40, 0x9A}},
        {"delta pairs, then literals where the difference is too large", 7, 1,
         {{10, 12, 14, 16, 19, 10, 10}}, {10, 0xA1, 0xAA, 0xAB, 10, 10}},
        {"empty row and three more before a non-empty one", 2, 5,
         {{255, 255}, {255, 255}, {255, 255}, {255, 255}, {5, 5}}, {0xE3, 5, 5}},
        {"an empty row followed by a non-empty one", 2, 2, {{255, 255}, {7, 8}}, {0xC0, 7, 8}},
        {"empty rest of the grid", 3, 3, {{1, 255, 255}}, {1, 0xE0}},
        {"a run of holes, a single hole and an invalid value", 6, 2,
         {{3, 255, 255, 4, 255, 130}, {2, 2, 2, 2, 2, 2}}, {3, 0xC1, 4, 126, 127, 2, 0x84}},
        {"deltas fold across 0/119", 5, 1, {{118, 2, 6, 2, 117}}, {118, 0xA1, 0xCC, 0x43}},
        {"a single delta pair is not worth a code", 4, 1, {{118, 2, 6, 100}}, {118, 2, 6, 100}},
        {"repeats stop at 32", 28, 2, {std::vector<int>(28, 9), std::vector<int>(28, 9)}, {9, 0x9A, 9, 0x9A}},
    };
    for (const Example& e : examples) {
        VFFeatures f = emptyFeatures();
        f.BO.Width = e.width;
        f.BO.Height = e.height;
        for (size_t y = 0; y < e.rows.size(); ++y)
            setRow(f, int32_t(y), e.rows[y]);
        Bytes bytes = compress(f);
        ASSERT_GE(bytes.size(), 9u) << e.what;
        EXPECT_EQ(bytes[0], 0x04) << e.what;
        // Sizes are stored less one, so a width of 28 is written as 27.
        EXPECT_EQ(bytes[7], e.width - 1) << e.what;
        EXPECT_EQ(bytes[8], e.height - 1) << e.what;
        EXPECT_EQ(rowCodes(bytes), e.codes) << e.what;
        VFFeatures back;
        ASSERT_EQ(VFDecompressFeatures(bytes.data(), int32_t(bytes.size()), &back), int32_t(bytes.size())) << e.what;
        for (int32_t y = 0; y < e.height; ++y)
            for (int32_t x = 0; x < e.width; ++x) {
                uint8_t in = f.BO.Pixels[y * 28 + x];
                // Values 120 to 254 share the code 127 and cannot be told apart afterwards; 255
                // survives as a hole.
                uint8_t want = in >= 120 && in < 255 ? 127 : in;
                EXPECT_EQ(back.BO.Pixels[y * 28 + x], want) << e.what << " at " << x << "," << y;
            }
    }
    // The row encoder on its own, from a previous orientation.
    const uint8_t run[] = {12, 14, 16, 19, 10, 10};
    uint8_t out[16];
    // With 10 passed in as the previous orientation no leading literal is written. The differences
    // 2, 2, 2, 3 fill two pair bytes; 19 to 10 is -9, too large for a nibble, so literals follow.
    ASSERT_EQ(VFCompressBOLine(10, 6, run, out), 5);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xA1, 0xAA, 0xAB, 10, 10}));
}

TEST(KestFeatureCodec, ReaderRefusesMalformedBytes)
{
    // Only the grid flag is set, and the size bytes 1, 1 mean two by two cells.
    const Bytes grid2x2 = {0x04, 0, 0x00, 0x08, 0x80, 0, 0, 1, 1};
    auto withCodes = [&](Bytes codes) {
        Bytes b = grid2x2;
        b.insert(b.end(), codes.begin(), codes.end());
        return b;
    };
    // After the literal 5 a row has one cell left, so 0x81 (two repeats), 0xA0 (one pair, two
    // cells) and 0xC1 (two holes) each overrun it by one. 0xE2 asks for three empty rows where the
    // grid has two.
    struct Bad {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"format byte 32", {0x20, 0, 0, 0x08, 0x80, 0, 0}},
        {"81 minutiae", {0x00, 0, 0, 0x08, 0x80, 81, 0}},
        {"minutia type 3", {0x00, 0, 0, 0x08, 0x80, 1, 0, 0x00, 0x03, 0, 0}},
        {"9 singular points", {0x02, 0, 0, 0x08, 0x80, 0, 0, 9}},
        {"grid width 29", {0x04, 0, 0, 0x08, 0x80, 0, 0, 28, 0, 0xE0}},
        {"repeat past the row", withCodes({5, 0x81, 0xE0})},
        {"delta pairs past the row", withCodes({5, 0xA0, 0x88, 0xE0})},
        {"holes past the row", withCodes({5, 0xC1, 0xE0})},
        {"empty rows past the grid", withCodes({0xE2})},
        {"literal then missing codes", withCodes({5})},
        {"header only", {0x00, 0, 0, 0x08}},
        {"G bytes missing", {0x08, 0, 0, 0x08, 0x80, 1, 0, 0, 1, 0, 0}},
        {"empty input", {}},
    };
    // An empty vector may return a null data pointer, which would give vfeArgumentNull instead of
    // the length error wanted here.
    static const uint8_t nothing = 0;
    for (const Bad& b : bad) {
        const uint8_t* bytes = b.bytes.empty() ? &nothing : b.bytes.data();
        VFFeatures f = emptyFeatures();
        f.G = 99;
        // Starts at a value no count can have, to show that a refused feature leaves the output
        // alone.
        int32_t mc = -1;
        EXPECT_EQ(VFDecompressFeatures(bytes, int32_t(b.bytes.size()), &f), vfeBadFeatures) << b.what;
        EXPECT_EQ(f.G, 99) << b.what << ": nothing changes on failure";
        EXPECT_EQ(VFFeatureSize(bytes, int32_t(b.bytes.size()), &mc, nullptr), vfeBadFeatures) << b.what;
        EXPECT_EQ(mc, -1) << b.what;
    }
    VFFeatures f;
    EXPECT_EQ(VFDecompressFeatures(nullptr, 7, &f), vfeArgumentNull);
    EXPECT_EQ(VFDecompressFeatures(EMPTY_FEATURE, 7, nullptr), vfeArgumentNull);
    EXPECT_EQ(VFFeatureSize(nullptr, 7, nullptr, nullptr), vfeArgumentNull);
    // Well-formed counterparts of the row-code cases are accepted.
    Bytes ok = withCodes({5, 0x80, 0xC0});
    EXPECT_EQ(VFDecompressFeatures(ok.data(), int32_t(ok.size()), &f), int32_t(ok.size()));
    EXPECT_EQ(f.BO.Pixels[0], 5);
    EXPECT_EQ(f.BO.Pixels[1], 5);
    // 0xC0 at the start of the second row empties that row; its first cell is at index 28.
    EXPECT_EQ(f.BO.Pixels[28], 255);
}

TEST(KestFeatureCodec, WriterLimits)
{
    VFFeatures f = emptyFeatures();
    uint8_t buf[VF_MAX_FEATURE_SIZE];
    f.M.Count = 81;
    EXPECT_EQ(VFCompressFeatures(&f, buf), vfeArgumentOutOfRange);
    f.M.Count = -1;
    EXPECT_EQ(VFCompressFeatures(&f, buf), vfeArgumentOutOfRange);
    f = emptyFeatures();
    f.SP.Count = 9;
    EXPECT_EQ(VFCompressFeatures(&f, buf), vfeArgumentOutOfRange);
    f = emptyFeatures();
    // The width is still 0, so the height limit holds even for a grid that would get no section.
    f.BO.Height = 29;
    EXPECT_EQ(VFCompressFeatures(&f, buf), vfeArgumentOutOfRange);
    EXPECT_EQ(VFCompressFeatures(nullptr, buf), vfeArgumentNull);
    // The height of 29 is still set, so the null check has to come before the range checks.
    EXPECT_EQ(VFCompressFeatures(&f, nullptr), vfeArgumentNull);
    // A grid with only one non-zero size has no section.
    f = emptyFeatures();
    f.BO.Width = 5;
    EXPECT_EQ(compress(f), Bytes(EMPTY_FEATURE, EMPTY_FEATURE + 7));
}

// Counts and sizes are compared before the items they bound. Points are matched by index, which
// works because RandomFeatures keeps them inside the origin's window and the writer drops none. A
// fatal failure here leaves only this helper; the calling loop goes on.
void expectSameFeatures(const VFFeatures& want, const VFFeatures& got, int iter)
{
    ASSERT_EQ(got.G, want.G) << iter;
    ASSERT_EQ(got.M.Count, want.M.Count) << iter;
    for (int32_t i = 0; i < want.M.Count; ++i) {
        const VFMinutia &a = want.M.Items[i], &b = got.M.Items[i];
        ASSERT_TRUE(a.X == b.X && a.Y == b.Y && a.T == b.T && a.D == b.D && a.C == b.C && a.G == b.G)
            << iter << " minutia " << i;
    }
    ASSERT_EQ(got.SP.Count, want.SP.Count) << iter;
    for (int32_t i = 0; i < want.SP.Count; ++i) {
        const VFSingularPoint &a = want.SP.Items[i], &b = got.SP.Items[i];
        ASSERT_TRUE(a.X == b.X && a.Y == b.Y && a.T == b.T && a.D == b.D) << iter << " point " << i;
    }
    ASSERT_EQ(got.BO.Width, want.BO.Width) << iter;
    ASSERT_EQ(got.BO.Height, want.BO.Height) << iter;
    for (int32_t y = 0; y < want.BO.Height; ++y)
        for (int32_t x = 0; x < want.BO.Width; ++x) {
            uint8_t in = want.BO.Pixels[y * 28 + x];
            ASSERT_EQ(got.BO.Pixels[y * 28 + x], in >= 120 && in < 255 ? 127 : in) << iter << " at " << x << "," << y;
        }
}

TEST(KestFeatureCodec, RandomRoundTrip)
{
    std::mt19937 rng(77);
    // The spare bytes serve twice: the first one past the limit shows an overrun by the writer,
    // and they leave room for the n + 3 length given to the reader.
    uint8_t buf[VF_MAX_FEATURE_SIZE + 8];
    for (int iter = 0; iter < 3000; ++iter) {
        VFFeatures f = kesttest::RandomFeatures(rng);
        std::memset(buf, 0xCC, sizeof buf);
        int32_t n = VFCompressFeatures(&f, buf);
        ASSERT_GE(n, 7);
        ASSERT_LE(n, VF_MAX_FEATURE_SIZE);
        ASSERT_EQ(buf[VF_MAX_FEATURE_SIZE], 0xCC);
        // The writer sets only flags in the low four bits; the extension flag is added by hand
        // below.
        ASSERT_LT(buf[0], 0x10);
        // Extension flag: the feature's own length does not change.
        if (iter % 3 == 0)
            buf[0] |= vfffExtension;
        // The singular point count is written only when the feature has such a section, so -1 has
        // to survive otherwise.
        int32_t mc = -1, sc = -1;
        ASSERT_EQ(VFFeatureSize(buf, n, &mc, &sc), n) << iter;
        ASSERT_EQ(mc, f.M.Count);
        if (f.SP.Count > 0)
            ASSERT_EQ(sc, f.SP.Count);
        else
            ASSERT_EQ(sc, -1);
        VFFeatures back;
        ASSERT_EQ(VFDecompressFeatures(buf, n + 3, &back), n) << iter;   // trailing bytes not counted
        expectSameFeatures(f, back, iter);
        // Accessors see the same feature.
        ASSERT_EQ(VFFeatGetG(buf, n), f.G);
        ASSERT_EQ(VFFeatGetMinutiaCount(buf, n), f.M.Count);
        ASSERT_EQ(VFFeatGetSPCount(buf, n), f.SP.Count);
        int32_t w = -1, h = -1;
        ASSERT_EQ(VFFeatGetBOSize(buf, n, &w, &h), 0);
        ASSERT_EQ(w, f.BO.Width);
        ASSERT_EQ(h, f.BO.Height);
        // Every shorter length is refused: the reader never runs past what it was given.
        if (iter % 10 == 0)
            for (int32_t cut = 0; cut < n; ++cut) {
                // Each length from 0 to n - 1 must fail, not just cuts at section borders.
                // Iterations 0, 30, 60 and so on do this with the extension flag set as well.
                ASSERT_EQ(VFDecompressFeatures(buf, cut, &back), vfeBadFeatures) << iter << " cut " << cut;
                ASSERT_EQ(VFFeatureSize(buf, cut, nullptr, nullptr), vfeBadFeatures) << iter << " cut " << cut;
            }
    }
}

TEST(KestFeatureCodec, FeatSetAndAccessors)
{
    const VFMinutia m[2] = {minutia(3, 4, vfmtEnd, 10), minutia(30, 40, vfmtBifurcation, 20)};
    const VFSingularPoint sp[1] = {{10, 10, vfsptCore, 60}};
    // This array is packed, three cells to a row, unlike the 28-cell rows of VFFeatures;
    // VFFeatGetBO returns the same packed form.
    const uint8_t bo[6] = {1, 2, 3, 255, 255, 4};
    uint8_t buf[VF_MAX_FEATURE_SIZE];
    int32_t n = VFFeatSet(7, 2, m, 1, sp, 3, 2, bo, buf);
    ASSERT_GT(n, 0);
    VFMinutia mo[2];
    VFSingularPoint so[1];
    uint8_t boOut[6];
    EXPECT_EQ(VFFeatGetMinutiae(buf, n, mo), 0);
    EXPECT_EQ(mo[1].X, 30);
    EXPECT_EQ(mo[1].T, vfmtBifurcation);
    EXPECT_EQ(VFFeatGetSP(buf, n, so), 0);
    EXPECT_EQ(so[0].T, vfsptCore);
    EXPECT_EQ(so[0].D, 60);
    EXPECT_EQ(VFFeatGetBO(buf, n, boOut), 0);
    EXPECT_EQ(Bytes(boOut, boOut + 6), Bytes(bo, bo + 6));
    EXPECT_EQ(VFFeatGetSPCount(buf, n), 1);
    int32_t w, h;
    EXPECT_EQ(VFFeatGetBOSize(buf, n, &w, &h), 0);
    EXPECT_EQ(w * 10 + h, 32);

    EXPECT_EQ(VFFeatSet(0, 1, nullptr, 0, nullptr, 0, 0, nullptr, buf), vfeArgumentNull);
    EXPECT_EQ(VFFeatSet(0, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr), vfeArgumentNull);
    // The array has only two items, so the count must be refused before the items are read.
    EXPECT_EQ(VFFeatSet(0, 81, m, 0, nullptr, 0, 0, nullptr, buf), vfeArgumentOutOfRange);
    EXPECT_EQ(VFFeatSet(0, 0, nullptr, 9, sp, 0, 0, nullptr, buf), vfeArgumentOutOfRange);
    // Null arrays are accepted when their counts are zero, and the result is the bare seven-byte
    // header.
    EXPECT_EQ(VFFeatSet(0, 0, nullptr, 0, nullptr, 0, 0, nullptr, buf), 7);

    const Bytes bad = {0x20, 5, 0, 0x08, 0x80, 0, 0};
    EXPECT_EQ(VFFeatGetG(bad.data(), 7), vfeBadFeatures);
    EXPECT_EQ(VFFeatGetMinutiaCount(bad.data(), 7), vfeBadFeatures);
    // The count bytes FF FF read as a negative number. Only accessors that need the count refuse
    // it: VFFeatGetG still returns 5.
    const Bytes negative = {0x00, 5, 0, 0x08, 0x80, 0xFF, 0xFF};
    EXPECT_EQ(VFFeatGetMinutiaCount(negative.data(), 7), vfeBadFeatures);
    EXPECT_EQ(VFFeatGetG(negative.data(), 7), 5);
    EXPECT_EQ(VFFeatGetBOSize(negative.data(), 7, &w, nullptr), vfeArgumentNull);
}

} // namespace
