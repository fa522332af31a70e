// Byte helpers of the smart-key operations: the sizes the command set fixes,
// big-endian fields and a buffer that is wiped when it goes (for PIN keys, plain
// blocks and MAC inputs).
//
// Every command's data field is laid out the one way: put16, put32 and putBytes
// appended front to back to a Bytes, or to a Secret where the field carries a key,
// a PIN or a plain text (reserve its size first when it is known, so it is not
// copied while it grows).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CommSecret.h"

namespace skfwire {

using Bytes = std::vector<uint8_t>;

// What one command's two-byte Lc carries; an operation refuses a longer caller's
// field before it makes a copy of it.
constexpr uint64_t kMaxDataField = 0xFFFF;
// The longest PIN, and the field a PIN is padded to.
constexpr uint64_t kPinMax = 16;
// The command MAC of secure messaging.
constexpr uint64_t kMacLen = 4;
// The key's challenge that starts a MAC or a PIN verification.
constexpr uint64_t kChallengeLen = 8;

// PIN keys, plain blocks and MAC inputs: the library's wiping buffer.
using Secret = commutil::SecretBytes;

template <class Alloc>
void put16(std::vector<uint8_t, Alloc>* b, uint64_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

template <class Alloc>
void put32(std::vector<uint8_t, Alloc>* b, uint64_t v) {
    put16(b, v >> 16);
    put16(b, v);
}

template <class Alloc>
void putBytes(std::vector<uint8_t, Alloc>* b, const uint8_t* p, uint64_t n) {
    if (n) b->insert(b->end(), p, p + n);
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

}  // namespace skfwire
