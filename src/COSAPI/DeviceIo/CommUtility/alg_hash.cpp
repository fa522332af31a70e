/*
 * Turns bytes into digests, MACs, derived keys and Base64 text, and Base64 text back into bytes.
 * The OpenSSL digests go through DigestWrapper and the HMACs through HmacWrapper; both fetch their
 * algorithm from the shared library context and build the result in a local buffer, so the
 * caller's output is written only once its size has been checked. The Keccak and BLAKE2b functions
 * call their own libraries instead. PBKDF2 runs on whatever function the caller passes, and the
 * HMAC functions here have the right shape for it.
 */
#include "alg_hash.h"

#include <blake2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CommBinOp.h"
#include "alg_libctx.h"
#include "sha3.h"

namespace {

struct MdFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MacFree {
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

// Computes the named digest into md (EVP_MAX_MD_SIZE bytes), mdLen its size.
CommUtilRet ComputeDigest(const char* name, const unsigned char* data, uint64_t dataLength, unsigned char* md,
                          unsigned* mdLen) {
    // Cheap after the first call; kept so that a process that never touched
    // our context still has the library's tables ready.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    if (!lib) return COMMUTIL_CRYPTO_INIT_FAIL;
    std::unique_ptr<EVP_MD, MdFree> type(EVP_MD_fetch(lib, name, nullptr));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!type || !ctx || EVP_DigestInit_ex2(ctx.get(), type.get(), nullptr) != 1) return COMMUTIL_CRYPTO_INIT_FAIL;
    // An empty message may come with null data; skipping the update then leaves the digest of zero
    // bytes.
    if (dataLength > 0 && EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(dataLength)) != 1)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    if (EVP_DigestFinal_ex(ctx.get(), md, mdLen) != 1) return COMMUTIL_CRYPTO_FINAL_FAIL;
    return COMMUTIL_OK;
}

// Hashes first and looks at the output afterwards, so even a size query costs a full hash and can
// return a crypto failure.
CommUtilRet DigestWrapper(const char* name, const unsigned char* data, uint64_t dataLength, unsigned char* output,
                          uint64_t* outputLength) {
    if (!outputLength || (!data && dataLength != 0)) return COMMUTIL_ARGUMENTBAD;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    const CommUtilRet ret = ComputeDigest(name, data, dataLength, md, &mdLen);
    if (ret != COMMUTIL_OK) return ret;
    if (!output) {
        *outputLength = mdLen;
        return COMMUTIL_OK;
    }
    if (*outputLength < mdLen) return COMMUTIL_BUFFER_TOO_SMALL;
    std::memcpy(output, md, mdLen);
    *outputLength = mdLen;
    return COMMUTIL_OK;
}

// macSize is the caller's promise about the digest: size queries and the buffer check are answered
// from it before any crypto runs. A wrong pair of name and size therefore passes a size query but
// fails the first real MAC.
CommUtilRet HmacWrapper(const char* digest, uint64_t macSize, const unsigned char* key, uint64_t keyLength,
                        const unsigned char* data, uint64_t dataLength, unsigned char* output,
                        uint64_t* outputLength) {
    if (!data || dataLength == 0 || !outputLength || (!key && keyLength != 0)) return COMMUTIL_ARGUMENTBAD;
    if (!output) {
        *outputLength = macSize;
        return COMMUTIL_OK;
    }
    if (*outputLength < macSize) return COMMUTIL_BUFFER_TOO_SMALL;

    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    if (!lib) return COMMUTIL_CRYPTO_INIT_FAIL;
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(lib, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end(),
    };
    // EVP_MAC_init reads a null key as "keep the previous key"; an empty key
    // must therefore be a real pointer with a zero length.
    static const unsigned char kEmpty[1] = {0};
    if (!ctx || EVP_MAC_init(ctx.get(), key ? key : kEmpty, static_cast<size_t>(keyLength), params) != 1)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    if (EVP_MAC_update(ctx.get(), data, static_cast<size_t>(dataLength)) != 1) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    unsigned char md[EVP_MAX_MD_SIZE];
    size_t mdLen = 0;
    // Besides a failed final step this catches a digest whose size differs from macSize, before
    // copying mdLen bytes could overrun an output that was checked only against macSize.
    if (EVP_MAC_final(ctx.get(), md, &mdLen, sizeof(md)) != 1 || mdLen != macSize) return COMMUTIL_CRYPTO_FINAL_FAIL;
    std::memcpy(output, md, mdLen);
    *outputLength = mdLen;
    return COMMUTIL_OK;
}

}  // namespace

