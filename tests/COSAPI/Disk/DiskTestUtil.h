// Helpers of the disk tests: hex, a reply block built the way a disk builds it, and
// AES-256-ECB straight from OpenSSL, so the tests check the library against the
// bytes on the wire, not against itself.
#pragma once
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../TestBytes.h"

namespace disktest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text) { return tvtest::hexPairs(text); }

// CRC-16/KERMIT, bit by bit.
inline uint16_t crc(const uint8_t* data, size_t len) { return tvtest::kermit(data, len); }

// A reply block: three bytes of the disk's own, the command, a byte, the status, n,
// the data, the CRC over everything before it; zeros to `size`.
inline Bytes reply(uint8_t command, uint8_t status, const Bytes& data = {}, size_t size = 512) {
    // Sized up front: gcc 12 at -O3 takes an insert after a short list for an overflow.
    Bytes b(std::max(size, data.size() + 10), 0);
    const uint8_t head[8] = {0x12, 0x34, 0x56, command, 0x00, status, static_cast<uint8_t>(data.size() >> 8),
                             static_cast<uint8_t>(data.size())};
    std::copy(head, head + 8, b.begin());
    std::copy(data.begin(), data.end(), b.begin() + 8);
    const uint16_t c = crc(b.data(), 8 + data.size());
    b[8 + data.size()] = static_cast<uint8_t>(c >> 8);
    b[9 + data.size()] = static_cast<uint8_t>(c);
    return b;
}

inline Bytes aes256ecb(const Bytes& key, const Bytes& in, bool encipher) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encipher ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

inline Bytes testKey(uint8_t seed) {
    Bytes k(32);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

}  // namespace disktest
