// Host template store: record layout, enciphered files, the list and removal.
#include <cstring>
#include <memory>

#include "COSAPI_Biometric.h"
#include "LocalStorage_MOH.h"
#include "StoreFixture.h"

using namespace storetest;

namespace {

// Writes template records through LocalStorage_MOH and checks the files, their decipherment, the
// listing and the removal. A record goes from makeRecord() through writeRecord() into a file named
// by its index, and readRecord() hands back a new record that the caller must free, which
// RecordPtr does through the store's own function. writeRawRecord() goes round the store to plant
// files with chosen contents. Tests that take the keys away or make renames fail put them back
// before a later step that needs them.
struct RecordFree {
    void operator()(MOHRecord* r) const { LocalStorage_MOH::freeMOHRecord(r); }
};
using RecordPtr = std::unique_ptr<MOHRecord, RecordFree>;

// If building the record fails, the EXPECT reports it and the test goes on, as ASSERT cannot be
// used in a function that returns a value. For a null record unique_ptr does not call the deleter.
RecordPtr makeRecord(const Bytes& templ) {
    MOHRecord* r = nullptr;
    static const unsigned char none = 0;  // an empty template still needs its pointer
    EXPECT_EQ(COSRET_OK, LocalStorage_MOH::initMOHRecord(templ.empty() ? &none : templ.data(), templ.size(), &r));
    return RecordPtr(r);
}

Bytes templateOf(const MOHRecord* r) {
    return Bytes(MOHRecord_Template(r), MOHRecord_Template(r) + MOHRecord_GetTemplateLength(r));
}

// Reads size bytes from offset at, low byte first, independent of the host's byte order. size must
// not exceed 8 and at + size must lie within b, which is indexed unchecked.
uint64_t le(const Bytes& b, size_t at, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r = {};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

class TemplateStoreTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        folder = root + "tvfingers/com.tovendral.vesgor/";
        store.reset(new LocalStorage_MOH(folder.c_str()));
    }
    // A version-2 record file written the way an outside tool would, from plain
    // record bytes 4.. (header, length field, template).
    void writeRawRecord(const std::string& name, const Bytes& afterVersion) {
        Bytes cipher;
        // ASSERT leaves this helper but not the test that called it, so a failure here is reported
        // while the caller goes on.
        ASSERT_TRUE(sm4(kTemplateKey, kTemplateIv, afterVersion, cipher, true));
        Bytes file = {2, 0, 0, 0};
        file.insert(file.end(), cipher.begin(), cipher.end());
        ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(folder.c_str()));
        writeBytes(folder + name, file);
    }
    std::string folder;
    std::unique_ptr<LocalStorage_MOH> store;
};

TEST_F(TemplateStoreTest, RecordFileLayoutAfterDecipherment) {
    // The enciphered part is 280 header bytes, 8 length bytes and the template, 288 being 18 whole
    // blocks. So n = 15 leaves room for the padding in block 19 and gives 4 + 304 = 308 bytes,
    // while n = 16 needs a block of padding alone and gives 324.
    for (size_t n : {0u, 1u, 15u, 16u, 1000u}) {
        const Bytes templ = pattern(n, static_cast<unsigned>(n));
        RecordPtr record = makeRecord(templ);
        ASSERT_EQ(COSRET_OK, store->writeRecord(7UL, record.get())) << n;
        const Bytes file = readBytes(folder + "00000007");
        ASSERT_EQ(4 + 16 * ((288 + n) / 16 + 1), file.size()) << n;
        EXPECT_EQ((Bytes{2, 0, 0, 0}), Bytes(file.begin(), file.begin() + 4)) << "version word in plain";

        Bytes plain;
        // Decipherment starts after the 4 version bytes, so offsets in plain are 4 less than in
        // the file.
        ASSERT_TRUE(sm4(kTemplateKey, kTemplateIv, Bytes(file.begin() + 4, file.end()), plain, false)) << n;
        ASSERT_EQ(288 + n, plain.size());
        EXPECT_EQ(Bytes(280, 0), Bytes(plain.begin(), plain.begin() + 280)) << "zero header";
        EXPECT_EQ(n, le(plain, 280, 8)) << "template length, little-endian";
        EXPECT_EQ(templ, Bytes(plain.begin() + 288, plain.end()));
    }
    EXPECT_EQ(0700u, mode(folder));
    EXPECT_EQ(0600u, mode(folder + "00000007"));
}

