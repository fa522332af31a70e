// The record comparison every fingerprint family shares, and the search for the
// records one list has and another lacks.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI_Biometric.h"
#include "FPAPI.h"

namespace {

// The record starts zeroed, so what the initialiser does not set is zero rather than stack
// garbage. Index records made here are not passed to COSAPI_FreeFPRecord; only Records frees what
// it holds.
_COSAPI_FPRecord indexRec(uint64_t index) {
    _COSAPI_FPRecord r{};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

// Owns data records so that every test releases what it made.
struct Records {
    std::vector<_COSAPI_FPRecord> list;
    ~Records() {
        for (auto& r : list) COSAPI_FreeFPRecord(&r);
    }
    // Returns a reference into the vector, which a later call can invalidate by making the vector
    // grow. Callers that keep the reference must reserve enough room first.
    _COSAPI_FPRecord& data(std::vector<uint8_t> bytes) {
        list.emplace_back();
        // The record is put into its empty state before the data initialiser fills it.
        COSAPI_InitFPRecord(&list.back());
        COSAPI_InitFPRecord_Data(&list.back(), bytes.data(), bytes.size());
        return list.back();
    }
};

TEST(FPRecordCompare, EqualDifferentAndRefused) {
    FPAPI fp;
    Records keep;
    // Four records are added below, so with room for eight the vector does not move and dA, dA2,
    // dB and dShort stay valid.
    keep.list.reserve(8);
    _COSAPI_FPRecord i5 = indexRec(5), i5b = indexRec(5), i6 = indexRec(6), empty{};
    _COSAPI_FPRecord& dA = keep.data({1, 2, 3});
    _COSAPI_FPRecord& dA2 = keep.data({1, 2, 3});
    _COSAPI_FPRecord& dB = keep.data({1, 2, 4});
    _COSAPI_FPRecord& dShort = keep.data({1, 2});
    _COSAPI_FPRecord other{};
    // A type the comparison does not know. The row passes this one record on both sides, so the
    // refusal cannot come from a difference in content.
    other.dataType = 7;
    // COSRET_DEV_FP_COMMON_ERROR means two comparable records differ; COSRET_ARGUMENTBAD means
    // they could not be compared, as with mixed types, empty records or null.
    const struct {
        const char* what;
        const _COSAPI_FPRecord* a;
        const _COSAPI_FPRecord* b;
        COSRet result;
    } rows[] = {
        {"same index", &i5, &i5b, COSRET_OK},
        {"other index", &i5, &i6, COSRET_DEV_FP_COMMON_ERROR},
        {"same bytes", &dA, &dA2, COSRET_OK},
        {"other bytes", &dA, &dB, COSRET_DEV_FP_COMMON_ERROR},
        {"other length", &dA, &dShort, COSRET_DEV_FP_COMMON_ERROR},
        {"index against data", &i5, &dA, COSRET_ARGUMENTBAD},
        {"two empty records", &empty, &empty, COSRET_ARGUMENTBAD},
        {"unknown type", &other, &other, COSRET_ARGUMENTBAD},
        {"null first", nullptr, &i5, COSRET_ARGUMENTBAD},
        {"null second", &i5, nullptr, COSRET_ARGUMENTBAD},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.result, fp.isFPRecordsIdentical(row.a, row.b)) << row.what;
        // The virtual comparison is the same and needs no device.
        EXPECT_EQ(row.result, fp.isFPRecordsEqual(nullptr, nullptr, row.a, row.b)) << row.what;
    }
}

TEST(FPRecordCompare, DataRecordWithoutItsBlockIsRefused) {
    FPAPI fp;
    _COSAPI_FPRecord a{}, b{};
    a.dataType = b.dataType = COSAPI_FPDATA_DATA;
    // Both records claim 4 bytes while their block pointer is still null from the zeroing above.
    // The comparison has to notice this before it reads the bytes.
    a.dataLen = b.dataLen = 4;
    EXPECT_EQ(COSRET_ARGUMENTBAD, fp.isFPRecordsIdentical(&a, &b));
}

class FindDiff : public ::testing::Test {
protected:
    FPAPI fp;
    // A holds 1..5, B holds 2 and 4: three of A are missing from B.
    std::vector<_COSAPI_FPRecord> a = {indexRec(1), indexRec(2), indexRec(3), indexRec(4), indexRec(5)};
    // The order differs from A's, so the search must not rely on matching positions. Results come
    // out in A's order: 1, 3, 5.
    std::vector<_COSAPI_FPRecord> b = {indexRec(4), indexRec(2)};
    // One slot more than the three results, so a test can see that nothing is written past them.
    // Each TEST_F gets a fresh fixture, so these slots start empty each time.
    std::vector<_COSAPI_FPRecord> out = std::vector<_COSAPI_FPRecord>(4, _COSAPI_FPRecord{});
};

TEST_F(FindDiff, RoomForAll) {
    // On entry the number of records the output can take, on return the number missing. Three is
    // an exact fit.
    uint64_t count = 3;
    ASSERT_EQ(COSRET_OK, fp.findDiff(a.data(), a.size(), b.data(), b.size(), out.data(), &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1u, out[0].data.fingerIndex);
    EXPECT_EQ(3u, out[1].data.fingerIndex);
    EXPECT_EQ(5u, out[2].data.fingerIndex);
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, out[3].dataType);
}

TEST_F(FindDiff, TooLittleRoomWritesWhatFitsAndCountsAll) {
    // The call is told of two slots though the vector has four, so a write past the limit would
    // land in out[2] and be caught below.
    uint64_t count = 2;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, fp.findDiff(a.data(), a.size(), b.data(), b.size(), out.data(), &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1u, out[0].data.fingerIndex);
    EXPECT_EQ(3u, out[1].data.fingerIndex);
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, out[2].dataType);
}

