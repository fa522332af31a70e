// Request and reply layouts of the match-on-chip module commands, pinned by byte
// vectors, and the field limits: an index is refused, never cut, when it does not
// fit its field.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MOCFP_Commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

_COSAPI_FPRecord indexRecord(uint64_t index) {
    // Zeroed first, so the fields a test does not set hold no stray values. The index parameter is
    // 64 bits wide to let tests pass values beyond the two-byte field.
    _COSAPI_FPRecord r{};
    r.dataType = COSAPI_FPDATA_INDEX;
    r.data.fingerIndex = index;
    return r;
}

_COSAPI_FPRecord typedRecord(uint32_t type) {
    // Carries a type and no content, so a refusal can be put down to the type alone.
    _COSAPI_FPRecord r{};
    r.dataType = type;
    return r;
}

// ---------------------------------------------------------------- enroll

struct EnrollCase {
    const char* name;
    _COSAPI_FPRecord record;
    uint64_t presses;
    // In the order flag1, flag2, flag3; any nonzero value counts as set.
    uint8_t flags[3];
    COSRet expected;
    Bytes data;  // when accepted
};

class EnrollData : public ::testing::TestWithParam<EnrollCase> {};

TEST_P(EnrollData, LaysOutIndexPressesAndFlags) {
    const EnrollCase& c = GetParam();
    _COSAPI_EnrollFPMessage msg{};
    msg.record = c.record;
    msg.pressCount = c.presses;
    // flag1 lands in bit 2, flag2 in bit 1 and flag3 in bit 0 of the last byte: {1, 0, 1} gives
    // 0x05, and {0x80, 0x02, 0} gives 0x06.
    msg.flag1 = c.flags[0];
    msg.flag2 = c.flags[1];
    msg.flag3 = c.flags[2];
    // Filled with 0xAA so that a byte the function fails to write shows up, above all the fourth,
    // which has to become 0x00.
    uint8_t data[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(c.expected, MOCFP_EnrollData(&msg, data));
    if (c.expected == COSRET_OK) {
        EXPECT_EQ(c.data, Bytes(data, data + 5));
    }
}

// The index takes two bytes, high byte first, and the press count one. 0xFFFF and 255 are the last
// values that fit; 0x10000 and 256 are refused, since cutting either to its field would leave 0.
INSTANTIATE_TEST_SUITE_P(
    Table, EnrollData,
    ::testing::Values(
        EnrollCase{"FlagsGoToBits210", indexRecord(0x0105), 6, {1, 0, 1}, COSRET_OK, {0x01, 0x05, 0x06, 0x00, 0x05}},
        EnrollCase{"AnyNonzeroFlagCounts", indexRecord(3), 16, {0x80, 0x02, 0x00}, COSRET_OK, {0x00, 0x03, 0x10, 0x00, 0x06}},
        EnrollCase{"LastTwoByteIndex", indexRecord(0xFFFF), 255, {0, 0, 0}, COSRET_OK, {0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        EnrollCase{"IndexBeyondTwoBytes", indexRecord(0x10000), 6, {0, 0, 0}, COSRET_ARGUMENTBAD, {}},
        EnrollCase{"PressCountBeyondOneByte", indexRecord(1), 256, {0, 0, 0}, COSRET_ARGUMENTBAD, {}},
        EnrollCase{"DataRecord", typedRecord(COSAPI_FPDATA_DATA), 6, {0, 0, 0}, COSRET_ARGUMENTBAD, {}},
        EnrollCase{"EmptyRecord", typedRecord(COSAPI_FPDATA_EMPTY), 6, {0, 0, 0}, COSRET_ARGUMENTBAD, {}}),
    [](const ::testing::TestParamInfo<EnrollCase>& i) { return std::string(i.param.name); });

TEST(EnrollDataArgs, NullMessageIsRefused) {
    uint8_t data[5];
    EXPECT_EQ(COSRET_ARGUMENTBAD, MOCFP_EnrollData(nullptr, data));
}

// ---------------------------------------------------------------- verify

struct VerifyCase {
    const char* name;
    int32_t type;
    std::vector<_COSAPI_FPRecord> records;  // kind 1: the first is the embedded record
    uint64_t rangeCount;
    // Stands for the module's list capability. The range cases pass false and still succeed, so it
    // matters for lists alone.
    bool listAllowed;
    COSRet expected;
    uint8_t command;
    Bytes data;
};

class VerifyCommand : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyCommand, ChoosesTheFormAndLaysOutIndexes) {
    // A copy, because an empty list gets a placeholder record below and the message takes a
    // pointer into the vector; the copy must outlive the call.
    VerifyCase c = GetParam();
    _COSAPI_VerifyFPMessage msg{};
    msg.type = c.type;
    msg.rangeCount = c.rangeCount;
    // The range form embeds its start record, while the other kinds, including the two refused
    // ones, are given the list.
    if (c.type == COSAPI_VERIFY_RANGE) {
        msg.data.record = c.records.at(0);
    } else {
        // An empty list still comes as an array (a null one is refused).
        if (c.records.empty()) c.records.push_back(indexRecord(99));
        msg.data.list.records = c.records.data();
        // Counted from the untouched parameter, not from the copy: for an empty list the copy
        // holds the placeholder 99, but the count must stay 0.
        msg.data.list.count = GetParam().records.size();
    }
    uint8_t command = 0;
    // A marker byte. Success must replace it, even with nothing for an empty list, and a refusal
    // must leave it in place.
    Bytes data{0xEE};
    ASSERT_EQ(c.expected, MOCFP_VerifyCommand(&msg, c.listAllowed, &command, &data));
    if (c.expected == COSRET_OK) {
        EXPECT_EQ(c.command, command);
        EXPECT_EQ(c.data, data);
    } else {
        EXPECT_EQ(Bytes{0xEE}, data) << "nothing to send after a refusal";
    }
}

// A range sends start and count in two bytes each, so 3 over 10 becomes 00 03 00 0A. A list sends
// one byte per index and so ends at 255: cut to a byte, 256 would name finger 0 and 300 would name
// finger 44.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifyCommand,
    ::testing::Values(
        VerifyCase{"RangeFromIndex3Over10", COSAPI_VERIFY_RANGE, {indexRecord(3)}, 10, false, COSRET_OK, 0x32,
                   {0x00, 0x03, 0x00, 0x0A}},
        VerifyCase{"RangeAtTheTwoByteEdge", COSAPI_VERIFY_RANGE, {indexRecord(0xFFFF)}, 0xFFFF, false, COSRET_OK, 0x32,
                   {0xFF, 0xFF, 0xFF, 0xFF}},
        VerifyCase{"RangeStartBeyondTwoBytes", COSAPI_VERIFY_RANGE, {indexRecord(0x10000)}, 1, false,
                   COSRET_ARGUMENTBAD, 0, {}},
        VerifyCase{"RangeCountBeyondTwoBytes", COSAPI_VERIFY_RANGE, {indexRecord(0)}, 0x10000, false,
                   COSRET_ARGUMENTBAD, 0, {}},
        VerifyCase{"RangeOfADataRecord", COSAPI_VERIFY_RANGE, {typedRecord(COSAPI_FPDATA_DATA)}, 1, false,
                   COSRET_ARGUMENTBAD, 0, {}},
        VerifyCase{"ListUpTo255", COSAPI_VERIFY_LIST, {indexRecord(2), indexRecord(255), indexRecord(0)}, 0, true,
                   COSRET_OK, 0x33, {0x02, 0xFF, 0x00}},
        VerifyCase{"ListWith256", COSAPI_VERIFY_LIST, {indexRecord(2), indexRecord(256)}, 0, true, COSRET_ARGUMENTBAD,
                   0, {}},
        VerifyCase{"ListWith300", COSAPI_VERIFY_LIST, {indexRecord(2), indexRecord(300)}, 0, true, COSRET_ARGUMENTBAD,
                   0, {}},
        VerifyCase{"ListWithADataRecord", COSAPI_VERIFY_LIST, {indexRecord(2), typedRecord(COSAPI_FPDATA_DATA)}, 0,
                   true, COSRET_ARGUMENTBAD, 0, {}},
        VerifyCase{"EmptyListSendsNoIndexes", COSAPI_VERIFY_LIST, {}, 0, true, COSRET_OK, 0x33, {}},
        VerifyCase{"ListWithoutTheCapability", COSAPI_VERIFY_LIST, {indexRecord(2)}, 0, false, COSRET_NOT_SUPPORTED, 0,
                   {}},
        VerifyCase{"EmptyKind", COSAPI_VERIFY_EMPTY, {indexRecord(2)}, 1, true, COSRET_ARGUMENTBAD, 0, {}},
        VerifyCase{"UnknownKind", 3, {indexRecord(2)}, 1, true, COSRET_ARGUMENTBAD, 0, {}}),
    [](const ::testing::TestParamInfo<VerifyCase>& i) { return std::string(i.param.name); });

TEST(VerifyCommandArgs, NullMessageAndNullListAreRefused) {
    uint8_t command = 0;
    Bytes data;
    EXPECT_EQ(COSRET_ARGUMENTBAD, MOCFP_VerifyCommand(nullptr, true, &command, &data));
    _COSAPI_VerifyFPMessage msg{};
    msg.type = COSAPI_VERIFY_LIST;
    // The count is 0 as well, so it is the null pointer that is refused; the same count with a
    // real array is accepted in the table above.
    msg.data.list.records = nullptr;
    msg.data.list.count = 0;
    EXPECT_EQ(COSRET_ARGUMENTBAD, MOCFP_VerifyCommand(&msg, true, &command, &data));
    // The capability is asked first: a module without it refuses any list.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, MOCFP_VerifyCommand(&msg, false, &command, &data));
}

// ---------------------------------------------------------------- delete

TEST(DeleteData, FirstAndCountInTwoBytesEach) {
    uint8_t data[4] = {};
    ASSERT_EQ(COSRET_OK, MOCFP_DeleteData(0x0102, 1, data));
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x01}), Bytes(data, data + 4));
    // Both fields at their maximum are accepted, although such a range reaches past the last
    // two-byte index: the limits apply to each field by itself, not to their sum.
    ASSERT_EQ(COSRET_OK, MOCFP_DeleteData(0xFFFF, 0xFFFF, data));
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF}), Bytes(data, data + 4));
    EXPECT_EQ(COSRET_ARGUMENTBAD, MOCFP_DeleteData(0x10000, 1, data)) << "would delete index 0";
    // Cut to two bytes, 0x10001 would become 1 and quietly delete a single record.
    EXPECT_EQ(COSRET_ARGUMENTBAD, MOCFP_DeleteData(0, 0x10001, data));
}

