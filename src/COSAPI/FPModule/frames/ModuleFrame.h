// The module frame every fingerprint module speaks, whatever carries it:
//
//   EF 01 FF FF 00 | flag | n (2, high byte first) | payload (n) | CRC (2, high byte first)
//
// The payload is a command code and its data on the way out and a status byte and
// the reply data on the way back. Bit 0 of the flag says the payload is SM4-CBC
// enciphered (PKCS#7 padded, every frame from the same stored IV); the CRC covers the
// payload exactly as it travels, so the ciphertext when enciphered.
//
// These functions know nothing of transports or command objects: the framings of the
// vendor-class USB, serial, HID and mass-storage bindings all build on them.
#pragma once
#include <cstdint>
#include <vector>

#include "COSRet.h"

constexpr uint64_t MODULEFRAME_HEADER_LEN = 8;
constexpr uint64_t MODULEFRAME_OVERHEAD = 10;        // header and CRC
constexpr uint64_t MODULEFRAME_MAX_PAYLOAD = 0xFFFF;  // the 16-bit length field
constexpr uint8_t MODULEFRAME_FLAG_ENCIPHERED = 0x01;

// The four bytes that open every module frame; the serial line hunts for them.
extern const uint8_t g_ModuleFrameSync[4];

// CRC-16/KERMIT (0x8408 reflected, initial 0, no final XOR). A count of 0 gives 0.
uint16_t ModuleFrame_Crc16(const uint8_t* data, uint64_t len);
// CRC-16/ARC (0xA001 reflected, initial 0, no final XOR). No frame uses it.
uint16_t ModuleFrame_Crc16Arc(const uint8_t* data, uint64_t len);

// The cipher stage. The function has the shape of the common utilities' SM4-CBC call
// (key, IV, input, its length, output, in/out output length, padding, direction 1 to
// encipher) and returns a CommUtilRet; failures are converted with
// COSCommon_CommUtilRetConvert.
typedef uint32_t (*ModuleFrameCipherFn)(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                                        uint64_t inLen, unsigned char* out, uint64_t* outLen, int padding,
                                        int direction);
struct ModuleFrameCipher {
    const uint8_t* key;  // 16 bytes are read
    const uint8_t* iv;   // 16 bytes are read
    ModuleFrameCipherFn fn;
};

// Payload length on the wire for a plain payload of plainLen bytes: unchanged, or
// padded to the next multiple of 16 above it when enciphered.
uint64_t ModuleFrame_PayloadSize(uint64_t plainLen, bool enciphered);

// Builds a module frame around the plain payload head (headLen bytes) followed by
// body (bodyLen bytes; may be null when bodyLen is 0), enciphered when cipher is
// given. out == nullptr: *outLen receives the frame size. A short *outLen gives
// BUFFER_TOO_SMALL and leaves it unchanged. A payload the length field cannot hold
// gives ARGUMENTBAD. Nothing is written to out on failure.
COSRet ModuleFrame_Wrap(const ModuleFrameCipher* cipher, const uint8_t* head, uint64_t headLen,
                        const uint8_t* body, uint64_t bodyLen, uint8_t* out, uint64_t* outLen);

// A caller-built packet (a module frame without its CRC, more than 8 bytes) followed
// by the CRC of its bytes from offset 8 on. Same output convention; a packet of 8
// bytes or less, or none, gives ARGUMENTBAD.
COSRet ModuleFrame_WrapPacket(const uint8_t* packet, uint64_t packetLen, uint8_t* out, uint64_t* outLen);

// Where a framing finds the CRC of a received frame.
enum ModuleFrameCrcAt {
    MODULEFRAME_CRC_AFTER_PAYLOAD,  // right behind the n payload bytes
    MODULEFRAME_CRC_AT_END,         // the last two of the bytes handed over
};

// A checked received frame; the payload points into the received bytes.
struct ModuleFrameView {
    uint8_t flag;
    const uint8_t* payload;
    uint64_t payloadLen;
};

// Checks a received module frame of avail bytes: at least the 10 bytes of an empty
// frame, a payload that lies within them with room for its CRC, and the CRC over
// the n payload bytes. Bytes 0 to 4 are not looked at. Every refusal is
// RECEIVE_DATA_INVALID; nothing past frame[avail - 1] is read.
COSRet ModuleFrame_Parse(const uint8_t* frame, uint64_t avail, ModuleFrameCrcAt crcAt, ModuleFrameView* view);

// The plain payload of a checked frame. Plain frames are handed out in place
// (*plain points into the frame, whether or not a cipher is given); enciphered ones
// are deciphered into *store. Enciphered without a cipher: ARGUMENTBAD; an
// enciphered frame with no payload bytes: RECEIVE_DATA_INVALID; cipher failures
// (a wrong key shows as bad padding) come back converted, CRYPTO_FAIL.
COSRet ModuleFrame_Open(const ModuleFrameCipher* cipher, const ModuleFrameView& view, std::vector<uint8_t>* store,
                        const uint8_t** plain, uint64_t* plainLen);

// Payload length n announced by the first 8 bytes of a frame.
inline uint64_t ModuleFrame_DeclaredPayload(const uint8_t* header8) {
    return (static_cast<uint64_t>(header8[6]) << 8) | header8[7];
}
