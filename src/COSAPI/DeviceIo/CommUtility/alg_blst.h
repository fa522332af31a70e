// BLS12-381 over blst: public keys in G1, signatures in G2, the ciphersuite
// "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_".
//
// Secret keys are 32 bytes little-endian. Public keys are 48 bytes compressed
// or 96 bytes serialised; signatures 96 bytes compressed (the BLS12-381
// serialisation format). Every fixed-size input must have exactly its size
// (else COMMUTIL_ARGUMENTBAD). The output length is always set to the output
// size; a null output only asks for it, a smaller buffer gives
// COMMUTIL_BUFFER_TOO_SMALL. Encodings that do not decode to a point of the
// group, and secret keys outside 1..r-1, are COMMUTIL_CRYPTO_INIT_FAIL.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

CommUtilRet CommUtil_Inner_blst_private2public(const unsigned char* secretKey, uint64_t secretKeyLength,
                                               unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_Inner_blst_point2compress(const unsigned char* point, uint64_t pointLength,
                                               unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_Inner_blst_compress2point(const unsigned char* compressed, uint64_t compressedLength,
                                               unsigned char* output, uint64_t* outputLength);
// Both points compressed (48 bytes); the sum compressed.
CommUtilRet CommUtil_Inner_blst_point_add(const unsigned char* first, uint64_t firstLength,
                                          const unsigned char* second, uint64_t secondLength,
                                          unsigned char* output, uint64_t* outputLength);
// 1 when the compressed point is the point at infinity, 0 when it is not.
CommUtilRet CommUtil_Inner_blst_point_is_infinity(const unsigned char* point, uint64_t pointLength);
// Signs a nonempty message.
CommUtilRet CommUtil_Inner_blst_signature(const unsigned char* secretKey, uint64_t secretKeyLength,
                                          const unsigned char* message, uint64_t messageLength,
                                          unsigned char* output, uint64_t* outputLength);
// 0 valid; COMMUTIL_CRYPTO_FINAL_FAIL when the signature does not verify.
CommUtilRet CommUtil_Inner_blst_verify_signature(const unsigned char* publicKey, uint64_t publicKeyLength,
                                                 const unsigned char* message, uint64_t messageLength,
                                                 const unsigned char* signature, uint64_t signatureLength);
