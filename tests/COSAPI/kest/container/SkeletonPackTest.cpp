// The skeleton section of a single-image template: thinning, border pass, dot mask,
// packing and the map.
#include <gtest/gtest.h>

#include "FPSkeleton.h"
#include "Templates.h"

using namespace kesttest;

namespace {
// 3 x 3 image; bit i of `set` puts a ridge (0) on neighbour i (0 N, 1 NE, ... 7 NW).
std::vector<uint8_t> Around(uint8_t centre, unsigned set)
{
    // Pairs are {x, y}, clockwise from north, so bit 2 (E) is (2, 1) and lands on index 1 * 3 + 2
    // = 5.
    static const int pos[8][2] = {{1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};
    std::vector<uint8_t> img(9, 255);
    img[4] = centre;
    for (int i = 0; i < 8; ++i)
        if (set & (1u << i))
            img[size_t(pos[i][1] * 3 + pos[i][0])] = 0;
    return img;
}
// Each value is 1 << i for the neighbour order of Around, so N | E is 5 and sets neighbours 0 and
// 2.
enum : unsigned { N = 1, NE = 2, E = 4, SE = 8, S = 16, SW = 32, W = 64, NW = 128 };
}  // namespace

TEST(SkeletonPack, ThinningRules)
{
    // A centre of 192 or 128 is thinned when two edge neighbours that meet at a corner are ridges,
    // unless the diagonal neighbour on the opposite side is a ridge too. Other greys and single
    // neighbours leave everything as it was.
    const struct {
        const char* name;
        uint8_t centre;
        unsigned set;
        bool thinned;
        unsigned lose;  // the two neighbours that lose 64
    } cases[] = {
        {"north and east", 192, N | E, true, N | E},
        {"north and east, south-west blocks", 192, N | E | SW, false, 0},
        {"east and south", 192, E | S, true, E | S},
        {"east and south, north-west blocks", 192, E | S | NW, false, 0},
        {"south and west", 192, S | W | NE, true, S | W},
        {"west and north", 192, W | N, true, W | N},
        {"pass of 128", 128, N | E, true, N | E},
        {"other grey", 100, N | E, false, 0},
        {"a single neighbour", 192, N, false, 0},
    };
    // The flat index of each neighbour in bit order, matching pos in Around.
    static const int idx[8] = {1, 2, 5, 8, 7, 6, 3, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> img = Around(c.centre, c.set);
        const std::vector<uint8_t> before = img;
        PixelizeImage(img.data(), 3, 3);
        EXPECT_EQ(img[4], c.thinned ? 255 : c.centre);
        for (int i = 0; i < 8; ++i) {
            // The subtraction wraps in a byte: a ridge neighbour of 0 becomes 192, which is itself
            // a value the thinning accepts as a centre.
            const uint8_t want = (c.lose & (1u << i)) ? uint8_t(before[size_t(idx[i])] - 64) : before[size_t(idx[i])];
            EXPECT_EQ(img[size_t(idx[i])], want) << "neighbour " << i;
        }
    }
}

TEST(SkeletonPack, BorderPass)
{
    // A border pixel of 192 turns white only if both the next border pixel and the inner pixel
    // beside it are not white. The last case also fixes the direction: the first pixel must be
    // judged while its neighbour is still 192, since going backwards would whiten that neighbour
    // first and keep the first pixel.
    const struct {
        std::vector<uint8_t> border, inner;
        std::vector<uint8_t> after;
    } cases[] = {
        {{192, 0, 255}, {0, 0, 0}, {255, 0, 255}},
        {{192, 255, 255}, {0, 0, 0}, {192, 255, 255}},     // next border pixel white
        {{192, 0, 255}, {255, 0, 0}, {192, 0, 255}},       // inner pixel white
        {{128, 0, 255}, {0, 0, 0}, {128, 0, 255}},         // only 192 is traced
        {{192, 192, 0}, {0, 0, 0}, {255, 255, 0}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b = c.border, in = c.inner;
        // Two pixels are examined; the third serves only as the last one's next pixel and keeps
        // its value.
        TraceBorder(b.data(), in.data(), 2, 1);
        EXPECT_EQ(b, c.after);
    }
}

TEST(SkeletonPack, DotMaskNeedsMoreThan30Marks)
{
    // The orientation image has twice the skeleton's resolution, so the marks at 4 to 9 surround
    // (6, 6), which is skeleton pixel (3, 3). They fill row by row: 30 marks complete five rows,
    // and the 31st is the first in row 9 and tips the result.
    for (int marks : {30, 31, 36}) {
        SCOPED_TRACE(marks);
        std::vector<uint8_t> work(10 * 10, 255);
        work[0] = 199;  // at or below 199: ridge
        work[1] = 200;
        std::vector<uint8_t> orient(20 * 20, 0);
        int put = 0;
        for (int y = 4; y <= 9; ++y)
            for (int x = 4; x <= 9; ++x)
                if (put < marks) {
                    orient[size_t(y * 20 + x)] = uint8_t(128 + put);
                    ++put;
                }
        FPMaskSkeleton(work.data(), 10, 10, orient.data(), 20, 20);
        EXPECT_EQ(work[0], 0);
        EXPECT_EQ(work[1], 255);
        // Only the centre of this block may turn into a ridge; its eight neighbours stay white
        // even with all 36 marks.
        for (int y = 2; y <= 4; ++y)
            for (int x = 2; x <= 4; ++x)
                EXPECT_EQ(work[size_t(y * 10 + x)], (marks > 30 && x == 3 && y == 3) ? 0 : 255) << x << "," << y;
    }
}

TEST(SkeletonPack, RowsStartAtNewBytes)
{
    // 44 pixels need 5.5 bytes, rounded up to 6 a row, hence 18 bytes for three rows.
    std::vector<uint8_t> work(44 * 3, 0);
    // The second pixel of row 1 is white. A ridge packs as a set bit with the leftmost pixel
    // highest, so that byte becomes 0xBF.
    work[44 + 1] = 255;
    // The 0xAA fill shows that the padding is written: the last byte of a full row must be 0xF0,
    // with its four spare bits cleared.
    std::vector<uint8_t> bits(size_t(SkeletonLength(44, 3)), 0xAA);
    ASSERT_EQ(bits.size(), 18u);
    FPPackSkeleton(work.data(), 44, 3, bits.data());
    const std::vector<uint8_t> row = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
    EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 6), row);
    EXPECT_EQ(bits[6], 0xBF);
    EXPECT_EQ(std::vector<uint8_t>(bits.begin() + 12, bits.end()), row);
}

