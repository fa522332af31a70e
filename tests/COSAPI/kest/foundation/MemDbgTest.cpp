// Image allocation, feature copies and the debug helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "VFinger.h"
#include "dbg.h"
#include "mem.h"

namespace {

// Covers the image allocators, the bounded feature copy and the debug helpers. Images come in two
// kinds, one block with row pointers into it and one freed through its own row function, and each
// must go back through the matching free call. The copy and hex tests fill their targets with a
// marker first, so that bytes which should stay untouched can be checked.
TEST(KestMem, SingleBlockImageRowsAreContiguous)
{
    const int32_t w = 37, h = 11;
    uint8_t** img = VFAllocuint8_tImage(w, h);
    ASSERT_NE(img, nullptr);
    for (int32_t y = 0; y < h; ++y)
        ASSERT_EQ(img[y], img[0] + y * w);
    // Writing through the first row pointer reaches all 407 bytes, which holds only while the rows
    // lie end to end.
    for (int32_t i = 0; i < w * h; ++i)
        img[0][i] = uint8_t(i * 7);
    uint8_t** copy = VFAllocuint8_tImage(w, h);
    ASSERT_NE(copy, nullptr);
    VFCopyuint8_tImage(copy, const_cast<const uint8_t**>(img), w, h);
    EXPECT_EQ(0, std::memcmp(copy[0], img[0], size_t(w * h)));
    EXPECT_EQ(copy[h - 1][w - 1], img[h - 1][w - 1]);
    VFFreeImage(reinterpret_cast<void**>(img), h);
    VFFreeImage(reinterpret_cast<void**>(copy), h);
    // A negative size gives null, so there is nothing to free.
    EXPECT_EQ(VFAllocuint8_tImage(-1, 4), nullptr);
}

TEST(KestMem, RowImageIsZeroFilled)
{
    uint8_t** img = VFCAllocuint8_tImage(13, 9);
    ASSERT_NE(img, nullptr);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 13; ++x)
            ASSERT_EQ(img[y][x], 0);
    VFFreeRowImage(img, 9);
}

TEST(KestMem, CopyFeaturesCopiesTheUsedPartOnly)
{
    VFFeatures src, dst;
    std::memset(&src, 0x11, sizeof src);
    // The two fills differ, so a byte copied by mistake shows as 0x11 in place of 0xEE.
    std::memset(&dst, 0xEE, sizeof dst);
    src.G = 42;
    src.M.Count = 2;
    src.M.Items[1] = {5, 6, vfmtBifurcation, 7, 8, 9};
    src.SP.Count = 1;
    src.SP.Items[0] = {1, 2, vfsptDelta, 3};
    src.BO.Width = 3;
    src.BO.Height = 2;
    // Row 1, column 2: the last used cell of a 3 by 2 grid with 28-cell rows.
    src.BO.Pixels[28 + 2] = 77;
    VFCopyFeatures(&dst, &src);
    EXPECT_EQ(dst.G, 42);
    EXPECT_EQ(dst.M.Count, 2);
    EXPECT_EQ(dst.M.Items[1].X, 5);
    EXPECT_EQ(dst.M.Items[1].T, vfmtBifurcation);
    EXPECT_EQ(dst.M.Items[1].G, 9);
    EXPECT_EQ(dst.M.Items[2].X, int32_t(0xEEEEEEEE));  // beyond the count: untouched
    EXPECT_EQ(dst.SP.Items[0].T, vfsptDelta);
    EXPECT_EQ(dst.BO.Pixels[28 + 2], 77);
    EXPECT_EQ(dst.BO.Pixels[3], 0xEE);                  // beyond the width: untouched

    src.M.Count = 1000;     // a broken count cannot make the copy overrun
    VFCopyFeatures(&dst, &src);
    EXPECT_EQ(dst.M.Count, VF_MAX_MINUTIA_COUNT);
}

TEST(KestDbg, ByteToHexStr)
{
    const unsigned char bytes[] = {0x0A, 0xF3, 0x00, 0xFF};
    // Eight digits and the literal's own terminator. Two input bytes fill four characters and no
    // terminator is added, so the dots after them remain.
    char out[9] = "........";
    ByteToHexStr(bytes, out, 2);
    EXPECT_STREQ(out, "0AF3....");
    ByteToHexStr(bytes, out, 4);
    EXPECT_STREQ(out, "0AF300FF");
}

TEST(KestDbg, DumpWritesNothingInANormalBuild)
{
    // The numbered dump would land in the working directory; it must stay silent here.
    char dir[] = "/tmp/kest-dump-XXXXXX";
    // mkdtemp writes the final name into its argument, so this has to be an array and not a
    // literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    uint8_t data[4] = {1, 2, 3, 4};
    dump_data(data, 4);
    mprintf(0, "nothing %d\n", 1);
    char missing[] = "no-such-frame";
    tmp2bmp(missing);
    // A numbered dump would be called "1".
    FILE* f = std::fopen("1", "r");
    EXPECT_EQ(f, nullptr);
    if (f)
        std::fclose(f);
    // Go back before removing the directory; rmdir succeeds only if it is empty.
    ASSERT_EQ(chdir(old), 0);
    rmdir(dir);
}

} // namespace
