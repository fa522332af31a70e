// The finger record store: free-index search, record file images, storing, reading,
// renumbering and reconciling the files of a device folder with the device's records,
// and removing the store without following links out of it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "COSAPI_Biometric.h"
#include "FingerStorage.h"
#include "TestSupport.h"
#include "fingerdevice/ScriptedDevice.h"
#include "tv_paths.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- findFreeIndex

struct FreeCase {
    // The search never answers below this number, even when lower ones are free: start 10 with the
    // list 0, 1, 2 gives 10.
    uint64_t start;
    // The indexes already taken. The cases below all list them in ascending order and without
    // duplicates.
    std::vector<uint64_t> list;
    uint64_t expected;
};

// GoogleTest finds this overload through the namespace of FreeCase and uses it to name the failing
// case. Without it a failure would show the bytes of the structure.
void PrintTo(const FreeCase& c, std::ostream* os) {
    *os << "start " << c.start << " list";
    for (uint64_t v : c.list) *os << ' ' << v;
}

// Carries the cases for both overloads of findFreeIndex, so the plain number list and the record
// list are held to the same answers.
class FindFreeIndex : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FindFreeIndex, BothFormsGiveTheLowestFreeIndexAtOrAboveStart) {
    const FreeCase& c = GetParam();
    // None of the cases expects 12345, so a call that reports success without writing its result
    // fails the comparison.
    uint64_t result = 12345;
    ASSERT_EQ(FingerStorage::findFreeIndex(c.start, c.list.data(), c.list.size(), &result), COSRET_OK);
    EXPECT_EQ(result, c.expected);

    // The record form reads only each record's value, whatever its type.
    std::vector<_COSAPI_FPRecord> records(c.list.size());
    for (size_t i = 0; i < c.list.size(); ++i) {
        records[i].dataType = i % 2 ? COSAPI_FPDATA_INDEX : COSAPI_FPDATA_EMPTY;
        records[i].data.raw = c.list[i];
        records[i].dataLen = 0;
    }
    // Set back before the second call, which could otherwise pass on the answer the first one left
    // behind.
    result = 12345;
    ASSERT_EQ(FingerStorage::findFreeIndex(c.start, records.data(), records.size(), &result), COSRET_OK);
    EXPECT_EQ(result, c.expected);
}

// In the first case 1 lies below the start, 3 and 4 are taken, and 5 is free before 7, so the
// answer is 5. The last case sits at the edge of the type: the start 2^64-2 is taken, which leaves
// 2^64-1 as the one index above it, and the search must reach that without wrapping round to 0.
INSTANTIATE_TEST_SUITE_P(Lists, FindFreeIndex,
                         ::testing::Values(FreeCase{3, {1, 3, 4, 7}, 5}, FreeCase{0, {}, 0}, FreeCase{2, {0, 1}, 2},
                                           FreeCase{5, {5, 6, 7}, 8}, FreeCase{0, {0, 1, 2, 3}, 4},
                                           FreeCase{0, {1, 2}, 0}, FreeCase{4, {0, 2, 4, 5, 9}, 6},
                                           FreeCase{10, {0, 1, 2}, 10}, FreeCase{1, {1, 2, 3, 5}, 4},
                                           FreeCase{~0ull - 1, {~0ull - 1}, ~0ull}));

// An empty list may come as a null pointer, and the answer is then the start itself, here 7. A
// null pointer with a count of 1 is refused in both forms. The casts are needed because a bare
// nullptr fits both overloads and would not compile.
TEST(FindFreeIndexArguments, NullListOnlyWithCountZero) {
    uint64_t result = 0;
    EXPECT_EQ(FingerStorage::findFreeIndex(7, static_cast<const uint64_t*>(nullptr), 0, &result), COSRET_OK);
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(FingerStorage::findFreeIndex(7, static_cast<const uint64_t*>(nullptr), 1, &result), COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::findFreeIndex(7, static_cast<const _COSAPI_FPRecord*>(nullptr), 1, &result),
              COSRET_ARGUMENTBAD);
    const uint64_t list[] = {1};
    EXPECT_EQ(FingerStorage::findFreeIndex(1, list, 1, nullptr), COSRET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- record images

_COSAPI_DevInfo deviceInfo(uint8_t serialSeed) {
    // Cleared first because the whole structure goes into building images. Two calls with the same
    // seed then give equal device information, with no leftover stack bytes in the fields not set
    // here.
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // Four different bytes, so the layout test can tell in which order the word is stored.
    info.ulDevWord = 0x11223344;
    // The 32 serial bytes count up from the seed: 0x40 gives 0x40 to 0x5F. Another seed therefore
    // gives another device, and images that differ even with equal name and index.
    for (int i = 0; i < 32; ++i) info.pbSerialNumber[i] = static_cast<uint8_t>(serialSeed + i);
    return info;
}

// An index record carries its number inside the record. The tests free template records with
// COSAPI_FreeFPRecord, but not these.
_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r = {};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

// Builds the stored form through the store's own conversion, so a fault there shows up in every
// test that plants files. The check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value. Callers may pass image(...).get() straight to a call, since the temporary
// lives until the end of that full expression.
std::unique_ptr<_tv_store_data> image(const char* name, uint64_t index, uint8_t serialSeed = 0x40) {
    auto out = std::make_unique<_tv_store_data>();
    _COSAPI_DevInfo info = deviceInfo(serialSeed);
    _COSAPI_FPRecord r = indexRecord(index);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, name, &r, out.get()), COSRET_OK);
    return out;
}

