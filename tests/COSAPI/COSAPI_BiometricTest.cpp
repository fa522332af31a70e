/*
 * Checks who owns the memory behind fingerprint records and the messages that contain them. A
 * record is empty, an index or a heap block, and its type decides what free, copy and delete do
 * with the union beside it. The tests therefore start from an initialised record, fill it, and
 * then replace, copy or free it while watching type, length and bytes. Several ownership rules
 * show up only as a leak or a double free, so those tests rely on a memory checker such as ASan as
 * much as on their expectations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "COSAPI_Biometric.h"

namespace {

const unsigned char kBytes[] = {1, 2, 3, 4, 5};

TEST(FPRecord, InitIndexDataBufferFree) {
    _COSAPI_FPRecord r;
    // The record starts with indeterminate contents, so it must be made empty before a call that
    // may release an old block looks at it.
    ASSERT_EQ(COSRET_OK, COSAPI_InitFPRecord(&r));
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, r.dataType);
    ASSERT_EQ(COSRET_OK, COSAPI_InitFPRecord_Index(&r, 42));
    EXPECT_EQ(COSAPI_FPDATA_INDEX, r.dataType);
    EXPECT_EQ(42u, r.data.fingerIndex);

    // The record holds only an index at this point, so resetting it loses no block.
    COSAPI_InitFPRecord(&r);
    ASSERT_EQ(COSRET_OK, COSAPI_InitFPRecord_Data(&r, kBytes, sizeof(kBytes)));
    EXPECT_EQ(COSAPI_FPDATA_DATA, r.dataType);
    EXPECT_EQ(sizeof(kBytes), r.dataLen);
    EXPECT_EQ(0, std::memcmp(kBytes, r.data.fingerData, sizeof(kBytes)));
    // Replacing the block releases the old one (ASan reports a leak otherwise).
    ASSERT_EQ(COSRET_OK, COSAPI_InitFPRecord_Buffer(&r, 100));
    EXPECT_EQ(100u, r.dataLen);
    ASSERT_EQ(COSRET_OK, COSAPI_FreeFPRecord(&r));
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, r.dataType);
    EXPECT_EQ(0u, r.dataLen);
    EXPECT_EQ(COSRET_OK, COSAPI_FreeFPRecord(&r)) << "freeing is idempotent";
}

TEST(FPRecord, ArgumentChecks) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_InitFPRecord(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_InitFPRecord_Index(nullptr, 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_InitFPRecord_Data(&r, nullptr, 0)) << "null source even with size 0";
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_InitFPRecord_Buffer(nullptr, 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_FreeFPRecord(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_CopyFPRecord(&r, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_CopyFPRecord(nullptr, &r));
}

TEST(FPRecord, FreeOfDataRecordWithNullBlock) {
    // The type and the length of 10 claim a block, but the zeroed union holds a null pointer;
    // freeing must accept that and still leave the record empty.
    _COSAPI_FPRecord r{COSAPI_FPDATA_DATA, {0}, 10};
    EXPECT_EQ(COSRET_OK, COSAPI_FreeFPRecord(&r));
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, r.dataType);
}

TEST(FPRecord, Copy) {
    _COSAPI_FPRecord src, dst;
    COSAPI_InitFPRecord(&src);
    COSAPI_InitFPRecord(&dst);

    // Empty source: bad argument, destination empty.
    COSAPI_InitFPRecord_Data(&dst, kBytes, 3);
    // The destination held three bytes before the call. The copy is refused, yet the destination
    // ends up empty rather than keeping its old data.
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_CopyFPRecord(&dst, &src));
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, dst.dataType);

    COSAPI_InitFPRecord_Index(&src, 7);
    ASSERT_EQ(COSRET_OK, COSAPI_CopyFPRecord(&dst, &src));
    EXPECT_EQ(COSAPI_FPDATA_INDEX, dst.dataType);
    EXPECT_EQ(7u, dst.data.fingerIndex);

    // The source held an index, so a plain reset is enough before it receives a block.
    COSAPI_InitFPRecord(&src);
    COSAPI_InitFPRecord_Data(&src, kBytes, sizeof(kBytes));
    COSAPI_InitFPRecord_Data(&dst, kBytes, 2);
    // The destination's old block has 2 bytes and the source has 5, so the copy must replace the
    // block and not write into it.
    ASSERT_EQ(COSRET_OK, COSAPI_CopyFPRecord(&dst, &src));
    EXPECT_NE(src.data.fingerData, dst.data.fingerData) << "a deep copy";
    EXPECT_EQ(sizeof(kBytes), dst.dataLen);
    EXPECT_EQ(0, std::memcmp(kBytes, dst.data.fingerData, sizeof(kBytes)));

    // Zero-length data block.
    _COSAPI_FPRecord zero;
    COSAPI_InitFPRecord(&zero);
    COSAPI_InitFPRecord_Buffer(&zero, 0);
    ASSERT_EQ(COSRET_OK, COSAPI_CopyFPRecord(&dst, &zero));
    EXPECT_EQ(COSAPI_FPDATA_DATA, dst.dataType);
    EXPECT_EQ(0u, dst.dataLen);

    // Unknown type: bad argument, destination takes the type with value and length 0.
    _COSAPI_FPRecord odd{9, {123}, 4};
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_CopyFPRecord(&dst, &odd));
    EXPECT_EQ(9u, dst.dataType);
    EXPECT_EQ(0u, dst.data.raw);
    EXPECT_EQ(0u, dst.dataLen);
    // The type is put back by hand so that the final free meets an ordinary empty record; the
    // union is already 0, so no block is lost.
    dst.dataType = COSAPI_FPDATA_EMPTY;

    COSAPI_FreeFPRecord(&src);
    COSAPI_FreeFPRecord(&dst);
    COSAPI_FreeFPRecord(&zero);
}

// A copy that released the destination first would destroy its own source here. The bytes are
// compared afterwards to show that the refusal comes before any release.
TEST(FPRecord, SelfCopyIsRefusedAndKeepsTheBlock) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Data(&r, kBytes, sizeof(kBytes));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_CopyFPRecord(&r, &r));
    ASSERT_EQ(COSAPI_FPDATA_DATA, r.dataType);
    EXPECT_EQ(0, std::memcmp(kBytes, r.data.fingerData, sizeof(kBytes)));
    COSAPI_FreeFPRecord(&r);
}

TEST(FPRecord, HugeBlockGivesHostMemoryAndKeepsTheOldBlock) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Data(&r, kBytes, sizeof(kBytes));
    // No allocation of this size can succeed, and the length of 5 must survive, so the new block
    // has to be obtained before the old one is given up.
    EXPECT_EQ(COSRET_HOST_MEMORY, COSAPI_InitFPRecord_Buffer(&r, UINT64_MAX));
    EXPECT_EQ(sizeof(kBytes), r.dataLen);
    _COSAPI_FPRecord huge{COSAPI_FPDATA_DATA, {0}, UINT64_MAX};
    // The huge record only borrows the constant array, so it must never be freed. The copy has to
    // fail at the allocation, before it reads past the five real bytes.
    huge.data.fingerData = const_cast<unsigned char*>(kBytes);
    EXPECT_EQ(COSRET_HOST_MEMORY, COSAPI_CopyFPRecord(&r, &huge));
    EXPECT_EQ(sizeof(kBytes), r.dataLen) << "a failed copy loses nothing";
    COSAPI_FreeFPRecord(&r);
}

TEST(FPRecordArrays, NewAndDelete) {
    _COSAPI_FPRecord* array = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewFPRecord(3, &array));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(COSAPI_FPDATA_EMPTY, array[i].dataType);
    // Only the middle element gets a block; deleting the array must walk its elements to release
    // it.
    COSAPI_InitFPRecord_Data(&array[1], kBytes, 4);
    COSAPI_DeleteFPRecord(array, 3);

    ASSERT_EQ(COSRET_OK, COSAPI_NewFPRecord(0, &array));
    COSAPI_DeleteFPRecord(array, 0);
    COSAPI_DeleteFPRecord(nullptr, 5);

    // The count is 2^61 - 1, and a record is larger than 8 bytes, so the byte size does not fit in
    // 64 bits. A wrapped product could otherwise pass as a valid size.
    EXPECT_EQ(COSRET_HOST_MEMORY, COSAPI_NewFPRecord(UINT64_MAX / 8, &array)) << "count * size overflows";
    // The pointer still held the address of the deleted array before the call, so null here shows
    // that the failing call itself cleared it.
    EXPECT_EQ(nullptr, array);
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_NewFPRecord(1, nullptr));

    _COSAPI_EnrollFPMessage* enroll = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewEnrollFPMessage(2, &enroll));
    COSAPI_InitFPRecord_Data(&enroll[0].record, kBytes, 5);
    enroll[0].pressCount = 6;
    COSAPI_DeleteEnrollFPMessage(enroll, 2);
    EXPECT_EQ(COSRET_HOST_MEMORY, COSAPI_NewEnrollFPMessage(UINT64_MAX / 16, &enroll));

    _COSAPI_VerifyFPResult* results = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewVerifyFPResult(4, &results));
    // The block sits in the last of four results, so a delete loop that stopped early would leak
    // it.
    COSAPI_InitFPRecord_Data(&results[3].record, kBytes, 5);
    results[3].result = 90;
    COSAPI_DeleteVerifyFPResult(results, 4);
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_NewVerifyFPResult(1, nullptr));
    EXPECT_EQ(COSRET_HOST_MEMORY, COSAPI_NewVerifyFPResult(UINT64_MAX / 16, &results));
}

// The message type selects the union member and with it the owner: a range message releases its
// embedded record, while a list message only points at records that the caller keeps.
TEST(VerifyMessage, RangeOwnsItsRecordListBorrows) {
    _COSAPI_VerifyFPMessage* messages = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewVerifyFPMessage(2, &messages));
    messages[0].type = COSAPI_VERIFY_RANGE;
    COSAPI_InitFPRecord_Data(&messages[0].data.record, kBytes, 5);  // released with the message
    messages[0].rangeCount = 3;

    _COSAPI_FPRecord callers[2] = {};
    COSAPI_InitFPRecord(&callers[0]);
    COSAPI_InitFPRecord(&callers[1]);
    COSAPI_InitFPRecord_Data(&callers[1], kBytes, 5);
    messages[1].type = COSAPI_VERIFY_LIST;
    messages[1].data.list.records = callers;
    messages[1].data.list.count = 2;
    ASSERT_EQ(COSRET_OK, COSAPI_FreeVerifyFPMessage(&messages[1]));
    EXPECT_EQ(0, messages[1].type);
    EXPECT_EQ(COSAPI_FPDATA_DATA, callers[1].dataType) << "the caller's list is untouched";
    // This releases the block in the first message. The list message was already reset, so the
    // caller's records are not reached and are freed separately below.
    COSAPI_DeleteVerifyFPMessage(messages, 2);
    COSAPI_FreeFPRecord(&callers[1]);
    EXPECT_EQ(COSRET_HOST_MEMORY, COSAPI_NewVerifyFPMessage(UINT64_MAX / 16, &messages));
}

TEST(EnrollMessage, InitAndFree) {
    _COSAPI_EnrollFPMessage m;
    ASSERT_EQ(COSRET_OK, COSAPI_InitEnrollFPMessage(&m));
    EXPECT_EQ(0u, m.pressCount);
    // The OR is zero only if all three flags are zero.
    EXPECT_EQ(0, m.flag1 | m.flag2 | m.flag3);
    COSAPI_InitFPRecord_Index(&m.record, 3);
    // The count and a flag are made non-zero so that the checks after the free prove a full reset,
    // not just an emptied record.
    m.pressCount = 16;
    m.flag2 = 1;
    ASSERT_EQ(COSRET_OK, COSAPI_FreeEnrollFPMessage(&m));
    EXPECT_EQ(COSAPI_FPDATA_EMPTY, m.record.dataType);
    EXPECT_EQ(0u, m.pressCount);
    EXPECT_EQ(0, m.flag2);
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_InitEnrollFPMessage(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_FreeVerifyFPMessage(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, COSAPI_InitVerifyFPResult(nullptr));
}

TEST(DevInfo, LayoutOfTheRecord) {
    // Pins the binary layout: the serial number follows the one-byte type without padding, and a
    // member added or resized so that the total changes fails here.
    EXPECT_EQ(352u, sizeof(_COSAPI_DevInfo));
    EXPECT_EQ(0u, offsetof(_COSAPI_DevInfo, ucCOSType));
    EXPECT_EQ(1u, offsetof(_COSAPI_DevInfo, pbSerialNumber));
}

}  // namespace
