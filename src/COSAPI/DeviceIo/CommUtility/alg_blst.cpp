/*
 * Derives, converts and adds public keys, and signs and verifies messages, through blst. Inputs
 * pass a pointer and exact-length check, are decoded into blst's types with a range or group
 * check, and results are encoded into a local array that Hand passes on. A size query with a null
 * output takes the same path, so it needs valid input too. Where there is an output, only
 * COMMUTIL_ARGUMENTBAD leaves *outputLength untouched.
 */
#include "alg_blst.h"

#include <blst.h>
#include <openssl/crypto.h>

#include <cstring>

namespace {

// The domain separation tag goes into the message hash, so signing and verifying must use the same
// bytes. Both pass sizeof(kDst) - 1, which is 43, to leave out the terminating NUL.
constexpr char kDst[] = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_";
constexpr uint64_t kScalar = 32, kG1Compressed = 48, kG1Serialized = 96, kG2Compressed = 96;

// Always tells the caller the output size, then copies when it fits.
CommUtilRet Hand(const byte* src, uint64_t size, unsigned char* output, uint64_t* outputLength) {
    // *outputLength is capacity and result in one, so the capacity is saved before it is
    // overwritten. A 40-byte buffer for a 48-byte key gets COMMUTIL_BUFFER_TOO_SMALL, a length of
    // 48 and no bytes.
    const uint64_t given = *outputLength;
    *outputLength = size;
    if (!output) return COMMUTIL_OK;
    if (given < size) return COMMUTIL_BUFFER_TOO_SMALL;
    std::memcpy(output, src, size);
    return COMMUTIL_OK;
}

// A secret key must be a nonzero scalar below the group order.
bool LoadSecret(const unsigned char* bytes, blst_scalar* sk) {
    // Little-endian: a first byte of 1 followed by 31 zero bytes is the scalar 1.
    blst_scalar_from_lendian(sk, bytes);
    if (blst_sk_check(sk)) return true;
    // On refusal the copy is wiped here, since the callers return at once; after success the
    // wiping is up to them.
    OPENSSL_cleanse(sk, sizeof(*sk));
    return false;
}

// A compressed G1 point that decodes and lies in the prime-order subgroup.
bool LoadG1(const unsigned char* bytes, blst_p1_affine* p) {
    // Decoding shows only that the point is on the curve, which also has points outside the
    // subgroup, hence the second test. The point at infinity passes both, so a caller that must
    // not accept it has to test for it.
    return blst_p1_uncompress(p, bytes) == BLST_SUCCESS && blst_p1_affine_in_g1(p);
}

}  // namespace

CommUtilRet CommUtil_Inner_blst_private2public(const unsigned char* secretKey, uint64_t secretKeyLength,
                                               unsigned char* output, uint64_t* outputLength) {
    if (!secretKey || secretKeyLength != kScalar || !outputLength) return COMMUTIL_ARGUMENTBAD;
    blst_scalar sk;
    if (!LoadSecret(secretKey, &sk)) {
        *outputLength = kG1Compressed;
        return COMMUTIL_CRYPTO_INIT_FAIL;
    }
    blst_p1 pk;
    blst_sk_to_pk_in_g1(&pk, &sk);
    OPENSSL_cleanse(&sk, sizeof(sk));
    byte out[kG1Compressed];
    blst_p1_compress(out, &pk);
    return Hand(out, sizeof(out), output, outputLength);
}

CommUtilRet CommUtil_Inner_blst_point2compress(const unsigned char* point, uint64_t pointLength,
                                               unsigned char* output, uint64_t* outputLength) {
    if (!point || pointLength != kG1Serialized || !outputLength) return COMMUTIL_ARGUMENTBAD;
    blst_p1_affine p;
    // The same two tests as in LoadG1, for the uncompressed form of x and y at 48 bytes each.
    if (blst_p1_deserialize(&p, point) != BLST_SUCCESS || !blst_p1_affine_in_g1(&p)) {
        *outputLength = kG1Compressed;
        return COMMUTIL_CRYPTO_INIT_FAIL;
    }
    byte out[kG1Compressed];
    blst_p1_affine_compress(out, &p);
    return Hand(out, sizeof(out), output, outputLength);
}

CommUtilRet CommUtil_Inner_blst_compress2point(const unsigned char* compressed, uint64_t compressedLength,
                                               unsigned char* output, uint64_t* outputLength) {
    if (!compressed || compressedLength != kG1Compressed || !outputLength) return COMMUTIL_ARGUMENTBAD;
    blst_p1_affine p;
    // The compressed form holds x and flag bits that tell which y is meant; decoding works out y,
    // which is why 48 bytes become 96.
    if (!LoadG1(compressed, &p)) {
        *outputLength = kG1Serialized;
        return COMMUTIL_CRYPTO_INIT_FAIL;
    }
    byte out[kG1Serialized];
    blst_p1_affine_serialize(out, &p);
    return Hand(out, sizeof(out), output, outputLength);
}

