/*
 * Enciphers and deciphers with AES, triple DES and SM4, and computes an 8-byte DES MAC, through
 * OpenSSL's EVP interface. The cipher functions differ only in the algorithm name, block size and
 * IV use they give BlockCipher, which checks the arguments, has RunCipher fill a work buffer and
 * copies the result out once it fits. A direction of 1 enciphers and any other value deciphers.
 * Key and IV lengths are not passed, so the caller must supply as many bytes as the algorithm
 * reads. Each run makes its own context, so no chaining state carries over between calls.
 */
#include "alg_enc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "alg_libctx.h"
#include "CommSecret.h"
#include "alg_owned.h"

namespace {

// Deleters for unique_ptr, so that every early return in RunCipher releases the fetched cipher and
// its context.
struct CipherFree {
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// Work buffers hold plaintext on one side.
using commutil::SecretBytes;

// Runs one cipher over the input into `out`, which must hold inputLength plus
// one block. produced: bytes written.
CommUtilRet RunCipher(const char* name, const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                      uint64_t inputLength, unsigned char* out, uint64_t* produced, int padding, int direction) {
    // Algorithms are fetched from this library context, so a name resolves only if a provider
    // loaded there offers it. Otherwise the fetch yields null and the call ends in
    // COMMUTIL_CRYPTO_INIT_FAIL.
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    if (!lib) return COMMUTIL_CRYPTO_INIT_FAIL;
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(lib, name, nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, iv, direction == 1 ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    // The update step takes an int length: long inputs go in slices of whole
    // blocks (every block size here divides the slice).
    constexpr uint64_t kSlice = 1u << 30;
    // The slice of 2^30 bytes fits an int: 2.5 GiB of input takes three updates of 1, 1 and 0.5
    // GiB, with the chaining state kept in the context between them.
    uint64_t in = 0, outPos = 0;
    while (in < inputLength) {
        const uint64_t n = std::min(kSlice, inputLength - in);
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), out + outPos, &written, input + in, static_cast<int>(n)) != 1)
            return COMMUTIL_CRYPTO_UPDATE_FAIL;
        in += n;
        // written can differ from n: when deciphering with padding, the last block is held back
        // until the final step, because it may contain padding.
        outPos += static_cast<uint64_t>(written);
    }
    int last = 0;
    // With padding on, ECB and CBC add the padding here or check and strip it. With padding off,
    // they fail here if the input was not whole blocks.
    if (EVP_CipherFinal_ex(ctx.get(), out + outPos, &last) != 1) return COMMUTIL_CRYPTO_FINAL_FAIL;
    *produced = outPos + static_cast<uint64_t>(last);
    return COMMUTIL_OK;
}

CommUtilRet BlockCipher(const char* name, uint64_t blockSize, const unsigned char* key, const unsigned char* iv,
                        bool needsIv, const unsigned char* input, uint64_t inputLength, unsigned char* output,
                        uint64_t* outputLength, int padding, int direction) {
    // A null output is an error here, not a size query. To learn the size, pass a real pointer
    // with *outputLength at 0.
    if (!key || (needsIv && !iv) || !input || inputLength == 0 || !output || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    // Keeps the work buffer's size, input plus one block, from wrapping around.
    if (inputLength > UINT64_MAX - 2 * blockSize) return COMMUTIL_ARGUMENTBAD;
    try {
        // The cipher runs into a work buffer of input plus one block, so that a
        // caller's short buffer is refused before anything is written into it.
        SecretBytes work(static_cast<size_t>(inputLength + blockSize));
        uint64_t produced = 0;
        const CommUtilRet ret = RunCipher(name, key, iv, input, inputLength, work.data(), &produced, padding,
                                          direction);
        if (ret != COMMUTIL_OK) return ret;
        // The exact size is known only after the run. For example, 20 bytes enciphered by AES with
        // padding produce 32; a capacity of 24 is refused and *outputLength becomes 32.
        if (*outputLength < produced) {
            *outputLength = produced;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        // The input has been read completely by now, so output may be the same buffer as input.
        std::memcpy(output, work.data(), static_cast<size_t>(produced));
        *outputLength = produced;
        return COMMUTIL_OK;
    } catch (const std::bad_alloc&) {
        return COMMUTIL_HOST_MEMORY;
    }
}

}  // namespace

// Reads a 32-byte key. ECB uses no IV and treats each block alone, so equal plaintext blocks give
// equal ciphertext blocks.
CommUtilRet CommUtil_aes256_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                unsigned char* output, uint64_t* outputLength, int padding, int direction) {
    return BlockCipher("AES-256-ECB", 16, key, nullptr, false, input, inputLength, output, outputLength, padding,
                       direction);
}

// Reads a 32-byte key and a 16-byte IV. Deciphering needs the IV that was used to encipher; a
// wrong one garbles only the first block.
CommUtilRet CommUtil_aes256_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                                int direction) {
    return BlockCipher("AES-256-CBC", 16, key, iv, true, input, inputLength, output, outputLength, padding,
                       direction);
}