CommUtilRet CommUtil_sha1(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                          uint64_t* outputLength) {
    return DigestWrapper("SHA1", data, dataLength, output, outputLength);
}

CommUtilRet CommUtil_sha256(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                            uint64_t* outputLength) {
    return DigestWrapper("SHA256", data, dataLength, output, outputLength);
}

CommUtilRet CommUtil_sha512(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                            uint64_t* outputLength) {
    return DigestWrapper("SHA512", data, dataLength, output, outputLength);
}

CommUtilRet CommUtil_ripemd160(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                               uint64_t* outputLength) {
    return DigestWrapper("RIPEMD160", data, dataLength, output, outputLength);
}

CommUtilRet CommUtil_sm3(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                         uint64_t* outputLength) {
    return DigestWrapper("SM3", data, dataLength, output, outputLength);
}

// Checks the sizes before hashing, so unlike the digests above a size query or a short buffer
// costs no hash.
CommUtilRet CommUtil_sha3(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                          uint64_t* outputLength) {
    constexpr uint64_t kSize = 32;
    if (!data || dataLength == 0 || !outputLength) return COMMUTIL_ARGUMENTBAD;
    if (!output) {
        *outputLength = kSize;
        return COMMUTIL_OK;
    }
    if (*outputLength < kSize) return COMMUTIL_BUFFER_TOO_SMALL;
    sha3_context ctx;
    sha3_Init256(&ctx);
    sha3_Update(&ctx, data, static_cast<size_t>(dataLength));
    std::memcpy(output, sha3_Finalize(&ctx), kSize);
    *outputLength = kSize;
    return COMMUTIL_OK;
}

// The length is passed by value since it chooses the digest rather than describing a buffer:
// BLAKE2b mixes it into its starting state, so a 32-byte result is not the first half of the
// 64-byte one. A non-null output must have room for that many bytes.
CommUtilRet CommUtil_blake2b(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                             uint64_t outputLength) {
    constexpr uint64_t kMax = 64;
    if (!data || dataLength == 0) return COMMUTIL_ARGUMENTBAD;
    // BLAKE2b has no digest outside 1..64 bytes; asking for one is a caller fault.
    if (outputLength == 0 || outputLength > kMax) return COMMUTIL_ARGUMENTBAD;
    uint8_t md[kMax];
    if (blake2b(md, data, nullptr, static_cast<size_t>(outputLength), static_cast<size_t>(dataLength), 0) != 0)
        return COMMUTIL_CRYPTO_UPDATE_FAIL;
    if (output) std::memcpy(output, md, static_cast<size_t>(outputLength));
    return COMMUTIL_OK;
}

// The 20 must be SHA-1's digest size, as HmacWrapper relies on it for the size checks. Passed to
// CommUtil_pbkdf2 as the PRF, this function needs a prfLength of 20.
CommUtilRet CommUtil_hmac_sha1(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                               uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
    return HmacWrapper("SHA1", 20, key, keyLength, data, dataLength, output, outputLength);
}

CommUtilRet CommUtil_hmac_sha256(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                 uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
    return HmacWrapper("SHA256", 32, key, keyLength, data, dataLength, output, outputLength);
}

CommUtilRet CommUtil_hmac_sha512(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                 uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
    return HmacWrapper("SHA512", 64, key, keyLength, data, dataLength, output, outputLength);
}

