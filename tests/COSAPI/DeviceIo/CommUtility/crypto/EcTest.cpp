/*
 * Checks the CommUtil_ec_* calls on secp256k1, P-256, the SM2 curve and Ed25519 against published
 * constants and against one another. Scalar and PublicOf turn numbers into keys and points, Digest
 * turns text into a 32-byte input, and the tests carry these through addition, compression,
 * signing, verification and key recovery. The length argument goes in as the room in the buffer
 * and comes back as a size, so its value before a call matters as much as after it. Bytes of 0xEE
 * behind or inside a buffer reveal writes that should not happen. A table pins the return codes
 * for curve numbers that lack an operation.
 */
#include <gtest/gtest.h>

#include <openssl/obj_mac.h>

#include <cstring>
#include <string>

#include "CryptoTestUtil.h"
#include "alg_ec.h"
#include "alg_hash.h"

namespace {

// One curve with its generator and group order. The numbers are big-endian hex of exactly 64
// digits, because the tests join gx and gy and compare them with the 64-byte X || Y output as
// text; a dropped leading zero would break the match.
struct CurveCase {
    const char* name;
    uint32_t number;
    int nid;
    const char* gx;
    const char* gy;
    const char* order;
};

// SEC 2 (secp256k1), FIPS 186-4 D.1.2.3 (P-256), GB/T 32918.5 (SM2).
const CurveCase kCurves[] = {
    {"secp256k1", COMMUTIL_EC_SECP256K1, NID_secp256k1,
     "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
     "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"},
    {"P-256", COMMUTIL_EC_P256, NID_X9_62_prime256v1,
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"},
    {"SM2", COMMUTIL_EC_SM2CURVE, NID_sm2, "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7",
     "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0",
     "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123"},
};

// Builds a 32-byte big-endian private key from a small number by filling the last byte alone. The
// value must stay within 1 to 255: 200 becomes 00..00c8, but 256 would be cut to zero, which is
// not a valid key.
Bytes Scalar(unsigned v) {
    Bytes s(32, 0);
    s[31] = static_cast<unsigned char>(v);
    return s;
}

// Derives the public point through the call under test and trims the result to the reported
// length, 64 bytes of X || Y for the curves in kCurves. A failure is recorded with EXPECT because
// gtest's ASSERT macros need a function returning void; the caller carries on with whatever is in
// the buffer.
Bytes PublicOf(uint32_t number, const Bytes& priv) {
    Bytes pub(64);
    uint64_t len = pub.size();
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(number, priv.data(), priv.size(), pub.data(), &len));
    pub.resize(len);
    return pub;
}

TEST(EcCurve, GeneratorOrderAndSmallMultiples) {
    for (const auto& c : kCurves) {
        // One times the generator is the generator, so a private key of 1 exposes the curve
        // constants directly as the public key.
        EXPECT_EQ(std::string(c.gx) + c.gy, hexOf(PublicOf(c.number, Scalar(1)))) << c.name << ": 1*G";

        unsigned char order[33];
        // The array has one byte more than the order needs. The call is told about 32, so the
        // extra byte must keep its 0xEE.
        order[32] = 0xEE;
        uint64_t len = 32;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_get_order_ex(c.number, order, &len));
        EXPECT_EQ(c.order, hexOf(order, len)) << c.name;
        EXPECT_EQ(0xEE, order[32]);

        // G + G = 2G, 2G + G = 3G
        const Bytes g = PublicOf(c.number, Scalar(1)), g2 = PublicOf(c.number, Scalar(2));
        Bytes sum(64);
        len = sum.size();
        // Adding a point to itself needs the doubling formula, since the slope through two equal
        // points would divide by zero. The next addition, 2G + G, takes the ordinary path with
        // different operands.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(c.number, g.data(), 64, g.data(), 64, sum.data(), &len));
        EXPECT_EQ(hexOf(g2), hexOf(sum)) << c.name;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(c.number, g2.data(), 64, g.data(), 64, sum.data(), &len));
        EXPECT_EQ(hexOf(PublicOf(c.number, Scalar(3))), hexOf(sum)) << c.name;

