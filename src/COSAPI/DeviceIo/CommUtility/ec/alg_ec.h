// Elliptic curves, Ed25519 and SM2.
//
// Byte layouts (big-endian, fixed size, left-padded with zeros):
//   private key            32  the scalar
//   public key or point    64  X then Y (SEC 1 uncompressed without the 0x04)
//   compressed point       33  0x02/0x03 then X
//   ECDSA or SM2 signature 64  r then s
//   Ed25519                32 / 32 / 64  raw keys and signature (RFC 8032)
//   SM2 ciphertext         96+n  C1 (x1, y1), C3 (SM3, 32), C2 (n)
// BLS12-381 layouts are in alg_blst.h.
//
// Outputs: *outputLength is the buffer size on the way in and the bytes
// written on the way out; a null output asks only for the size (answered
// with 0); a short buffer gets the size and COMMUTIL_BUFFER_TOO_SMALL.
#pragma once
#include <cstdint>

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include "CommUtilRet.h"

// Algorithm numbers of the _ex functions (the low byte of the first argument).
enum : uint32_t {
    COMMUTIL_EC_SECP256K1 = 0,  // ECDSA on secp256k1
    COMMUTIL_EC_P256 = 1,       // ECDSA on NIST P-256
    COMMUTIL_EC_ED25519 = 2,
    COMMUTIL_EC_SM2CURVE = 3,   // ECDSA on the SM2 curve (SM2 schemes: CommUtil_sm2_*)
    COMMUTIL_EC_BLS12381 = 4,   // public keys in G1, signatures in G2
    COMMUTIL_EC_RESERVED = 5,   // answered with COMMUTIL_CURVE_UNSUPPORTED
};

// Dispatchers. Number 5 gives COMMUTIL_CURVE_UNSUPPORTED (recovery:
// COMMUTIL_FAIL), 6..255 COMMUTIL_ARGUMENTBAD. Per algorithm:
//   private2public: 32-byte key -> 64-byte public key; Ed25519: 32-byte key
//     (the size query and the minimum buffer are 64); BLS: 48 compressed.
CommUtilRet CommUtil_ec_private2public_ex(uint32_t algorithm, const unsigned char* privateKey,
                                          uint64_t privateKeyLength, unsigned char* output, uint64_t* outputLength);
//   64 -> 33 (BLS: 96 -> 48); Ed25519: COMMUTIL_CURVE_UNSUPPORTED.
CommUtilRet CommUtil_ec_point2compress_ex(uint32_t algorithm, const unsigned char* point, uint64_t pointLength,
                                          unsigned char* output, uint64_t* outputLength);
//   33 -> 64 (BLS: 48 -> 96).
CommUtilRet CommUtil_ec_compress2point_ex(uint32_t algorithm, const unsigned char* compressed,
                                          uint64_t compressedLength, unsigned char* output, uint64_t* outputLength);
//   64 + 64 -> 64 (BLS: 48 + 48 -> 48).
CommUtilRet CommUtil_ec_point_add_ex(uint32_t algorithm, const unsigned char* first, uint64_t firstLength,
                                     const unsigned char* second, uint64_t secondLength, unsigned char* output,
                                     uint64_t* outputLength);
//   1 at infinity, 0 otherwise. A 64-byte point cannot encode infinity: one
//   that does not decode is COMMUTIL_CRYPTO_UPDATE_FAIL.
CommUtilRet CommUtil_ec_point_is_infinity_ex(uint32_t algorithm, const unsigned char* point, uint64_t pointLength);
//   ECDSA over a 32-byte digest (canonical low-s r||s, see
//   CommUtil_Inner_ec_signature); Ed25519 and BLS sign the message and ignore
//   the public key.
CommUtilRet CommUtil_ec_signature_ex(uint32_t algorithm, const unsigned char* privateKey, uint64_t privateKeyLength,
                                     const unsigned char* publicKey, uint64_t publicKeyLength,
                                     const unsigned char* message, uint64_t messageLength, unsigned char* output,
                                     uint64_t* outputLength);
