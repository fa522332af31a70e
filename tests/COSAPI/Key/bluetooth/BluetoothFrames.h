// The module frame as the Bluetooth devices send and answer it, built here from its
// parts: EF 01 FF FF 00, the flag, the payload length (high byte first), the payload
// and its CRC-16/KERMIT (high byte first).
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "../../../TestBytes.h"

namespace tvtest {

inline Bytes moduleFrame(uint8_t flag, const Bytes& payload) {
    // Built by size: gcc 12 takes an insert behind a short braced list for an overflow.
    Bytes f(8 + payload.size() + 2, 0);
    const uint8_t head[8] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, flag, static_cast<uint8_t>(payload.size() >> 8),
                             static_cast<uint8_t>(payload.size())};
    std::copy(head, head + 8, f.begin());
    std::copy(payload.begin(), payload.end(), f.begin() + 8);
    const uint16_t crc = kermit(payload);
    f[8 + payload.size()] = static_cast<uint8_t>(crc >> 8);
    f[9 + payload.size()] = static_cast<uint8_t>(crc);
    return f;
}

}  // namespace tvtest