        // (n-1) G = -G: the sum with G is infinity, which has no 64-byte form.
        Bytes nMinus1 = hexPairs(c.order);
        // Subtracting from the last byte is enough because the three orders end in 41, 51 and 23,
        // so there is no borrow; for secp256k1 the 41 becomes 40.
        nMinus1[31] -= 1;
        const Bytes minusG = PublicOf(c.number, nMinus1);
        // A point and its negative share X and differ in Y, so the first 64 hex digits, which are
        // the 32 bytes of X, must equal gx.
        EXPECT_EQ(std::string(c.gx), hexOf(minusG).substr(0, 64)) << c.name;
        EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL,
                  CommUtil_ec_point_add_ex(c.number, g.data(), 64, minusG.data(), 64, sum.data(), &len));
        // The answer comes back in the return value itself: 0 means a finite point. Callers have
        // to tell this apart from the error codes that the same call returns for a point it cannot
        // decode.
        EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(c.number, g.data(), 64)) << c.name;
    }
    // A published multiple: 2G on secp256k1.
    EXPECT_EQ("c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"
              "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a",
              hexOf(PublicOf(COMMUTIL_EC_SECP256K1, Scalar(2))));
}

// Valid private keys run from 1 to n - 1. Both 0 and n lead to the point at infinity, so the two
// nearest values outside the range are tried.
TEST(EcCurve, PrivateKeysOutsideTheGroupAreRefused) {
    for (const auto& c : kCurves) {
        Bytes out(64);
        uint64_t len = out.size();
        // Both values have the proper 32 bytes, so the refusal comes from their numeric range and
        // not from a length check.
        const Bytes zero(32, 0), order = hexPairs(c.order);
        EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_ec_private2public_ex(c.number, zero.data(), 32, out.data(), &len))
            << c.name;
        EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
                  CommUtil_ec_private2public_ex(c.number, order.data(), 32, out.data(), &len))
            << c.name;
    }
}

// Compresses k * G to a parity prefix plus X, expands it again and expects the same 64 bytes. It
// then expands the opposite prefix to show that the parity really selects the Y.
TEST(EcCurve, CompressionRoundTrips) {
    for (const auto& c : kCurves) {
        for (unsigned k : {1u, 2u, 3u, 7u, 200u}) {
            const Bytes point = PublicOf(c.number, Scalar(k));
            unsigned char comp[34];
            comp[33] = 0xEE;
            uint64_t len = 33;
            ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point2compress_ex(c.number, point.data(), 64, comp, &len));
            EXPECT_EQ(33u, len);
            EXPECT_EQ(0xEE, comp[33]);
            // Byte 63 is the last byte of Y, so its low bit is the parity. For k = 1, Y ends in b8
            // on secp256k1 and gives prefix 02, while on P-256 it ends in f5 and gives 03.
            EXPECT_EQ((point[63] & 1) ? 0x03 : 0x02, comp[0]) << c.name << " k=" << k << ": prefix is Y's parity";
            EXPECT_EQ(hexOf(point.data(), 32), hexOf(comp + 1, 32));

            Bytes back(64);
            len = back.size();
            ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_compress2point_ex(c.number, comp, 33, back.data(), &len));
            EXPECT_EQ(point, back) << c.name << " k=" << k;
            // The other parity is the negated point: same X, other Y.
            comp[0] ^= 1;
            // Flipping the low bit turns 02 into 03 and back. The equation has the two roots y and
            // p - y, and because p is odd they have opposite parity, so this prefix must decode to
            // the other root.
            ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_compress2point_ex(c.number, comp, 33, back.data(), &len));
            EXPECT_EQ(hexOf(point.data(), 32), hexOf(back.data(), 32));
            EXPECT_NE(hexOf(point.data() + 32, 32), hexOf(back.data() + 32, 32));
        }
    }
}

TEST(EcCurve, PointsOffTheCurveAndBadEncodings) {
    for (const auto& c : kCurves) {
        Bytes bad = PublicOf(c.number, Scalar(5));
        // Changing the low bit of Y moves the point off the curve but keeps 64 bytes, so the calls
        // get past the length rule and have to notice the bad equation. They answer
        // COMMUTIL_CRYPTO_UPDATE_FAIL, where a wrong length gives COMMUTIL_ARGUMENTBAD.
        bad[63] ^= 1;
        Bytes out(64);
        uint64_t len = out.size();
        EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_ec_point_is_infinity_ex(c.number, bad.data(), 64)) << c.name;
        EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_ec_point2compress_ex(c.number, bad.data(), 64, out.data(), &len));
        EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL,
                  CommUtil_ec_point_add_ex(c.number, bad.data(), 64, bad.data(), 64, out.data(), &len));
        // All zeros is not a spelling of infinity: (0, 0) does not satisfy the equation of these
        // curves, so the call returns an error and not a yes.
        const Bytes zeros(64, 0);
        EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_ec_point_is_infinity_ex(c.number, zeros.data(), 64));
        Bytes comp(33, 0);
        comp[0] = 0x04;  // not a compressed prefix
        EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL,
                  CommUtil_ec_compress2point_ex(c.number, comp.data(), 33, out.data(), &len));
    }
}