//   0 valid. ECDSA (0, 1): key 64, digest 32, signature 64,
//   COMMUTIL_CRYPTO_UPDATE_FAIL when invalid; number 3: COMMUTIL_ARGUMENTBAD.
//   Ed25519: key 32, message exactly 32, signature 64, UPDATE_FAIL when
//   invalid. BLS: key 48, message nonempty, signature 96, INIT_FAIL for an
//   undecodable key or signature, FINAL_FAIL when invalid.
CommUtilRet CommUtil_ec_verify_signature_ex(uint32_t algorithm, const unsigned char* publicKey,
                                            uint64_t publicKeyLength, const unsigned char* message,
                                            uint64_t messageLength, const unsigned char* signature,
                                            uint64_t signatureLength);
//   Public-key recovery (numbers 0 and 1 only): recovery id 0 or 1, digest 32,
//   signature 64 -> public key 64. Number 3: ARGUMENTBAD; 2, 4, 5: COMMUTIL_FAIL.
CommUtilRet CommUtil_ec_recover_public_ex(uint32_t algorithm, int recoveryId, const unsigned char* digest,
                                          uint64_t digestLength, const unsigned char* signature,
                                          uint64_t signatureLength, unsigned char* output, uint64_t* outputLength);
//   The 32-byte group order, big-endian (numbers 0, 1, 3).
CommUtilRet CommUtil_ec_get_order_ex(uint32_t algorithm, unsigned char* output, uint64_t* outputLength);