// Derives the key block by block: U1 is the PRF of salt and block number, each further U is the
// PRF of the one before, and the block T is the XOR of them all. With a 20-byte PRF and keyBits
// 256, keyBytes is 32 and blocks is 31 / 20 + 1 = 2; the first block gives 20 bytes and the second
// only its first 12.
CommUtilRet CommUtil_pbkdf2(CommUtil_PRF prf, uint64_t prfLength, const unsigned char* password,
                            uint64_t passwordLength, const unsigned char* salt, uint64_t saltLength,
                            uint64_t iterations, uint64_t keyBits, unsigned char* output, uint64_t* outputLength) {
    if (!prf || prfLength == 0 || !password || passwordLength == 0 || iterations == 0 || keyBits == 0 || !output ||
        !outputLength || (!salt && saltLength != 0))
        return COMMUTIL_ARGUMENTBAD;
    const uint64_t keyBytes = (keyBits + 7) / 8;
    if (*outputLength < keyBytes) {
        *outputLength = keyBytes;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    const uint64_t blocks = (keyBytes - 1) / prfLength + 1;
    // RFC 8018 caps the block counter at 2^32 - 1.
    if (blocks > UINT32_MAX) return COMMUTIL_ARGUMENTBAD;

    try {
        // The four extra bytes hold the block number. They also keep the PRF's data nonempty when
        // the salt is absent, which the HMAC functions here insist on.
        std::vector<unsigned char> seed(static_cast<size_t>(saltLength) + 4);
        if (saltLength) std::memcpy(seed.data(), salt, static_cast<size_t>(saltLength));
        std::vector<unsigned char> u(static_cast<size_t>(prfLength)), next(u.size()), t(u.size());
        uint64_t written = 0;
        CommUtilRet ret = COMMUTIL_OK;
        for (uint64_t i = 1; i <= blocks && ret == COMMUTIL_OK; ++i) {
            unsigned char* counter = seed.data() + saltLength;
            // Big-endian, as PBKDF2 defines it: block 258 is written as 0, 0, 1, 2. The salt in
            // front stays as it is between blocks.
            counter[0] = static_cast<unsigned char>(i >> 24);
            counter[1] = static_cast<unsigned char>(i >> 16);
            counter[2] = static_cast<unsigned char>(i >> 8);
            counter[3] = static_cast<unsigned char>(i);
            uint64_t len = prfLength;
            ret = prf(password, passwordLength, seed.data(), seed.size(), u.data(), &len);
            if (ret != COMMUTIL_OK) break;
            if (len != prfLength) {  // a PRF of another size would leave T partly unset
                ret = COMMUTIL_FAIL;
                break;
            }
            t = u;
            for (uint64_t j = 2; j <= iterations; ++j) {
                len = prfLength;
                // u and next are separate buffers, so the PRF does not write over the data it is
                // still reading; the swap then makes the new U the input of the next round without
                // copying.
                ret = prf(password, passwordLength, u.data(), u.size(), next.data(), &len);
                if (ret != COMMUTIL_OK) break;
                if (len != prfLength) {
                    ret = COMMUTIL_FAIL;
                    break;
                }
                u.swap(next);
                uint64_t tLen = t.size();
                ret = CommUtil_XorData(t.data(), t.size(), u.data(), u.size(), t.data(), &tLen);
                if (ret != COMMUTIL_OK) break;
            }
            if (ret != COMMUTIL_OK) break;
            const uint64_t take = std::min<uint64_t>(prfLength, keyBytes - written);
            std::memcpy(output + written, t.data(), static_cast<size_t>(take));
            written += take;
        }
        // Failures inside the loops break out rather than return, so that the working values are
        // wiped on that path as well. The output may by then hold finished blocks from before the
        // failure.
        OPENSSL_cleanse(u.data(), u.size());
        OPENSSL_cleanse(next.data(), next.size());
        OPENSSL_cleanse(t.data(), t.size());
        return ret;
    } catch (const std::bad_alloc&) {
        return COMMUTIL_HOST_MEMORY;
    }
}

CommUtilRet CommUtil_EncodeBase64(const unsigned char* data, uint64_t dataLength, char* output,
                                  uint64_t* outputLength) {
    if (!data || dataLength == 0 || !outputLength) return COMMUTIL_ARGUMENTBAD;
    if (dataLength > (UINT64_MAX - 1) / 4 * 3 - 3) return COMMUTIL_ARGUMENTBAD;
    const uint64_t needed = (dataLength + 2) / 3 * 4 + 1;
    if (!output) {
        *outputLength = needed;
        return COMMUTIL_OK;
    }
    if (*outputLength < needed) {
        *outputLength = needed;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    // EVP_EncodeBlock writes one line without line feeds plus a NUL; it takes
    // an int length, so long data goes in chunks of whole 3-byte groups.
    constexpr uint64_t kChunk = 3u << 28;
    uint64_t in = 0, out = 0;
    do {
        // A full chunk is 805306368 bytes and becomes 1073741824 characters, a count an int still
        // holds. As it divides by three, padding can appear only in the last chunk.
        const uint64_t n = std::min(kChunk, dataLength - in);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(output + out), data + in,
                                            static_cast<int>(n));
        if (written < 0) return COMMUTIL_CRYPTO_UPDATE_FAIL;
        in += n;
        out += static_cast<uint64_t>(written);
    } while (in < dataLength);
    output[out] = '\0';
    *outputLength = out + 1;
    return COMMUTIL_OK;
}

namespace {

// Maps a character to its six bits, or to -1 for anything outside the alphabet, with "=", line
// breaks and NUL included.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

CommUtilRet CommUtil_DecodeBase64(const char* text, uint64_t textLength, unsigned char* output,
                                  uint64_t* outputLength) {
    if (!text || textLength == 0 || !outputLength) return COMMUTIL_ARGUMENTBAD;
    // One pass to validate and size; the second decodes. OpenSSL's own decoders
    // either accept stray characters (the stream decoder stops at '-') or count
    // padding as data (the block decoder), so the checking is done here.
    uint64_t symbols = 0, pads = 0;
    // A NUL ends the text, so the length CommUtil_EncodeBase64 reports, which counts its NUL, can
    // be passed here unchanged.
    for (uint64_t i = 0; i < textLength && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') continue;
        if (c == '=') {
            ++pads;
            continue;
        }
        if (Base64Value(c) < 0 || pads != 0) return COMMUTIL_CRYPTO_UPDATE_FAIL;  // data after padding
        ++symbols;
    }
    // Whole groups of four; one or two "=" only at the very end.
    if ((symbols + pads) % 4 != 0 || pads > 2) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    // "QUI=" has 3 symbols and 1 pad, so 0 + (3 - 1) = 2 bytes; "QQ==" gives 1. A remainder of 1
    // cannot get here, as it would take three pads to fill the group.
    const uint64_t needed = symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1);
    if (needed == 0) return COMMUTIL_CRYPTO_UPDATE_FAIL;
    if (!output) {
        *outputLength = needed;
        return COMMUTIL_OK;
    }
    if (*outputLength < needed) {
        *outputLength = needed;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    uint32_t acc = 0;
    unsigned bits = 0;
    uint64_t out = 0;
    for (uint64_t i = 0; i < textLength && text[i] != '\0'; ++i) {
        const int v = Base64Value(static_cast<unsigned char>(text[i]));
        // Relies on the first pass: a negative value can now only be a line break or a pad.
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // acc holds the bits not yet written, the oldest on top. For "QUI=" it has 12 bits after
        // "U", writes 8 and keeps 4; "I" makes 10, another byte goes out, and the last 2 bits are
        // dropped.
        if (bits >= 8) {
            bits -= 8;
            output[out++] = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    *outputLength = out;
    return COMMUTIL_OK;
}
