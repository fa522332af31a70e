/*
 * Checks the hex, trim, XOR, reverse and byte-order helpers with small fixed inputs. The
 * conversions use their length argument in both directions: the caller passes the capacity of the
 * buffer and reads back the size produced, so len is set again before a call whose outcome depends
 * on it. Passing a null output buffer turns a conversion into a size query.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CommBinOp.h"
#include "CommString.h"

TEST(CommString2Hex, Conversions) {
    unsigned char out[8] = {};
    uint64_t len = sizeof(out);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_String2Hex("0aFf", out, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(0x0A, out[0]);
    EXPECT_EQ(0xFF, out[1]);

    // With a null output the capacity does not matter, so 0 is accepted and the size for four
    // digits, 2, comes back.
    len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_String2Hex("0aFf", nullptr, &len));
    EXPECT_EQ(2u, len);

    const struct {
        const char* text;
        CommUtilRet expected;
    } bad[] = {{"abc", COMMUTIL_ARGUMENTBAD}, {"0g", COMMUTIL_ARGUMENTBAD}, {"", COMMUTIL_ARGUMENTBAD}};
    // The rows are an odd digit count, a character that is no hex digit, and empty text. len is
    // reloaded so that a refusal comes from the text and not from a capacity left by the row
    // before.
    for (const auto& row : bad) {
        len = sizeof(out);
        EXPECT_EQ(row.expected, CommUtil_String2Hex(row.text, out, &len)) << row.text;
    }
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_String2Hex("00", out, nullptr));

    len = 1;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_String2Hex("0aFf", out, &len));
    EXPECT_EQ(1u, len) << "the needed length is not written back";
}

TEST(CommHex2String, Conversions) {
    const unsigned char bytes[] = {0xAB, 0x01};
    char text[8];
    uint64_t len = sizeof(text);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, text, &len, 0));
    EXPECT_STREQ("ab01", text);
    // Four digits plus the terminating NUL.
    EXPECT_EQ(5u, len);
    len = sizeof(text);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, text, &len, 1));
    EXPECT_STREQ("AB01", text);
    len = sizeof(text);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, text, &len, 0x101));
    EXPECT_STREQ("AB01", text) << "only the low byte of the flag counts";
    len = sizeof(text);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, text, &len, 2));
    EXPECT_STREQ("ab01", text);

    // Room for the four digits but not for the NUL. As above, the failed call leaves len alone
    // instead of reporting 5.
    len = 4;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_Hex2String(bytes, 2, text, &len, 0));
    EXPECT_EQ(4u, len);
    len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Hex2String(bytes, 2, nullptr, &len, 0));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Hex2String(bytes, 0, text, &len, 0));
}

TEST(CommTrimString, RemovesBlanksOnly) {
    // The inner space goes as well as the leading one, while the tab stays.
    char text[] = " a b\t";
    ASSERT_EQ(COMMUTIL_OK, CommUtil_TrimString(text));
    EXPECT_STREQ("ab\t", text);
    char empty[] = "";
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_TrimString(empty));
}

TEST(CommBinOp, XorReverseEndian) {
    const unsigned char a[] = {1, 2, 3}, b[] = {3, 2, 1, 0};
    unsigned char out[4];
    uint64_t len = sizeof(out);
    // Both operands must have the same length, even though the output has room for either.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_XorData(a, 3, b, 4, out, &len));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_XorData(a, 3, b, 3, out, &len));
    EXPECT_EQ(3u, len);
    // 1 ^ 3 = 2, and below it 2 ^ 2 = 0.
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(0, out[1]);
    len = 2;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_XorData(a, 3, b, 3, out, &len));
    len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_XorData(a, 0, b, 0, out, &len));

    unsigned char r[] = {1, 2, 3};
    CommUtil_ReverseData(r, 3);
    EXPECT_EQ(3, r[0]);
    EXPECT_EQ(1, r[2]);
    CommUtil_ReverseData(nullptr, 3);
    EXPECT_EQ(1, CommUtil_IsLittleEndian());
}