// Lets the layout tests check fixed byte offsets instead of structure members. A moved or padded
// member then fails the test, even though code that uses the member names would still compile.
const uint8_t* bytes(const _tv_store_data* d) { return reinterpret_cast<const uint8_t*>(d); }

// Pins the file format: four zero bytes, the device word at 4, the serial at 8, the name at 40,
// the type at 168, the length at 169 and the content from 173. Files already on disk are read by
// these offsets, so a change here makes them unreadable.
TEST(StoreImage, IndexRecordLayout) {
    auto d = image("right thumb", 258);
    const uint8_t* b = bytes(d.get());
    const uint8_t zero[4] = {0, 0, 0, 0};
    // The device word 0x11223344 is stored lowest byte first, as is the length below it.
    const uint8_t devWord[4] = {0x44, 0x33, 0x22, 0x11};
    const uint8_t length[4] = {4, 0, 0, 0};
    // The index goes the other way, highest byte first: 258 is 0x0102 and is stored as 00 00 01
    // 02. Reading it in the order of the length field would give a different number.
    const uint8_t index[4] = {0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(0, std::memcmp(b + 0, zero, 4));
    EXPECT_EQ(0, std::memcmp(b + 4, devWord, 4));
    EXPECT_EQ(b[8], 0x40);
    EXPECT_EQ(b[39], 0x40 + 31);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 40), "right thumb");
    EXPECT_EQ(b[168], COSAPI_FPDATA_INDEX);
    EXPECT_EQ(0, std::memcmp(b + 169, length, 4));
    EXPECT_EQ(0, std::memcmp(b + 173, index, 4));
    // An index takes four bytes of the content field. The rest up to the full record size must be
    // zero, since whole images are written to files and compared.
    EXPECT_TRUE(std::all_of(b + 177, b + TV_STORE_RECORD_SIZE, [](uint8_t x) { return x == 0; }));
}

TEST(StoreImage, DataRecordLayoutAndRefusals) {
    _COSAPI_DevInfo info = deviceInfo(1);
    auto d = std::make_unique<_tv_store_data>();
    std::vector<unsigned char> tpl(TV_STORE_DATA_SIZE);
    // The pattern is not zero just past the 300 bytes used below: byte 300 would be 2100 modulo
    // 256, which is 52. The zero expected at 173 + 300 thus proves that the copy stopped at the
    // record's length.
    for (size_t i = 0; i < tpl.size(); ++i) tpl[i] = static_cast<unsigned char>(i * 7);
    _COSAPI_FPRecord r = {};
    COSAPI_InitFPRecord_Data(&r, tpl.data(), 300);
    ASSERT_EQ(FingerStorage::fpRecord2StoreData(&info, "t", &r, d.get()), COSRET_OK);
    const uint8_t* b = bytes(d.get());
    EXPECT_EQ(b[168], COSAPI_FPDATA_DATA);
    // 300 needs two length bytes, 44 and 1, because 44 + 1 * 256 = 300. A length written as one
    // byte would fail here.
    EXPECT_EQ(b[169] | (b[170] << 8), 300);
    EXPECT_EQ(0, std::memcmp(b + 173, tpl.data(), 300));
    EXPECT_EQ(b[173 + 300], 0);
    // A template record holds its data through a pointer, so it is freed before the same variable
    // is initialised again. Otherwise the old buffer would be lost.
    COSAPI_FreeFPRecord(&r);

    COSAPI_InitFPRecord_Data(&r, tpl.data(), tpl.size());  // the largest template fits
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "t", &r, d.get()), COSRET_OK);
    COSAPI_FreeFPRecord(&r);
    // One byte more than the content field holds. The conversion must refuse it rather than store
    // a cut template, which could never match the device's record again.
    std::vector<unsigned char> big(TV_STORE_DATA_SIZE + 1);
    COSAPI_InitFPRecord_Data(&r, big.data(), big.size());
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "t", &r, d.get()), COSRET_DATA_LEN_ERROR);
    COSAPI_FreeFPRecord(&r);

    // Starts from an initialised empty record and then changes only its type, which gives a data
    // record with no content. The length is refused for that type, while the empty type itself is
    // refused as unsupported.
    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);
    empty.dataType = COSAPI_FPDATA_DATA;  // a data record of length 0
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "t", &empty, d.get()), COSRET_DATA_LEN_ERROR);
    empty.dataType = COSAPI_FPDATA_EMPTY;
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "t", &empty, d.get()), COSRET_NOT_SUPPORTED);

    _COSAPI_FPRecord idx = indexRecord(1);
    // The name field covers bytes 40 to 167, that is 128 bytes. 127 characters and the terminator
    // fill it exactly, while 128 characters would leave no room for the terminator and are
    // refused.
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, std::string(127, 'n').c_str(), &idx, d.get()), COSRET_OK);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, std::string(128, 'n').c_str(), &idx, d.get()),
              COSRET_IN_DATA_INVALID);
    // 2^32 is the first index that does not fit the four stored bytes. Cut to them it would become
    // 0 and name another record.
    idx.data.fingerIndex = 0x100000000ull;
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, "t", &idx, d.get()), COSRET_IN_DATA_INVALID);
    EXPECT_EQ(FingerStorage::fpRecord2StoreData(&info, nullptr, &idx, d.get()), COSRET_ARGUMENTBAD);
}

