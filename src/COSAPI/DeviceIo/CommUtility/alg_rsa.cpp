/*
 * Encrypts, decrypts, signs and verifies with RSA keys given as raw big-endian numbers. MakeKey
 * turns the modulus, with the private exponent when there is one, into an OpenSSL key that lives
 * for a single call. Encryption and decryption cut the data into blocks and join the results; the
 * four public functions for them only fix the padding of the two inner ones. Signing and verifying
 * hash the data with SHA-256 and then work on the digest alone, so a signature from one is
 * accepted by the other under the matching key.
 */
#include "alg_rsa.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "alg_hash.h"
#include "alg_libctx.h"
#include "CommSecret.h"
#include "alg_owned.h"

namespace {

// kModulusUnit is in bytes, so moduli come in steps of 1024 bits. The 11 bytes are the least that
// PKCS#1 encryption padding takes: two leading bytes, eight or more random ones and a zero
// separator.
constexpr uint64_t kModulusUnit = 128, kPkcs1Overhead = 11, kSha256 = 32;
// 65537
constexpr unsigned char kPublicExponent[] = {0x01, 0x00, 0x01};

using commutil_ossl::Owned;
using commutil::SecretBytes;
using BnPtr = Owned<BIGNUM, BN_free>;
using SecretBnPtr = Owned<BIGNUM, BN_clear_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using ParamBldPtr = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = Owned<OSSL_PARAM, OSSL_PARAM_free>;

// A length of 256 passes and 192 does not. The upper limit is there because BN_bin2bn takes an
// int, and the least accepted length of 128 keeps modulusLength minus the padding overhead above
// zero where it is used as a divisor.
bool ModulusLengthOk(const unsigned char* modulus, uint64_t modulusLength) {
    return modulus && modulusLength != 0 && modulusLength % kModulusUnit == 0 && modulusLength <= INT_MAX;
}

// n, e = 65537 and, for a private key, d; no CRT values.
PkeyPtr MakeKey(const unsigned char* modulus, uint64_t modulusLength, const unsigned char* exponent,
                uint64_t exponentLength) {
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    if (!lib) return nullptr;
    BnPtr n(BN_bin2bn(modulus, static_cast<int>(modulusLength), nullptr));
    BnPtr e(BN_bin2bn(kPublicExponent, sizeof(kPublicExponent), nullptr));
    // The private exponent gets a secure bignum and is wiped when freed; the public numbers need
    // neither.
    SecretBnPtr d(exponent ? BN_secure_new() : nullptr);
    if (!n || !e || (exponent && (!d || !BN_bin2bn(exponent, static_cast<int>(exponentLength), d.get()))))
        return nullptr;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    // The builder only keeps pointers to the numbers, so n, e and d have to live until
    // OSSL_PARAM_BLD_to_param has copied them.
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get())))
        return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(lib, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

// Anything that is not PKCS#1 maps to no padding, so callers refuse unknown values before they get
// here.
int OsslPadding(int padding) { return padding == COMMUTIL_RSA_PKCS1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING; }

}  // namespace

// Each input block becomes one modulus-sized output block. With a 256-byte modulus and PKCS#1 a
// block is 245 bytes: 300 bytes of input make (300 + 244) / 245 = 2 blocks and 512 bytes of
// output, the second block carrying 55. Without padding the block is 256 and those 300 bytes are
// refused, since nothing would fill up the short block.
CommUtilRet CommUtil_Inner_rsa_public_encrypt(int padding, const unsigned char* modulus, uint64_t modulusLength,
                                              const unsigned char* input, uint64_t inputLength,
                                              unsigned char* output, uint64_t* outputLength) {
    if (padding != COMMUTIL_RSA_PKCS1 && padding != COMMUTIL_RSA_NOPAD) return COMMUTIL_ARGUMENTBAD;
    if (!ModulusLengthOk(modulus, modulusLength) || !input || inputLength == 0 || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    const uint64_t block = padding == COMMUTIL_RSA_PKCS1 ? modulusLength - kPkcs1Overhead : modulusLength;
    if (padding == COMMUTIL_RSA_NOPAD && inputLength % block != 0) return COMMUTIL_ARGUMENTBAD;
    const uint64_t blocks = (inputLength + block - 1) / block;
    // Checked by division, as the product itself could wrap and let a small buffer through.
    if (blocks > UINT64_MAX / modulusLength) return COMMUTIL_ARGUMENTBAD;
    const uint64_t needed = blocks * modulusLength;
    if (!output) {
        *outputLength = needed;
        return COMMUTIL_OK;
    }
    if (*outputLength < needed) {
        *outputLength = needed;
        return COMMUTIL_BUFFER_TOO_SMALL;
    }
    PkeyPtr key = MakeKey(modulus, modulusLength, nullptr, 0);
    if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key.get(), nullptr));
    if (!ctx) return COMMUTIL_HOST_MEMORY;
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), OsslPadding(padding)) <= 0)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint64_t offset = i * block;
        const uint64_t length = inputLength - offset < block ? inputLength - offset : block;
        size_t written = static_cast<size_t>(modulusLength);
        // Ciphertext goes straight into the caller's buffer: if a later block fails, the earlier
        // ones stay there while *outputLength keeps its old value. Without padding, a block whose
        // number is not below the modulus fails here.
        if (EVP_PKEY_encrypt(ctx.get(), output + i * modulusLength, &written, input + offset,
                             static_cast<size_t>(length)) != 1 ||
            written != modulusLength)
            return COMMUTIL_CRYPTO_UPDATE_FAIL;
    }
    *outputLength = needed;
    return COMMUTIL_OK;
}