TEST_F(FindDiff, NoOutputOnlyCounts) {
    // With a null output a capacity of zero is not an error: the result is COSRET_OK, not
    // COSRET_BUFFER_TOO_SMALL as for a real buffer that is too short.
    uint64_t count = 0;
    EXPECT_EQ(COSRET_OK, fp.findDiff(a.data(), a.size(), b.data(), b.size(), nullptr, &count));
    EXPECT_EQ(3u, count);
}

TEST_F(FindDiff, EmptyListsAndBadArguments) {
    // Room for four, and only the first four of A's five records are passed, so an empty B makes
    // the result fill the output exactly.
    uint64_t count = 4;
    // Empty B: every record of A.
    ASSERT_EQ(COSRET_OK, fp.findDiff(a.data(), 4, nullptr, 0, out.data(), &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(4u, out[3].data.fingerIndex);
    // Empty A: nothing, the output untouched.
    std::vector<_COSAPI_FPRecord> untouched(2, _COSAPI_FPRecord{});
    // Set again before each call because findDiff overwrites it with its result.
    count = 2;
    ASSERT_EQ(COSRET_OK, fp.findDiff(a.data(), 0, b.data(), b.size(), untouched.data(), &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, untouched[0].dataType);
    // Nothing missing.
    count = 2;
    // The lists are swapped: 4 and 2 are both among 1 to 5, so nothing is missing.
    ASSERT_EQ(COSRET_OK, fp.findDiff(b.data(), b.size(), a.data(), a.size(), untouched.data(), &count));
    EXPECT_EQ(0u, count);

    count = 4;
    EXPECT_EQ(COSRET_ARGUMENTBAD, fp.findDiff(a.data(), a.size(), b.data(), b.size(), out.data(), nullptr));
    // A null first list is refused even with length 0, while a null second list with length 0 was
    // accepted above. The next line shows that a null second list fails once its length is not 0.
    EXPECT_EQ(COSRET_ARGUMENTBAD, fp.findDiff(nullptr, 0, b.data(), b.size(), out.data(), &count));
    EXPECT_EQ(COSRET_ARGUMENTBAD, fp.findDiff(a.data(), a.size(), nullptr, 2, out.data(), &count));
}

TEST(FindDiffData, DataRecordsAreCopiedAsOwnedBlocks) {
    FPAPI fp;
    Records keep;
    keep.list.reserve(4);
    keep.data({1, 2, 3});
    keep.data({9, 9});
    std::vector<_COSAPI_FPRecord> b = {keep.list[0]};  // shares the block; not freed through b
    _COSAPI_FPRecord out[2] = {};
    uint64_t count = 2;
    ASSERT_EQ(COSRET_OK, fp.findDiff(keep.list.data(), 2, b.data(), 1, out, &count));
    ASSERT_EQ(1u, count);
    ASSERT_EQ(COSAPI_FPDATA_DATA, out[0].dataType);
    // A different address with equal bytes, checked next, shows that the block was copied and not
    // shared.
    EXPECT_NE(keep.list[1].data.fingerData, out[0].data.fingerData);
    EXPECT_EQ(COSRET_OK, fp.isFPRecordsIdentical(&keep.list[1], &out[0]));
    // The output is not in keep, so its block is released by hand. That is right only because it
    // is a separate block; keep frees its own when the test ends.
    COSAPI_FreeFPRecord(&out[0]);
}

}  // namespace
