// Splitting disk names and telling a newer name of the same disk.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "COSAPI.h"

namespace {

struct Split {
    COSRet ret;
    std::string first, second, third;
    int64_t count;
};

// Passing a size below 64 makes the function believe the buffers are smaller than they are. The
// buffers start out unset, so they are read only after success; on failure the strings stay empty
// and the count shows whether its -1 was left alone.
Split split(const char* name, uint64_t size = 64) {
    char a[64], b[64], c[64];
    int64_t count = -1;
    Split s;
    s.ret = COSAPI_Inner_GetDiskSeperateNames(name, a, size, b, size, c, size, &count);
    if (s.ret == COSRET_OK) {
        s.first = a;
        s.second = b;
        s.third = c;
    }
    s.count = count;
    return s;
}

// The parts used are the second and fourth '&' fields, the number that opens the fifth, and
// everything behind the first '#' that follows. In "12 rev#/dev/sdb" the number ends at the space.
// The number is judged before the '#' is looked for: an empty fifth field is COSRET_ARGUMENTBAD,
// while a good number without '#' is COSRET_DEVNAME_PARSE_FAIL.
TEST(DiskNames, Split) {
    const struct {
        const char* name;
        COSRet ret;
        const char *first, *second, *third;
        int64_t count;
    } cases[] = {
        {"a&b&c&d&7#e", COSRET_OK, "b", "d", "e", 7},
        {"usb&Rulv Disk&x&SN0042&12 rev#/dev/sdb", COSRET_OK, "Rulv Disk", "SN0042", "/dev/sdb", 12},
        {"&&&&0#", COSRET_OK, "", "", "", 0},
        {"a&b&c&d&7#e#f", COSRET_OK, "b", "d", "e#f", 7},
        {"a&b", COSRET_DEVNAME_PARSE_FAIL, "", "", "", -1},
        {"a&b&c&d", COSRET_DEVNAME_PARSE_FAIL, "", "", "", -1},
        {"a&b&c&d&", COSRET_ARGUMENTBAD, "", "", "", -1},
        {"a&b&c&d&x7#e", COSRET_ARGUMENTBAD, "", "", "", -1},
        {"a&b&c&d&-7#e", COSRET_ARGUMENTBAD, "", "", "", -1},
        {"a&b&c&d&99999999999999999999#e", COSRET_ARGUMENTBAD, "", "", "", -1},
        {"a&b&c&d&7", COSRET_DEVNAME_PARSE_FAIL, "", "", "", -1},
        // The '#' must come after the fourth '&'.
        {"a#&b&c&d&7", COSRET_DEVNAME_PARSE_FAIL, "", "", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Split s = split(c.name);
        EXPECT_EQ(c.ret, s.ret);
        EXPECT_EQ(c.first, s.first);
        EXPECT_EQ(c.second, s.second);
        EXPECT_EQ(c.third, s.third);
        EXPECT_EQ(c.count, s.count);
    }
}

// With 4 bytes of room "bcd" just fits with its terminating zero and four letters do not. Each of
// the three outputs is overrun in turn, so every size is checked on its own.
TEST(DiskNames, NamesMustFitWithTheirZero) {
    EXPECT_EQ(COSRET_OK, split("a&bcd&c&d&7#e", 4).ret);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, split("a&bcde&c&d&7#e", 4).ret);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, split("a&b&c&defg&7#e", 4).ret);
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, split("a&b&c&d&7#efgh", 4).ret);
    char out[8];
    int64_t count;
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_Inner_GetDiskSeperateNames(nullptr, out, 8, out, 8, out, 8, &count));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&7#e", out, 8, out, 8, out, 8, nullptr));
}

// Two names mean the same disk when all three split names agree; the other fields and any text
// after the count are ignored. Newer needs the same disk and a strictly higher count, so 4 against
// 3 on another disk gives 0 for both.
TEST(DiskNames, NeedUpdate) {
    // A 600-letter name is reported as a parse failure here, whereas split() gives
    // COSRET_BUFFER_TOO_SMALL for names that do not fit.
    const std::string longName = "a&" + std::string(600, 'b') + "&c&d&7#e";
    const struct {
        const char* what;
        std::string oldName, newName;
        COSRet ret;
        uint8_t same, newer;
    } cases[] = {
        {"newer count", "a&b&c&d&3#e", "a&b&c&d&4#e", COSRET_OK, 1, 1},
        {"older count", "a&b&c&d&4#e", "a&b&c&d&3#e", COSRET_OK, 1, 0},
        {"same count", "a&b&c&d&4#e", "x&b&y&d&4 more#e", COSRET_OK, 1, 0},
        {"other disk", "a&b&c&d&3#e", "a&b&c&D&4#e", COSRET_OK, 0, 0},
        {"other third name", "a&b&c&d&3#e", "a&b&c&d&4#f", COSRET_OK, 0, 0},
        {"name too long to split", "a&b&c&d&3#e", longName, COSRET_DEVNAME_PARSE_FAIL, 9, 9},
        {"old name broken", "a&b", "a&b&c&d&4#e", COSRET_DEVNAME_PARSE_FAIL, 9, 9},
        {"no count", "a&b&c&d&#e", "a&b&c&d&4#e", COSRET_ARGUMENTBAD, 9, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 9 is neither of the two answers, so the failing rows show that both outputs were left
        // untouched.
        uint8_t same = 9, newer = 9;
        EXPECT_EQ(c.ret, TV_COSAPI_Inner_IsDiskNameNeedUpdate(c.oldName.c_str(), c.newName.c_str(), &same, &newer));
        EXPECT_EQ(c.same, same);
        EXPECT_EQ(c.newer, newer);
    }
    uint8_t b;
    EXPECT_EQ(COSRET_ARGUMENTBAD, TV_COSAPI_Inner_IsDiskNameNeedUpdate("a&b&c&d&3#e", "a&b&c&d&3#e", &b, nullptr));
}

TEST(DiskNames, DiskDeviceTypes) {
    const std::set<_DEV_DEVTYPE> disks = {17, 18, 19, 23, 24, 27, 31, 32, 33, 43, 50};
    // Covers the values around the listed ones too, so a device type wrongly taken for a disk
    // fails as well as a missing one.
    for (_DEV_DEVTYPE t = 0; t < 130; ++t) EXPECT_EQ(disks.count(t) == 1, COSAPI_Inner_IsDiskDevice(t)) << t;
}

}  // namespace