// Per-scheme functions behind the dispatchers. `curve` is an OpenSSL curve
// NID (NID_secp256k1, NID_X9_62_prime256v1, NID_sm2); another curve gives
// COMMUTIL_CURVE_UNSUPPORTED. Fixed-size inputs must have exactly their size.
CommUtilRet CommUtil_Inner_ec_private2public(int curve, const unsigned char* privateKey, uint64_t privateKeyLength,
                                             unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ec_point2compress(int curve, const unsigned char* point, uint64_t pointLength,
                                             unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ec_compress2point(int curve, const unsigned char* compressed, uint64_t compressedLength,
                                             unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ec_point_add(int curve, const unsigned char* first, uint64_t firstLength,
                                        const unsigned char* second, uint64_t secondLength, unsigned char* output,
                                        uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ec_point_is_infinity(int curve, const unsigned char* point, uint64_t pointLength);
// ECDSA over a 32-byte digest. When a public key is given (64 bytes) it must
// belong to the private key (else COMMUTIL_CRYPTO_INIT_FAIL) and the new
// signature is checked with it. s is taken low (at most half the order) and
// signing repeats until r and s both lie in [2^247, 2^255).
CommUtilRet CommUtil_Inner_ec_signature(int curve, const unsigned char* privateKey, uint64_t privateKeyLength,
                                        const unsigned char* publicKey, uint64_t publicKeyLength,
                                        const unsigned char* digest, uint64_t digestLength, unsigned char* output,
                                        uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ec_verify_signature(int curve, const unsigned char* publicKey, uint64_t publicKeyLength,
                                               const unsigned char* digest, uint64_t digestLength,
                                               const unsigned char* signature, uint64_t signatureLength);
// Q = r^-1 (s R - e G), R the point with x = r and the parity of recoveryId.
CommUtilRet CommUtil_Inner_ec_recover_public(int curve, int recoveryId, const unsigned char* digest,
                                             uint64_t digestLength, const unsigned char* signature,
                                             uint64_t signatureLength, unsigned char* output,
                                             uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ec_get_order(int curve, unsigned char* output, uint64_t* outputLength);
// 1 when r and s of a 64-byte signature both lie in [2^247, 2^255), 0 for any
// other 64 bytes, COMMUTIL_ARGUMENTBAD for a null pointer or another length.
CommUtilRet CommUtil_Inner_ec_is_canonical(const unsigned char* signature, uint64_t signatureLength);

CommUtilRet CommUtil_Inner_ed_private2public(const unsigned char* privateKey, uint64_t privateKeyLength,
                                             unsigned char* output, uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ed_signature(const unsigned char* privateKey, uint64_t privateKeyLength,
                                        const unsigned char* message, uint64_t messageLength, unsigned char* output,
                                        uint64_t* outputLength);
CommUtilRet CommUtil_Inner_ed_verify_signature(const unsigned char* publicKey, uint64_t publicKeyLength,
                                               const unsigned char* message, uint64_t messageLength,
                                               const unsigned char* signature, uint64_t signatureLength);

// SM2 (on the SM2 curve with SM3). The user id of the Z value is the caller's,
// or "1234567812345678" when the pointer is null or the length 0; its length
// must fit 32 bits.

// A new key pair: public 64, private 32. Every argument is required.
CommUtilRet CommUtil_sm2_genkey(unsigned char* publicKey, uint64_t* publicKeyLength, unsigned char* privateKey,
                                uint64_t* privateKeyLength);
// Signature over SM3(Z || message); the message must be nonempty. The whole
// given output buffer is zeroed before the 64 bytes are written.
CommUtilRet CommUtil_sm2_signature(const unsigned char* privateKey, uint64_t privateKeyLength,
                                   const unsigned char* userId, uint64_t userIdLength, const unsigned char* message,
                                   uint64_t messageLength, unsigned char* output, uint64_t* outputLength);
// 0 valid, COMMUTIL_CRYPTO_FINAL_FAIL invalid. The signature (nonempty, even
// length) is split into halves, r first.
CommUtilRet CommUtil_sm2_verify_signature(const unsigned char* publicKey, uint64_t publicKeyLength,
                                          const unsigned char* userId, uint64_t userIdLength,
                                          const unsigned char* message, uint64_t messageLength,
                                          const unsigned char* signature, uint64_t signatureLength);
// Signature over a 32-byte value taken as the digest e itself (no Z, no SM3).
CommUtilRet CommUtil_sm2_signature_core(const unsigned char* privateKey, uint64_t privateKeyLength,
                                        const unsigned char* digest, uint64_t digestLength, unsigned char* output,
                                        uint64_t* outputLength);
// Checks a 64-byte signature over a 32-byte e. 0 valid,
// COMMUTIL_CRYPTO_UPDATE_FAIL invalid, COMMUTIL_CRYPTO_INIT_FAIL when the key
// or signature cannot be set up, COMMUTIL_HOST_MEMORY when a library object
// cannot be allocated.
CommUtilRet CommUtil_sm2_verify_signature_core(const unsigned char* publicKey, uint64_t publicKeyLength,
                                               const unsigned char* digest, uint64_t digestLength,
                                               const unsigned char* signature, uint64_t signatureLength);
// SM2 public-key encryption of a nonempty plaintext; output C1 || C3 || C2,
// plaintext length + 96 bytes. Every call enciphers afresh, the size query
// included, so two calls never give the same bytes. The whole given buffer is
// zeroed before the ciphertext is written. A key off the curve is
// COMMUTIL_CRYPTO_INIT_FAIL.
CommUtilRet CommUtil_sm2_encrypt(const unsigned char* publicKey, uint64_t publicKeyLength,
                                 const unsigned char* plaintext, uint64_t plaintextLength, unsigned char* output,
                                 uint64_t* outputLength);
// Takes C1 || C3 || C2 (at least 96 bytes); the plaintext is 96 bytes
// shorter. A wrong key or damaged ciphertext is COMMUTIL_CRYPTO_UPDATE_FAIL.
CommUtilRet CommUtil_sm2_decrypt(const unsigned char* privateKey, uint64_t privateKeyLength,
                                 const unsigned char* ciphertext, uint64_t ciphertextLength, unsigned char* output,
                                 uint64_t* outputLength);

// The DER ciphertext structure the crypto library's SM2 encryption hands out
// and its decryption takes in: SEQUENCE { INTEGER C1x, INTEGER C1y,
// OCTET STRING C3, OCTET STRING C2 }.
struct SM2_Inner_Ciphertext_st {
    BIGNUM* C1x;
    BIGNUM* C1y;
    ASN1_OCTET_STRING* C3;
    ASN1_OCTET_STRING* C2;
};
typedef struct SM2_Inner_Ciphertext_st SM2_Inner_Ciphertext;
DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)
