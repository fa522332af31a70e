// Byte-level pieces of the module's wire format, as the module sees them:
// the CRC it checks and appends, the "TVDR" transfer tag and the module frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvsim {

using Bytes = std::vector<uint8_t>;

// CRC-16/KERMIT (reflected 0x1021, initial 0, no final XOR). "123456789" -> 0x2189.
uint16_t crc16Kermit(const uint8_t* data, size_t len);
inline uint16_t crc16Kermit(const Bytes& b) { return crc16Kermit(b.data(), b.size()); }

// Transfer tag: "TVDR" then 0xC0 (last or only piece) or 0xC1 (more pieces follow).
constexpr uint8_t kTagLast = 0xC0;
constexpr uint8_t kTagMore = 0xC1;
constexpr size_t kTagHeadLen = 7;  // tag (5) + big-endian body length (2)

// "TVDR", tag byte, body length, body.
Bytes wrapTagged(const Bytes& body, uint8_t tagByte = kTagLast);

// Module frame: EF 01 FF FF 00, cipher flag, payload length (BE), payload, CRC (high byte first).
constexpr size_t kModuleHeadLen = 8;
Bytes buildModuleFrame(const Bytes& payload, bool enciphered);

// True when `body` starts like a module frame (the two sync bytes and room for header and CRC).
bool looksLikeModuleFrame(const Bytes& body);

struct ModuleFrame {
    bool enciphered = false;
    uint16_t declaredLen = 0;  // payload length field
    Bytes payload;             // as it stands in the frame (ciphertext when enciphered)
    bool lengthOk = false;     // declared length matches the bytes that came
    bool crcOk = false;
};
ModuleFrame parseModuleFrame(const Bytes& body);

inline void putBe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}
inline uint16_t getBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace tvsim
