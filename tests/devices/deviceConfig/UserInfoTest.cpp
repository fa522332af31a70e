// The BIOS user table: which slots become entries, what an entry holds, and the
// lookups by bio id, against generated 5152-byte table files.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BiosTableFixture.h"
#include "CommTime.h"
#include "TestSupport.h"
#include "user_info.h"

namespace {

// Result and entries of one read. The entries stay empty unless the read succeeded, so a test
// should assert the result before it indexes them.
struct Read {
    int result = -1;
    std::vector<_USER_INFO> entries;
};

Read readTable(const std::string& path) {
    Read r;
    _USER_INFO entries[BIOS_USER_INFO_MAX];
    // Fills the buffer with a nonzero pattern, so a field the reader forgets to set shows up as
    // 0x5A. Without it the tests that expect zeros could pass on memory that happened to be zero.
    std::memset(entries, 0x5A, sizeof(entries));
    uint32_t count = 0;
    r.result = get_bios_user_info_from(path.c_str(), entries, &count);
    // count is used after success only; on failure neither it nor the buffer is looked at.
    if (r.result == BIOS_USER_INFO_OK) r.entries.assign(entries, entries + count);
    return r;
}

// A table whose slots 0 to 9 carry the names u0..u9 and bio ids 10..19, with slot 3
// and above in use only where listed.
std::string table(const std::vector<size_t>& inUse) {
    BiosTableFixture t;
    for (size_t i = 0; i < 10; ++i) {
        // Slots 0 to 2 are marked in use here whatever the list says, so these cases vary just the
        // slots from 3 up. Fixed slots without the mark are covered by the flag test below.
        bool used = i < 3;
        for (size_t k : inUse) used = used || k == i;
        t.slot(i, "u" + std::to_string(i), static_cast<uint8_t>(10 + i), used).noise(i);
    }
    return t.bytes();
}

struct SlotCase {
    const char* what;
    std::vector<size_t> inUse;
    std::vector<std::string> names;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.what; }

class BiosSlotSelection : public ::testing::TestWithParam<SlotCase> {};

// Compares names in order, which checks selection and sequence together: entries are packed
// without gaps in slot order. With slot 5 alone in use, u5 lands at index 3.
TEST_P(BiosSlotSelection, TakesFixedSlotsAndFlaggedOnes) {
    TempDir dir;
    writeBytes(dir.file("bios_info"), table(GetParam().inUse));
    Read r = readTable(dir.file("bios_info"));
    ASSERT_EQ(r.result, BIOS_USER_INFO_OK);
    std::vector<std::string> names;
    for (const auto& e : r.entries) names.emplace_back(e.userName);
    EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, BiosSlotSelection,
    ::testing::Values(SlotCase{"none flagged", {}, {"u0", "u1", "u2"}},
                      SlotCase{"slot 5 alone", {5}, {"u0", "u1", "u2", "u5"}},
                      SlotCase{"3 and 9", {3, 9}, {"u0", "u1", "u2", "u3", "u9"}},
                      SlotCase{"all", {3, 4, 5, 6, 7, 8, 9}, {"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"}}),
    [](const ::testing::TestParamInfo<SlotCase>& p) {
        std::string n = p.param.what;
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

// Of the five slots written, four become entries: 0, 1 and 2 by position and 6 by its flag. Slot 4
// is skipped, so index 3 is slot 6.
TEST(BiosTable, OnlyBit20MarksASlotInUseAndOnly10And20AreCopied) {
    TempDir dir;
    BiosTableFixture t;
    t.slot(0, "root", 1).slot(1, "a", 2).slot(2, "b", 3, false, 0x10);
    t.slot(4, "flag10only", 4, false, 0x10);   // 0x10 without 0x20: not in use
    t.slot(6, "inuse", 6, true, 0x10 | 0x01);  // 0x01 is not copied
    writeBytes(dir.file("t"), t.bytes());
    Read r = readTable(dir.file("t"));
    ASSERT_EQ(r.result, BIOS_USER_INFO_OK);
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_STREQ(r.entries[2].userName, "b");
    EXPECT_EQ(r.entries[2].flags, 0x10);  // fixed slots are taken whatever their flags say
    EXPECT_STREQ(r.entries[3].userName, "inuse");
    // The slot holds 0x20 | 0x10 | 0x01 = 0x31, and the copy keeps 0x30.
    EXPECT_EQ(r.entries[3].flags, 0x30);
    EXPECT_EQ(r.entries[3].bioId, 6);
}

TEST(BiosTable, EntryFieldsComeFromTheirOffsets) {
    TempDir dir;
    BiosTableFixture t;
    const std::string longName(32, 'n');  // fills the field: no zero byte in the slot
    t.slot(0, longName, 0x7F).values(0, 0xBEEF, 0x12, 0x34, 0xCAFEBABE).noise(0);
    writeBytes(dir.file("t"), t.bytes());
    Read r = readTable(dir.file("t"));
    ASSERT_EQ(r.result, BIOS_USER_INFO_OK);
    const _USER_INFO& e = r.entries[0];
    // The slot has 32 name bytes and no terminator, so the reader has to add one after them.
    // Without it this string would run on into the next field.
    EXPECT_EQ(std::string(e.userName), longName);
    EXPECT_EQ(e.value16, 0xBEEF);
    EXPECT_EQ(e.value8a, 0x12);
    EXPECT_EQ(e.value8b, 0x34);
    EXPECT_EQ(e.value32, 0xCAFEBABEu);
    EXPECT_EQ(e.bioId, 0x7F);
    // The block has to arrive complete and in order, holding 1 to 128. An offset wrong by one byte
    // would fail at k = 0.
    for (int k = 0; k < 128; ++k) ASSERT_EQ(e.block[k], k + 1) << k;
}

// A file that ends early is no error; missing bytes count as 0. Slots 0 to 2 still become entries,
// with empty names and bio id 0 where the data is gone, while slot 5 drops out because its flag
// byte reads as 0.
TEST(BiosTable, ShortFileReadsAsZerosBeyondItsEnd) {
    TempDir dir;
    BiosTableFixture t;
    t.slot(0, "root", 9).slot(1, "gone", 8).slot(5, "gone too", 7);
    // Ends inside slot 0, past its bio id.
    writeBytes(dir.file("t"), t.bytes(BiosTableFixture::kHead + 300));
    Read r = readTable(dir.file("t"));
    ASSERT_EQ(r.result, BIOS_USER_INFO_OK);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_STREQ(r.entries[0].userName, "root");
    EXPECT_EQ(r.entries[0].bioId, 9);
    EXPECT_STREQ(r.entries[1].userName, "");
    EXPECT_EQ(r.entries[1].bioId, 0);
    EXPECT_STREQ(r.entries[2].userName, "");

    // The extreme case of the same rule: no bytes at all still give the three fixed entries.
    writeBytes(dir.file("empty"), "");
    r = readTable(dir.file("empty"));
    ASSERT_EQ(r.result, BIOS_USER_INFO_OK);
    EXPECT_EQ(r.entries.size(), 3u);
}

// The table's bytes in memory read as the same bytes in a file do, whatever their
// length: cut short, whole, or with bytes past the table.
TEST(BiosTable, BytesParseAsTheFileOfThemReads) {
    TempDir dir;
    BiosTableFixture t;
    t.slot(0, std::string(32, 'r'), 9).values(0, 0xBEEF, 1, 2, 0x01020304).slot(1, "ab", 8).slot(2, "b", 7);
    t.slot(7, "seven", 6).noise(7);
    t.slot(9, "last", 5);
    const std::string whole = t.bytes();
    // Cut inside slot 0's block, inside slot 1's name, inside slot 7's flags.
    const size_t slot1 = BiosTableFixture::kHead + BiosTableFixture::kSlot, slot7 = slot1 + 6 * BiosTableFixture::kSlot;
    // The 600 extra bytes are 0x20, the in-use bit. A parser that ran past the last slot would
    // take them for used slots, and its count would differ or the array would overflow.
    for (const std::string& bytes : {std::string(), t.bytes(BiosTableFixture::kHead + 100), t.bytes(slot1 + 1),
                                     t.bytes(slot7 + 233), whole, whole + std::string(600, '\x20')}) {
        SCOPED_TRACE(bytes.size());
        writeBytes(dir.file("t"), bytes);
        const Read file = readTable(dir.file("t"));
        ASSERT_EQ(file.result, BIOS_USER_INFO_OK);
        _USER_INFO entries[BIOS_USER_INFO_MAX];
        uint32_t count = 0;
        ASSERT_EQ(BIOS_USER_INFO_OK, parse_bios_user_info(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                          entries, &count));
        // Has to hold before the loop, which indexes both lists up to count.
        ASSERT_EQ(file.entries.size(), count);
        for (uint32_t i = 0; i < count; ++i) {
            const _USER_INFO &a = entries[i], &b = file.entries[i];
            // Compared field by field, not with one memcmp over the struct: padding, and bytes
            // behind the end of a name, may differ between two equal entries.
            EXPECT_TRUE(std::string(a.userName) == b.userName && std::memcmp(a.block, b.block, sizeof a.block) == 0 &&
                        a.value16 == b.value16 && a.value8a == b.value8a && a.value8b == b.value8b &&
                        a.value32 == b.value32 && a.flags == b.flags && a.bioId == b.bioId)
                << "entry " << i;
        }
    }
    _USER_INFO entries[BIOS_USER_INFO_MAX];
    uint32_t count = 0;
    // Null is refused when a length comes with it, but null with length 0 is an empty table and
    // gives the three fixed entries.
    EXPECT_EQ(BIOS_USER_INFO_ARGUMENTBAD, parse_bios_user_info(nullptr, 1, entries, &count));
    EXPECT_EQ(BIOS_USER_INFO_OK, parse_bios_user_info(nullptr, 0, entries, &count));
    EXPECT_EQ(3u, count);
}

TEST(BiosTable, MissingFileIsTriedFourTimesOneSecondApart) {
    TempDir dir;
    LogCapture log;
    // At this scale the three one-second pauses pass quickly. The tick count is read twice before
    // the scale is put back, because ticks from different scales cannot be subtracted.
    CommUtil_SetTimeScale(100);
    const uint64_t before = CommUtil_GetTickCount();
    Read r = readTable(dir.file("absent"));
    const uint64_t elapsed = CommUtil_GetTickCount() - before;
    CommUtil_SetTimeScale(1);
    EXPECT_EQ(r.result, BIOS_USER_INFO_OPEN_FAIL);
    EXPECT_EQ(log.count("cannot open " + dir.file("absent") + "!, try again"), 3u);
    EXPECT_EQ(log.count("cannot open " + dir.file("absent") + "! out of try number"), 1u);
    // Three pauses make 3000 scaled milliseconds; the bound leaves 100 for rounding. There is no
    // pause after the fourth and last attempt.
    EXPECT_GE(elapsed, 2900u);  // three pauses of a (scaled) second
}

TEST(BiosTable, UnreadableFileGivesThree) {
    TempDir dir;  // a folder opens but cannot be read
    // On Linux a folder can be opened for reading, but reading from it fails, which gives a
    // failure after the open without changing file permissions.
    Read r = readTable(dir.path());
    EXPECT_EQ(r.result, BIOS_USER_INFO_READ_FAIL);
}

TEST(BiosTable, NullArgumentsAreRefused) {
    _USER_INFO entries[BIOS_USER_INFO_MAX];
    uint32_t count = 0;
    // The path does not exist, so ARGUMENTBAD instead of OPEN_FAIL shows that a null argument
    // takes precedence over the missing file.
    EXPECT_EQ(get_bios_user_info_from("/nonexistent", nullptr, &count), BIOS_USER_INFO_ARGUMENTBAD);
    EXPECT_EQ(get_bios_user_info_from("/nonexistent", entries, nullptr), BIOS_USER_INFO_ARGUMENTBAD);
}

// ---------------------------------------------------------------- lookups by bio id

struct LookupCase {
    const char* what;
    uint64_t bioId;
    COSRet result;
    // Null in the rows that find nothing, since the test returns before it compares names.
    const char* name;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

class BiosLookup : public ::testing::TestWithParam<LookupCase> {};

// Only the low byte of the id is matched: 0x105 finds bio id 5. Id 0 is not special and finds slot
// 2, whose name is empty, so success does not promise a name.
TEST_P(BiosLookup, FindsTheFirstEntryWithTheLowByte) {
    TempDir dir;
    BiosTableFixture t;
    t.slot(0, "root", 1).slot(1, "alice", 5).slot(2, "", 0);
    t.slot(4, "bob", 7).slot(6, "bob's twin", 7);  // the first one wins
    t.slot(8, "hidden", 9, false);                 // not in use: not an entry
    writeBytes(dir.file("t"), t.bytes());
    char name[BIOS_USER_INFO_NAME_SIZE];
    // Prefilled so that the row with an empty name proves something: the lookup has to write the
    // terminator itself, or the comparison with an empty text fails.
    std::memset(name, 'x', sizeof(name));
    uint8_t serial[BIOS_USER_INFO_SN_SIZE] = {};
    const LookupCase& c = GetParam();
    EXPECT_EQ(get_user_name_and_sn_by_bio_id_from(dir.file("t").c_str(), c.bioId, name, serial), c.result);
    if (c.result != COSRET_OK) return;
    EXPECT_STREQ(name, c.name);
    const uint8_t expected[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?'};
    EXPECT_EQ(0, std::memcmp(serial, expected, sizeof(expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, BiosLookup,
    ::testing::Values(LookupCase{"fixed_slot", 5, COSRET_OK, "alice"},
                      LookupCase{"flagged_slot_first_of_two", 7, COSRET_OK, "bob"},
                      LookupCase{"low_byte_only", 0x105, COSRET_OK, "alice"},
                      LookupCase{"empty_name", 0, COSRET_OK, ""},
                      LookupCase{"unflagged_slot", 9, COSRET_DEV_DATA_NOT_FOUND, nullptr},
                      LookupCase{"unknown", 42, COSRET_DEV_DATA_NOT_FOUND, nullptr}),
    [](const ::testing::TestParamInfo<LookupCase>& p) { return std::string(p.param.what); });

// The lookup folds the reader's open and read failures into one code, so its callers cannot tell
// them apart. An id that is missing from a readable table gives COSRET_DEV_DATA_NOT_FOUND instead.
TEST(BiosLookupFile, MissingOrUnreadableTableIsFileNotFound) {
    TempDir dir;
    CommUtil_SetTimeScale(1000);
    char name[BIOS_USER_INFO_NAME_SIZE];
    uint8_t serial[BIOS_USER_INFO_SN_SIZE];
    EXPECT_EQ(get_user_name_and_sn_by_bio_id_from(dir.file("absent").c_str(), 1, name, serial),
              COSRET_FILE_NOT_FOUND);
    EXPECT_EQ(get_user_name_and_sn_by_bio_id_from(dir.path().c_str(), 1, name, serial), COSRET_FILE_NOT_FOUND);
    CommUtil_SetTimeScale(1);
    // The same unreadable path as above, now with a null name: the argument error takes precedence
    // over the file error.
    EXPECT_EQ(get_user_name_and_sn_by_bio_id_from(dir.path().c_str(), 1, nullptr, serial), COSRET_ARGUMENTBAD);
}

}  // namespace
