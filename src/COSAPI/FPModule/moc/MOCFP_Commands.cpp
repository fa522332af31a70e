/*
 * Translates between the library's fingerprint messages and the byte layouts of the module. The
 * request builders check each number against its field before writing it, because the shared
 * big-endian writer cuts silently. The decoders turn bitmaps and match answers back into records,
 * and two small predicates classify a status and look up one index. The functions share no state,
 * so they can be called in any order.
 */
#include "MOCFP_Commands.h"

namespace {

// Keeps the low 16 bits and drops the rest: 70000 (0x11170) would come out as 0x1170, which is
// 4464. Callers must check the range first.
void putBe16(uint8_t* out, uint64_t value) {
    out[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    out[1] = static_cast<uint8_t>(value & 0xFF);
}

bool isIndexRecord(const _COSAPI_FPRecord& record) { return record.dataType == COSAPI_FPDATA_INDEX; }

}  // namespace

COSRet MOCFP_EnrollData(const _COSAPI_EnrollFPMessage* msg, uint8_t data[5]) {
    if (!msg || !data || !isIndexRecord(msg->record)) return COSRET_ARGUMENTBAD;
    if (msg->record.data.fingerIndex > MOCFP_INDEX16_MAX) return COSRET_ARGUMENTBAD;
    // The press count has one byte too; 256 presses would reach the module as 0,
    // which it reads as "your own default".
    if (msg->pressCount > 0xFF) return COSRET_ARGUMENTBAD;
    // Index 300 with 12 presses and the first and third flags set gives 01 2C 0C 00 05.
    putBe16(data, msg->record.data.fingerIndex);
    data[2] = static_cast<uint8_t>(msg->pressCount);
    data[3] = 0x00;
    data[4] = static_cast<uint8_t>((msg->flag1 ? 0x04 : 0) | (msg->flag2 ? 0x02 : 0) | (msg->flag3 ? 0x01 : 0));
    return COSRET_OK;
}

COSRet MOCFP_VerifyCommand(const _COSAPI_VerifyFPMessage* msg, bool listAllowed, uint8_t* command,
                           std::vector<uint8_t>* data) {
    if (!msg || !command || !data) return COSRET_ARGUMENTBAD;
    // Built aside and swapped in at the end, so a refused message leaves the caller's command and
    // data as they were.
    std::vector<uint8_t> bytes;
    switch (msg->type) {
    case COSAPI_VERIFY_RANGE: {
        const _COSAPI_FPRecord& first = msg->data.record;
        if (!isIndexRecord(first)) return COSRET_ARGUMENTBAD;
        if (first.data.fingerIndex > MOCFP_INDEX16_MAX || msg->rangeCount > MOCFP_INDEX16_MAX)
            return COSRET_ARGUMENTBAD;
        bytes.resize(4);
        putBe16(&bytes[0], first.data.fingerIndex);
        putBe16(&bytes[2], msg->rangeCount);
        *command = moccmd::kVerifyRange;
        break;
    }
    case COSAPI_VERIFY_LIST: {
        // Tested before the list is looked at, so a caller without list support gets NOT_SUPPORTED
        // even for a null list.
        if (!listAllowed) return COSRET_NOT_SUPPORTED;
        if (!msg->data.list.records) return COSRET_ARGUMENTBAD;
        bytes.reserve(static_cast<size_t>(msg->data.list.count));
        for (uint64_t i = 0; i < msg->data.list.count; ++i) {
            const _COSAPI_FPRecord& r = msg->data.list.records[i];
            // One unusable entry refuses the whole list; skipping it would verify against fewer
            // fingers than were asked for.
            if (!isIndexRecord(r) || r.data.fingerIndex > MOCFP_INDEX8_MAX) return COSRET_ARGUMENTBAD;
            bytes.push_back(static_cast<uint8_t>(r.data.fingerIndex));
        }
        *command = moccmd::kVerifyList;
        break;
    }
    default:
        return COSRET_ARGUMENTBAD;
    }
    data->swap(bytes);
    return COSRET_OK;
}

// First index 5 with count 300 gives 00 05 01 2C.
COSRet MOCFP_DeleteData(uint64_t first, uint64_t count, uint8_t data[4]) {
    if (!data || first > MOCFP_INDEX16_MAX || count > MOCFP_INDEX16_MAX) return COSRET_ARGUMENTBAD;
    putBe16(&data[0], first);
    putBe16(&data[2], count);
    return COSRET_OK;
}

COSRet MOCFP_DecodeIndexBitmap(const uint8_t* bitmap, uint64_t bitmapLen, _COSAPI_FPRecord* records,
                               uint64_t* count) {
    // A null bitmap is accepted when its length is 0 and counts as an empty one.
    if (!count || (bitmapLen && !bitmap)) return COSRET_ARGUMENTBAD;
    // Counting comes first so that the room is known to suffice before any record is written.
    uint64_t set = 0;
    for (uint64_t k = 0; k < bitmapLen; ++k)
        for (unsigned bit = 0; bit < 8; ++bit) set += (bitmap[k] >> bit) & 1u;
    if (!records) {
        *count = set;
        return COSRET_OK;
    }
    if (*count < set) {
        *count = set;
        return COSRET_BUFFER_TOO_SMALL;
    }
    uint64_t written = 0;
    for (uint64_t k = 0; k < bitmapLen; ++k) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (!((bitmap[k] >> bit) & 1u)) continue;
            // The length field is the caller's: only type and index are ours to set.
            records[written].dataType = COSAPI_FPDATA_INDEX;
            // Bytes 05 80 mark indexes 0, 2 and 15: bits 0 and 2 of byte 0, then bit 7 of byte 1.
            records[written].data.fingerIndex = k * 8 + bit;
            ++written;
        }
    }
    *count = written;
    return COSRET_OK;
}

