// Byte helpers of the smart-key operations: big-endian fields and a buffer that is
// wiped when it goes (for PIN keys, plain blocks and MAC inputs).
#pragma once
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skfwire {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes* b, uint64_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

inline void put32(Bytes* b, uint64_t v) {
    put16(b, v >> 16);
    put16(b, v);
}

inline void putBytes(Bytes* b, const uint8_t* p, uint64_t n) {
    if (n) b->insert(b->end(), p, p + n);
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// A byte buffer whose contents are wiped on every path out.
class Secret {
public:
    explicit Secret(size_t n = 0) : m_bytes(n, 0) {}
    ~Secret() { wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    uint8_t& operator[](size_t i) { return m_bytes[i]; }
    // Grows (new bytes zero); what a reallocation leaves behind is wiped first.
    void resize(size_t n) {
        if (n <= m_bytes.capacity()) {
            m_bytes.resize(n, 0);
            return;
        }
        Bytes grown(n, 0);
        for (size_t i = 0; i < m_bytes.size(); ++i) grown[i] = m_bytes[i];
        wipe();
        m_bytes.swap(grown);
    }

private:
    void wipe() {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    Bytes m_bytes;
};

}  // namespace skfwire
