// The security disks' 512-byte blocks, as pure codecs (no transport, no command
// objects). A framed command travels as the data-out part of one vendor WRITE BUFFER:
//
//   command block   L (2) | 55 AA 00 cmd 00 00 | n (2) | data (n) | CRC (2) | zeros | F6 28 55 AA
//   stream block    L (2) | data (n) | CRC over the data (2) | zeros | F6 28 55 AA
//
// L counts the bytes after it up to the end of the CRC (n + 10, or n + 2 for a
// stream). The device answers a vendor READ BUFFER with the reply block
//
//   x x x | cmd | x | status | n (2) | data (n) | CRC over everything before it (2)
//
// or with the busy reply 00 D0 00 01 while it is still working. Every multi-byte
// field is big-endian except the trailer (0xAA5528F6 stored little-endian). When a
// channel key is in use the whole 512-byte block is AES-256-ECB enciphered, and the
// whole reply deciphered, before anything in it is looked at.
#pragma once
#include <cstdint>
#include <vector>

#include "CmdCryptParam.h"
#include "COSRet.h"
#include "CommSecret.h"

constexpr uint64_t DISKBLOCK_SIZE = 512;
constexpr uint64_t DISKBLOCK_TRAILER_OFFSET = 508;
constexpr uint32_t DISKBLOCK_TRAILER = 0xAA5528F6;
constexpr uint64_t DISKBLOCK_COMMAND_OVERHEAD = 12;  // L, the six fixed bytes, n, CRC
constexpr uint64_t DISKBLOCK_MAX_DATA = DISKBLOCK_TRAILER_OFFSET - DISKBLOCK_COMMAND_OVERHEAD;  // 496
constexpr uint64_t DISKBLOCK_STREAM_OVERHEAD = 4;    // L and CRC
constexpr uint64_t DISKBLOCK_STREAM_MAX_DATA = DISKBLOCK_TRAILER_OFFSET - DISKBLOCK_STREAM_OVERHEAD;  // 504
constexpr uint64_t DISKREPLY_HEADER_LEN = 8;        // up to and with n
constexpr uint64_t DISKREPLY_OVERHEAD = 10;         // header and CRC
constexpr uint64_t DISKBLOCK_KEY_LEN = 32;          // AES-256

// The busy reply's first four bytes.
extern const uint8_t g_DiskBusyMarker[4];

// CRC-16/KERMIT, the module frame's CRC (one table for both). A count of 0 gives 0.
uint16_t DiskBlock_Crc16(const uint8_t* data, uint64_t len);

// Blocks hold PINs and keys on their way: their buffers are wiped when given back.
using DiskBlockBytes = commutil::SecretBytes;

// The command block for a command byte and its data (null only with n = 0), 512
// bytes. More than 496 data bytes give DATA_LEN_ERROR and leave `block` empty.
COSRet DiskBlock_BuildCommand(uint8_t command, const uint8_t* data, uint64_t n, DiskBlockBytes& block);

// The stream block for n bytes (1..504; 0 or a null pointer give ARGUMENTBAD, more
// than 504 DATA_LEN_ERROR; `block` is then left empty).
COSRet DiskBlock_BuildStream(const uint8_t* data, uint64_t n, DiskBlockBytes& block);

// Whether a reply is the busy reply: at least four bytes, beginning 00 D0 00 01.
bool DiskBlock_IsBusy(const uint8_t* reply, uint64_t len);

// A checked reply block; `data` points into the bytes that were parsed.
struct DiskReplyView {
    uint8_t command = 0;
    uint8_t status = 0;
    const uint8_t* data = nullptr;
    uint64_t dataLen = 0;
};

// Checks a (deciphered) reply block: at least 10 + n bytes, where n is its length
// field, and its CRC. RECEIVE_DATA_INVALID otherwise. Does not test for busy.
COSRet DiskBlock_ParseReply(const uint8_t* reply, uint64_t len, DiskReplyView* view);

// The cipher stage: AES-256-ECB without padding under the first 32 bytes of the
// record's key, enciphering (`encipher`) or deciphering all `len` bytes into `out`.
// Failures come back through COSCommon_CommUtilRetConvert: ARGUMENTBAD for no key
// or no input, CRYPTO_FAIL for a length that is not a multiple of 16.
COSRet DiskBlock_Cipher(const CmdCryptParam* crypt, const uint8_t* in, uint64_t len, bool encipher,
                        DiskBlockBytes& out);

// The 16-byte vendor command blocks that carry the blocks: WRITE BUFFER for a command
// block, READ BUFFER for the reply. Every disk class that keeps its own copy of them
// points at these bytes.
inline constexpr uint8_t g_DiskCdbWriteBuffer[16] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
inline constexpr uint8_t g_DiskCdbReadBuffer[16] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
constexpr uint64_t DISK_CDB_LEN = 16;
