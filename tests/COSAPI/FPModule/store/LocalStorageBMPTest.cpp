// Image dump store: BMP bytes after decipherment, names, retention, and that no
// image reaches the disk in the clear.
#include <cstdio>
#include <cstring>
#include <regex>

#include "CommTime.h"
#include "LocalStorage_BMP.h"
#include "StoreFixture.h"

using namespace storetest;

namespace {

// Writes image dumps through LocalStorage_BMP into a folder under the fixture's root, then reads
// the files back, deciphers them and compares them with expected bytes. SetUp makes a new store
// for each test; tests that dump in a loop clear the folder between rounds so that file counts
// stay exact. The tests without the fixture call static helpers that need no store: name checking,
// resampling, cropping and transposing.
class DumpStoreTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        folder = root + "tvbiometric/verify/raw/";
        store.reset(new LocalStorage_BMP(folder.c_str()));
    }
    // Names of the dump files in the folder.
    std::vector<std::string> dumps() const {
        std::vector<std::string> out;
        for (const std::string& name : listFolder(folder))
            if (LocalStorage_BMP::validateRecordFileName(name.c_str()) == COSRET_OK) out.push_back(name);
        return out;
    }
    // The one file a dump produced, deciphered with the file key.
    Bytes decipheredSingleDump() {
        std::vector<std::string> names = dumps();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
        // With no dump the empty result makes the caller's size check fail instead of indexing
        // names[0].
        EXPECT_EQ(1u, names.size());
        if (names.empty()) return {};
        Bytes plain;
        EXPECT_TRUE(sm4(kFileKey, kFileIv, readBytes(folder + names[0]), plain, false));
        return plain;
    }
    std::string folder;
    std::unique_ptr<LocalStorage_BMP> store;
};

// The 54 header bytes of an 8-bit grey BMP; `fileSize`, width and height patched in.
Bytes goldenHeader(uint32_t fileSize, uint32_t width, uint32_t height) {
    // Numbers are little-endian: 36040000 is 0x436 = 1078, the pixel offset, made of 54 header
    // bytes and 256 palette entries of 4 bytes. 28000000 is the info header size 40, 0100 one
    // plane, 0800 eight bits per pixel.
    Bytes h = hexPairs(
        "424d" "00000000" "0000" "0000" "36040000"                  // file header
        "28000000" "00000000" "00000000" "0100" "0800" "00000000"  // info header
        "00000000" "e54c0000" "e54c0000" "00000000" "00000000");
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(2, fileSize);
    put(18, width);
    put(22, height);
    return h;
}

TEST_F(DumpStoreTest, BmpBytesAreExactAfterDecipherment) {
    // Rows are padded to a multiple of 4 bytes, and fileSize is 1078 + height * (width + padding).
    // For 5 x 3 the stride is 8, giving 1078 + 24 = 1102. The widths cover padding of 0 to 3
    // bytes.
    const struct {
        unsigned long width, height;
        uint32_t fileSize;
        unsigned padding;
    } rows[] = {{3, 2, 1086, 1}, {144, 64, 1078 + 9216, 0}, {1, 1, 1082, 3}, {5, 3, 1102, 3}, {6, 2, 1094, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        // Each round starts without the folder, since decipheredSingleDump() expects exactly one
        // dump; the write has to create it again.
        LocalStorage::rmdirs(folder.c_str());
        const Bytes image = pattern(row.width * row.height, static_cast<unsigned>(row.width));
        ASSERT_EQ(COSRET_OK, store->writeBmpWithRetString(0, row.width, row.height, image.data(), 1));
        const Bytes bmp = decipheredSingleDump();
        ASSERT_EQ(row.fileSize, bmp.size());
        ASSERT_EQ(goldenHeader(row.fileSize, static_cast<uint32_t>(row.width), static_cast<uint32_t>(row.height)),
                  Bytes(bmp.begin(), bmp.begin() + 54));
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned char entry[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i),
                                            static_cast<unsigned char>(i), 0};
            ASSERT_EQ(0, std::memcmp(entry, bmp.data() + 54 + 4 * i, 4)) << "palette entry " << i;
        }
        const size_t stride = row.width + row.padding;
        for (unsigned long r = 0; r < row.height; ++r) {
            // Pixel rows stand in the file in the order of the input, row 0 first; for width 3,
            // row 1 begins at 1078 + 4.
            const unsigned char* line = bmp.data() + 1078 + r * stride;
            EXPECT_EQ(0, std::memcmp(line, image.data() + r * row.width, row.width)) << "row " << r << " in order";
            EXPECT_EQ(Bytes(row.padding, 0), Bytes(line + row.width, line + stride)) << "row " << r;
        }
    }
}