// ---------------------------------------------------------------- index bitmap

std::vector<uint64_t> indexesOf(const std::vector<_COSAPI_FPRecord>& records, uint64_t count) {
    // Reads the first count entries, since the array may have more room than the decoder filled;
    // it also checks that each is marked as an index.
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(uint32_t(COSAPI_FPDATA_INDEX), records[i].dataType);
        out.push_back(records[i].data.fingerIndex);
    }
    return out;
}

TEST(IndexBitmap, LeastSignificantBitFirst) {
    // Bit 0 of byte 0 is index 0, and bit 7 of byte 1 is 8 + 7 = 15. Counting from the high bit
    // would give 7 and 8 instead.
    const Bytes bitmap{0x01, 0x80};
    std::vector<_COSAPI_FPRecord> records(4);
    // Goes in as the room in the array and comes back as the number of indexes found.
    uint64_t count = records.size();
    ASSERT_EQ(COSRET_OK, MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), records.data(), &count));
    EXPECT_EQ((std::vector<uint64_t>{0, 15}), indexesOf(records, count));
}

TEST(IndexBitmap, EveryByteCountsAndIndexesPass255) {
    // An index is byte times 8 plus bit: 31 * 8 + 7 = 255, 32 * 8 + 0 = 256 and 37 * 8 + 3 = 299.
    // The bits lie on both sides of byte 32, so a decoder that stopped there or kept indexes in
    // one byte would fail.
    Bytes bitmap(38, 0);
    bitmap[31] = 0x80;  // 255
    bitmap[32] = 0x01;  // 256
    bitmap[37] = 0x08;  // 299
    // Room for exactly the three indexes found, which is enough.
    std::vector<_COSAPI_FPRecord> records(3);
    uint64_t count = records.size();
    ASSERT_EQ(COSRET_OK, MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), records.data(), &count));
    EXPECT_EQ((std::vector<uint64_t>{255, 256, 299}), indexesOf(records, count));
}