// Pins the length protocol. A null output asks for the size and succeeds; a buffer that is too
// short gets COMMUTIL_BUFFER_TOO_SMALL, the needed size in len and no bytes written; an input of
// the wrong length gives COMMUTIL_ARGUMENTBAD.
TEST(EcCurve, LengthRulesOfTheOutputs) {
    const Bytes g = PublicOf(COMMUTIL_EC_P256, Scalar(1));
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_point2compress_ex(COMMUTIL_EC_P256, g.data(), 64, nullptr, &len));
    EXPECT_EQ(33u, len);
    Bytes small(32, 0xEE);
    // A compressed point takes 33 bytes, so 32 is the largest size that must be refused. Keeping
    // the 0xEE pattern proves that no partial result was left behind.
    len = small.size();
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_point2compress_ex(COMMUTIL_EC_P256, g.data(), 64, small.data(), &len));
    EXPECT_EQ(33u, len);
    EXPECT_EQ(Bytes(32, 0xEE), small);
    len = 63;
    Bytes out(63, 0xEE);
    const Bytes one = Scalar(1);
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_private2public_ex(COMMUTIL_EC_P256, one.data(), 32, out.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(Bytes(63, 0xEE), out);
    // The 65-byte form with its 0x04 prefix is not the system's layout.
    Bytes with04(65, 0x04);
    len = 64;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_point2compress_ex(COMMUTIL_EC_P256, with04.data(), 65, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_P256, with04.data(), 65));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_private2public_ex(COMMUTIL_EC_P256, one.data(), 31, out.data(), &len));
}

// SHA-256 of the text, giving the 32 bytes that the ECDSA calls insist on. It goes through the
// library's own hash; the tests rely on the digest being the same for signer and verifier, not on
// its value.
Bytes Digest(const std::string& text) {
    Bytes d(32);
    uint64_t len = d.size();
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_sha256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data(), &len));
    return d;
}

TEST(Ecdsa, SignaturesAreCanonicalLowSAndVerify) {
    // The orders are taken from kCurves by position, so secp256k1 and P-256 must stay the first
    // two entries there. The SM2 curve is left out because the public verify call refuses it, as
    // SignerRules shows.
    const struct {
        uint32_t number;
        const char* order;
    } curves[] = {{COMMUTIL_EC_SECP256K1, kCurves[0].order}, {COMMUTIL_EC_P256, kCurves[1].order}};
    const Bytes priv = hexPairs("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    for (const auto& c : curves) {
        const Bytes pub = PublicOf(c.number, priv);
        // n/2 as a big-endian string, to compare s against.
        Bytes half = hexPairs(c.order);
        // Halves the order from the top byte down; the bit shifted out of one byte enters the next
        // as 256. At the end of secp256k1's order, 36 41 41, the first 41 gives 20 and leaves 1,
        // and the last becomes 0x141 >> 1 = a0. The final bit is dropped, so half is (n - 1) / 2.
        unsigned borrow = 0;
        for (int i = 0; i < 32; ++i) {
            const unsigned v = half[i] | (borrow << 8);
            half[i] = static_cast<unsigned char>(v >> 1);
            borrow = v & 1;
        }
        // Without normalisation s lands above half the order about every second time, so a signer
        // that skipped it would get through twelve rounds by luck roughly once in 4096 runs.
        for (int i = 0; i < 12; ++i) {
            const Bytes digest = Digest("message " + std::to_string(i));
            unsigned char sig[65];
            sig[64] = 0xEE;
            uint64_t len = 64;
            // Half the rounds pass the public key, so the signer's own check runs.
            const unsigned char* pk = (i % 2) ? pub.data() : nullptr;
            ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(c.number, priv.data(), 32, pk, pk ? 64 : 0, digest.data(),
                                                            32, sig, &len));
            EXPECT_EQ(64u, len);
            EXPECT_EQ(0xEE, sig[64]);
            // h = 0 looks at r and h = 1 at s. Together the two conditions mean that the number
            // takes exactly 32 content bytes as a DER INTEGER: no 00 has to be put in front and no
            // leading byte can be dropped.
            for (int h = 0; h < 2; ++h) {
                const unsigned char* v = sig + 32 * h;
                EXPECT_LT(v[0], 0x80) << "top bit set";
                EXPECT_FALSE(v[0] == 0 && v[1] < 0x80) << "top nine bits clear";
            }
            // Comparing hex text works as a numeric comparison here because both strings have 64
            // digits, come from the same function and start with the highest byte.
            EXPECT_LE(hexOf(sig + 32, 32), hexOf(half)) << "s above half the order";
            // This check reports yes as 1 and no as 0 in its return value, so the result must not
            // be compared with COMMUTIL_OK.
            EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig, 64));
            EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_verify_signature_ex(c.number, pub.data(), 64, digest.data(), 32, sig, 64));

            Bytes other = digest;
            other[0] ^= 1;
            EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL,
                      CommUtil_ec_verify_signature_ex(c.number, pub.data(), 64, other.data(), 32, sig, 64));
            // Byte 40 is the ninth byte of s. The leading bytes that the canonical form depends on
            // stay as they were, so it is the signature equation that has to fail.
            sig[40] ^= 0x10;
            EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL,
                      CommUtil_ec_verify_signature_ex(c.number, pub.data(), 64, digest.data(), 32, sig, 64));
        }
    }
}

