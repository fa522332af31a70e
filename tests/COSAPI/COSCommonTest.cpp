/*
 * Checks the names of result codes and the conversions between three numberings: the communication
 * utilities, device I/O and the COS API. Failure codes have the top bit set and a number in the
 * low byte, and the same number can mean different things in different sets, which is why
 * conversions exist. The tables below list mostly low bytes and add 0x80000000 when they build a
 * code, leaving 0 as success. The last test checks the exact text that the trace stubs print.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "COSCommon.h"
#include "DevCommon.h"

TEST(COSReturnString, EveryCodeOfTheSet) {
    // Codes that have a name but are not given by this function.
    auto unnamed = [](uint32_t code) {
        return (code >= 0x8000003C && code <= 0x80000054) || (code >= 0x80000056 && code <= 0x8000005D);
    };
    // Code n has its name at index n - 1, since success has no entry in the list.
    for (uint32_t n = 1; n <= 0x61; ++n) {
        uint32_t code = 0x80000000 + n;
        std::string expected = unnamed(code) ? "unknown error type" : g_COSRetNames[n - 1];
        EXPECT_EQ(expected, COSCommon_GetCOSReturnString(code)) << std::hex << code;
    }
    // The loop above takes its expected names from the list itself, so it would follow a changed
    // entry. These literal rows catch that, and they add values just outside the set. 0x80000045
    // has a list entry, yet the function must not give it.
    const struct {
        uint32_t code;
        const char* name;
    } rows[] = {
        {0, "OK"},
        {0x80000001, "UNKOWN"},
        {0x80000006, "3RD_LIB_LOAD_FAIL"},
        {0x8000003B, "DEV_LE_INVALID"},
        {0x80000045, "unknown error type"},
        {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
        {0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
        {0x80000061, "DEV_FP_VERIFY_OK_WITHOUT_AUTH"},
        {0x80000062, "unknown error type"},
        {0x80000000, "unknown error type"},
        {1, "unknown error type"},
        {0xFFFFFFFF, "unknown error type"},
    };
    for (const auto& row : rows) EXPECT_STREQ(row.name, COSCommon_GetCOSReturnString(row.code)) << std::hex << row.code;
}

// These four codes lie in the ranges that the lookup function answers with "unknown error type",
// so their spellings can only be checked in the list. The odd spelling in the first is part of the
// expected text.
TEST(COSReturnString, NameListSpellings) {
    EXPECT_STREQ("APP_MUTLIOPEN_ERROR", g_COSRetNames[0x42 - 1]);
    EXPECT_STREQ("CON_EXISTS", g_COSRetNames[0x53 - 1]);
    EXPECT_STREQ("CONT_KEYPAIR_NOT_FOUND", g_COSRetNames[0x45 - 1]);
    EXPECT_STREQ("CMDSET_NOT_SUPPORT", g_COSRetNames[0x58 - 1]);
}

TEST(DeviceReturnString, EveryCodeOfTheSet) {
    const char* names[] = {"UNKOWN", "ARGUMENTBAD", "COMMUNICATE_FAIL", "3RD_LIB_LOAD_FAIL", "3RD_LIB_INIT_FAIL",
                           "BUFFER_TOO_SMALL", "HOST_MEMORY", "CONNECT_FAIL", "MUTEX_ERROR", "CALL_NOT_SUPPORTED",
                           "COMMAND_INVALID", "RECEIVE_DATA_INVALID", "REGISTER_FAIL", "ENUM_FAIL",
                           "DEVNAME_TOO_LONG", "DEVNAME_PARSE_FAIL", "DEVTYPE_INVALID", "CRYPTO_FAIL", "TIMEOUT",
                           "DEV_WAITING", "DEV_BUSY", "PERMISSION_INVALID", "DEV_FUNC_INVALID",
                           "DEV_COMMAND_FAIL", "DEV_COMMUNICATE_INTER"};
    // The array holds 25 names, one for each code up to 0x19. Low byte 0x06 is BUFFER_TOO_SMALL
    // here but 3RD_LIB_LOAD_FAIL in the COS set.
    for (uint32_t n = 1; n <= 0x19; ++n) EXPECT_STREQ(names[n - 1], COSCommon_GetDeviceReturnString(0x80000000 + n));
    EXPECT_STREQ("OK", COSCommon_GetDeviceReturnString(0));
    EXPECT_STREQ("unknown error type", COSCommon_GetDeviceReturnString(0x8000001A));
    EXPECT_STREQ("unknown error type", COSCommon_GetDeviceReturnString(0x80000000));
}

TEST(Conversions, DeviceIoToCOS) {
    // Each row is a device I/O low byte and its COS low byte. 0x04 becomes 0x06, for instance,
    // because both stand for 3RD_LIB_LOAD_FAIL. 0x16 breaks the rising order, and 0x18 and 0x19
    // have no counterpart and fall to unknown, like the values beyond the set.
    const uint32_t rows[][2] = {
        {0, 0},          {0x01, 0x01}, {0x02, 0x02}, {0x03, 0x03}, {0x04, 0x06}, {0x05, 0x07}, {0x06, 0x08},
        {0x07, 0x09},    {0x08, 0x0A}, {0x09, 0x0B}, {0x0A, 0x0C}, {0x0B, 0x0D}, {0x0C, 0x0F}, {0x0D, 0x10},
        {0x0E, 0x11},    {0x0F, 0x12}, {0x10, 0x13}, {0x11, 0x14}, {0x12, 0x19}, {0x13, 0x1A}, {0x14, 0x1B},
        {0x15, 0x1C},    {0x16, 0x04}, {0x17, 0x1D}, {0x18, 0x01}, {0x19, 0x01}, {0x1A, 0x01}, {0xFF, 0x01},
    };
    for (const auto& row : rows) {
        // Zero must stay zero: adding the failure bit would turn success into 0x80000000.
        uint32_t in = row[0] ? 0x80000000 + row[0] : 0;
        uint32_t out = row[1] ? 0x80000000 + row[1] : 0;
        EXPECT_EQ(out, COSCommon_DeviceIoRetConvert(in)) << std::hex << in;
    }
    EXPECT_EQ(COSRET_UNKOWN, COSCommon_DeviceIoRetConvert(5)) << "positive values";
}

TEST(Conversions, CommUtilToCOS) {
    // Low byte -> COSRet low byte, per band.
    auto expected = [](uint32_t low) -> uint32_t {
        if (low == 0x02) return 0x02;
        if (low >= 0x03 && low <= 0x08) return 0x0B;
        if (low == 0x09) return 0x0C;
        if (low == 0x0A) return 0x09;
        if (low == 0x0B) return 0x08;
        if (low >= 0x0C && low <= 0x0E) return 0x19;
        if (low >= 0x0F && low <= 0x12) return 0x0B;
        if (low >= 0x13 && low <= 0x1B) return 0x19;
        return 0x01;
    };
    // The loop runs past the last band, which ends at 0x1B, so that the fallback to 0x01 is
    // covered as well.
    for (uint32_t low = 1; low <= 0x30; ++low)
        EXPECT_EQ(0x80000000 + expected(low), COSCommon_CommUtilRetConvert(0x80000000 + low)) << std::hex << low;
    EXPECT_EQ(0u, COSCommon_CommUtilRetConvert(0));
    EXPECT_EQ(COSRET_UNKOWN, COSCommon_CommUtilRetConvert(3)) << "positive values";
    // The two that swap places.
    EXPECT_EQ(0x80000009u, COSCommon_CommUtilRetConvert(0x8000000A));
    EXPECT_EQ(0x80000008u, COSCommon_CommUtilRetConvert(0x8000000B));
}

TEST(Conversions, CommUtilToDeviceIo) {
    // The rows take the edges of the bands. Codes 0x0A and 0x0B become unknown here, although the
    // direct conversion to COS keeps them apart as 0x09 and 0x08; going through device I/O loses
    // that detail.
    const uint32_t rows[][2] = {{0, 0},       {0x01, 0x01}, {0x02, 0x02}, {0x03, 0x09}, {0x08, 0x09},
                                {0x09, 0x0A}, {0x0A, 0x01}, {0x0B, 0x01}, {0x0C, 0x12}, {0x0E, 0x12},
                                {0x0F, 0x01}, {0x12, 0x01}, {0x13, 0x01}};
    for (const auto& row : rows) {
        uint32_t in = row[0] ? 0x80000000 + row[0] : 0;
        uint32_t out = row[1] ? 0x80000000 + row[1] : 0;
        EXPECT_EQ(out, DEVComm_CommUtilRetConvert(in)) << std::hex << in;
    }
}

TEST(TraceStubs, PrintToStandardOutput) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(COSRET_OK, COSCommon_EntryStub("tag", "fn", 12));
    EXPECT_EQ(COSRET_OK, COSCommon_ExitStub("tag", "fn", 13));
    // The refused calls must print nothing, as the expected output below has only the two lines
    // from the valid calls.
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSCommon_EntryStub(nullptr, "fn", 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSCommon_ExitStub("tag", nullptr, 1));
    EXPECT_EQ("\ntag: Enter fn, Line 12\ntag: Exit fn, Line 13\n\n", testing::internal::GetCapturedStdout());
}
