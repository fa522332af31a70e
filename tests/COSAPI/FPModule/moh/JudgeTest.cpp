// The judgement's rules on measures given directly, and the central crop.
#include <gtest/gtest.h>

#include <vector>

#include "MOHImageJudge.h"

namespace {

// Checks the two verdict functions on measures written by hand, so no image is needed, and the
// crop on patterned images. Each table row goes through `qty` into the structure the judgement
// takes, and its verdict is compared with the expected code, the row's text naming it on failure.
// The vendor and serial tables share the measures, but the serial function also takes a ridge
// result. The crop tests compare output pixels with the source positions they must come from.
struct Measures {
    // `corner` runs from 0 to 4 in the tables; `wp` is a percentage of white, as 50 stands for
    // half.
    int corner, amplitude, wp, bp;
};

// Fields not set here stay zero, so a row's verdict rests on its four measures alone.
P_ImageQty qty(const Measures& m) {
    P_ImageQty q{};
    q.corner = m.corner;
    q.amplitude = m.amplitude;
    q.wp = m.wp;
    q.bp = m.bp;
    return q;
}

struct VerdictCase {
    const char* what;
    Measures m;
    COSRet expected;
};

// Many rows sit right beside a limit, so changing a comparison flips one. With three corners,
// amplitude 699 is a partial finger and 700 passes; with two corners, `bp` 10 is still acceptable
// and 11 is a bad image. White 50 escapes the no-finger rule but still exceeds the 35 allowed to a
// full finger.
const VerdictCase kVendorCases[] = {
    {"no coherent corner", {0, 2000, 5, 0}, COSRET_DEV_FP_NO_FINGER},
    {"more than half white", {4, 2000, 51, 0}, COSRET_DEV_FP_NO_FINGER},
    {"half white is still judged", {4, 2000, 50, 0}, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"clean full finger", {4, 1401, 19, 4}, COSRET_OK},
    {"clean but blotted skips the white test", {4, 1401, 19, 5}, COSRET_OK},
    {"blotted past 35", {4, 1401, 19, 36}, COSRET_DEV_FP_BAD_IMAGE},
    {"amplitude 1400 takes the normal road", {4, 1400, 19, 4}, COSRET_OK},
    {"normal road, white 36", {4, 1400, 36, 4}, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"white 20 is not clean", {4, 1500, 20, 4}, COSRET_OK},
    {"three corners", {3, 900, 20, 20}, COSRET_OK},
    {"three corners, white 36", {3, 900, 36, 0}, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"one corner", {1, 3000, 0, 0}, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"low contrast", {3, 699, 10, 0}, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"contrast 700 is enough", {3, 700, 10, 0}, COSRET_OK},
    {"two corners, few blots", {2, 900, 20, 10}, COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT},
    {"two corners, more blots", {2, 900, 20, 11}, COSRET_DEV_FP_BAD_IMAGE},
    {"blots win over corners", {3, 900, 10, 36}, COSRET_DEV_FP_BAD_IMAGE},
};

TEST(MOHJudgeTest, VendorRules) {
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    for (const VerdictCase& c : kVendorCases)
        EXPECT_EQ(MOHJudge_Verdict(qty(c.m)), c.expected) << c.what;
}

struct SerialCase {
    const char* what;
    Measures m;
    // 1 means ridges were found, 0 none, and -1 that the test could not run.
    int ridge;
    COSRet expected;
};

// The ridge result can overturn good measures: {4, 1401, 19, 4} passes with 1 but is a bad image
// with 0 or -1. Without ridges, {4, 1800, 9, 5} is just acceptable, and one step worse in
// amplitude, white or blots refuses it.
const SerialCase kSerialCases[] = {
    {"no coherent corner", {0, 2000, 5, 0}, 1, COSRET_DEV_FP_NO_FINGER},
    {"flat without ridges, four corners", {4, 699, 5, 0}, 0, COSRET_DEV_FP_NO_FINGER},
    {"flat without ridges, one corner", {1, 699, 5, 0}, 0, COSRET_DEV_FP_NO_FINGER},
    {"flat with ridges", {4, 699, 5, 0}, 1, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"clean full finger", {4, 1401, 19, 4}, 1, COSRET_OK},
    {"clean but blotted", {4, 1401, 19, 5}, 1, COSRET_OK},
    {"clean measures, ridge test failed to run", {4, 1401, 19, 4}, -1, COSRET_DEV_FP_BAD_IMAGE},
    {"clean measures, no ridges found", {4, 1401, 19, 4}, 0, COSRET_DEV_FP_BAD_IMAGE},
    {"no ridges but plainly a finger", {4, 1800, 9, 5}, 0, COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT},
    {"no ridges, one blot too many", {4, 1800, 9, 6}, 0, COSRET_DEV_FP_BAD_IMAGE},
    {"no ridges, contrast short", {4, 1799, 9, 5}, 0, COSRET_DEV_FP_BAD_IMAGE},
    {"no ridges, white 10", {4, 1800, 10, 5}, 0, COSRET_DEV_FP_BAD_IMAGE},
    {"two corners with ridges", {2, 900, 20, 10}, 1, COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT},
    {"two corners without ridges", {2, 900, 20, 0}, 0, COSRET_DEV_FP_BAD_IMAGE},
    {"two corners, more blots", {2, 900, 20, 11}, 1, COSRET_DEV_FP_BAD_IMAGE},
    {"one corner", {1, 3000, 0, 0}, 1, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"white 36", {3, 900, 36, 0}, 1, COSRET_DEV_FP_NOT_FULL_FINGER},
    {"three corners with ridges", {3, 900, 30, 30}, 1, COSRET_OK},
};

TEST(MOHJudgeTest, SerialRules) {
    for (const SerialCase& c : kSerialCases)
        EXPECT_EQ(MOHJudge_SerialVerdict(qty(c.m), c.ridge), c.expected) << c.what;
}

// Values step by 3 across and 7 down, modulo 256, so a crop shifted by one row or column shows up.
std::vector<unsigned char> numbered(unsigned long w, unsigned long h) {
    std::vector<unsigned char> img(w * h);
    for (unsigned long y = 0; y < h; ++y)
        for (unsigned long x = 0; x < w; ++x) img[y * w + x] = static_cast<unsigned char>((y * 7 + x * 3) & 0xFF);
    return img;
}

// Ten columns go at each side: 144 - 20 = 124 wide, half of that, 62, tall, starting at row (64 -
// 62) / 2 = 1.
TEST(MOHJudgeCropTest, LandscapeKeepsTheMiddleRowsInsideTheSideMargins) {
    const std::vector<unsigned char> img = numbered(144, 64);
    // The crop fills 124 * 62 = 7688 of the 9216 bytes; the filler reveals a write just behind it.
    std::vector<unsigned char> out(144 * 64, 0xEE);
    unsigned long cw = 0, ch = 0;
    // ASSERT, because the loops below depend on the returned sizes.
    ASSERT_EQ(MOHJudge_Crop(img.data(), out.data(), 144, 64, &cw, &ch), COSRET_OK);
    EXPECT_EQ(cw, 124u);
    EXPECT_EQ(ch, 62u);
    for (unsigned long r = 0; r < ch; ++r)
        for (unsigned long c = 0; c < cw; ++c) ASSERT_EQ(out[r * cw + c], img[(r + 1) * 144 + c + 10]) << r << "," << c;
    EXPECT_EQ(out[cw * ch], 0xEE);  // nothing written past the crop
}

// Here 160 - 20 = 140 wide and 70 tall, so the first row is (160 - 70) / 2 = 45.
TEST(MOHJudgeCropTest, SquareCropsCentredRows) {
    const std::vector<unsigned char> img = numbered(160, 160);
    std::vector<unsigned char> out(160 * 160);
    unsigned long cw = 0, ch = 0;
    ASSERT_EQ(MOHJudge_Crop(img.data(), out.data(), 160, 160, &cw, &ch), COSRET_OK);
    EXPECT_EQ(cw, 140u);
    EXPECT_EQ(ch, 70u);
    EXPECT_EQ(out[0], img[45 * 160 + 10]);
    // The opposite corner: row 45 + 69 = 114, column 10 + 139 = 149.
    EXPECT_EQ(out[69 * 140 + 139], img[114 * 160 + 149]);
}

// The margins come off the longer side, here the height: 112 - 20 = 92 becomes the output width,
// and 46 source columns from (96 - 46) / 2 = 25 become its rows. Source column 70 ends up on top.
TEST(MOHJudgeCropTest, PortraitTurnsAQuarterCounterClockwise) {
    const std::vector<unsigned char> img = numbered(96, 112);
    std::vector<unsigned char> out(96 * 112);
    unsigned long cw = 0, ch = 0;
    ASSERT_EQ(MOHJudge_Crop(img.data(), out.data(), 96, 112, &cw, &ch), COSRET_OK);
    EXPECT_EQ(cw, 92u);
    EXPECT_EQ(ch, 46u);
    // Source (10 + r, 25 + c) lands in row 45 - c, column r.
    for (unsigned long r = 0; r < 92; ++r)
        for (unsigned long c = 0; c < 46; ++c) ASSERT_EQ(out[(45 - c) * 92 + r], img[(10 + r) * 96 + 25 + c]);
    // The sizes are optional.
    EXPECT_EQ(MOHJudge_Crop(img.data(), out.data(), 96, 112, nullptr, nullptr), COSRET_OK);
}

TEST(MOHJudgeCropTest, RefusesMissingImagesAndCropsThatWouldLeaveTheImage) {
    std::vector<unsigned char> img(400 * 400), out(400 * 400);
    EXPECT_EQ(MOHJudge_Crop(nullptr, out.data(), 144, 64, nullptr, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(MOHJudge_Crop(img.data(), nullptr, 144, 64, nullptr, nullptr), COSRET_ARGUMENTBAD);
    // The margins need 20 pixels on the longer side, and 19 falls short in either orientation.
    EXPECT_EQ(MOHJudge_Crop(img.data(), out.data(), 19, 10, nullptr, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(MOHJudge_Crop(img.data(), out.data(), 10, 19, nullptr, nullptr), COSRET_ARGUMENTBAD);
    // A long strip: the crop would be taller (wider) than the image.
    EXPECT_EQ(MOHJudge_Crop(img.data(), out.data(), 200, 20, nullptr, nullptr), COSRET_ARGUMENTBAD);
    // 200 - 20 = 180 along the strip calls for 90 across it, but only 20 are there.
    EXPECT_EQ(MOHJudge_Crop(img.data(), out.data(), 20, 200, nullptr, nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(MOHJudge_Crop(img.data(), out.data(), 20, 20, nullptr, nullptr), COSRET_OK);  // an empty crop
}

}  // namespace
