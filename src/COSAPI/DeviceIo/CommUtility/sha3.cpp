/*
 * Hashes a byte stream with a Keccak sponge whose rate depends on the digest size. An init call
 * clears the context and sets the capacity, updates gather bytes into 64-bit words and XOR them
 * into the state, and finalizing pads, permutes and returns the state itself as bytes. Updates may
 * split the message anywhere, since a partial word waits in the context between calls. Finalizing
 * leaves the permuted state in place, so a context needs a fresh init before the next message.
 */
#include "sha3.h"

#include <cstring>

namespace {

constexpr unsigned kRounds = 24;

constexpr uint64_t keccakf_rndc[kRounds] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};
constexpr unsigned keccakf_rotc[kRounds] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                            27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr unsigned keccakf_piln[kRounds] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                            15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// n must stay within 1..63, because shifting by 64 is undefined; the rotation table runs from 1 to
// 62.
inline uint64_t Rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

// Lanes are little-endian whatever the host order.
inline uint64_t LoadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void Init(sha3_context* ctx, unsigned bits) {
    std::memset(ctx, 0, sizeof(*ctx));
    // Capacity is twice the digest size: 256 bits give 512 / 64 = 8 lanes, leaving 17 lanes, or
    // 136 bytes, of rate.
    ctx->capacityWords = 2 * bits / 64;
}

unsigned RateWords(const sha3_context* ctx) { return 25 - ctx->capacityWords; }

void AbsorbWord(sha3_context* ctx, uint64_t word) {
    ctx->s[ctx->wordIndex] ^= word;
    // Permuting as soon as the rate is full keeps wordIndex below RateWords, so padding has room
    // even after a message of exact blocks.
    if (++ctx->wordIndex == RateWords(ctx)) {
        keccakf(ctx->s);
        ctx->wordIndex = 0;
    }
}

}  // namespace

void keccakf(uint64_t s[25]) {
    uint64_t bc[5];
    for (unsigned round = 0; round < kRounds; ++round) {
        // theta
        for (unsigned i = 0; i < 5; ++i) bc[i] = s[i] ^ s[i + 5] ^ s[i + 10] ^ s[i + 15] ^ s[i + 20];
        for (unsigned i = 0; i < 5; ++i) {
            const uint64_t t = bc[(i + 4) % 5] ^ Rotl(bc[(i + 1) % 5], 1);
            for (unsigned j = 0; j < 25; j += 5) s[j + i] ^= t;
        }
        // rho and pi
        uint64_t t = s[1];
        // Follows one cycle through the 24 lanes other than s[0], writing lane 1 last; next saves
        // each lane before it is overwritten.
        for (unsigned i = 0; i < kRounds; ++i) {
            const unsigned j = keccakf_piln[i];
            const uint64_t next = s[j];
            s[j] = Rotl(t, keccakf_rotc[i]);
            t = next;
        }
        // chi
        for (unsigned j = 0; j < 25; j += 5) {
            // The row is copied first because each lane mixes in the old values of two neighbours.
            for (unsigned i = 0; i < 5; ++i) bc[i] = s[j + i];
            for (unsigned i = 0; i < 5; ++i) s[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        // iota
        s[0] ^= keccakf_rndc[round];
    }
}

void sha3_Init256(sha3_context* ctx) { Init(ctx, 256); }
void sha3_Init384(sha3_context* ctx) { Init(ctx, 384); }
void sha3_Init512(sha3_context* ctx) { Init(ctx, 512); }

void sha3_Update(sha3_context* ctx, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Top up a partly collected word first.
    while (length > 0 && ctx->byteIndex != 0) {
        ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex);
        --length;
        if (++ctx->byteIndex == 8) {
            AbsorbWord(ctx, ctx->saved);
            ctx->saved = 0;
            ctx->byteIndex = 0;
        }
    }
    // Whole words straight in.
    for (; length >= 8; length -= 8, p += 8) AbsorbWord(ctx, LoadLe64(p));
    // Keep the tail for later.
    for (; length > 0; --length) ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex++);
}

const uint8_t* sha3_Finalize(sha3_context* ctx) {
    // Keccak padding: 0x01 right after the message, 0x80 in the last rate byte.
    ctx->s[ctx->wordIndex] ^= ctx->saved ^ (static_cast<uint64_t>(0x01) << (8 * ctx->byteIndex));
    // When the message ends one byte short of a full block, both marks share that byte: 0x01 ^
    // 0x80 = 0x81.
    ctx->s[RateWords(ctx) - 1] ^= 0x8000000000000000ULL;
    keccakf(ctx->s);
    // Lay the lanes out little-endian in place, so the bytes can be handed out.
    uint8_t* out = reinterpret_cast<uint8_t*>(ctx->s);
    for (unsigned i = 0; i < 25; ++i) {
        // The copy is needed because the byte writes below overwrite this same lane.
        const uint64_t lane = ctx->s[i];
        for (unsigned b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(lane >> (8 * b));
    }
    ctx->saved = 0;
    ctx->byteIndex = 0;
    ctx->wordIndex = 0;
    return out;
}
