// Builds BIOS user table files the way the platform's firmware support lays them out:
// a 32-byte head and ten 512-byte slots.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

class BiosTableFixture {
public:
    static constexpr size_t kSize = 5152;
    static constexpr size_t kHead = 32;
    static constexpr size_t kSlot = 512;

    BiosTableFixture() : m_bytes(kSize, '\0') {
        // A head full of noise proves the head is never read.
        for (size_t i = 0; i < kHead; ++i) m_bytes[i] = static_cast<char>(0xA5);
    }

    // Fills slot i; inUse sets bit 0x20 of the flags byte (extraFlags adds other bits).
    BiosTableFixture& slot(size_t i, const std::string& name, uint8_t bioId, bool inUse = true,
                           uint8_t extraFlags = 0) {
        char* s = at(i);
        std::memset(s, 0, 32);
        std::memcpy(s, name.data(), name.size() < 32 ? name.size() : 32);
        s[233] = static_cast<char>((inUse ? 0x20 : 0x00) | extraFlags);
        s[236] = static_cast<char>(bioId);
        return *this;
    }
    // The other fields an entry copies.
    BiosTableFixture& values(size_t i, uint16_t v16, uint8_t a, uint8_t b, uint32_t v32) {
        char* s = at(i);
        s[196] = static_cast<char>(v16 & 0xFF);
        s[197] = static_cast<char>(v16 >> 8);
        s[198] = static_cast<char>(a);
        s[199] = static_cast<char>(b);
        for (int k = 0; k < 4; ++k) s[228 + k] = static_cast<char>(v32 >> (8 * k));
        for (int k = 0; k < 128; ++k) s[32 + k] = static_cast<char>(k + 1);
        return *this;
    }
    // Every byte of a slot that the table does not define, set to noise.
    BiosTableFixture& noise(size_t i) {
        char* s = at(i);
        for (size_t k = 160; k < kSlot; ++k) {
            if (k == 196 || k == 197 || k == 198 || k == 199 || (k >= 228 && k < 232) || k == 233 || k == 236) continue;
            s[k] = static_cast<char>(0xEE);
        }
        return *this;
    }

    std::string bytes() const { return m_bytes; }
    std::string bytes(size_t length) const { return m_bytes.substr(0, length); }

private:
    char* at(size_t i) { return &m_bytes[kHead + i * kSlot]; }
    std::string m_bytes;
};
