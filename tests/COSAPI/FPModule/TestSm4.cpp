/*
 * Runs one whole buffer through OpenSSL's SM4-CBC and offers that routine, bundled with a key and
 * IV, as a frame cipher. Each call has its own context, so no state passes between calls.
 */
#include "TestSm4.h"

#include <openssl/evp.h>

const uint8_t kTestKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kTestIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

uint32_t TestSm4Cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint64_t inLen, uint8_t* out,
                    uint64_t* outLen, int padding, int encrypt) {
    if (!key || !iv || !in || !out || !outLen || inLen == 0)
        return 0x80000002;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return 0x8000000C;
    uint32_t rc = 0;
    int n1 = 0, n2 = 0;
    if (EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) != 1) {
        rc = 0x8000000C;
    } else if (*outLen < inLen + (encrypt ? 16 : 0)) {
        // Encrypting asks for a spare block, padding or not: 16 bytes in need 32 bytes of room,
        // while decrypting 32 needs just 32. On failure *outLen keeps the caller's value.
        rc = 0x8000000B;
    } else if (EVP_CipherUpdate(ctx, out, &n1, in, static_cast<int>(inLen)) != 1) {
        rc = 0x8000000E;
    } else if (EVP_CipherFinal_ex(ctx, out + n1, &n2) != 1) {
        rc = 0x8000000D;
    } else {
        *outLen = static_cast<uint64_t>(n1 + n2);
    }
    EVP_CIPHER_CTX_free(ctx);
    return rc;
}

ModuleFrameCipher TestCipher(const uint8_t* key, const uint8_t* iv) {
    return ModuleFrameCipher{key, iv, &TestSm4Cbc};
}