CommUtilRet CommUtil_Inner_blst_point_add(const unsigned char* first, uint64_t firstLength,
                                          const unsigned char* second, uint64_t secondLength,
                                          unsigned char* output, uint64_t* outputLength) {
    if (!first || firstLength != kG1Compressed || !second || secondLength != kG1Compressed || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    blst_p1_affine a, b;
    if (!LoadG1(first, &a) || !LoadG1(second, &b)) {
        *outputLength = kG1Compressed;
        return COMMUTIL_CRYPTO_INIT_FAIL;
    }
    blst_p1 sum;
    blst_p1_from_affine(&sum, &a);
    // The add_or_double variant also handles equal inputs, where the plain addition formula breaks
    // down. A point plus its negative gives the point at infinity, which is still encoded as 48
    // bytes.
    blst_p1_add_or_double_affine(&sum, &sum, &b);
    byte out[kG1Compressed];
    blst_p1_compress(out, &sum);
    return Hand(out, sizeof(out), output, outputLength);
}

CommUtilRet CommUtil_Inner_blst_point_is_infinity(const unsigned char* point, uint64_t pointLength) {
    if (!point || pointLength != kG1Compressed) return COMMUTIL_ARGUMENTBAD;
    blst_p1_affine p;
    if (!LoadG1(point, &p)) return COMMUTIL_CRYPTO_INIT_FAIL;
    // The answer shares its type with the error codes, which have the top bit set, so a caller
    // must not take every nonzero value for a failure.
    return blst_p1_affine_is_inf(&p) ? 1 : 0;
}

CommUtilRet CommUtil_Inner_blst_signature(const unsigned char* secretKey, uint64_t secretKeyLength,
                                          const unsigned char* message, uint64_t messageLength,
                                          unsigned char* output, uint64_t* outputLength) {
    if (!secretKey || secretKeyLength != kScalar || !message || messageLength == 0 || !outputLength)
        return COMMUTIL_ARGUMENTBAD;
    blst_scalar sk;
    if (!LoadSecret(secretKey, &sk)) {
        *outputLength = kG2Compressed;
        return COMMUTIL_CRYPTO_INIT_FAIL;
    }
    blst_p2 hash, sig;
    // The signature is the message's hash point in G2 multiplied by the secret scalar. No random
    // value enters, so the same key and message give the same signature.
    blst_hash_to_g2(&hash, message, static_cast<size_t>(messageLength), reinterpret_cast<const byte*>(kDst),
                    sizeof(kDst) - 1, nullptr, 0);
    blst_sign_pk_in_g1(&sig, &hash, &sk);
    OPENSSL_cleanse(&sk, sizeof(sk));
    byte out[kG2Compressed];
    blst_p2_compress(out, &sig);
    return Hand(out, sizeof(out), output, outputLength);
}

CommUtilRet CommUtil_Inner_blst_verify_signature(const unsigned char* publicKey, uint64_t publicKeyLength,
                                                 const unsigned char* message, uint64_t messageLength,
                                                 const unsigned char* signature, uint64_t signatureLength) {
    if (!publicKey || publicKeyLength != kG1Compressed || !message || messageLength == 0 || !signature ||
        signatureLength != kG2Compressed)
        return COMMUTIL_ARGUMENTBAD;
    blst_p1_affine pk;
    blst_p2_affine sig;
    // The identity as a public key would accept the identity as a signature
    // of anything: refuse it with the undecodable keys.
    if (!LoadG1(publicKey, &pk) || blst_p1_affine_is_inf(&pk)) return COMMUTIL_CRYPTO_INIT_FAIL;
    // A malformed signature is reported apart from a well-formed one that does not match, which
    // gives COMMUTIL_CRYPTO_FINAL_FAIL below.
    if (blst_p2_uncompress(&sig, signature) != BLST_SUCCESS || !blst_p2_affine_in_g2(&sig))
        return COMMUTIL_CRYPTO_INIT_FAIL;
    // The true selects hashing to the curve rather than the encode variant, matching
    // blst_hash_to_g2 in the signing function; the two must change together.
    const BLST_ERROR err = blst_core_verify_pk_in_g1(&pk, &sig, true, message, static_cast<size_t>(messageLength),
                                                     reinterpret_cast<const byte*>(kDst), sizeof(kDst) - 1,
                                                     nullptr, 0);
    return err == BLST_SUCCESS ? COMMUTIL_OK : COMMUTIL_CRYPTO_FINAL_FAIL;
}