// Walks through what the signer accepts: an optional public key that must belong to the private
// key, a size query, a short buffer, fixed input lengths and the special case of the SM2 curve.
TEST(Ecdsa, SignerRules) {
    const Bytes priv = Scalar(77), digest = Digest("x");
    const Bytes otherPub = PublicOf(COMMUTIL_EC_P256, Scalar(78));
    unsigned char sig[64];
    uint64_t len = sizeof(sig);
    // The key given belongs to 78 while the private key is 77. Both are valid on their own, so the
    // refusal can come only from comparing the pair.
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_ec_signature_ex(COMMUTIL_EC_P256, priv.data(), 32, otherPub.data(), 64,
                                                                  digest.data(), 32, sig, &len))
        << "a public key of another private key";
    len = 0;
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_ec_signature_ex(COMMUTIL_EC_P256, priv.data(), 32, nullptr, 0, digest.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 63;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_ec_signature_ex(COMMUTIL_EC_P256, priv.data(), 32, nullptr, 0, digest.data(), 32, sig, &len));
    EXPECT_EQ(64u, len);
    len = 64;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_signature_ex(COMMUTIL_EC_P256, priv.data(), 32, otherPub.data(), 65, digest.data(), 32, sig, &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_signature_ex(COMMUTIL_EC_P256, priv.data(), 32, nullptr, 0, digest.data(), 31, sig, &len));
    // ECDSA on the SM2 curve signs; checking goes through the SM2 wrappers.
    len = 64;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(COMMUTIL_EC_SM2CURVE, priv.data(), 32, nullptr, 0, digest.data(), 32,
                                                   sig, &len));
    const Bytes smPub = PublicOf(COMMUTIL_EC_SM2CURVE, priv);
    // The inner function takes OpenSSL's NID, not the COMMUTIL_EC number that the _ex calls take.
    // It accepts the signature, so the COMMUTIL_ARGUMENTBAD from the public call below is about
    // the curve and not about the signature.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Inner_ec_verify_signature(NID_sm2, smPub.data(), 64, digest.data(), 32, sig, 64));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_SM2CURVE, smPub.data(), 64, digest.data(), 32, sig, 64));
}

// Tries the two leading bytes at the edges of the rule: 0080 passes because the second byte has
// its top bit set, 007f fails because nine bits are clear, and 8000 fails on the top bit. A wrong
// length or a null pointer is an argument error and not a plain no.
TEST(Ecdsa, IsCanonical) {
    const struct {
        const char* r0;  // first two bytes of r; s is a good value
        CommUtilRet expected;
    } cases[] = {{"7f00", 1}, {"0080", 1}, {"007f", 0}, {"8000", 0}, {"0000", 0}, {"4000", 1}};
    for (const auto& c : cases) {
        // A half filled with 0x11 is canonical by itself, so the result depends on the two bytes
        // replaced below.
        Bytes sig(64, 0x11);
        const Bytes head = hexPairs(c.r0);
        sig[0] = head[0];
        sig[1] = head[1];
        EXPECT_EQ(c.expected, CommUtil_Inner_ec_is_canonical(sig.data(), 64)) << c.r0;
        // Swapping the halves puts the tested value into s and the good one into r, which catches
        // a check that looks at one half alone.
        std::swap_ranges(sig.begin(), sig.begin() + 32, sig.begin() + 32);
        EXPECT_EQ(c.expected, CommUtil_Inner_ec_is_canonical(sig.data(), 64)) << c.r0 << " as s";
    }
    const Bytes sig(64, 0x11);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(sig.data(), 63));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(nullptr, 64));
}

