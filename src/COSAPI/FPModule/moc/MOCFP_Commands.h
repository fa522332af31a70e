// Module commands of the match-on-chip fingerprint modules and the layouts of their
// request and reply data, shared by the vendor-USB and the serial classes. Plain
// functions: nothing here sends anything. Multi-byte numbers are big-endian.
//
// Indexes are never cut to fit a field: a cut index would enroll over, verify
// against or delete another person's finger. An index (or count) that does not fit
// its field is refused with ARGUMENTBAD before anything is sent.
#pragma once
#include <cstdint>
#include <vector>

#include "COSAPI_Types.h"
#include "COSRet.h"
#include "DevAPI_PassThrough.h"

namespace moccmd {
constexpr uint8_t kDelete = 0x0C;            // first index (2), count (2)
constexpr uint8_t kDeleteAll = 0x0D;
constexpr uint8_t kListBios = 0x1E;          // index bitmap of the BIOS fingers
constexpr uint8_t kList = 0x1F;              // index bitmap
constexpr uint8_t kEnroll = 0x31;            // index (2), press count (1), 0x00, flags (1)
constexpr uint8_t kVerifyRange = 0x32;       // first index (2), count (2)
constexpr uint8_t kVerifyList = 0x33;        // one byte per index
constexpr uint8_t kCalibrate = 0x40;
constexpr uint8_t kImage0 = 0x43;            // image types 0, 1, 2 are 0x43, 0x44, 0x45
constexpr uint8_t kBlockImageStart = 0x46;   // serial modules: type-3 image in blocks
constexpr uint8_t kBlockImageRead = 0x47;
constexpr uint8_t kSysParam = 0xA1;
constexpr uint8_t kCompare = 0xA3;           // two indexes, one byte each
constexpr uint8_t kPoll = 0xF1;              // state of the running enroll or verify
constexpr uint8_t kAbort = 0xF2;
}  // namespace moccmd

// Largest value a 2-byte and a 1-byte index field can carry.
constexpr uint64_t MOCFP_INDEX16_MAX = 0xFFFF;
constexpr uint64_t MOCFP_INDEX8_MAX = 0xFF;

// Bytes of the system-parameter block, of the verify poll's answer and of the serial
// modules' index bitmap (indexes 0 to 255).
constexpr uint64_t MOCFP_SYSPARAM_LEN = 38;
constexpr uint64_t MOCFP_VERIFY_RESULT_LEN = 4;
constexpr uint64_t MOCFP_SERIAL_BITMAP_LEN = 32;
// Largest block of the serial type-3 image read.
constexpr uint64_t MOCFP_IMAGE_BLOCK_MAX = 3400;

// The 5 data bytes of the enroll command: index, press count, 0x00, then the flags
// as bits 2, 1 and 0 (first, second, third; any nonzero flag counts as set).
// ARGUMENTBAD for a null message, a record that is not an index, an index above
// 0xFFFF or a press count above 255.
COSRet MOCFP_EnrollData(const _COSAPI_EnrollFPMessage* msg, uint8_t data[5]);

// Command and data of a verify. Kind 1: 0x32 with the embedded index and the range
// count (the message's trailing word), 2 bytes each. Kind 2: 0x33 with one byte per
// listed index, offered only when listAllowed (NOT_SUPPORTED otherwise); an empty
// list sends no data. ARGUMENTBAD for a null message, an unknown kind, a record that
// is not an index, or an index or count that does not fit its field.
COSRet MOCFP_VerifyCommand(const _COSAPI_VerifyFPMessage* msg, bool listAllowed, uint8_t* command,
                           std::vector<uint8_t>* data);

// Data of 0x0C: first index and count, 2 bytes each; either above 0xFFFF is ARGUMENTBAD.
COSRet MOCFP_DeleteData(uint64_t first, uint64_t count, uint8_t data[4]);

// Turns an index bitmap (bit i of byte k, least significant first, marks index
// 8k + i) into index records in ascending order. *count carries in the room of
// `records` and out the number of set bits; a null `records` only counts. Room for
// fewer records than set bits gives BUFFER_TOO_SMALL with the needed number in
// *count and no record written. Only the records' type and index are written.
COSRet MOCFP_DecodeIndexBitmap(const uint8_t* bitmap, uint64_t bitmapLen, _COSAPI_FPRecord* records,
                               uint64_t* count);

// The statuses of a running enroll or verify: the module waits, or reports a press.
// Only the state poll is answered with one; a caller polls on while it gets one.
bool MOCFP_OperationRunning(COSRet status);

// Whether the index bitmap marks `index`; an index past its last byte is not marked.
bool MOCFP_BitmapHolds(const uint8_t* bitmap, uint64_t bitmapLen, uint64_t index);

// The verify poll's answer of a match: the matched index (2 bytes) and the score (2
// bytes). Fewer than 4 bytes: RECEIVE_DATA_INVALID. With a result array its first
// result receives the match; *count becomes 1 either way.
COSRet MOCFP_DecodeVerifyResult(const uint8_t* data, uint64_t len, _COSAPI_VerifyFPResult* results,
                                uint64_t* count);

// Hands image bytes to the caller by the library's output rule: a null buffer receives
// only the length; a buffer shorter than the image gives BUFFER_TOO_SMALL with *outLen
// unchanged.
inline COSRet MOCFP_DeliverImage(const uint8_t* image, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return DevAPI_CopyOut(image, len, out, outLen);
}
