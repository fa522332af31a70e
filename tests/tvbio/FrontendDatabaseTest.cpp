/*
 * Tests how finger records are stored and read back by the frontend database code, and which users
 * are offered as candidates. A device record is packed into a fixed-size block, written as Base64
 * text in a feature's sample, and decoded again when stored features are compared with the records
 * on the device. The tests pin the block's bytes, the refusal of oversized or malformed input, and
 * the difference between an invalid feature and a lack of memory. The user tests read a passwd
 * file written for the purpose, then the system's own database.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CommLog.h"
#include "FingerDevice.h"
#include "tvbio_database.h"

// Record allocations fail on demand: the linker routes every call of the device
// library's record allocation here (tests/tvbio/CMakeLists.txt).
std::atomic<bool> g_failRecordAllocations{false};
// The linker's wrap option sends callers to __wrap_ and keeps the original as __real_. C linkage
// lets the C++ mangled name be spelled out here; it encodes the parameter types, so it has to
// change along with the function's signature.
extern "C" COSRet __real__Z18COSAPI_NewFPRecordmPP16_COSAPI_FPRecord(uint64_t count, _COSAPI_FPRecord** array);
extern "C" COSRet __wrap__Z18COSAPI_NewFPRecordmPP16_COSAPI_FPRecord(uint64_t count, _COSAPI_FPRecord** array) {
    if (g_failRecordAllocations.load()) return COSRET_HOST_MEMORY;
    return __real__Z18COSAPI_NewFPRecordmPP16_COSAPI_FPRecord(count, array);
}

namespace {

std::string encode(const _tvbio_finger_storage& storage) {
    // The buffer is zeroed and has eight spare bytes, so the text is terminated whatever the
    // encoder does about it.
    std::vector<char> text(TVBIO_SAMPLE_TEXT_MAX + 8, 0);
    bio_base64_encode(reinterpret_cast<unsigned char*>(const_cast<_tvbio_finger_storage*>(&storage)), text.data(),
                      static_cast<int>(TVBIO_STORAGE_SIZE));
    return text.data();
}

TEST(PackedRecord, SampleOfAnIndexRecordIsByteExact) {
    _COSAPI_ENUM_ELEMENT element{};
    FingerDevice device(&element);
    bio_dev dev{};
    dev.bio_priv = &device;
    char name[] = "vesgor";
    // The device name is what the feature later carries as its driver.
    dev.device_name = name;
    // 258 is 0x0102: two different nonzero bytes, so the byte order shows in the packed data.
    _COSAPI_FPRecord record{COSAPI_FPDATA_INDEX, {258}, 0};
    feature_info* feature = nullptr;
    ASSERT_EQ(COSRET_OK, tvbio_record_2_feature_info(&dev, 1000, 3, "thumb", &record, &feature));
    ASSERT_NE(nullptr, feature);
    ASSERT_NE(nullptr, feature->sample);
    EXPECT_EQ(1, feature->sample->no);
    // The whole fixed-size block is encoded, not just the four bytes in use, so the text has its
    // full length even for an index.
    EXPECT_EQ(TVBIO_SAMPLE_TEXT_MAX, std::strlen(feature->sample->data));
    EXPECT_EQ(1000, feature->uid);
    EXPECT_EQ(3, feature->index);
    EXPECT_STREQ("thumb", feature->index_name);
    EXPECT_STREQ("vesgor", feature->driver);

    _tvbio_finger_storage storage;
    ASSERT_TRUE(tvbio_decode_sample(feature->sample->data, &storage));
    // Looks at the raw bytes because the layout is the stored format: type at 40, length from 41,
    // data from 45. The index takes 45 to 48, and everything from 49 on has to be zero.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&storage);
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ(1, bytes[40]) << "data type";
    EXPECT_EQ(4, bytes[41]) << "length, little-endian";
    EXPECT_EQ(0, bytes[42]);
    const uint8_t index[] = {0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(0, std::memcmp(index, bytes + 45, 4)) << "index, big-endian";
    for (size_t i = 49; i < TVBIO_STORAGE_SIZE; ++i) ASSERT_EQ(0, bytes[i]) << i;
    bio_sto_free_feature_info_list(feature);
}

TEST(PackedRecord, OversizedDataBlockIsRefused) {
    _COSAPI_ENUM_ELEMENT element{};
    FingerDevice device(&element);
    bio_dev dev{};
    dev.bio_priv = &device;
    // One byte more than a stored record can hold.
    std::vector<unsigned char> block(TVBIO_STORAGE_DATA_MAX + 1, 0xAB);
    _COSAPI_FPRecord record{COSAPI_FPDATA_DATA, {0}, block.size()};
    // The initializer above could only set the first member of data, so the pointer is put in
    // afterwards.
    record.data.fingerData = block.data();
    feature_info* feature = nullptr;
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, tvbio_record_2_feature_info(&dev, 0, 0, "x", &record, &feature));
    EXPECT_EQ(nullptr, feature);
    EXPECT_EQ(COSRET_ARGUMENTBAD, tvbio_record_2_feature_info(nullptr, 0, 0, "x", &record, &feature));
}

// The feature list marks a feature whose sample names no record of the device; a
// record that cannot be rebuilt for want of memory is no such verdict: the marking ends
// with that code instead of condemning a valid finger.
TEST(FeatureList, InvalidFeaturesAreMarkedAndAMemoryFailureEndsTheList) {
    _COSAPI_ENUM_ELEMENT element{};
    FingerDevice device(&element);
    bio_dev dev{};
    dev.bio_priv = &device;
    char driver[] = "vesgor";
    dev.device_name = driver;
    _COSAPI_FPRecord onDevice[2] = {{COSAPI_FPDATA_INDEX, {3}, 0}, {COSAPI_FPDATA_INDEX, {258}, 0}};
    // Builds a feature whose sample holds the given index, by the same conversion that the first
    // test checks.
    auto feature = [&](int index, uint64_t recordIndex, const char* name) {
        _COSAPI_FPRecord record{COSAPI_FPDATA_INDEX, {recordIndex}, 0};
        feature_info* f = nullptr;
        EXPECT_EQ(COSRET_OK, tvbio_record_2_feature_info(&dev, 1000, index, name, &record, &f));
        return f;
    };
    // A chain of three samples: 3 and 258 are on the device, 7 is not. It is built anew for each
    // run because marking renames features in place.
    auto listOf = [&]() {
        feature_info* a = feature(0, 3, "low");
        feature_info* b = feature(1, 7, "gone");
        feature_info* c = feature(2, 258, "high");
        a->next = b;
        b->next = c;
        return a;
    };

    feature_info* list = listOf();
    size_t serialDumps = 0;
    // Counts the log lines that mention a serial number; the lambda captures nothing, so that it
    // can be passed as a plain function pointer, and reaches the counter through its context.
    CommUtil_SetLogSink(
        [](const char*, int, const char* line, void* c) {
            *static_cast<size_t*>(c) += std::strstr(line, "serial number") != nullptr;
        },
        &serialDumps);
    EXPECT_EQ(COSRET_OK, tvbio_mark_invalid_features(&dev, list, onDevice, 2));
    CommUtil_SetLogSink(nullptr, nullptr);
    // Two lines for each of the three samples.
    EXPECT_EQ(6u, serialDumps) << "the device's and the stored serial, per sample";
    EXPECT_STREQ("low", list->index_name);
    EXPECT_STREQ("gone_无效指纹", list->next->index_name);
    EXPECT_STREQ("high", list->next->next->index_name);
    bio_sto_free_feature_info_list(list);

    list = listOf();
    // Switched on only once the list is built and off right after the call, so nothing but the
    // marking meets the failure.
    g_failRecordAllocations = true;
    EXPECT_EQ(COSRET_HOST_MEMORY, tvbio_mark_invalid_features(&dev, list, onDevice, 2));
    g_failRecordAllocations = false;
    EXPECT_STREQ("low", list->index_name) << "a valid finger is not marked";
    bio_sto_free_feature_info_list(list);
}

TEST(SampleDecoding, OutsideInputIsBounded) {
    _tvbio_finger_storage storage{};
    storage.one = 1;
    storage.dataType = 2;
    storage.dataLen = 3;
    storage.data[0] = 9;
    const std::string good = encode(storage);
    ASSERT_EQ(TVBIO_SAMPLE_TEXT_MAX, good.size());

    _tvbio_finger_storage out;
    ASSERT_TRUE(tvbio_decode_sample(good.c_str(), &out));
    EXPECT_EQ(0, std::memcmp(&storage, &out, sizeof(out)));

    const std::string shortText = "AAAA";  // three zero bytes, the rest zero-filled
    EXPECT_TRUE(tvbio_decode_sample(shortText.c_str(), &out));
    // The decode before left 1 in out.one, so 0 shows that the short text overwrote it.
    EXPECT_EQ(0, out.one);

    // The first row is well-formed Base64, just three bytes longer than the block, so it has to
    // fail on size; the short ones fail on their form.
    const struct {
        std::string text;
        const char* why;
    } bad[] = {
        {good + "AAAA", "decodes past the packed record"},
        {std::string(100000, 'A'), "far too long"},
        {"AAA", "not whole groups of four"},
        {"AA=A", "padding inside"},
        {"AA*A", "not Base64"},
        {"", "empty"},
    };
    for (const auto& row : bad) EXPECT_FALSE(tvbio_decode_sample(row.text.c_str(), &out)) << row.why;
    EXPECT_FALSE(tvbio_decode_sample(nullptr, &out));
}

TEST(CandidateUsers, PasswdRules) {
    const char* base = std::getenv("TV_TEST_OUTPUT_DIR");
    std::string path = std::string(base ? base : "/tmp") + "/passwd-candidates";
    {
        // The inner block closes the file, so all of it is on disk before it is read.
        std::ofstream f(path);
        // Root, alice and bob are to remain. 1 and 999 lie below 1000, 65534 is left out by
        // number, and malformed lines are passed over, among them 10a1, which must not be read as
        // 10. The overlong line must neither yield its 1002 nor keep bob's line after it from
        // being read.
        f << "root:x:0:0:root:/root:/bin/bash\n"
          << "daemon:x:1:1::/:/usr/sbin/nologin\n"
          << "sys:x:999:999::/:/usr/sbin/nologin\n"
          << "alice:x:1000:1000::/home/alice:/bin/bash\n"
          << "nobody:x:65534:65534::/:/usr/sbin/nologin\n"
          << "broken line without separators\n"
          << "two:x:1001\n"  // only two separators
          << "bad:x:10a1:1::/:/bin/sh\n"
          << std::string(2000, 'z') << ":x:1002:1::/:/bin/sh\n"
          << "bob:x:1003:1003::/home/bob:/bin/sh\n";
    }
    uint64_t count = 0;
    // A null array asks for the count alone.
    ASSERT_EQ(COSRET_OK, tvbio_get_possible_uids_from_file(path.c_str(), nullptr, &count));
    EXPECT_EQ(3u, count);
    std::vector<int> uids(3);
    // count goes in as the array's room and comes back as the number needed: with 2 the call is
    // refused and leaves 3, which the next call then uses as its room.
    count = 2;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, tvbio_get_possible_uids_from_file(path.c_str(), uids.data(), &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(COSRET_OK, tvbio_get_possible_uids_from_file(path.c_str(), uids.data(), &count));
    EXPECT_EQ((std::vector<int>{0, 1000, 1003}), uids);
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, tvbio_get_possible_uids_from_file("/nonexistent/passwd", nullptr, &count));
    std::remove(path.c_str());
}

// The machine's accounts are not known here, so only the rules are checked: root comes first, and
// any other user has an id of at least 1000 that is not 65534.
TEST(CandidateUsers, SystemDatabaseIncludesRoot) {
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, tvbio_get_possible_uids(nullptr, &count));
    ASSERT_GE(count, 1u);
    std::vector<int> uids(count);
    ASSERT_EQ(COSRET_OK, tvbio_get_possible_uids(uids.data(), &count));
    EXPECT_EQ(0, uids[0]);
    for (int uid : uids) EXPECT_TRUE(uid == 0 || (uid >= 1000 && uid != 65534)) << uid;
}

}  // namespace