TEST(Ecdsa, PublicKeyRecovery) {
    for (uint32_t number : {COMMUTIL_EC_SECP256K1, COMMUTIL_EC_P256}) {
        const Bytes priv = hexPairs("0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0");
        const Bytes pub = PublicOf(number, priv);
        for (int i = 0; i < 4; ++i) {
            const Bytes digest = Digest("recover " + std::to_string(i));
            unsigned char sig[64];
            uint64_t len = sizeof(sig);
            ASSERT_EQ(COMMUTIL_OK,
                      CommUtil_ec_signature_ex(number, priv.data(), 32, nullptr, 0, digest.data(), 32, sig, &len));
            // Exactly one of the two ids gives the signer's key (r < n here,
            // so R's x is r itself).
            int found = 0;
            // The id selects which of the two points with the signature's X is used. The signature
            // does not carry that parity, so both ids are tried and the matches counted; the other
            // id yields a different key that is valid for the same signature.
            for (int id : {0, 1}) {
                Bytes q(64);
                uint64_t qLen = q.size();
                ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_recover_public_ex(number, id, digest.data(), 32, sig, 64, q.data(), &qLen));
                if (q == pub) ++found;
                // Whatever it recovers verifies the signature: that is what recovery means.
                EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_verify_signature_ex(number, q.data(), 64, digest.data(), 32, sig, 64));
            }
            EXPECT_EQ(1, found);
        }
    }
}