// The check callback runs on a stored record before it is compared. Returning 0 lets the
// comparison go ahead, so with this one every record is judged by its content.
uint32_t considerAll(const _tv_store_data*, void*) { return 0; }
// An answer other than 0 takes the place of the comparison's result. Reconciling then neither
// counts the record as valid nor deletes its file.
uint32_t keepNamedKeep(const _tv_store_data* d, void*) { return std::strcmp(d->name, "keep") == 0 ? 0x80000099u : 0; }

// The record named "keep" has index 5, just like the one it is compared with, yet the answer is
// the callback's code and not a match. This shows that the callback outranks the comparison. A
// missing callback is refused, not taken as consent.
TEST(StoreImage, IsSameRecord) {
    auto d = image("a", 5);
    _COSAPI_FPRecord same = indexRecord(5);
    _COSAPI_FPRecord other = indexRecord(6);
    EXPECT_EQ(FingerStorage::isSameRecord(d.get(), &same, considerAll, nullptr), COSRET_OK);
    EXPECT_EQ(FingerStorage::isSameRecord(d.get(), &other, considerAll, nullptr), COSRET_IN_DATA_INVALID);
    auto keep = image("keep", 5);
    EXPECT_EQ(FingerStorage::isSameRecord(keep.get(), &same, keepNamedKeep, nullptr), 0x80000099u);
    EXPECT_EQ(FingerStorage::isSameRecord(d.get(), &same, nullptr, nullptr), COSRET_ARGUMENTBAD);

    // Templates: same length and bytes.
    _COSAPI_DevInfo info = deviceInfo(0);
    const unsigned char tpl[] = {1, 2, 3, 4, 5};
    _COSAPI_FPRecord data = {};
    COSAPI_InitFPRecord_Data(&data, tpl, sizeof(tpl));
    auto t = std::make_unique<_tv_store_data>();
    ASSERT_EQ(FingerStorage::fpRecord2StoreData(&info, "t", &data, t.get()), COSRET_OK);
    EXPECT_EQ(FingerStorage::isSameRecord(t.get(), &data, considerAll, nullptr), COSRET_OK);
    // Only the last of the five bytes changes, so a comparison that stopped early would still
    // report a match.
    data.data.fingerData[4] = 9;
    EXPECT_EQ(FingerStorage::isSameRecord(t.get(), &data, considerAll, nullptr), COSRET_IN_DATA_INVALID);
    // With length 4 the remaining bytes 1, 2, 3, 4 equal the start of the stored template. Only
    // the length tells them apart, so a matching beginning is not enough.
    data.dataLen = 4;
    EXPECT_EQ(FingerStorage::isSameRecord(t.get(), &data, considerAll, nullptr), COSRET_IN_DATA_INVALID);
    // An index record never equals a template, even with the same leading bytes.
    EXPECT_EQ(FingerStorage::isSameRecord(t.get(), &same, considerAll, nullptr), COSRET_IN_DATA_INVALID);
    COSAPI_FreeFPRecord(&data);
}

// A record file name is a plain decimal number of at most 19 digits. Leading zeros are refused so
// that each number has one spelling: "007" would otherwise compete with "7", while "0" alone is
// valid. The last bad name has 20 digits and is refused for that, though its value would still fit
// an unsigned 64-bit number.
TEST(StoreNames, RecordFileNames) {
    for (const char* good : {"0", "7", "10", "1234567890123456789"}) {
        EXPECT_EQ(FingerStorage::validateRecordFileName(good), COSRET_OK) << good;
    }
    for (const char* bad : {"", "tmp", "1a", ".5", "-1", " 1", "007", "12345678901234567890"}) {
        EXPECT_EQ(FingerStorage::validateRecordFileName(bad), COSRET_IN_DATA_INVALID) << bad;
    }
    EXPECT_EQ(FingerStorage::validateRecordFileName(nullptr), COSRET_ARGUMENTBAD);
}

// ---------------------------------------------------------------- a store in a temporary folder

class Store : public ::testing::Test {
protected:
    // Points the store at a folder of this test. The root ends in a slash because device names are
    // appended to it directly. It is not created here, so tests can also see the store create it.
    void SetUp() override {
        m_root = m_dir.file("storage/");
        FingerStorage::setRootDirForTest(m_root.c_str());
    }
    // The root is shared by the whole process. Passing null brings the built-in one back, so the
    // next test does not work on a folder that belonged to this one.
    void TearDown() override { FingerStorage::setRootDirForTest(nullptr); }

