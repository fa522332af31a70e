// Digests, HMAC, Keccak-256, PBKDF2, Base64, SM3 and BLAKE2b.
//
// Outputs follow one pattern: `output` is the buffer, `*outputLength` its
// size on the way in and the bytes written on the way out.
//
// Digest contract (SHA-1/256/512, RIPEMD-160, SM3): the digest is computed
// first (a zero length is the empty message; null data is allowed only with a
// zero length); a null output then answers the digest size; an output smaller
// than the digest gives COMMUTIL_BUFFER_TOO_SMALL with the length untouched.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

CommUtilRet CommUtil_sha1(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                          uint64_t* outputLength);  // 20 bytes
CommUtilRet CommUtil_sha256(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                            uint64_t* outputLength);  // 32 bytes
CommUtilRet CommUtil_sha512(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                            uint64_t* outputLength);  // 64 bytes
CommUtilRet CommUtil_ripemd160(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                               uint64_t* outputLength);  // 20 bytes
CommUtilRet CommUtil_sm3(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                         uint64_t* outputLength);  // 32 bytes

// Keccak-256 with Keccak's own padding (not FIPS 202 SHA3-256). Data must be
// present and nonempty; a null output answers 32 without hashing.
CommUtilRet CommUtil_sha3(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                          uint64_t* outputLength);

// BLAKE2b without a key. outputLength is an input only: the digest length,
// 1 to 64 bytes (anything else is COMMUTIL_ARGUMENTBAD). A null output
// computes and discards.
CommUtilRet CommUtil_blake2b(const unsigned char* data, uint64_t dataLength, unsigned char* output,
                             uint64_t outputLength);

// HMAC. The key may be empty (a null key needs a zero length); data must be
// nonempty. Null output answers the MAC size; a short output gives
// COMMUTIL_BUFFER_TOO_SMALL and leaves the length.
CommUtilRet CommUtil_hmac_sha1(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                               uint64_t dataLength, unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_hmac_sha256(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                 uint64_t dataLength, unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_hmac_sha512(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                 uint64_t dataLength, unsigned char* output, uint64_t* outputLength);

// A pseudo-random function for PBKDF2: the argument list of the HMAC wrappers.
typedef CommUtilRet (*CommUtil_PRF)(const unsigned char* key, uint64_t keyLength, const unsigned char* data,
                                    uint64_t dataLength, unsigned char* output, uint64_t* outputLength);

// PBKDF2 with the caller's PRF whose output is prfLength bytes. The derived
// key is keyBits rounded up to whole bytes; a smaller output gives that byte
// count and COMMUTIL_BUFFER_TOO_SMALL. On success the output length is left
// as given. The salt may be absent (null with a zero length).
CommUtilRet CommUtil_pbkdf2(CommUtil_PRF prf, uint64_t prfLength, const unsigned char* password,
                            uint64_t passwordLength, const unsigned char* salt, uint64_t saltLength,
                            uint64_t iterations, uint64_t keyBits, unsigned char* output, uint64_t* outputLength);

// Base64 (RFC 4648 alphabet, "=" padding). The encoded text is one line
// followed by a NUL, and the length counts the NUL. A null output answers the
// needed length; a short one gives it with COMMUTIL_BUFFER_TOO_SMALL.
CommUtilRet CommUtil_EncodeBase64(const unsigned char* data, uint64_t dataLength, char* output,
                                  uint64_t* outputLength);
// Line feeds (and carriage returns) in the text are skipped; a NUL ends the
// text early. Any other character outside the alphabet, or misplaced padding,
// is COMMUTIL_CRYPTO_UPDATE_FAIL.
CommUtilRet CommUtil_DecodeBase64(const char* text, uint64_t textLength, unsigned char* output,
                                  uint64_t* outputLength);
