// Byte strings as the tests write them: from hex text ("80 20 00 00"), joined, and
// back to hex digits for comparing with the output of the openssl tool or a file; and
// the CRC-16/KERMIT that module frames and disk blocks carry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace tvtest {

using Bytes = std::vector<uint8_t>;

// "80 20 00 00" -> bytes: one byte per word, the words apart by white space.
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// "0102 AABB" -> bytes: the digits taken in pairs, spaces left out.
inline Bytes hexPairs(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The characters of a text, one byte each.
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// a followed by b.
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parts one after the other.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n bytes counting up from `first` (wrapping at 256).
inline Bytes seq(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// Lower-case hex digits, two a byte, nothing between them.
inline std::string hexOf(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}
inline std::string hexOf(const Bytes& b) { return hexOf(b.data(), b.size()); }

// CRC-16/KERMIT written out bit by bit (reflected polynomial 0x8408, initial value 0),
// apart from the library's tables.
inline uint16_t kermit(const uint8_t* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}
inline uint16_t kermit(const Bytes& data) { return kermit(data.data(), data.size()); }

}  // namespace tvtest