TEST_F(TemplateStoreTest, RecordsReadBackAsWritten) {
    const Bytes templ = pattern(1000, 9);
    RecordPtr written = makeRecord(templ);
    ASSERT_EQ(COSRET_OK, store->writeRecord(7UL, written.get()));
    ASSERT_EQ(1300u, readBytes(folder + "00000007").size());

    const _COSAPI_FPRecord seven = indexRecord(7);
    MOHRecord* raw = nullptr;
    ASSERT_EQ(COSRET_OK, store->readRecord(&seven, &raw));
    RecordPtr read(raw);
    EXPECT_EQ(2u, read->version);
    EXPECT_EQ(1000u, MOHRecord_GetTemplateLength(read.get()));
    EXPECT_EQ(templ, templateOf(read.get()));

    // A verify stores an updated template under the same index, keeping the header.
    read->descriptorLength = 3;
    std::memcpy(read->descriptor, "abc", 3);
    const Bytes updated = pattern(900, 10);
    MOHRecord* copy = nullptr;
    // The copy is a record of its own with the header of read and the new template, so each gets
    // its own RecordPtr.
    ASSERT_EQ(COSRET_OK, LocalStorage_MOH::copyMOHRecord(read.get(), updated.data(), updated.size(), &copy));
    RecordPtr copied(copy);
    ASSERT_EQ(COSRET_OK, store->writeRecord(&seven, copied.get()));
    ASSERT_EQ(COSRET_OK, store->readRecord(7UL, &raw));
    RecordPtr reread(raw);
    EXPECT_EQ(updated, templateOf(reread.get()));
    EXPECT_EQ(3u, reread->descriptorLength);
    EXPECT_EQ(0, std::memcmp(reread->descriptor, "abc", 3));
}

TEST_F(TemplateStoreTest, OtherVersionsAreStoredAsTheyAre) {
    const Bytes templ = pattern(20, 11);
    RecordPtr record = makeRecord(templ);
    record->version = 1;
    ASSERT_EQ(COSRET_OK, store->writeRecord(5UL, record.get()));
    const Bytes file = readBytes(folder + "00000005");
    // The file is the record's memory byte for byte: 4 version bytes, 280 header bytes, 8 length
    // bytes, then 20 template bytes, with no cipher and no padding.
    ASSERT_EQ(292u + 20, file.size());
    EXPECT_EQ(0, std::memcmp(file.data(), record.get(), file.size()));
    MOHRecord* raw = nullptr;
    ASSERT_EQ(COSRET_OK, store->readRecord(5UL, &raw));
    RecordPtr read(raw);
    EXPECT_EQ(1u, read->version);
    EXPECT_EQ(templ, templateOf(read.get()));
}

