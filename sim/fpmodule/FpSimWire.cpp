/*
 * Builds and parses the module's frames and the tag around them. The checksum covers the payload
 * alone, not the frame header, both when building and when parsing.
 */
#include "FpSimWire.h"

#include <array>

namespace tvsim {

namespace {
std::array<uint16_t, 256> makeKermitTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        // Eight shifts, low bit first; 0x8408 is 0x1021 with its bits reversed. Entry 1, for
        // example, comes out as 0x1189.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}
}  // namespace

uint16_t crc16Kermit(const uint8_t* data, size_t len) {
    static const std::array<uint16_t, 256> table = makeKermitTable();
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

Bytes wrapTagged(const Bytes& body, uint8_t tagByte) {
    Bytes out{'T', 'V', 'D', 'R', tagByte};
    putBe16(out, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes buildModuleFrame(const Bytes& payload, bool enciphered) {
    Bytes f{0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(enciphered ? 1 : 0)};
    putBe16(f, static_cast<uint16_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    putBe16(f, crc16Kermit(payload));
    return f;
}

bool looksLikeModuleFrame(const Bytes& body) {
    return body.size() >= kModuleHeadLen + 2 && body[0] == 0xEF && body[1] == 0x01;
}

ModuleFrame parseModuleFrame(const Bytes& body) {
    ModuleFrame f;
    if (body.size() < kModuleHeadLen + 2) return f;
    f.enciphered = (body[5] & 1) != 0;
    f.declaredLen = getBe16(&body[6]);
    // The size must match exactly: a payload of 3 needs 8 + 3 + 2 = 13 bytes. On a mismatch the
    // flag and declared length are still reported, but the payload stays empty and crcOk false.
    f.lengthOk = body.size() == kModuleHeadLen + f.declaredLen + 2u;
    if (!f.lengthOk) return f;
    f.payload.assign(body.begin() + kModuleHeadLen, body.begin() + kModuleHeadLen + f.declaredLen);
    f.crcOk = getBe16(&body[kModuleHeadLen + f.declaredLen]) == crc16Kermit(f.payload);
    return f;
}

}  // namespace tvsim
