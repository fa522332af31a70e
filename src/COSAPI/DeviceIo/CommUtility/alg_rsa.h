// RSA from raw numbers: modulus and private exponent big-endian, the public
// exponent always 65537. Every modulus length is a nonzero multiple of 128
// bytes (else COMMUTIL_ARGUMENTBAD); a private exponent is given as long as
// the modulus. Keys are made without CRT values.
//
// Outputs: a null output asks for the needed length (answered with 0); a
// smaller buffer gets the needed length and COMMUTIL_BUFFER_TOO_SMALL.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

// Padding modes of the inner block functions.
enum : int {
    COMMUTIL_RSA_PKCS1 = 1,    // PKCS#1 v1.5, blocks of modulus length - 11
    COMMUTIL_RSA_NOPAD = 3,    // raw, blocks of modulus length
};

// SHA-256 of the data, then a PKCS#1 v1.5 check of the signature under the
// modulus. 0 valid; COMMUTIL_CRYPTO_UPDATE_FAIL invalid; COMMUTIL_CRYPTO_INIT_FAIL
// when the key cannot be set up.
CommUtilRet CommUtil_rsa_public_verify(const unsigned char* modulus, uint64_t modulusLength,
                                       const unsigned char* data, uint64_t dataLength,
                                       const unsigned char* signature, uint64_t signatureLength);
// Raw public operation per block; the input is a whole number of
// modulus-length blocks. A block not below the modulus fails
// (COMMUTIL_CRYPTO_UPDATE_FAIL).
CommUtilRet CommUtil_rsa_public_encrypt(const unsigned char* modulus, uint64_t modulusLength,
                                        const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                        uint64_t* outputLength);
// PKCS#1 v1.5 encryption of any nonempty input in blocks of modulus - 11
// bytes (the last may be shorter); each gives one modulus-length block.
CommUtilRet CommUtil_rsa_public_encrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                                const unsigned char* input, uint64_t inputLength,
                                                unsigned char* output, uint64_t* outputLength);
// Raw private operation per modulus-length block, results laid end to end.
CommUtilRet CommUtil_rsa_private_decrypt(const unsigned char* modulus, uint64_t modulusLength,
                                         const unsigned char* exponent, uint64_t exponentLength,
                                         const unsigned char* input, uint64_t inputLength, unsigned char* output,
                                         uint64_t* outputLength);
// As above, with each block's PKCS#1 v1.5 padding removed. The length is only
// known after deciphering, so a size query deciphers too.
CommUtilRet CommUtil_rsa_private_decrypt_padding(const unsigned char* modulus, uint64_t modulusLength,
                                                 const unsigned char* exponent, uint64_t exponentLength,
                                                 const unsigned char* input, uint64_t inputLength,
                                                 unsigned char* output, uint64_t* outputLength);
// SHA-256 of the data, then a PKCS#1 v1.5 signature of modulus length. The
// output is required; a short one gives COMMUTIL_BUFFER_TOO_SMALL and leaves
// the length.
CommUtilRet CommUtil_rsa_private_sig(const unsigned char* modulus, uint64_t modulusLength,
                                     const unsigned char* exponent, uint64_t exponentLength,
                                     const unsigned char* data, uint64_t dataLength, unsigned char* output,
                                     uint64_t* outputLength);

CommUtilRet CommUtil_Inner_rsa_public_encrypt(int padding, const unsigned char* modulus, uint64_t modulusLength,
                                              const unsigned char* input, uint64_t inputLength,
                                              unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_Inner_rsa_private_decrypt(int padding, const unsigned char* modulus, uint64_t modulusLength,
                                               const unsigned char* exponent, uint64_t exponentLength,
                                               const unsigned char* input, uint64_t inputLength,
                                               unsigned char* output, uint64_t* outputLength);
