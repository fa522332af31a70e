// What the key engine's command handlers share to read and answer APDUs: the status
// word behind the data, big-endian fields read and appended, a piece of a field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace skfsim {
namespace fields {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kOk = 0x9000;

inline Bytes sw(uint16_t word, Bytes data = {}) {
    data.push_back(static_cast<uint8_t>(word >> 8));
    data.push_back(static_cast<uint8_t>(word));
    return data;
}

inline uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

inline uint32_t be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

inline void put16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

inline void put32(Bytes* b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v);
}

inline Bytes slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

}  // namespace fields
}  // namespace skfsim
