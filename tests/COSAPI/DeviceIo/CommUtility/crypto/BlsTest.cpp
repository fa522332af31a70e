/*
 * Checks the BLS12-381 branch of the EC functions: key derivation, point encodings, addition,
 * signatures and error returns. Public keys are 48-byte compressed G1 points and signatures are
 * 96-byte compressed G2 points. PublicOf(Secret(k)) yields k times the generator, so the expected
 * result of an addition is simply the public key of a small number. The length argument carries
 * the capacity in and the size out, which is why len is set again where the capacity matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CryptoTestUtil.h"
#include "alg_blst.h"
#include "alg_ec.h"

namespace {

// The G1 generator in the BLS12-381 serialisation format (x then y; the
// compressed form carries the compression flag 0x80 in x's top byte).
const char kG1Compressed[] =
    "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
// The same x without the compression flag, so the first byte is 0x17 instead of 0x97 (0x80 |
// 0x17), followed by the 48 bytes of y.
const char kG1Serialized[] =
    "17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb"
    "08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1";

// Secret keys are little-endian: the value k sits in the first byte.
Bytes Secret(unsigned k) {
    // k has to stay below 256, since just its low byte is stored and the other 31 bytes remain
    // zero.
    Bytes s(32, 0);
    s[0] = static_cast<unsigned char>(k);
    return s;
}

// Uses EXPECT and not ASSERT because the gtest ASSERT macros return without a value and do not
// compile in a function that returns Bytes. After a failure the caller still gets a 48-byte
// buffer.
Bytes PublicOf(const Bytes& sk) {
    Bytes pk(48);
    uint64_t len = pk.size();
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_BLS12381, sk.data(), 32, pk.data(), &len));
    EXPECT_EQ(48u, len);
    return pk;
}

TEST(Bls12381, GeneratorEncodings) {
    EXPECT_EQ(kG1Compressed, hexOf(PublicOf(Secret(1))));

    // Expanding the point recovers y and drops the flag; compressing the result must lead back to
    // the starting bytes, which checks both directions against fixed values.
    const Bytes comp = hexPairs(kG1Compressed);
    Bytes point(96);
    uint64_t len = point.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_compress2point_ex(COMMUTIL_EC_BLS12381, comp.data(), 48, point.data(), &len));
    EXPECT_EQ(96u, len);
    EXPECT_EQ(kG1Serialized, hexOf(point));

    Bytes back(48);
    len = back.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point2compress_ex(COMMUTIL_EC_BLS12381, point.data(), 96, back.data(), &len));
    EXPECT_EQ(kG1Compressed, hexOf(back));
}

TEST(Bls12381, PointArithmetic) {
    const Bytes g = PublicOf(Secret(1)), g2 = PublicOf(Secret(2)), g5 = PublicOf(Secret(5));
    Bytes sum(48);
    uint64_t len = sum.size();
    // Adding a point to itself is the doubling case, which the ordinary addition formula cannot
    // handle, so it is tested apart from 2 + 3 = 5 below.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(COMMUTIL_EC_BLS12381, g.data(), 48, g.data(), 48, sum.data(), &len));
    EXPECT_EQ(hexOf(g2), hexOf(sum));
    const Bytes g3 = PublicOf(Secret(3));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(COMMUTIL_EC_BLS12381, g2.data(), 48, g3.data(), 48, sum.data(), &len));
    EXPECT_EQ(hexOf(g5), hexOf(sum));

    EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_BLS12381, g.data(), 48));
    Bytes inf(48, 0);
    inf[0] = 0xc0;  // compressed and infinity flags
    EXPECT_EQ(1u, CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_BLS12381, inf.data(), 48));
    // Infinity is the neutral element, so the sum must be g again.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_point_add_ex(COMMUTIL_EC_BLS12381, g.data(), 48, inf.data(), 48, sum.data(), &len));
    EXPECT_EQ(hexOf(g), hexOf(sum));
}

TEST(Bls12381, SignAndVerify) {
    // Read as little-endian, the top byte is the last one, 0x22. That keeps the key below the
    // group order, whose top byte is 0x73.
    const Bytes sk = hexPairs("2b1e4a0c9f8d7e6a5b4c3d2e1f00112233445566778899aabbccddeeff001122");
    const Bytes pk = PublicOf(sk);
    const Bytes msg = text("device attestation");
    Bytes sig(96);
    uint64_t len = sig.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(COMMUTIL_EC_BLS12381, sk.data(), 32, nullptr, 0, msg.data(),
                                                    msg.size(), sig.data(), &len));
    EXPECT_EQ(96u, len);
    EXPECT_EQ(0x80, sig[0] & 0x80) << "a compressed G2 point";
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_BLS12381, pk.data(), 48, msg.data(), msg.size(), sig.data(), 96));

    // Signing is deterministic.
    Bytes again(96);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(COMMUTIL_EC_BLS12381, sk.data(), 32, nullptr, 0, msg.data(),
                                                    msg.size(), again.data(), &len));
    EXPECT_EQ(sig, again);

    // Differs from the signed message in the case of the last letter.
    const Bytes other = text("device attestatioN");
    // A wrong message or a wrong key still consists of valid points, so the mismatch shows up in
    // the final check. Inputs refused before that check give COMMUTIL_CRYPTO_INIT_FAIL further
    // down.
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_BLS12381, pk.data(), 48,
                                                                          other.data(), other.size(), sig.data(), 96));
    const Bytes wrongPk = PublicOf(Secret(9));
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_BLS12381, wrongPk.data(), 48,
                                                                          msg.data(), msg.size(), sig.data(), 96));
    // The flip is made in a copy because the intact signature is needed again for the identity
    // check.
    Bytes broken = sig;
    broken[20] ^= 0x01;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_BLS12381, pk.data(), 48,
                                                                         msg.data(), msg.size(), broken.data(), 96))
        << "an undecodable signature";
    // The identity is a well-formed encoding, yet it is refused as a key with the same code as an
    // undecodable signature.
    Bytes inf(48, 0);
    inf[0] = 0xc0;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_BLS12381, inf.data(), 48,
                                                                         msg.data(), msg.size(), sig.data(), 96))
        << "the identity as public key";
}

TEST(Bls12381, Errors) {
    Bytes out(96, 0xEE);
    // One byte short of a public key. Here, unlike in the hex conversions, the needed size is
    // written back, and the 0xEE fill shows that the output was left alone.
    uint64_t len = 47;
    const Bytes one = Secret(1);
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_ec_private2public_ex(COMMUTIL_EC_BLS12381, one.data(), 32, out.data(), &len));
    EXPECT_EQ(48u, len);
    EXPECT_EQ(Bytes(96, 0xEE), out);
    len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_BLS12381, one.data(), 32, nullptr, &len));
    EXPECT_EQ(48u, len);

    // Zero and the group order r (little-endian) are no secret keys.
    const Bytes zero(32, 0);
    Bytes order = hexPairs("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
    // hexPairs keeps the order in which the number is written, most significant byte first, while
    // secret keys are little-endian. The order itself is the smallest value above the valid range
    // 1 to r - 1.
    std::reverse(order.begin(), order.end());
    // The size query left 48 in len; the full capacity is restored so that the key is the one
    // thing that can be refused.
    len = out.size();
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_ec_private2public_ex(COMMUTIL_EC_BLS12381, zero.data(), 32, out.data(), &len));
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_ec_private2public_ex(COMMUTIL_EC_BLS12381, order.data(), 32, out.data(), &len));

    Bytes notPoint = hexPairs(kG1Compressed);
    notPoint[47] ^= 0x01;  // most x have no point
    len = out.size();
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_ec_compress2point_ex(COMMUTIL_EC_BLS12381, notPoint.data(), 48, out.data(), &len));
    EXPECT_EQ(96u, len) << "the output size is written in every case";

    const Bytes msg = text("m");
    len = out.size();
    // The message pointer is valid, so the zero length alone has to cause the refusal.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_signature_ex(COMMUTIL_EC_BLS12381, one.data(), 32, nullptr, 0,
                                                            msg.data(), 0, out.data(), &len));
    // out stands in for both key and signature although no successful call has filled it. The
    // expected code is that of a bad argument, not of a failed decoding, so the empty message has
    // to be noticed first.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_BLS12381, out.data(), 48, msg.data(),
                                                                   0, out.data(), 96));
}

}  // namespace