// False covers success as well as errors, so once polling stops the caller still has to look at
// the status itself.
bool MOCFP_OperationRunning(COSRet status) {
    switch (status) {
    case COSRET_DEV_WAITING:
    case COSRET_DEV_FP_GOOD_FINGER:
    case COSRET_DEV_FP_REDUNDANT:
    case COSRET_DEV_FP_BAD_IMAGE:
    case COSRET_DEV_FP_NO_FINGER:
    case COSRET_DEV_FP_NOT_FULL_FINGER:
    case COSRET_DEV_FP_WAIT_FINGEROFF:
    case COSRET_DEV_FP_MULTI_FINGER:
        return true;
    default:
        return false;
    }
}

bool MOCFP_BitmapHolds(const uint8_t* bitmap, uint64_t bitmapLen, uint64_t index) {
    // The range test guards the read below: with 32 bytes, index 255 is in the last byte and 256
    // is already past it.
    if (!bitmap || index / 8 >= bitmapLen) return false;
    return (bitmap[index / 8] >> (index % 8)) & 1u;
}

// The incoming *count is not consulted, so a non-null results must have room for at least one
// entry.
COSRet MOCFP_DecodeVerifyResult(const uint8_t* data, uint64_t len, _COSAPI_VerifyFPResult* results,
                                uint64_t* count) {
    if (!count) return COSRET_ARGUMENTBAD;
    if (!data || len < MOCFP_VERIFY_RESULT_LEN) return COSRET_RECEIVE_DATA_INVALID;
    if (results) {
        results[0].record.dataType = COSAPI_FPDATA_INDEX;
        // An answer of 01 2C 00 50 is index 300 with score 80; bytes after the fourth are ignored.
        results[0].record.data.fingerIndex = (uint64_t(data[0]) << 8) | data[1];
        results[0].result = static_cast<int32_t>((uint32_t(data[2]) << 8) | data[3]);
    }
    *count = 1;
    return COSRET_OK;
}