// As the 256-bit ECB function, but reads a 16-byte key.
CommUtilRet CommUtil_aes128_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                unsigned char* output, uint64_t* outputLength, int padding, int direction) {
    return BlockCipher("AES-128-ECB", 16, key, nullptr, false, input, inputLength, output, outputLength, padding,
                       direction);
}

// Reads 16 bytes each of key and IV.
CommUtilRet CommUtil_aes128_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                                int direction) {
    return BlockCipher("AES-128-CBC", 16, key, iv, true, input, inputLength, output, outputLength, padding,
                       direction);
}

// Reads a 24-byte key, three DES keys in a row. Blocks are 8 bytes, so 8 bytes enciphered with
// padding become 16.
CommUtilRet CommUtil_3des_ede3_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                                   unsigned char* output, uint64_t* outputLength, int padding, int direction) {
    return BlockCipher("DES-EDE3-ECB", 8, key, nullptr, false, input, inputLength, output, outputLength, padding,
                       direction);
}

// Reads a 24-byte key and an IV of 8 bytes, one DES block.
CommUtilRet CommUtil_3des_ede3_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                                   uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                                   int direction) {
    return BlockCipher("DES-EDE3-CBC", 8, key, iv, true, input, inputLength, output, outputLength, padding,
                       direction);
}

// Reads a 16-byte key.
CommUtilRet CommUtil_sm4_ecb(const unsigned char* key, const unsigned char* input, uint64_t inputLength,
                             unsigned char* output, uint64_t* outputLength, int padding, int direction) {
    return BlockCipher("SM4-ECB", 16, key, nullptr, false, input, inputLength, output, outputLength, padding,
                       direction);
}

// Reads 16 bytes each of key and IV.
CommUtilRet CommUtil_sm4_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                             int direction) {
    return BlockCipher("SM4-CBC", 16, key, iv, true, input, inputLength, output, outputLength, padding, direction);
}

// OFB works as a stream cipher: padding has no effect and 5 bytes in give 5 bytes out. The block
// size of 16 only makes the work buffer larger. Both directions apply the same keystream.
CommUtilRet CommUtil_sm4_ofb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                             int direction) {
    return BlockCipher("SM4-OFB", 16, key, iv, true, input, inputLength, output, outputLength, padding, direction);
}

// Also a stream mode with output as long as the input, but the ciphertext feeds the keystream, so
// direction matters here.
CommUtilRet CommUtil_sm4_cfb(const unsigned char* key, const unsigned char* iv, const unsigned char* input,
                             uint64_t inputLength, unsigned char* output, uint64_t* outputLength, int padding,
                             int direction) {
    return BlockCipher("SM4-CFB", 16, key, iv, true, input, inputLength, output, outputLength, padding, direction);
}

// Only the last block gets the full encipher, decipher, encipher sequence; the blocks before it
// are chained under K1 alone. The key is 24 bytes, K1, K2 and K3 at offsets 0, 8 and 16, so a
// two-key MAC needs K1 repeated at the end. Nothing is padded here: the caller must bring the data
// to a multiple of 8 bytes.
CommUtilRet CommUtil_2des_mac8(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                               uint64_t dataLength, unsigned char* output, uint64_t* outputLength) {
    constexpr uint64_t kBlock = 8;
    if (!key || !iv || !data || dataLength == 0 || dataLength % kBlock != 0 || !output || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    // The MAC's size is fixed, so a short buffer is refused before any cipher runs.
    if (*outputLength < kBlock) {
        *outputLength = kBlock;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    try {
        // 1. DES-CBC under K1 over everything; the last block is the CBC-MAC.
        SecretBytes chain(static_cast<size_t>(dataLength + kBlock));
        uint64_t produced = 0;
        // OpenSSL 3 keeps single DES in its legacy provider, so this fetch depends on the library
        // context having it.
        CommUtilRet ret = RunCipher("DES-CBC", key, iv, data, dataLength, chain.data(), &produced, 0, 1);
        if (ret != COMMUTIL_OK) return ret;
        // b and c are two blocks long because RunCipher requires room for the input plus one
        // block.
        unsigned char a[kBlock], b[kBlock + kBlock], c[kBlock + kBlock];
        // With 24 bytes of data this takes bytes 16 to 23 of the chain.
        std::memcpy(a, chain.data() + dataLength - kBlock, kBlock);
        // 2. Decipher under K2, 3. encipher under K3.
        ret = RunCipher("DES-ECB", key + 8, nullptr, a, kBlock, b, &produced, 0, 0);
        // A failure is kept in ret instead of returned, so that the wipes below run in every case.
        if (ret == COMMUTIL_OK) ret = RunCipher("DES-ECB", key + 16, nullptr, b, kBlock, c, &produced, 0, 1);
        if (ret == COMMUTIL_OK) {
            std::memcpy(output, c, kBlock);
            *outputLength = kBlock;
        }
        OPENSSL_cleanse(a, sizeof(a));
        OPENSSL_cleanse(b, sizeof(b));
        OPENSSL_cleanse(c, sizeof(c));
        return ret;
    } catch (const std::bad_alloc&) {
        return COMMUTIL_HOST_MEMORY;
    }
}