// The answers of every dispatcher for the numbers without the operation.
TEST(EcDispatch, NumbersWithoutTheOperation) {
    // One buffer of 01 bytes serves as point, key, digest and signature, so lengths and curve
    // numbers decide most of the answers.
    const Bytes buf(128, 1);
    unsigned char out[128];
    // Each row lists the expected code per operation. The SM2 row shows the difference between a
    // missing operation and bad data: reading the order succeeds, point calls fail on the
    // undecodable 01 bytes, and verify and recover refuse the curve. 0x105 has the low byte 5 and
    // therefore repeats the answers of row 5.
    const struct {
        uint32_t number;
        CommUtilRet add, compress, expand, infinity, order, verify, recover;
    } rows[] = {
        {COMMUTIL_EC_ED25519, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED,
         COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_ARGUMENTBAD /*bad lengths*/, COMMUTIL_FAIL},
        {COMMUTIL_EC_SM2CURVE, COMMUTIL_CRYPTO_UPDATE_FAIL, COMMUTIL_CRYPTO_UPDATE_FAIL, COMMUTIL_CRYPTO_UPDATE_FAIL,
         COMMUTIL_CRYPTO_UPDATE_FAIL, COMMUTIL_OK, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD},
        {COMMUTIL_EC_BLS12381, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD,
         COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_ARGUMENTBAD, COMMUTIL_FAIL},
        {5, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED,
         COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_FAIL},
        {6, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD,
         COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD},
        {255, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD,
         COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD, COMMUTIL_ARGUMENTBAD},
        // Only the low byte counts.
        {0x105, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED,
         COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_CURVE_UNSUPPORTED, COMMUTIL_FAIL},
    };
    for (const auto& r : rows) {
        // 64-byte points of all ones, 33-byte compressed: undecodable where a curve exists.
        uint64_t len = sizeof(out);
        EXPECT_EQ(r.add, CommUtil_ec_point_add_ex(r.number, buf.data(), 64, buf.data(), 64, out, &len)) << r.number;
        len = sizeof(out);
        EXPECT_EQ(r.compress, CommUtil_ec_point2compress_ex(r.number, buf.data(), 64, out, &len)) << r.number;
        len = sizeof(out);
        EXPECT_EQ(r.expand, CommUtil_ec_compress2point_ex(r.number, buf.data(), 33, out, &len)) << r.number;
        EXPECT_EQ(r.infinity, CommUtil_ec_point_is_infinity_ex(r.number, buf.data(), 64)) << r.number;
        len = sizeof(out);
        EXPECT_EQ(r.order, CommUtil_ec_get_order_ex(r.number, out, &len)) << r.number;
        // The digest length is 33 on purpose, one more than the verify calls accept.
        EXPECT_EQ(r.verify, CommUtil_ec_verify_signature_ex(r.number, buf.data(), 64, buf.data(), 33, buf.data(), 64))
            << r.number;
        len = sizeof(out);
        EXPECT_EQ(r.recover, CommUtil_ec_recover_public_ex(r.number, 0, buf.data(), 32, buf.data(), 64, out, &len))
            << r.number;
        len = sizeof(out);
        // The rows 5, 6, 255 and 0x105 get here, the last because 261 % 256 is 5. Key derivation
        // and signing must give the same code as the infinity column, which saves two more columns
        // in the table.
        if (r.number % 256 >= 5) {
            EXPECT_EQ(r.infinity, CommUtil_ec_private2public_ex(r.number, buf.data(), 32, out, &len)) << r.number;
            len = sizeof(out);
            EXPECT_EQ(r.infinity,
                      CommUtil_ec_signature_ex(r.number, buf.data(), 32, nullptr, 0, buf.data(), 32, out, &len))
                << r.number;
        }
    }
    uint64_t len = sizeof(out);
    // The curve supports recovery, but id 2 is refused: the call takes the ids 0 and 1 used in
    // PublicKeyRecovery.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_recover_public_ex(COMMUTIL_EC_SECP256K1, 2, buf.data(), 32, buf.data(),
                                                                  64, out, &len));
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Ed25519, Rfc8032Vectors) {
    const struct {
        const char *secret, *pub, *message, *signature;
    } cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595b"
         "be24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
         "2aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716e"
         "d28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        const Bytes sk = hexPairs(c.secret), msg = hexPairs(c.message);
        // Twice the size of an Ed25519 public key, because the call demands room for 64 bytes even
        // though it writes and reports 32.
        unsigned char pub[64];
        uint64_t len = sizeof(pub);
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_ED25519, sk.data(), 32, pub, &len));
        EXPECT_EQ(32u, len);
        EXPECT_EQ(c.pub, hexOf(pub, len));

        unsigned char sig[64];
        len = sizeof(sig);
        // The first vector has an empty message, and data() of an empty vector may be null. This
        // byte supplies a real address to go with the length 0.
        const unsigned char empty = 0;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(COMMUTIL_EC_ED25519, sk.data(), 32, nullptr, 0,
                                                        msg.empty() ? &empty : msg.data(), msg.size(), sig, &len));
        // Ed25519 signatures are deterministic, so the bytes can be compared with the published
        // ones. The message goes in as it is, 0, 1 or 2 bytes long, without hashing it first.
        EXPECT_EQ(c.signature, hexOf(sig, len));
    }
}

TEST(Ed25519, VerifyAndLengthRules) {
    const Bytes sk = hexPairs("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const Bytes pub = hexPairs("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Verification is held to 32-byte messages here, so a digest stands as the message; 33 bytes
    // are refused further down.
    const Bytes msg = Digest("ed25519");
    unsigned char sig[64];
    uint64_t len = sizeof(sig);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(COMMUTIL_EC_ED25519, sk.data(), 32, nullptr, 0, msg.data(), 32, sig, &len));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, pub.data(), 32, msg.data(), 32, sig, 64));
    sig[0] ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, pub.data(), 32, msg.data(), 32, sig, 64));
    const Bytes msg33(33, 1);
    // The signature is still the altered one, yet the answer is COMMUTIL_ARGUMENTBAD and not the
    // failure above, so the length is judged before the signature.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, pub.data(), 32, msg33.data(), 33, sig, 64));

    // The public key: a size query and the minimum buffer say 64, 32 are written.
    len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_ED25519, sk.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    // Forty bytes would hold the 32-byte key, but the rule asks for 64, so the call must refuse
    // and leave the buffer alone.
    Bytes out(40, 0xEE);
    len = out.size();
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_ec_private2public_ex(COMMUTIL_EC_ED25519, sk.data(), 32, out.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(Bytes(40, 0xEE), out);
}

}  // namespace