TEST(IndexBitmap, EmptyBitmapYieldsNoRecord) {
    const Bytes bitmap(32, 0);
    _COSAPI_FPRecord record = typedRecord(COSAPI_FPDATA_EMPTY);
    // Must drop from 1 to 0: the caller learns from the count, not from the record, that nothing
    // was found.
    uint64_t count = 1;
    ASSERT_EQ(COSRET_OK, MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), &record, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(uint32_t(COSAPI_FPDATA_EMPTY), record.dataType);
}

TEST(IndexBitmap, CountOnlyWithoutRecords) {
    const Bytes bitmap{0xFF, 0x00, 0x11};
    // Without an array the incoming 0 is no limit. The bytes have 8, 0 and 2 bits set, which makes
    // 10.
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), nullptr, &count));
    EXPECT_EQ(10u, count);
}

TEST(IndexBitmap, TooLittleRoomWritesNoRecordAndTellsTheNeed) {
    const Bytes bitmap{0x07};
    // Room for two where three bits are set. The decoder must not fill the two and then fail, so
    // both are marked beforehand to show any write.
    std::vector<_COSAPI_FPRecord> records(2, typedRecord(COSAPI_FPDATA_EMPTY));
    uint64_t count = records.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), records.data(), &count));
    EXPECT_EQ(3u, count);
    for (const auto& r : records) {
        EXPECT_EQ(uint32_t(COSAPI_FPDATA_EMPTY), r.dataType);
    }
}