// Unlike encryption, this decrypts everything before looking at the output, because with PKCS#1
// each block's plaintext length is known only once its padding is off. A size query therefore does
// the full work and fails on the same crypto errors as a real call.
CommUtilRet CommUtil_Inner_rsa_private_decrypt(int padding, const unsigned char* modulus, uint64_t modulusLength,
                                               const unsigned char* exponent, uint64_t exponentLength,
                                               const unsigned char* input, uint64_t inputLength,
                                               unsigned char* output, uint64_t* outputLength) {
    if (padding != COMMUTIL_RSA_PKCS1 && padding != COMMUTIL_RSA_NOPAD) return COMMUTIL_ARGUMENTBAD;
    // The exponent must be given at the modulus length, so a shorter value has to be filled up
    // with leading zero bytes.
    if (!ModulusLengthOk(modulus, modulusLength) || !exponent || exponentLength != modulusLength || !input ||
        inputLength == 0 || inputLength % modulusLength != 0 || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    const uint64_t blocks = inputLength / modulusLength;
    const uint64_t block = padding == COMMUTIL_RSA_PKCS1 ? modulusLength - kPkcs1Overhead : modulusLength;
    PkeyPtr key = MakeKey(modulus, modulusLength, exponent, exponentLength);
    if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key.get(), nullptr));
    if (!ctx) return COMMUTIL_HOST_MEMORY;
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), OsslPadding(padding)) <= 0)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    try {
        // Each block may give up to a whole modulus length before the padding
        // is taken off; one spare modulus length keeps the last one in bounds.
        SecretBytes work(static_cast<size_t>(block * blocks + modulusLength));
        uint64_t total = 0;
        for (uint64_t i = 0; i < blocks; ++i) {
            size_t written = static_cast<size_t>(modulusLength);
            // Plaintexts are packed end to end at total. For two blocks under a 256-byte modulus
            // with PKCS#1, work has 2 * 245 + 256 = 746 bytes; the second block starts at 245 at
            // most, so its 256 bytes of room end by 501. Refusing a result longer than block keeps
            // that bound for the blocks after it.
            if (EVP_PKEY_decrypt(ctx.get(), work.data() + total, &written, input + i * modulusLength,
                                 static_cast<size_t>(modulusLength)) != 1 ||
                written > block)
                return COMMUTIL_CRYPTO_UPDATE_FAIL;
            total += written;
        }
        if (!output) {
            *outputLength = total;
            return COMMUTIL_OK;
        }
        if (*outputLength < total) {
            *outputLength = total;
            return COMMUTIL_BUFFER_TOO_SMALL;
        }
        std::memcpy(output, work.data(), static_cast<size_t>(total));
        *outputLength = total;
        return COMMUTIL_OK;
    } catch (const std::bad_alloc&) {
        return COMMUTIL_HOST_MEMORY;
    }
}

CommUtilRet CommUtil_rsa_public_encrypt(const unsigned char* modulus, uint64_t modulusLength,
                                        const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                        uint64_t* outputLength) {
    return CommUtil_Inner_rsa_public_encrypt(COMMUTIL_RSA_NOPAD, modulus, modulusLength, input, inputLength, output,
                                             outputLength);
}

CommUtilRet CommUtil_rsa_public_encrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                                const unsigned char* input, uint64_t inputLength,
                                                unsigned char* output, uint64_t* outputLength) {
    return CommUtil_Inner_rsa_public_encrypt(COMMUTIL_RSA_PKCS1, modulus, modulusLength, input, inputLength, output,
                                             outputLength);
}