    // Ends in a slash, so a file name can be appended as it is.
    std::string folder(const char* device = "dev") const { return m_root + device + "/"; }
    // Writes a record file under a given name, bypassing the store.
    void plant(const std::string& name, const _tv_store_data* d, const char* device = "dev") const {
        // Does nothing when the folder exists, so several files can be planted in a row.
        fs::create_directories(folder(device));
        writeBytes(folder(device) + name, std::string(reinterpret_cast<const char*>(d), sizeof(*d)));
    }
    // Lists every entry, including those the store ignores. Directory order is unspecified, hence
    // the sort, which goes by text and not by number: "10" would come before "2". The folder must
    // exist, otherwise the iterator throws.
    std::vector<std::string> files(const char* device = "dev") const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder(device))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The name is copied into the returned string before the record buffer is released.
    std::string nameIn(const std::string& file, const char* device = "dev") const {
        auto d = std::make_unique<_tv_store_data>();
        EXPECT_EQ(FingerStorage::read_file((folder(device) + file).c_str(), d.get()), COSRET_OK);
        return d->name;
    }
    // Shows the two-step protocol of readFingers. A null buffer asks for the number of records. In
    // the second call the count goes in as the room available and comes back as the number
    // written. The names keep the order in which the store delivers them, which the order tests
    // rely on.
    std::vector<std::string> readNames(const char* device = "dev") const {
        uint64_t count = 0;
        EXPECT_EQ(FingerStorage::readFingers(device, nullptr, &count), COSRET_OK);
        std::vector<_tv_store_data> records(count);
        EXPECT_EQ(FingerStorage::readFingers(device, records.data(), &count), COSRET_OK);
        std::vector<std::string> names;
        for (uint64_t i = 0; i < count; ++i) names.emplace_back(records[i].name);
        return names;
    }

    TempDir m_dir;
    std::string m_root;
};

// The file number is the lowest one free and has nothing to do with the index inside the record:
// index 3 lands in file "2". With the gap closed, the next record goes to "4".
TEST_F(Store, StoreFillsTheFirstGap) {
    plant("0", image("a", 1).get());
    plant("1", image("b", 2).get());
    plant("3", image("d", 4).get());
    ASSERT_EQ(FingerStorage::storeFinger("dev", image("c", 3).get()), COSRET_OK);
    EXPECT_EQ(files(), std::vector<std::string>({"0", "1", "2", "3"}));
    EXPECT_EQ(nameIn("2"), "c");
    EXPECT_EQ(fs::file_size(folder() + "2"), TV_STORE_RECORD_SIZE);
    ASSERT_EQ(FingerStorage::storeFinger("dev", image("e", 5).get()), COSRET_OK);
    EXPECT_EQ(nameIn("4"), "e");
}

// The store creates the root and the device folder itself and starts numbering at 0. A space in
// the device name is allowed.
TEST_F(Store, StoreInAMissingFolderCreatesItAndWritesZero) {
    LogCapture log;
    ASSERT_EQ(FingerStorage::storeFinger("new device", image("a", 1).get()), COSRET_OK);
    EXPECT_EQ(files("new device"), std::vector<std::string>({"0"}));
    EXPECT_EQ(log.count("store record in file: " + folder("new device") + "0"), 1u);
    struct stat st;
    ASSERT_EQ(stat(folder("new device").c_str(), &st), 0);
    // st_mode also carries the file type, so it is masked down to the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Store, FilesThatAreNotRecordFilesAreIgnored) {
    fs::create_directories(folder());
    // Each of these files holds a complete, readable image. Only its name keeps it out of reading,
    // numbering and renumbering.
    for (const char* name : {"tmp", "1a", ".5", "007"}) plant(name, image(name, 9).get());
    plant("1", image("one", 1).get());
    EXPECT_EQ(readNames(), std::vector<std::string>({"one"}));
    ASSERT_EQ(FingerStorage::storeFinger("dev", image("zero", 0).get()), COSRET_OK);
    EXPECT_EQ(nameIn("0"), "zero");
    ASSERT_EQ(FingerStorage::reorderFinger("dev"), COSRET_OK);
    // The valid names already run from 0 without a gap, so renumbering changes nothing, and the
    // ignored files keep their names. The expected order is by text, where "." sorts before "0".
    EXPECT_EQ(files(), std::vector<std::string>({".5", "0", "007", "1", "1a", "tmp"}));
}