TEST_F(TemplateStoreTest, DamagedFilesAreRefusedWithoutReadingPastThem) {
    Bytes header(288, 0);
    // Builds plain bytes whose length field says n while actual template bytes follow, so the two
    // can disagree.
    auto withLength = [&](uint64_t n, size_t actual) {
        Bytes b = header;
        for (int i = 0; i < 8; ++i) b[280 + i] = static_cast<unsigned char>(n >> (8 * i));
        Bytes t = pattern(actual, 1);
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    writeRawRecord("00000001", withLength(10, 10));  // sound, for comparison
    writeRawRecord("00000002", withLength(11, 10));  // length field beyond the record
    // All bits set: adding the 288 fixed bytes to this length would wrap round to 287, so a check
    // built on that sum would let it pass.
    writeRawRecord("00000003", withLength(~0ULL, 10));
    writeRawRecord("00000004", Bytes(100, 0));  // no room for the fixed part
    // writeBytes() can go straight into the folder because writeRawRecord() has already made it.
    writeBytes(folder + "00000005", {});        // empty, as a crash mid-write could once leave
    writeBytes(folder + "00000006", {2, 0, 0});
    writeBytes(folder + "00000007", {2, 0, 0, 0});
    Bytes foreign = {2, 0, 0, 0};
    // 32 bytes are two whole blocks, so the length is acceptable and the decipherment itself is
    // what fails, which gives a different code from a broken layout.
    const Bytes noise = pattern(32, 2);
    foreign.insert(foreign.end(), noise.begin(), noise.end());
    writeBytes(folder + "00000008", foreign);  // not our cipher text
    Bytes versionOne = {1, 0, 0, 0};
    // 200 bytes are fewer than the 292 of the fixed part; version 1 is read without decipherment,
    // so the size check decides.
    versionOne.resize(200);
    writeBytes(folder + "00000009", versionOne);  // plain record shorter than its fixed part

    const struct {
        unsigned long index;
        COSRet expected;
    } rows[] = {
        {1, COSRET_OK},
        {2, COSRET_IN_DATA_INVALID},
        {3, COSRET_IN_DATA_INVALID},
        {4, COSRET_IN_DATA_INVALID},
        {5, COSRET_IN_DATA_INVALID},
        {6, COSRET_IN_DATA_INVALID},
        {7, COSRET_IN_DATA_INVALID},
        {8, COSRET_CRYPTO_FAIL},
        {9, COSRET_IN_DATA_INVALID},
        {10, COSRET_FILE_NOT_FOUND},
    };
    for (const auto& row : rows) {
        MOHRecord* raw = nullptr;
        EXPECT_EQ(row.expected, store->readRecord(row.index, &raw)) << row.index;
        // A failed read must leave raw null; freeMOHRecord() accepts null, so the call below fits
        // both outcomes.
        EXPECT_EQ(row.expected == COSRET_OK, raw != nullptr) << row.index;
        LocalStorage_MOH::freeMOHRecord(raw);
    }
}

TEST_F(TemplateStoreTest, ListAcceptsOnlyEightDigitNamesInIndexOrder) {
    // A nonzero start shows that the count is really set to 0. This check must come before the
    // first write, which creates the folder.
    uint64_t count = 5;
    EXPECT_EQ(COSRET_OK, store->getRecordList(nullptr, &count)) << "no folder, no records";
    EXPECT_EQ(0u, count);

    RecordPtr record = makeRecord(pattern(10, 1));
    ASSERT_EQ(COSRET_OK, store->writeRecord(12UL, record.get()));
    ASSERT_EQ(COSRET_OK, store->writeRecord(3UL, record.get()));
    // Eight digits are a minimum width when writing, so a larger index gets a longer name; the
    // store writes such a file, but the list leaves it out.
    ASSERT_EQ(COSRET_OK, store->writeRecord(123456789UL, record.get()));  // nine digits
    EXPECT_TRUE(exists(folder + "123456789"));
    for (const char* name : {"abc", "0000001", "0000001a", "00000001.tmp", ".00000004"}) writeBytes(folder + name, {1});

    EXPECT_EQ(COSRET_OK, store->getRecordList(nullptr, &count));
    EXPECT_EQ(2u, count);
    _COSAPI_FPRecord slots[4] = {};
    count = 1;
    // Too few slots: the count comes back as the number needed, so a caller can allocate and ask
    // again.
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, store->getRecordList(slots, &count));
    EXPECT_EQ(2u, count);
    count = 4;
    ASSERT_EQ(COSRET_OK, store->getRecordList(slots, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(1u, slots[0].dataType);
    // Index 12 was written before 3, so the order comes from the index and not from the time of
    // writing.
    EXPECT_EQ(3u, slots[0].data.fingerIndex);
    EXPECT_EQ(12u, slots[1].data.fingerIndex);

    const struct {
        const char* name;
        COSRet expected;
    } names[] = {{"00000000", COSRET_OK}, {"99999999", COSRET_OK}, {"0000000", COSRET_IN_DATA_INVALID},
                 {"000000000", COSRET_IN_DATA_INVALID}, {"0000000x", COSRET_IN_DATA_INVALID},
                 {"", COSRET_IN_DATA_INVALID}, {nullptr, COSRET_ARGUMENTBAD}};
    for (const auto& row : names)
        EXPECT_EQ(row.expected, LocalStorage_MOH::checkRecordFileName(row.name)) << (row.name ? row.name : "null");
}

TEST_F(TemplateStoreTest, DataSlotsReceiveTheDescriptor) {
    RecordPtr record = makeRecord(pattern(10, 1));
    record->descriptorLength = 5;
    std::memcpy(record->descriptor, "hello", 5);
    ASSERT_EQ(COSRET_OK, store->writeRecord(4UL, record.get()));

    unsigned char block[64] = {0};
    _COSAPI_FPRecord slot = {};
    // Type 2 asks for descriptor bytes instead of an index: fingerData is the caller's block,
    // dataLen its capacity going in and the bytes used coming out.
    slot.dataType = 2;
    slot.data.fingerData = block;
    slot.dataLen = sizeof(block);
    uint64_t count = 1;
    ASSERT_EQ(COSRET_OK, store->getRecordList(&slot, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(5u, slot.dataLen);
    EXPECT_EQ(0, std::memcmp(block, "hello", 5));

    // 64 descriptor bytes in a block of 64 just fit. 65 is rejected as bad record data although
    // the block is too small as well, so the record is judged before the block. 6 into 5 is sound
    // data with too little room.
    const struct {
        uint32_t descriptorLength;
        uint64_t blockLength;
        COSRet expected;
    } rows[] = {{64, 64, COSRET_OK}, {65, 64, COSRET_IN_DATA_INVALID}, {6, 5, COSRET_BUFFER_TOO_SMALL}};
    for (const auto& row : rows) {
        record->descriptorLength = row.descriptorLength;
        ASSERT_EQ(COSRET_OK, store->writeRecord(4UL, record.get()));
        // Set again in each round, because a successful call replaces the capacity with the length
        // used.
        slot.dataLen = row.blockLength;
        count = 1;
        EXPECT_EQ(row.expected, store->getRecordList(&slot, &count)) << row.descriptorLength;
        EXPECT_EQ(1u, count);
    }
}

TEST_F(TemplateStoreTest, RemovingTheLastRecordRemovesTheFolder) {
    RecordPtr record = makeRecord(pattern(10, 1));
    ASSERT_EQ(COSRET_OK, store->writeRecord(1UL, record.get()));
    ASSERT_EQ(COSRET_OK, store->writeRecord(2UL, record.get()));
    // notes is not a record: it does not keep the folder alive, and goes with it when record 2 is
    // removed.
    writeBytes(folder + "notes", {1});

    const _COSAPI_FPRecord one = indexRecord(1), two = indexRecord(2), nine = indexRecord(9);
    EXPECT_EQ(COSRET_OK, store->removeRecord(&nine)) << "no file is no error";
    EXPECT_EQ(COSRET_OK, store->removeRecord(&one));
    EXPECT_FALSE(exists(folder + "00000001"));
    EXPECT_TRUE(exists(folder + "00000002"));
    EXPECT_EQ(COSRET_OK, store->removeRecord(&two));
    EXPECT_FALSE(exists(folder)) << "the last record takes the folder with it";

    _COSAPI_FPRecord data = {};
    data.dataType = 2;
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->removeRecord(&data));
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->removeRecord(nullptr));
}

TEST_F(TemplateStoreTest, FailedWritesKeepThePreviousTemplate) {
    const Bytes first = pattern(500, 1);
    RecordPtr original = makeRecord(first);
    ASSERT_EQ(COSRET_OK, store->writeRecord(3UL, original.get()));
    const Bytes fileBefore = readBytes(folder + "00000003");
    // 6000 template bytes make a file of 4 + 16 * 394 = 6308 bytes, well over the 4096 limit used
    // below.
    RecordPtr replacement = makeRecord(pattern(6000, 2));

    LocalStorage_SetRenameFault(true);
    EXPECT_EQ(COSRET_DATA_WRITE_ERROR, store->writeRecord(3UL, replacement.get()));
    LocalStorage_SetRenameFault(false);
    EXPECT_EQ(fileBefore, readBytes(folder + "00000003"));

    writeKeys(false);
    // Index 3 has a file and index 4 has none: a missing key must neither harm the old file nor
    // create a new one.
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, store->writeRecord(3UL, replacement.get()));
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, store->writeRecord(4UL, replacement.get()));
    EXPECT_EQ(fileBefore, readBytes(folder + "00000003"));
    EXPECT_EQ(std::set<std::string>{"00000003"}, listFolder(folder)) << "nothing new, no temporaries";

    writeKeys(true);
    // Declared outside the block so that the result is compared after limit has gone out of scope.
    COSRet written = COSRET_OK;
    {
        FileSizeLimit limit(4096);
        written = store->writeRecord(3UL, replacement.get());
    }
    EXPECT_EQ(COSRET_DATA_WRITE_ERROR, written);
    EXPECT_EQ(std::set<std::string>{"00000003"}, listFolder(folder));
    MOHRecord* raw = nullptr;
    ASSERT_EQ(COSRET_OK, store->readRecord(3UL, &raw));
    RecordPtr read(raw);
    EXPECT_EQ(first, templateOf(read.get()));
}