TEST(IndexBitmap, LeavesTheLengthFieldAlone) {
    const Bytes bitmap{0x02};
    _COSAPI_FPRecord record{};
    // A value the decoder has no reason to produce, so finding it afterwards shows that the field
    // was not touched.
    record.dataLen = 77;
    uint64_t count = 1;
    ASSERT_EQ(COSRET_OK, MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), &record, &count));
    EXPECT_EQ(1u, record.data.fingerIndex);
    EXPECT_EQ(77u, record.dataLen);
}

TEST(IndexBitmap, HoldsTellsOneIndex) {
    const Bytes bitmap{0x01, 0x80, 0x00, 0x10};  // 0, 15 and 28
    struct Row {
        uint64_t index;
        bool held;
    };
    // 31 is the last index the four bytes cover and 32 the first beyond them, which counts as not
    // held. 0x10000 + 28 would pass for the held 28 if it were cut to two bytes.
    for (const Row& row : {Row{0, true}, Row{1, false}, Row{15, true}, Row{16, false}, Row{28, true},
                           Row{31, false}, Row{32, false}, Row{0x10000 + 28, false}}) {
        EXPECT_EQ(row.held, MOCFP_BitmapHolds(bitmap.data(), bitmap.size(), row.index)) << row.index;
    }
    // A zero length puts index 0 out of range, so the null pointer is not read.
    EXPECT_FALSE(MOCFP_BitmapHolds(nullptr, 0, 0));
}

// ---------------------------------------------------------------- verify result

TEST(VerifyResult, IndexAndScoreBigEndian) {
    // Two bytes of index, then two of score, high byte first: 00 07 is index 7 and 01 F4 is 500.
    const Bytes reply{0x00, 0x07, 0x01, 0xF4};
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, MOCFP_DecodeVerifyResult(reply.data(), reply.size(), &result, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(uint32_t(COSAPI_FPDATA_INDEX), result.record.dataType);
    EXPECT_EQ(7u, result.record.data.fingerIndex);
    EXPECT_EQ(500, result.result);
}

TEST(VerifyResult, ShortAnswerIsRefusedAndCountOnlyWithoutArray) {
    // One byte less than the four needed. The length is checked even though no result array is
    // given, and the count keeps its 5.
    const Bytes reply{0x00, 0x07, 0x01};
    uint64_t count = 5;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, MOCFP_DecodeVerifyResult(reply.data(), reply.size(), nullptr, &count));
    EXPECT_EQ(5u, count);
    // With a null result the count still becomes 1, so a caller can ask for the number first and
    // fetch the result afterwards.
    const Bytes full{0x01, 0x2C, 0xFF, 0xFF};
    ASSERT_EQ(COSRET_OK, MOCFP_DecodeVerifyResult(full.data(), full.size(), nullptr, &count));
    EXPECT_EQ(1u, count);
}

// ---------------------------------------------------------------- image delivery

TEST(DeliverImage, LengthQueryShortBufferAndCopy) {
    const Bytes image{1, 2, 3, 4, 5};
    // A null buffer turns the call into a length query, whatever the length holds on entry.
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, MOCFP_DeliverImage(image.data(), image.size(), nullptr, &len));
    EXPECT_EQ(5u, len);
    // One byte too small. Nothing is copied, not even the part that would fit, and unlike the
    // bitmap decoder this function does not report the size it needs.
    Bytes out(4, 0);
    len = out.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, MOCFP_DeliverImage(image.data(), image.size(), out.data(), &len));
    EXPECT_EQ(4u, len) << "the caller's length stays as it was";
    EXPECT_EQ(Bytes(4, 0), out);
    // More room than the image takes: the length comes back as the 5 bytes copied, not as the 8
    // offered.
    out.assign(8, 0);
    len = out.size();
    ASSERT_EQ(COSRET_OK, MOCFP_DeliverImage(image.data(), image.size(), out.data(), &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(image, Bytes(out.begin(), out.begin() + 5));
}

}  // namespace