// Planted out of order, and with a two-digit number, because sorting by text would put "10"
// between "1" and "2".
TEST_F(Store, ReadFingersInNumberOrder) {
    plant("10", image("ten", 10).get());
    plant("2", image("two", 2).get());
    plant("1", image("one", 1).get());
    EXPECT_EQ(readNames(), std::vector<std::string>({"one", "two", "ten"}));

    std::vector<_tv_store_data> records(2);
    // Room for two while three are stored. The call fails, but the count comes back as 3, so the
    // caller knows how large a buffer to bring.
    uint64_t count = 2;
    EXPECT_EQ(FingerStorage::readFingers("dev", records.data(), &count), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(FingerStorage::readFingers("dev", records.data(), nullptr), COSRET_ARGUMENTBAD);
    // Starts at 5 to show that a missing folder sets the count to 0. It counts as a device without
    // records and not as an error.
    count = 5;
    EXPECT_EQ(FingerStorage::readFingers("absent", records.data(), &count), COSRET_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(Store, ShortRecordFileReadsAsZerosBeyondItsEnd) {
    auto full = image("short", 3);
    fs::create_directories(folder());
    // Cut at 100 bytes, the file ends inside the name field. The short name at byte 40 is
    // complete, while the type at byte 168 is missing.
    writeBytes(folder() + "0", std::string(reinterpret_cast<const char*>(full.get()), 100));
    auto d = std::make_unique<_tv_store_data>();
    // Filled with 0xFF so that the zeros expected below can only come from read_file. Had it left
    // the tail alone, the type would read as 255.
    std::memset(d.get(), 0xFF, sizeof(*d));
    ASSERT_EQ(FingerStorage::read_file((folder() + "0").c_str(), d.get()), COSRET_OK);
    EXPECT_STREQ(d->name, "short");
    EXPECT_EQ(d->dataType, 0);
    EXPECT_EQ(FingerStorage::read_file((folder() + "9").c_str(), d.get()), COSRET_FILE_NOT_FOUND);
}

// The lowest number becomes 0, the next 1 and so on, so 2, 5 and 9 turn into 0, 1 and 2. The names
// read back show that no record was overwritten or swapped on the way.
TEST_F(Store, ReorderRenumbersKeepingOrder) {
    LogCapture log;
    plant("2", image("a", 1).get());
    plant("5", image("b", 2).get());
    plant("9", image("c", 3).get());
    ASSERT_EQ(FingerStorage::reorderFinger("dev"), COSRET_OK);
    EXPECT_EQ(files(), std::vector<std::string>({"0", "1", "2"}));
    EXPECT_EQ(readNames(), std::vector<std::string>({"a", "b", "c"}));
    EXPECT_EQ(log.count("rename file: " + folder() + "9 to " + folder() + "2"), 1u);
    // Nothing to renumber is a success, whereas deleteFingers below reports a missing folder.
    EXPECT_EQ(FingerStorage::reorderFinger("absent"), COSRET_OK);
}

// Equality covers the whole image, including the serial. File "2" has the same name and index but
// another device's serial, so it stays. Both copies "0" and "3" go, although the list names the
// record once. The remaining files are not renumbered.
TEST_F(Store, DeleteFingersRemovesEqualContentOnly) {
    auto a = image("a", 1);
    auto b = image("b", 2);
    auto aOtherDevice = image("a", 1, 0x70);
    plant("0", a.get());
    plant("1", b.get());
    plant("2", aOtherDevice.get());
    plant("3", a.get());
    ASSERT_EQ(FingerStorage::deleteFingers("dev", a.get(), 1), COSRET_OK);
    EXPECT_EQ(files(), std::vector<std::string>({"1", "2"}));
    EXPECT_EQ(FingerStorage::deleteFingers("dev", a.get(), 0), COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::deleteFingers("absent", a.get(), 1), COSRET_FILE_NOT_FOUND);
}

TEST_F(Store, RenameFingerRewritesTheFirstCarrier) {
    plant("0", image("old", 1).get());
    plant("1", image("other", 2).get());
    ASSERT_EQ(FingerStorage::renameFinger("dev", "old", "new"), COSRET_OK);
    EXPECT_EQ(readNames(), std::vector<std::string>({"new", "other"}));
    auto d = std::make_unique<_tv_store_data>();
    ASSERT_EQ(FingerStorage::read_file((folder() + "0").c_str(), d.get()), COSRET_OK);
    // The renamed record must still match index 1: only the name may change, or the record would
    // look stale at the next reconciling.
    _COSAPI_FPRecord one = indexRecord(1);
    EXPECT_EQ(FingerStorage::isSameRecord(d.get(), &one, considerAll, nullptr), COSRET_OK);
    // That no record carries the old name is not an error. An empty new name is.
    EXPECT_EQ(FingerStorage::renameFinger("dev", "nobody", "x"), COSRET_OK);
    EXPECT_EQ(FingerStorage::renameFinger("dev", "other", ""), COSRET_ARGUMENTBAD);
    // A long new name is cut to the field's 127 characters.
    ASSERT_EQ(FingerStorage::renameFinger("dev", "other", std::string(200, 'L').c_str()), COSRET_OK);
    // Renaming shortens 200 characters to 127, unlike fpRecord2StoreData, which refuses a name
    // that is too long.
    EXPECT_EQ(nameIn("1"), std::string(127, 'L'));
    EXPECT_EQ(files(), std::vector<std::string>({"0", "1"}));  // no temporary file left behind
}

// The device name becomes one folder below the root, so names that are empty, contain a slash or
// stand for the current or parent folder are refused by storing, reading and renumbering alike.
TEST_F(Store, DeviceFolderNamesStayInsideTheStore) {
    auto d = image("a", 1);
    uint64_t count = 0;
    for (const char* bad : {"", ".", "..", "a/b", "../outside"}) {
        EXPECT_EQ(FingerStorage::storeFinger(bad, d.get()), COSRET_ARGUMENTBAD) << bad;
        EXPECT_EQ(FingerStorage::readFingers(bad, nullptr, &count), COSRET_ARGUMENTBAD) << bad;
        EXPECT_EQ(FingerStorage::reorderFinger(bad), COSRET_ARGUMENTBAD) << bad;
    }
    EXPECT_EQ(FingerStorage::storeFinger(std::string(4096, 'x').c_str(), d.get()), COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::storeFinger(nullptr, d.get()), COSRET_ARGUMENTBAD);
    // Where "../outside" would have led, one level above the root. A refused call must not have
    // created it.
    EXPECT_FALSE(fs::exists(m_dir.file("outside")));
}

// ---------------------------------------------------------------- reconciling with a device

TEST_F(Store, ValidRecordsMatchTheDeviceAndStaleFilesGo) {
    // The device holds 1, 5 and 7, the files 1, 2, 5 and 9. Indexes 1 and 5 are on both sides and
    // count as valid. 7 has no file and is passed over. 2 is stale and its file goes, and 9 stays
    // because of the callback.
    LogCapture log;
    plant("0", image("a", 1).get());
    plant("1", image("b", 2).get());      // the device no longer has 2
    plant("2", image("a", 5).get());
    plant("3", image("keep", 9).get());   // not on the device, but kept out by the check
    std::vector<_COSAPI_FPRecord> device = {indexRecord(1), indexRecord(5), indexRecord(7)};

    uint64_t count = 0;
    // Without an output array the call only reports the count, but it deletes stale files all the
    // same. Asking for the size is therefore not free of effects, as the file list below shows.
    ASSERT_EQ(FingerStorage::getValidRecordsFromList("dev", device.data(), device.size(), nullptr, &count,
                                                     keepNamedKeep, nullptr, nullptr),
              COSRET_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(files(), std::vector<std::string>({"0", "2", "3"}));
    EXPECT_EQ(log.count("delete records that not exists in device"), 1u);

    _COSAPI_FPRecord* out = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(2, &out), COSRET_OK);
    // Too little room on purpose. The failed call sets the count to 2, which then serves as the
    // capacity of the repeated call.
    count = 1;
    EXPECT_EQ(FingerStorage::getValidRecordsFromList("dev", device.data(), device.size(), out, &count,
                                                     keepNamedKeep, nullptr, nullptr),
              COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(FingerStorage::getValidRecordsFromList("dev", device.data(), device.size(), out, &count,
                                                     keepNamedKeep, nullptr, nullptr),
              COSRET_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0].data.fingerIndex, 1u);
    EXPECT_EQ(out[1].data.fingerIndex, 5u);
    // Released as an array, with the number it was allocated with and not the number filled in.
    COSAPI_DeleteFPRecord(out, 2);

    // Stored images, limited to one name.
    std::vector<_tv_store_data> stores(3);
    count = stores.size();
    ASSERT_EQ(FingerStorage::getValidStoresFromList("dev", device.data(), device.size(), stores.data(), &count,
                                                    keepNamedKeep, nullptr, "a"),
              COSRET_OK);
    ASSERT_EQ(count, 2u);
    _COSAPI_FPRecord five = indexRecord(5);
    EXPECT_EQ(FingerStorage::isSameRecord(&stores[1], &five, considerAll, nullptr), COSRET_OK);

    // Without the check keeping it, the record the device lacks goes too.
    count = 0;
    // Again just a count, and again it deletes: considerAll does not hold back index 9, so file
    // "3" is now stale like any other.
    ASSERT_EQ(FingerStorage::getValidStoresFromList("dev", device.data(), device.size(), nullptr, &count,
                                                    considerAll, nullptr, nullptr),
              COSRET_OK);
    EXPECT_EQ(files(), std::vector<std::string>({"0", "2"}));
}

// The name limits both the result and the clean-up. A caller asking for one name cannot rely on
// stale records of other names being removed.
TEST_F(Store, NameFilterLeavesOtherRecordsAlone) {
    plant("0", image("mine", 1).get());
    plant("1", image("theirs", 2).get());  // stale, but not named
    std::vector<_COSAPI_FPRecord> device = {indexRecord(1)};
    uint64_t count = 0;
    ASSERT_EQ(FingerStorage::getValidStoresFromList("dev", device.data(), device.size(), nullptr, &count,
                                                    considerAll, nullptr, "mine"),
              COSRET_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(files(), std::vector<std::string>({"0", "1"}));
}

TEST_F(Store, TemplatesAreMatchedByContent) {
    _COSAPI_DevInfo info = deviceInfo(0);
    const unsigned char t1[] = {1, 2, 3};
    const unsigned char t2[] = {4, 5, 6, 7};
    _COSAPI_FPRecord r1, r2;
    COSAPI_InitFPRecord_Data(&r1, t1, sizeof(t1));
    COSAPI_InitFPRecord_Data(&r2, t2, sizeof(t2));
    auto d1 = std::make_unique<_tv_store_data>();
    auto d2 = std::make_unique<_tv_store_data>();
    ASSERT_EQ(FingerStorage::fpRecord2StoreData(&info, "x", &r1, d1.get()), COSRET_OK);
    ASSERT_EQ(FingerStorage::fpRecord2StoreData(&info, "y", &r2, d2.get()), COSRET_OK);
    ASSERT_EQ(FingerStorage::storeFinger("dev", d1.get()), COSRET_OK);
    ASSERT_EQ(FingerStorage::storeFinger("dev", d2.get()), COSRET_OK);

    _COSAPI_FPRecord* out = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(2, &out), COSRET_OK);
    uint64_t count = 2;
    // The device list holds only the second template, so the first one's file is deleted and one
    // record comes back, though there was room for two.
    ASSERT_EQ(FingerStorage::getValidRecordsFromList("dev", &r2, 1, out, &count, considerAll, nullptr, nullptr),
              COSRET_OK);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(out[0].dataType, COSAPI_FPDATA_DATA);
    ASSERT_EQ(out[0].dataLen, sizeof(t2));
    EXPECT_NE(out[0].data.fingerData, r2.data.fingerData);  // a copy the caller owns
    EXPECT_EQ(0, std::memcmp(out[0].data.fingerData, t2, sizeof(t2)));
    EXPECT_EQ(readNames(), std::vector<std::string>({"y"}));
    // The returned records own their template buffers, apart from r1 and r2, so both sides are
    // released separately.
    COSAPI_DeleteFPRecord(out, 2);
    COSAPI_FreeFPRecord(&r1);
    COSAPI_FreeFPRecord(&r2);
}

// The callback and the count are required. A null device list is accepted only with a length of 0.
TEST_F(Store, ReconcileArguments) {
    uint64_t count = 0;
    _COSAPI_FPRecord r = indexRecord(1);
    EXPECT_EQ(FingerStorage::getValidRecordsFromList("dev", &r, 1, nullptr, &count, nullptr, nullptr, nullptr),
              COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::getValidRecordsFromList("dev", &r, 1, nullptr, nullptr, considerAll, nullptr, nullptr),
              COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::getValidStoresFromList("dev", nullptr, 1, nullptr, &count, considerAll, nullptr, nullptr),
              COSRET_ARGUMENTBAD);
    // An empty device makes every stored record stale.
    plant("0", image("a", 1).get());
    EXPECT_EQ(FingerStorage::getValidStoresFromList("dev", nullptr, 0, nullptr, &count, considerAll, nullptr, nullptr),
              COSRET_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(files().empty());
}

TEST_F(Store, ValidRecordsAndStoresReadTheDevicesOwnRecords) {
    ScriptedDevice module;
    module.records = {1, 5, 7};
    // From here on the record list comes from the scripted module, which holds 1, 5 and 7, instead
    // of being passed in by the test.
    FingerDeviceEnv::setLibForTest(&module);
    _COSAPIContext* device = nullptr;  // the scripted module answers whatever context it is given
    plant("0", image("a", 1).get());
    plant("1", image("b", 2).get());  // the device no longer has 2
    plant("2", image("a", 5).get());

    // A device whose records cannot be read changes nothing.
    module.listResult = COSRET_COMMUNICATE_FAIL;
    // A failed read must not be taken for an empty list, because an empty list makes every file
    // stale and would wipe the folder. The error is passed on and all three files remain.
    uint64_t count = 0;
    EXPECT_EQ(FingerStorage::getValidRecords("dev", device, COSAPI_FPDATA_INDEX, nullptr, &count, considerAll,
                                             nullptr, nullptr),
              COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(files(), std::vector<std::string>({"0", "1", "2"}));
    module.listResult = COSRET_OK;

    // Drops the entry of the failed read, so that the first journal entry below belongs to the
    // call under test.
    module.clearJournal();
    _COSAPI_FPRecord* out = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(3, &out), COSRET_OK);
    count = 3;
    ASSERT_EQ(FingerStorage::getValidRecords("dev", device, COSAPI_FPDATA_INDEX, out, &count, considerAll, nullptr,
                                             nullptr),
              COSRET_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0].data.fingerIndex, 1u);
    EXPECT_EQ(out[1].data.fingerIndex, 5u);
    EXPECT_EQ(files(), std::vector<std::string>({"0", "2"}));
    ASSERT_EQ(module.count("getFPList"), 1u);
    EXPECT_EQ(module.journal()[0].arg, 100u) << "up to 100 records";
    COSAPI_DeleteFPRecord(out, 3);

    std::vector<_tv_store_data> stores(2);
    // File "1" went in the call before. The two that remain are both named "a", so the filter
    // keeps them both.
    count = stores.size();
    ASSERT_EQ(FingerStorage::getValidStores("dev", device, COSAPI_FPDATA_INDEX, stores.data(), &count, considerAll,
                                            nullptr, "a"),
              COSRET_OK);
    ASSERT_EQ(count, 2u);
    _COSAPI_FPRecord five = indexRecord(5);
    EXPECT_EQ(FingerStorage::isSameRecord(&stores[1], &five, considerAll, nullptr), COSRET_OK);

    // Cleared so that the count of 0 below covers just the two refused calls.
    module.clearJournal();
    EXPECT_EQ(FingerStorage::getValidStores("dev", device, COSAPI_FPDATA_INDEX, nullptr, nullptr, considerAll,
                                            nullptr, nullptr),
              COSRET_ARGUMENTBAD);
    EXPECT_EQ(FingerStorage::getValidRecords("dev", device, COSAPI_FPDATA_INDEX, nullptr, &count, nullptr, nullptr,
                                             nullptr),
              COSRET_ARGUMENTBAD);
    EXPECT_EQ(module.count("getFPList"), 0u) << "refused before the device is asked";
    // The module is a local variable, so the process-wide pointer to it must be taken back before
    // it goes out of scope.
    FingerDeviceEnv::setLibForTest(nullptr);
}

// ---------------------------------------------------------------- folders

TEST_F(Store, DeleteAllRemovesEveryFolderAndTheRoot) {
    ASSERT_EQ(FingerStorage::storeFinger("one", image("a", 1).get()), COSRET_OK);
    ASSERT_EQ(FingerStorage::storeFinger("one", image("b", 2).get()), COSRET_OK);
    ASSERT_EQ(FingerStorage::storeFinger("two", image("c", 3).get()), COSRET_OK);
    // Folders two levels deep and a file that is no record: removal has to go down the whole tree
    // and must not select by record file name.
    fs::create_directories(folder("two") + "nested/deeper");
    writeBytes(folder("two") + "nested/deeper/x", "x");
    ASSERT_EQ(FingerStorage::deleteAllFingers(), COSRET_OK);
    EXPECT_FALSE(fs::exists(m_root));
    // The root itself is gone after the first call, so a second one has nothing to open and says
    // so.
    EXPECT_EQ(FingerStorage::deleteAllFingers(), COSRET_FILE_NOT_FOUND);
}

TEST_F(Store, PlantedLinksAreRemovedWithoutFollowingThem) {
    // Outside the store: a folder with a file, and a lone file.
    const std::string outside = m_dir.file("outside");
    fs::create_directories(outside + "/inner");
    writeBytes(outside + "/precious", "keep me");
    writeBytes(outside + "/inner/also", "keep me too");
    writeBytes(m_dir.file("lone"), "keep");
    ASSERT_EQ(FingerStorage::storeFinger("dev", image("a", 1).get()), COSRET_OK);
    // One link to a folder, one to a file under a valid record name, and one in the root whose
    // target does not exist. The last must be recognised by the link itself, since looking at its
    // target would fail.
    ASSERT_EQ(symlink(outside.c_str(), (folder() + "link_to_folder").c_str()), 0);
    ASSERT_EQ(symlink(m_dir.file("lone").c_str(), (folder() + "7").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/nowhere").c_str(), (m_root + "dangling").c_str()), 0);

    ASSERT_EQ(FingerStorage::deleteAllFingers(), COSRET_OK);
    // The root can only disappear once it is empty, so this also proves that all three links were
    // removed.
    EXPECT_FALSE(fs::exists(m_root));
    EXPECT_EQ(readBytes(outside + "/precious"), "keep me");
    EXPECT_EQ(readBytes(outside + "/inner/also"), "keep me too");
    EXPECT_EQ(readBytes(m_dir.file("lone")), "keep");
}

// A pipe is neither a file, a folder nor a link. It is left in place, so the folder is not empty
// and cannot be removed. The record file beside it is still deleted, and the call reports the
// failure.
TEST_F(Store, EntriesOfOtherKindsAreLeftAndTheFolderStays) {
    ASSERT_EQ(FingerStorage::storeFinger("dev", image("a", 1).get()), COSRET_OK);
    ASSERT_EQ(mkfifo((folder() + "pipe").c_str(), 0600), 0);
    EXPECT_EQ(FingerStorage::rmdir(folder().c_str()), COSRET_UNKOWN);
    EXPECT_EQ(files(), std::vector<std::string>({"pipe"}));
}

// The last part of the path is created too, even without a closing slash. Folders that already
// exist and an empty path both count as success.
TEST_F(Store, MkdirsCreatesEveryMissingFolder) {
    const std::string deep = m_dir.file("a/b/c");
    ASSERT_EQ(FingerStorage::mkdirs(deep.c_str()), COSRET_OK);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(FingerStorage::mkdirs(deep.c_str()), COSRET_OK);
    EXPECT_EQ(FingerStorage::mkdirs(""), COSRET_OK);
    writeBytes(m_dir.file("file"), "x");
    // A plain file stands where a folder is needed, so nothing can be created below it.
    EXPECT_EQ(FingerStorage::mkdirs(m_dir.file("file/sub").c_str()), COSRET_FILE_NOT_FOUND);
}

// Runs without the Store fixture and so sees the built-in root, which the fixture restores after
// each of its tests. An override is handed back exactly as given, and null ends it.
TEST(StoreRoot, FixedRootAndTestSeam) {
    EXPECT_STREQ(FingerStorage::getRootDir(), "/etc/tovendral/vesgor/storage/");
    EXPECT_STREQ(FingerStorage::getRootDir(), TV_FINGER_STORE_DIR);
    FingerStorage::setRootDirForTest("/tmp/x/");
    EXPECT_STREQ(FingerStorage::getRootDir(), "/tmp/x/");
    FingerStorage::setRootDirForTest(nullptr);
    EXPECT_STREQ(FingerStorage::getRootDir(), TV_FINGER_STORE_DIR);
}

}  // namespace