TEST_F(TemplateStoreTest, RecordsNeedTheirKeysToBeRead) {
    RecordPtr record = makeRecord(pattern(10, 1));
    ASSERT_EQ(COSRET_OK, store->writeRecord(1UL, record.get()));
    writeKeys(false);
    MOHRecord* raw = nullptr;
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, store->readRecord(1UL, &raw));
    EXPECT_EQ(nullptr, raw);
}

TEST_F(TemplateStoreTest, RecordPaths) {
    uint64_t length = 0;
    ASSERT_EQ(COSRET_OK, store->getRecordFilePath(7UL, nullptr, &length));
    const std::string expected = folder + "00000007";
    EXPECT_EQ(expected.size() + 1, length);
    std::vector<char> buffer(length, 'x');
    uint64_t small = length - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, store->getRecordFilePath(7UL, buffer.data(), &small));
    EXPECT_EQ(length - 1, small) << "left as it was";
    ASSERT_EQ(COSRET_OK, store->getRecordFilePath(7UL, buffer.data(), &length));
    EXPECT_EQ(expected, buffer.data());

    _COSAPI_FPRecord data = {};
    data.dataType = 2;
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->getRecordFilePath(&data, buffer.data(), &length));
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->getRecordFilePath(7UL, buffer.data(), nullptr));

    // A folder so long that a record name no longer fits is refused, not cut.
    std::string longFolder = root + std::string(LOCALSTORAGE_PATH_MAX - root.size() - 5, 'z') + "/";
    // The folder has LOCALSTORAGE_PATH_MAX - 4 characters, so it is stored whole, but eight more
    // digits bring the path to 4 characters beyond the maximum.
    LocalStorage_MOH longStore(longFolder.c_str());
    ASSERT_EQ(longFolder, longStore.getDirPath());
    EXPECT_EQ(COSRET_ARGUMENTBAD, longStore.getRecordFilePath(7UL, nullptr, &length));
}