TEST_F(DumpStoreTest, DumpNamesCarryTimeCounterAndResultName) {
    // Codes without a name of their own fall back to UNKOWN, such as 0x80000061 just past a named
    // one. The strings become part of file names, so their spelling is matched exactly.
    const struct {
        unsigned int code;
        const char* name;
    } rows[] = {
        {0, "OK"},
        {0x80000001, "UNKOWN"},
        {0x80000002, "ARGUMENTBAD"},
        {0x80000022, "DEV_FP_BAD_IMAGE"},
        {0x80000024, "DEV_FP_GOOG_FINGER"},
        {0x80000042, "APP_MUTLIOPEN_ERROR"},
        {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
        {0x80000060, "DEV_FP_MULTI_FINGER"},
        {0x80000061, "UNKOWN"},
        {0x7FFFFFFF, "UNKOWN"},
        {1, "UNKOWN"},
    };
    const Bytes image = pattern(6, 1);
    for (const auto& row : rows) {
        EXPECT_STREQ(row.name, LocalStorage_BMP::getRetString(row.code));
        LocalStorage::rmdirs(folder.c_str());
        // The time in a name is the tick count in whole seconds. Taking it before and after the
        // writes gives bounds that hold even when a second passes in between.
        const long before = static_cast<long>(CommUtil_GetTickCount() / 1000);
        ASSERT_EQ(COSRET_OK, store->writeBmpWithRetString(row.code, 3, 2, image.data(), 1));
        ASSERT_EQ(COSRET_OK, store->writeBmpWithRetString(row.code, 3, 2, image.data(), 1));
        const long after = static_cast<long>(CommUtil_GetTickCount() / 1000);
        std::vector<std::string> names = dumps();
        ASSERT_EQ(2u, names.size()) << row.name;
        std::sort(names.begin(), names.end());
        const std::regex form(std::string("([0-9]{10})_([0-9]{5})_") + row.name + "\\.log");
        std::smatch first, second;
        ASSERT_TRUE(std::regex_match(names[0], first, form)) << names[0];
        ASSERT_TRUE(std::regex_match(names[1], second, form)) << names[1];
        EXPECT_GE(std::stol(first[1]), before);
        EXPECT_LE(std::stol(second[1]), after);
        // The second dump of the same second takes the next counter.
        if (first[1] == second[1]) {
            EXPECT_EQ("00000", first[2]);
            EXPECT_EQ("00001", second[2]);
        }
    }

    LocalStorage::rmdirs(folder.c_str());
    ASSERT_EQ(COSRET_OK, store->writeBmpEx(3, 2, image.data(), 1));
    ASSERT_EQ(1u, dumps().size());
    EXPECT_TRUE(std::regex_match(dumps()[0], std::regex("[0-9]{10}_00000\\.log"))) << dumps()[0];
}

TEST_F(DumpStoreTest, TheThousandAndFirstDumpRemovesTheOldest) {
    ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(folder.c_str()));
    // 1000 older dumps, made out of order; some carry a result name.
    char name[64];
    for (int i = 0; i < 1000; ++i) {
        int n = (i * 7919) % 1000;  // a permutation of 0..999
        // n / 10 gives the second and n % 10 the counter, so n orders the names by age: 0 is
        // 1500000000_00000 and 999 is 1500000099_00009. Multiples of 3 carry the result name, so
        // the oldest does and the next oldest does not.
        std::snprintf(name, sizeof(name), n % 3 ? "%010d_%05d.log" : "%010d_%05d_DEV_FP_BAD_IMAGE.log",
                      1500000000 + n / 10, n % 10);
        writeBytes(folder + name, {1});
    }
    // Two of these begin with a far older time than the real dumps, so a clean-up that judged by
    // the leading digits alone would take them first.
    const std::set<std::string> unrelated = {"readme.txt", "0000000001_00000.bmp", "a.log", "0000000001_00000.log.old"};
    for (const std::string& other : unrelated) writeBytes(folder + other, {2});
    writeBytes(root + "elsewhere", {3});
    // The link has a valid dump name and an older time than the dumps, so it is the file type that
    // keeps it from being removed.
    ASSERT_EQ(0, symlink((root + "elsewhere").c_str(), (folder + "0000000002_00000.log").c_str()));

    const Bytes image = pattern(12, 2);
    ASSERT_EQ(COSRET_OK, store->writeBmpWithRetString(0x80000024, 4, 3, image.data(), 1));
    const std::set<std::string> after = listFolder(folder);
    EXPECT_EQ(0u, after.count("1500000000_00000_DEV_FP_BAD_IMAGE.log")) << "the oldest went";
    EXPECT_EQ(1u, after.count("1500000000_00001.log"));
    for (const std::string& other : unrelated) EXPECT_EQ(1u, after.count(other)) << other;
    EXPECT_EQ(1u, after.count("0000000002_00000.log")) << "a link is no dump";
    EXPECT_TRUE(exists(root + "elsewhere"));
    // 1000 dumps, the four unrelated files and the link: one dump came in and one went out, 1005
    // in all.
    EXPECT_EQ(1000u + unrelated.size() + 1, after.size());

    ASSERT_EQ(COSRET_OK, store->writeBmpEx(4, 3, image.data(), 1));
    const std::set<std::string> later = listFolder(folder);
    EXPECT_EQ(0u, later.count("1500000000_00001.log")) << "the next oldest";
    EXPECT_EQ(1000u + unrelated.size() + 1, later.size());
}