// Without padding each block comes back at full modulus length, leading zeros included, so the
// result is as long as the input.
CommUtilRet CommUtil_rsa_private_decrypt(const unsigned char* modulus, uint64_t modulusLength,
                                         const unsigned char* exponent, uint64_t exponentLength,
                                         const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                         uint64_t* outputLength) {
    return CommUtil_Inner_rsa_private_decrypt(COMMUTIL_RSA_NOPAD, modulus, modulusLength, exponent, exponentLength,
                                              input, inputLength, output, outputLength);
}

CommUtilRet CommUtil_rsa_private_decrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                                 const unsigned char* exponent, uint64_t exponentLength,
                                                 const unsigned char* input, uint64_t inputLength,
                                                 unsigned char* output, uint64_t* outputLength) {
    return CommUtil_Inner_rsa_private_decrypt(COMMUTIL_RSA_PKCS1, modulus, modulusLength, exponent, exponentLength,
                                              input, inputLength, output, outputLength);
}

// A signature that does not match, one of the wrong length and an error inside EVP_PKEY_verify all
// end in the same update failure, so callers cannot tell them apart.
CommUtilRet CommUtil_rsa_public_verify(const unsigned char* modulus, uint64_t modulusLength,
                                       const unsigned char* data, uint64_t dataLength,
                                       const unsigned char* signature, uint64_t signatureLength) {
    if (!ModulusLengthOk(modulus, modulusLength) || !data || dataLength == 0 || !signature || signatureLength == 0)
        return COMMUTIL_ARGUMENTBAD;
    unsigned char digest[kSha256];
    uint64_t digestLength = sizeof(digest);
    CommUtilRet ret = CommUtil_sha256(data, dataLength, digest, &digestLength);
    if (ret != COMMUTIL_OK) return ret;
    PkeyPtr key = MakeKey(modulus, modulusLength, nullptr, 0);
    if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
    OSSL_LIB_CTX* lib = CommUtil_Inner_LibCtx();
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(lib, key.get(), nullptr));
    if (!ctx) return COMMUTIL_HOST_MEMORY;
    // EVP_PKEY_verify is given a finished digest and hashes nothing; naming SHA-256 here makes it
    // expect that algorithm's identifier inside the padded signature, and the same setting in
    // CommUtil_rsa_private_sig puts it there.
    if (EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    return EVP_PKEY_verify(ctx.get(), signature, static_cast<size_t>(signatureLength), digest, kSha256) == 1
               ? COMMUTIL_OK
               : COMMUTIL_CRYPTO_UPDATE_FAIL;
}

// Gives a signature of exactly modulusLength bytes. There is no size query: a null output is an
// argument error, and a short buffer is refused without the needed length being written.
CommUtilRet CommUtil_rsa_private_sig(const unsigned char* modulus, uint64_t modulusLength,
                                     const unsigned char* exponent, uint64_t exponentLength,
                                     const unsigned char* data, uint64_t dataLength, unsigned char* output,
                                     uint64_t* outputLength) {
    if (!ModulusLengthOk(modulus, modulusLength) || !exponent || exponentLength != modulusLength || !data ||
        dataLength == 0 || !output || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    if (*outputLength < modulusLength) return COMMUTIL_BUFFER_TOO_SMALL;
    unsigned char digest[kSha256];
    uint64_t digestLength = sizeof(digest);
    CommUtilRet ret = CommUtil_sha256(data, dataLength, digest, &digestLength);
    if (ret != COMMUTIL_OK) return ret;
    PkeyPtr key = MakeKey(modulus, modulusLength, exponent, exponentLength);
    if (!key) return COMMUTIL_CRYPTO_INIT_FAIL;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CommUtil_Inner_LibCtx(), key.get(), nullptr));
    if (!ctx) return COMMUTIL_HOST_MEMORY;
    if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0)
        return COMMUTIL_CRYPTO_INIT_FAIL;
    // The work buffer follows the modulus, so every multiple of 128 bytes works.
    try {
        std::vector<unsigned char> sig(static_cast<size_t>(modulusLength));
        size_t len = sig.size();
        if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest, kSha256) != 1 || len != modulusLength)
            return COMMUTIL_CRYPTO_UPDATE_FAIL;
        std::memcpy(output, sig.data(), len);
        *outputLength = len;
        return COMMUTIL_OK;
    } catch (const std::bad_alloc&) {
        return COMMUTIL_HOST_MEMORY;
    }
}