TEST_F(TemplateStoreTest, StoreWithoutFolderWritesNothing) {
    std::string tooLong = "/" + std::string(LOCALSTORAGE_PATH_MAX, 'q') + "/";
    LocalStorage_MOH broken(tooLong.c_str());
    RecordPtr record = makeRecord(pattern(10, 1));
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, broken.writeRecord(7UL, record.get()));
    // With an empty folder text the path would be just 00000007, which the system resolves against
    // the current folder.
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    EXPECT_FALSE(exists(std::string(cwd) + "/00000007")) << "never relative to the current folder";
    uint64_t count = 3;
    EXPECT_EQ(COSRET_OK, broken.getRecordList(nullptr, &count));
    EXPECT_EQ(0u, count);
}

TEST_F(TemplateStoreTest, RecordBuildersCheckTheirArguments) {
    MOHRecord* raw = nullptr;
    const Bytes templ = pattern(4, 1);
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_MOH::initMOHRecord(nullptr, 4, &raw));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_MOH::initMOHRecord(templ.data(), 4, nullptr));
    RecordPtr record = makeRecord(templ);
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_MOH::copyMOHRecord(record.get(), nullptr, 4, &raw));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_MOH::copyMOHRecord(nullptr, templ.data(), 4, &raw));
    EXPECT_EQ(COSRET_OK, LocalStorage_MOH::freeMOHRecord(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->writeRecord(1UL, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->readRecord(1UL, nullptr));
    EXPECT_EQ(nullptr, raw);
}

}  // namespace