TEST_F(DumpStoreTest, NoPlainImageBytesEverReachTheDisk) {
    const unsigned long width = 144, height = 64;
    const Bytes image = pattern(width * height, 77);
    Bytes bmp;
    ASSERT_EQ(COSRET_OK, LocalStorage_BMP::encodeBmp(width, height, image.data(), bmp));
    // The encipher flag does not matter: a dump is never written in the clear.
    ASSERT_EQ(COSRET_OK, store->writeBmpWithRetString(0x80000022, width, height, image.data(), 1));
    ASSERT_EQ(COSRET_OK, store->writeBmpEx(width, height, image.data(), 0));

    const Bytes header(bmp.begin(), bmp.begin() + 14);
    const Bytes firstRows(image.begin(), image.begin() + 32);
    std::vector<std::string> names = dumps();
    ASSERT_EQ(2u, names.size());
    for (const std::string& name : names) {
        const Bytes file = readBytes(folder + name);
        // Padding adds 1 to 16 bytes, a full block when the size is already a multiple of 16. Here
        // 1078 + 9216 = 10294 bytes become 16 * 644 = 10304.
        EXPECT_EQ(16 * (bmp.size() / 16 + 1), file.size()) << name;
        EXPECT_EQ(0600u, mode(folder + name));
        EXPECT_EQ(file.end(), std::search(file.begin(), file.end(), header.begin(), header.end())) << name;
        EXPECT_EQ(file.end(), std::search(file.begin(), file.end(), firstRows.begin(), firstRows.end())) << name;
        Bytes plain;
        ASSERT_TRUE(sm4(kFileKey, kFileIv, file, plain, false));
        EXPECT_EQ(bmp, plain) << name;
    }
    EXPECT_EQ(0700u, mode(folder));
}