TEST(SkeletonPack, SkeletonAndMapMakeTheSingleImageShape)
{
    const Bytes f = MakeFeature({{10, 10, 0, 1}, {40, 50, 90, 2}});
    // Sized exactly for the feature, the 3-byte header, 11 * 39 = 429 skeleton bytes and the
    // 8-byte map.
    Bytes buf(f.size() + 3 + 429 + 8, 0xEE);
    std::copy(f.begin(), f.end(), buf.begin());
    // Passed in as the feature length and raised by the call to the new total.
    uint32_t size = uint32_t(f.size());
    const Bytes bits(429, 0x81);
    ASSERT_TRUE(FPAppendSkeletonAndMap(buf.data(), &size, bits.data(), 88, 39, 300));
    EXPECT_EQ(size, buf.size());
    EXPECT_EQ(buf[f.size()], 0x0A);
    EXPECT_EQ(FPFeatureSize(buf.data(), int32_t(size), nullptr, nullptr, nullptr), int32_t(size));
    // A quality of 300 is stored as its low byte, 44.
    const uint8_t map[8] = {0, 0, 0, 0, 255, 300 & 255, 0, 0};
    EXPECT_TRUE(std::equal(map, map + 8, buf.end() - 8));
    // Not a feature: nothing is appended.
    Bytes junk(600, 0xFF);
    uint32_t js = 20;
    EXPECT_FALSE(FPAppendSkeletonAndMap(junk.data(), &js, bits.data(), 88, 39, 1));
    EXPECT_EQ(js, 20u);
}
