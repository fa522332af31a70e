/*
 * Builds and checks the 512-byte blocks exchanged with the disks; it sends nothing and keeps no
 * state between calls. Both builders empty the caller's buffer, test the arguments and length,
 * allocate a zeroed block, and then fill in length, payload, CRC and trailer, so a failed build
 * leaves the buffer empty. A reply takes the opposite path: it is deciphered when a key is in use,
 * tested for the busy marker, then parsed into a view of the same bytes.
 */
#include "DiskBlock.h"

#include <cstring>
#include <new>

#include "COSCommon.h"
#include "ModuleFrame.h"
#include "alg_enc.h"

const uint8_t g_DiskBusyMarker[4] = {0x00, 0xD0, 0x00, 0x01};

namespace {

void putTrailer(DiskBlockBytes& block) {
    block[DISKBLOCK_TRAILER_OFFSET + 0] = static_cast<uint8_t>(DISKBLOCK_TRAILER);
    block[DISKBLOCK_TRAILER_OFFSET + 1] = static_cast<uint8_t>(DISKBLOCK_TRAILER >> 8);
    block[DISKBLOCK_TRAILER_OFFSET + 2] = static_cast<uint8_t>(DISKBLOCK_TRAILER >> 16);
    block[DISKBLOCK_TRAILER_OFFSET + 3] = static_cast<uint8_t>(DISKBLOCK_TRAILER >> 24);
}

void put16(uint8_t* at, uint64_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

}  // namespace

uint16_t DiskBlock_Crc16(const uint8_t* data, uint64_t len) {
    // An empty range may come with a null pointer, so it is answered here and never reaches
    // ModuleFrame_Crc16.
    return len ? ModuleFrame_Crc16(data, len) : 0;
}

COSRet DiskBlock_BuildCommand(uint8_t command, const uint8_t* data, uint64_t n, DiskBlockBytes& block) {
    block.clear();
    if (n != 0 && data == nullptr) return COSRET_ARGUMENTBAD;
    // The length field holds n + 10; the block itself is the tighter bound.
    if (n + DISKREPLY_OVERHEAD > 0xFFFF || n > DISKBLOCK_MAX_DATA) return COSRET_DATA_LEN_ERROR;
    try {
        // The zero fill also supplies the padding between the CRC and the trailer.
        block.assign(DISKBLOCK_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    uint8_t* b = block.data();
    put16(b, n + 10);
    b[2] = 0x55;
    b[3] = 0xAA;
    b[4] = 0x00;
    b[5] = command;
    b[6] = 0x00;
    b[7] = 0x00;
    put16(b + 8, n);
    if (n) std::memcpy(b + 10, data, n);
    // The CRC starts after L and covers the six fixed bytes, the n field and the data. With n =
    // 496 it lands at 506 and 507, directly below the trailer at 508.
    put16(b + 10 + n, DiskBlock_Crc16(b + 2, 8 + n));
    putTrailer(block);
    return COSRET_OK;
}

COSRet DiskBlock_BuildStream(const uint8_t* data, uint64_t n, DiskBlockBytes& block) {
    block.clear();
    if (data == nullptr || n == 0) return COSRET_ARGUMENTBAD;
    if (n + 2 > 0xFFFF || n > DISKBLOCK_STREAM_MAX_DATA) return COSRET_DATA_LEN_ERROR;
    try {
        block.assign(DISKBLOCK_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    uint8_t* b = block.data();
    put16(b, n + 2);
    std::memcpy(b + 2, data, n);
    // Unlike in a command block, only the payload is covered. The largest payload, 504 bytes,
    // again puts the CRC at 506 and 507.
    put16(b + 2 + n, DiskBlock_Crc16(data, n));
    putTrailer(block);
    return COSRET_OK;
}

bool DiskBlock_IsBusy(const uint8_t* reply, uint64_t len) {
    return reply != nullptr && len >= sizeof(g_DiskBusyMarker) &&
           std::memcmp(reply, g_DiskBusyMarker, sizeof(g_DiskBusyMarker)) == 0;
}

COSRet DiskBlock_ParseReply(const uint8_t* reply, uint64_t len, DiskReplyView* view) {
    if (reply == nullptr || view == nullptr) return COSRET_ARGUMENTBAD;
    // This has to come first: it makes bytes 6 and 7 readable and keeps the subtraction below from
    // wrapping.
    if (len < DISKREPLY_OVERHEAD) return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t n = static_cast<uint64_t>(reply[6]) << 8 | reply[7];
    // The length field must not point beyond what came.
    if (len - DISKREPLY_OVERHEAD < n) return COSRET_RECEIVE_DATA_INVALID;
    const uint16_t crc = static_cast<uint16_t>(reply[8 + n] << 8 | reply[9 + n]);
    if (crc != DiskBlock_Crc16(reply, DISKREPLY_HEADER_LEN + n)) return COSRET_RECEIVE_DATA_INVALID;
    view->command = reply[3];
    view->status = reply[5];
    // The view borrows the reply buffer, so it is valid only while those bytes stay in place.
    view->data = reply + DISKREPLY_HEADER_LEN;
    view->dataLen = n;
    return COSRET_OK;
}

COSRet DiskBlock_Cipher(const CmdCryptParam* crypt, const uint8_t* in, uint64_t len, bool encipher,
                        DiskBlockBytes& out) {
    out.clear();
    if (crypt == nullptr) return COSRET_ARGUMENTBAD;
    try {
        out.assign(len + 16, 0);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    // Goes in as the capacity, 16 bytes more than the input, and is taken after success as the
    // length of the result.
    uint64_t outLen = out.size();
    // An empty input or a record without a key is the utility's argument failure.
    const CommUtilRet rc = CommUtil_aes256_ecb(crypt->getKey(), len ? in : nullptr, len, out.data(), &outLen, 0,
                                               encipher ? 1 : 0);
    if (rc != COMMUTIL_OK) {
        out.clear();
        return COSCommon_CommUtilRetConvert(rc);
    }
    out.resize(outLen);
    return COSRET_OK;
}