TEST_F(DumpStoreTest, NothingIsWrittenWhenEncipheringCannotHappen) {
    const Bytes image = pattern(144 * 64, 3);
    writeKeys(false);
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, store->writeBmpWithRetString(0, 144, 64, image.data(), 1));
    EXPECT_EQ(std::set<std::string>{}, listFolder(folder));

    // The keys come back first so that the failure below stems from the rename and not from a
    // missing key.
    writeKeys(true);
    LocalStorage_SetRenameFault(true);
    EXPECT_EQ(COSRET_DATA_WRITE_ERROR, store->writeBmpWithRetString(0, 144, 64, image.data(), 1));
    LocalStorage_SetRenameFault(false);
    EXPECT_EQ(std::set<std::string>{}, listFolder(folder)) << "no temporary left";

    EXPECT_EQ(COSRET_ARGUMENTBAD, store->writeBmpWithRetString(0, 144, 64, nullptr, 1));
    // 0x80000000 is one more than a signed 32-bit width can hold. The image has 9216 bytes, so the
    // size must be refused before the pixels are read.
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->writeBmpEx(0x80000000ul, 1, image.data(), 1)) << "wider than a BMP holds";
}

TEST_F(DumpStoreTest, RecordFilePathCapacity) {
    uint64_t length = 0;
    ASSERT_EQ(COSRET_OK, store->getRecordFilePath(0x80000022, nullptr, &length));
    // folder + 10 digits + '_' + 5 digits + '_' + name + ".log" + zero
    EXPECT_EQ(folder.size() + 17 + std::strlen("DEV_FP_BAD_IMAGE") + 4 + 1, length);
    std::vector<char> buffer(length, 'x');
    // One byte short is refused, and the length passed in stays as it was instead of being set to
    // the size needed.
    uint64_t small = length - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, store->getRecordFilePath(0x80000022, buffer.data(), &small));
    EXPECT_EQ(length - 1, small);
    // The overload without a code leaves out the result name: 10 + 1 + 5 + 4 = 20 characters. The
    // length goes in as capacity and comes out as the size used.
    ASSERT_EQ(COSRET_OK, store->getRecordFilePath(buffer.data(), &length));
    EXPECT_EQ(folder.size() + 20 + 1, length);
    EXPECT_EQ(0, std::strncmp(buffer.data(), folder.c_str(), folder.size()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, store->getRecordFilePath(buffer.data(), nullptr));
}

TEST(DumpNames, WhatCountsAsADumpFile) {
    // The shortest valid name has 20 characters: 10 digits, an underscore, 5 digits and .log.
    // Digits must open the name and the extension must close it.
    const struct {
        const char* name;
        COSRet expected;
    } rows[] = {
        {"1700000000_00000.log", COSRET_OK},
        {"1700000000_00012_DEV_FP_GOOG_FINGER.log", COSRET_OK},
        {"170000000_0000.log", COSRET_ARGUMENTBAD},  // 18 characters
        {"1700000000_00000.bmp", COSRET_ARGUMENTBAD},
        {"1700000000_00000.log.tmp", COSRET_ARGUMENTBAD},
        {"1700000000_00000_log", COSRET_ARGUMENTBAD},
        {".1700000000_00000.log.Ab12Cd", COSRET_ARGUMENTBAD},  // a temporary beside a dump
        {nullptr, COSRET_ARGUMENTBAD},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, LocalStorage_BMP::validateRecordFileName(row.name)) << (row.name ? row.name : "null");
}

