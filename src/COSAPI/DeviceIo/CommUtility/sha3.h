// Keccak sponge with Keccak's own padding (0x01 ... 0x80), as used by
// Ethereum-style Keccak-256. This is NOT FIPS 202 SHA-3 (which pads with
// 0x06): Keccak-256("abc") = 4e03657a..., SHA3-256("abc") = 3a985da7....
#pragma once
#include <cstddef>
#include <cstdint>

struct sha3_context {
    uint64_t saved;              // bytes collected but not yet absorbed (little-endian)
    uint64_t s[25];              // the state, 25 lanes
    unsigned byteIndex;          // bytes in `saved`, 0..7
    unsigned wordIndex;          // next lane to absorb into
    unsigned capacityWords;      // capacity in lanes: 8, 12 or 16
};

void keccakf(uint64_t s[25]);

void sha3_Init256(sha3_context* ctx);
void sha3_Init384(sha3_context* ctx);
void sha3_Init512(sha3_context* ctx);
void sha3_Update(sha3_context* ctx, const void* data, size_t length);
// Pads, permutes and returns the state as 200 bytes; the digest is the first
// 32, 48 or 64 of them. The pointer stays valid as long as the context.
const uint8_t* sha3_Finalize(sha3_context* ctx);