TEST(DumpImageHelpers, ResamplingAveragesAreas) {
    // The step is source size * 1024 / target size, and adding half of it before the division
    // rounds. First pixel of 4x4 to 2x2: down gives (0 + 5 + 1) / 2 = 3 and (10 + 6 + 1) / 2 = 8,
    // across then (3 + 8 + 1) / 2 = 6. Ten rows to two: (2560 + 1024 * 200) / 5120 = 40, the four
    // pixels after the 200 adding nothing.
    const struct {
        const char* what;
        unsigned long sw, sh;
        Bytes source;
        unsigned long tw, th;
        Bytes expected;
    } rows[] = {
        // step 2048, half 1024: pairs give floor((p + q + 1) / 2), first down, then across
        {"4x4 to 2x2", 4, 4, {0, 10, 20, 31, 5, 6, 7, 8, 100, 200, 0, 255, 1, 2, 3, 4}, 2, 2, {6, 17, 76, 66}},
        // step 1536: (768 + 1024 a + 512 b) / 1536 and (768 + 512 b + 1024 c) / 1536
        {"3 rows to 2", 1, 3, {0, 255, 90}, 1, 2, {85, 145}},
        {"3 columns to 2", 3, 1, {0, 255, 90}, 2, 1, {85, 145}},
        // step 5120: a span of five pixels weighs only its first
        {"10 rows to 2", 1, 10, {200, 9, 9, 9, 9, 100, 9, 9, 9, 9}, 1, 2, {40, 20}},
        {"2 rows to 4", 1, 2, {7, 200}, 1, 4, {7, 7, 200, 200}},
    };
    for (const auto& row : rows) {
        Bytes target(row.tw * row.th, 0xEE);
        ASSERT_EQ(COSRET_OK,
                  LocalStorage_BMP::resaleBmp(row.sw, row.sh, row.source.data(), row.tw, row.th, target.data()))
            << row.what;
        EXPECT_EQ(row.expected, target) << row.what;
    }
    Bytes one = {1}, big(1025);
    // 1025 target rows are refused even though big has room for them.
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_BMP::resaleBmp(1, 1, one.data(), 1, 1025, big.data()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_BMP::resaleBmp(1, 1, one.data(), 0, 1, big.data()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_BMP::resaleBmp(1, 1, nullptr, 1, 1, big.data()));
}

TEST(DumpImageHelpers, CropAndTranspose) {
    Bytes source(25);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i);
    Bytes crop(9);
    // The crop is centred: the offset is (5 - 3) / 2 = 1 in both directions, so the first pixel is
    // 1 * 5 + 1 = 6. For 2 x 2 the half is rounded down and the start stays the same.
    ASSERT_EQ(COSRET_OK, LocalStorage_BMP::crop_image(source.data(), crop.data(), 5, 5, 3, 3));
    EXPECT_EQ((Bytes{6, 7, 8, 11, 12, 13, 16, 17, 18}), crop) << "starts at row 1, column 1";
    ASSERT_EQ(COSRET_OK, LocalStorage_BMP::crop_image(source.data(), crop.data(), 5, 5, 2, 2));
    EXPECT_EQ((Bytes{6, 7, 11, 12}), Bytes(crop.begin(), crop.begin() + 4));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_BMP::crop_image(source.data(), crop.data(), 5, 5, 6, 1));

    const Bytes wide = {1, 2, 3, 4, 5, 6};  // 2 rows of 3
    Bytes tall(6);
    ASSERT_EQ(COSRET_OK, LocalStorage_BMP::rotateBmp(3, 2, wide.data(), tall.data()));
    // Rows become columns: the pixel at (row, column) moves to (column, row). This is a mirror
    // along the diagonal and not a quarter turn, which would start with 4, 1 or 3, 6.
    EXPECT_EQ((Bytes{1, 4, 2, 5, 3, 6}), tall);
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage_BMP::rotateBmp(3, 2, nullptr, tall.data()));
}

}  // namespace
