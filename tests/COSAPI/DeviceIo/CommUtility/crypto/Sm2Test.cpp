/*
 * Checks the SM2 wrappers: key pairs, signatures over a message with a user id or over a finished
 * digest, encryption, and the DER form of a ciphertext. The fixture makes a new key pair before
 * each of its tests, so most checks are round trips or layout rules, not fixed outputs. Keys and
 * signatures are raw 32-byte fields without a format byte, and a ciphertext is 96 bytes longer
 * than its plaintext. Length variables go in as capacity and may come back changed, even from a
 * failed call, so the tests set them again before reuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "CryptoTestUtil.h"
#include "alg_ec.h"

namespace {

class Sm2 : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can count on a
    // complete key pair.
    void SetUp() override {
        uint64_t pubLen = pub.size(), privLen = priv.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_genkey(pub.data(), &pubLen, priv.data(), &privLen));
        ASSERT_EQ(64u, pubLen);
        ASSERT_EQ(32u, privLen);
    }
    // Sized in advance because SetUp passes these sizes as the capacities.
    Bytes pub = Bytes(64), priv = Bytes(32);
};

TEST_F(Sm2, GeneratedPairsBelongTogether) {
    Bytes derived(64);
    uint64_t len = derived.size();
    // Recomputes the public key from the private one through the general EC function, so the two
    // halves are compared by another route than the generator.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2CURVE, priv.data(), 32, derived.data(), &len));
    EXPECT_EQ(pub, derived);

    Bytes pub2(64), priv2(32);
    uint64_t l1 = 64, l2 = 32;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_genkey(pub2.data(), &l1, priv2.data(), &l2));
    EXPECT_NE(priv, priv2);

    // The two capacities are tried one at a time, each one byte short while the other is enough.
    // The short one comes back as the size needed.
    l1 = 63;
    l2 = 32;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_genkey(pub2.data(), &l1, priv2.data(), &l2));
    EXPECT_EQ(64u, l1);
    l1 = 64;
    l2 = 31;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_genkey(pub2.data(), &l1, priv2.data(), &l2));
    EXPECT_EQ(32u, l2);
    // A null buffer is an error here, whereas the signing and encrypting functions below answer it
    // with the size.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_genkey(nullptr, &l1, priv2.data(), &l2));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_genkey(pub2.data(), &l1, priv2.data(), nullptr));
}

TEST_F(Sm2, SignatureWithUserId) {
    const Bytes msg = text("message digest");
    const Bytes alice = text("ALICE123@YAHOO.COM"), standard = text("1234567812345678");
    // A null pointer in the table stands for a call without an id, passed on as null with length
    // 0.
    const struct {
        const Bytes* signId;
        const Bytes* verifyId;
        CommUtilRet expected;
    } cases[] = {
        {nullptr, nullptr, COMMUTIL_OK},
        {nullptr, &standard, COMMUTIL_OK},  // no id means the standard one
        {&standard, nullptr, COMMUTIL_OK},
        {&alice, &alice, COMMUTIL_OK},
        {&alice, nullptr, COMMUTIL_CRYPTO_FINAL_FAIL},
        {nullptr, &alice, COMMUTIL_CRYPTO_FINAL_FAIL},
    };
    for (const auto& c : cases) {
        // 16 bytes more than a signature, to see what happens to the rest of the buffer.
        Bytes sig(80, 0xEE);
        uint64_t len = sig.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_signature(priv.data(), 32, c.signId ? c.signId->data() : nullptr,
                                                      c.signId ? c.signId->size() : 0, msg.data(), msg.size(),
                                                      sig.data(), &len));
        EXPECT_EQ(64u, len);
        EXPECT_EQ(Bytes(16, 0), Bytes(sig.begin() + 64, sig.end())) << "the whole given buffer is zeroed";
        // The id is part of the hashed input, so a mismatch shows up only at the final comparison,
        // with the same code as a changed message.
        EXPECT_EQ(c.expected,
                  CommUtil_sm2_verify_signature(pub.data(), 64, c.verifyId ? c.verifyId->data() : nullptr,
                                                c.verifyId ? c.verifyId->size() : 0, msg.data(), msg.size(),
                                                sig.data(), 64));
    }
}

TEST_F(Sm2, VerifyRejectsChanges) {
    const Bytes msg = text("abc");
    Bytes sig(64);
    uint64_t len = sig.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_signature(priv.data(), 32, nullptr, 0, msg.data(), 3, sig.data(), &len));
    Bytes other = text("abd");
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
              CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, other.data(), 3, sig.data(), 64));
    // The lowest bit of s; r and the message stay right.
    sig[63] ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
              CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, msg.data(), 3, sig.data(), 64));
}

// Signs e directly, and a failed check gives the update code here, where the message functions
// give the final code.
TEST_F(Sm2, CoreSignatureOverTheDigestItself) {
    const Bytes e = hexPairs("f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640");
    Bytes sig(64);
    uint64_t len = sig.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_signature_core(priv.data(), 32, e.data(), 32, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, e.data(), 32, sig.data(), 64));
    // The core signature is over e, not over SM3(Z || e).
    EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
              CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, e.data(), 32, sig.data(), 64));

    Bytes bad = sig;
    bad[40] ^= 1;  // a byte of s
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_sm2_verify_signature_core(pub.data(), 64, e.data(), 32, bad.data(), 64));
    // A valid key of another pair gets as far as the signature check and fails there, unlike the
    // point off the curve below.
    Bytes otherKey(64), otherPriv(32);
    uint64_t l1 = 64, l2 = 32;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_genkey(otherKey.data(), &l1, otherPriv.data(), &l2));
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL,
              CommUtil_sm2_verify_signature_core(otherKey.data(), 64, e.data(), 32, sig.data(), 64));
    // For a given X only Y and p - Y lie on the curve, so changing the last bit of Y leaves it.
    // Such a key has the right length and is refused when the key is set up, before the signature
    // counts.
    Bytes offCurve = pub;
    offCurve[63] ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_sm2_verify_signature_core(offCurve.data(), 64, e.data(), 32, sig.data(), 64));

    // Each row breaks one argument and keeps the others valid, so a row that passes points at one
    // missing check.
    const struct {
        const unsigned char* key;
        uint64_t keyLength;
        uint64_t digestLength;
        const unsigned char* signature;
        uint64_t signatureLength;
    } bad_args[] = {
        {pub.data(), 65, 32, sig.data(), 64}, {pub.data(), 64, 31, sig.data(), 64},
        {nullptr, 64, 32, sig.data(), 64},    {pub.data(), 64, 32, nullptr, 64},
        {pub.data(), 64, 32, sig.data(), 63}, {pub.data(), 64, 32, sig.data(), 0},
    };
    for (const auto& b : bad_args)
        EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_verify_signature_core(b.key, b.keyLength, e.data(),
                                                                           b.digestLength, b.signature,
                                                                           b.signatureLength));
}

TEST_F(Sm2, SignerOutputRules) {
    const Bytes msg = text("abc"), e(32, 0x42);
    // A null output asks for the size, so a capacity of 0 is no error.
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_signature(priv.data(), 32, nullptr, 0, msg.data(), 3, nullptr, &len));
    EXPECT_EQ(64u, len);
    Bytes small(63, 0xEE);
    len = small.size();
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_signature(priv.data(), 32, nullptr, 0, msg.data(), 3, small.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(Bytes(63, 0xEE), small);
    // The failed call raised len to 64. Without this the core function would be told that the
    // 63-byte buffer is large enough.
    len = small.size();
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_signature_core(priv.data(), 32, e.data(), 32, small.data(), &len));
    EXPECT_EQ(Bytes(63, 0xEE), small);
    Bytes sig(64);
    len = 64;
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_signature(priv.data(), 32, nullptr, 0, msg.data(), 0, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_signature(priv.data(), 31, nullptr, 0, msg.data(), 3, sig.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_signature_core(priv.data(), 32, e.data(), 31, sig.data(), &len));
    // 65 bytes is the length of a point with its 04 in front; the wrappers accept the 64 bytes
    // alone.
    Bytes with04(65, 4);
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_verify_signature(with04.data(), 65, nullptr, 0, msg.data(), 3, sig.data(), 64));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, msg.data(), 3, sig.data(), 63));
    // Has the right length and so passes the argument check, but 0 is no valid private key, which
    // shows only when the key is set up.
    const Bytes zero(32, 0);
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL,
              CommUtil_sm2_signature(zero.data(), 32, nullptr, 0, msg.data(), 3, sig.data(), &len));
}

TEST_F(Sm2, EncryptDecryptRoundTripAndLayout) {
    const Bytes plain = text("0123456789abcdef");
    uint64_t len = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, nullptr, &len));
    // 64 bytes for C1, 32 for C3 and 16 for the plaintext.
    EXPECT_EQ(112u, len);
    // 8 bytes more than needed, to watch the part behind the ciphertext.
    Bytes ct(120, 0xEE);
    len = ct.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, ct.data(), &len));
    EXPECT_EQ(112u, len);
    EXPECT_EQ(Bytes(8, 0), Bytes(ct.begin() + 112, ct.end())) << "the whole given buffer is zeroed";
    // Drops the spare bytes, because the decryption below takes c->size() as the ciphertext
    // length.
    ct.resize(112);
    // C1 is a point of the curve.
    Bytes c1comp(33);
    uint64_t cl = c1comp.size();
    EXPECT_EQ(COMMUTIL_OK, CommUtil_ec_point2compress_ex(COMMUTIL_EC_SM2CURVE, ct.data(), 64, c1comp.data(), &cl));

    Bytes ct2(112);
    len = ct2.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, ct2.data(), &len));
    EXPECT_NE(ct, ct2) << "every encipherment takes a fresh random value";

    for (const Bytes* c : {&ct, &ct2}) {
        // Decryption leaves the 4 spare bytes alone, whereas encryption clears the whole buffer it
        // is given.
        Bytes back(20, 0xEE);
        len = back.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_decrypt(priv.data(), 32, c->data(), c->size(), back.data(), &len));
        EXPECT_EQ(16u, len);
        EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + 16));
        EXPECT_EQ(Bytes(4, 0xEE), Bytes(back.begin() + 16, back.end()));
    }
}

TEST_F(Sm2, DecryptFailures) {
    const Bytes plain = text("session key 0123");
    Bytes ct(112);
    uint64_t len = ct.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, ct.data(), &len));

    // Which part is damaged: C1, C3, C2.
    for (size_t at : {size_t{10}, size_t{70}, size_t{100}}) {
        Bytes bad = ct;
        bad[at] ^= 0x01;
        // Filled with EE so that any byte written before the check fails would be seen.
        Bytes out(16, 0xEE);
        len = out.size();
        EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_sm2_decrypt(priv.data(), 32, bad.data(), 112, out.data(), &len))
            << "byte " << at;
        EXPECT_EQ(Bytes(16, 0xEE), out) << "byte " << at << ": plaintext of a failed check reached the caller";
    }
    // Another private key yields another shared point and thus another key stream, so the intact
    // C3 no longer matches.
    Bytes otherPub(64), otherPriv(32);
    uint64_t l1 = 64, l2 = 32;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_genkey(otherPub.data(), &l1, otherPriv.data(), &l2));
    Bytes out(16);
    len = out.size();
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_sm2_decrypt(otherPriv.data(), 32, ct.data(), 112, out.data(), &len));

    len = 15;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_decrypt(priv.data(), 32, ct.data(), 112, out.data(), &len));
    EXPECT_EQ(16u, len);
    len = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_decrypt(priv.data(), 32, ct.data(), 112, nullptr, &len));
    EXPECT_EQ(16u, len);
    len = out.size();
    // 95 bytes cannot even hold C1 and C3, which take 96.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_decrypt(priv.data(), 32, ct.data(), 95, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_decrypt(priv.data(), 33, ct.data(), 112, out.data(), &len));
}

TEST_F(Sm2, EncryptArguments) {
    const Bytes plain(16, 7);
    Bytes out(112, 0xEE);
    // One byte short of the 112 that 16 bytes of plaintext need.
    uint64_t len = 111;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, out.data(), &len));
    EXPECT_EQ(112u, len);
    EXPECT_EQ(Bytes(112, 0xEE), out);
    Bytes with04(65, 0x04);
    // A genuine key behind the 04, so the refusal is due to the 65-byte form and not to a bad
    // point.
    std::copy(pub.begin(), pub.end(), with04.begin() + 1);
    len = out.size();
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(with04.data(), 65, plain.data(), 16, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 0, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(pub.data(), 64, nullptr, 16, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, out.data(), nullptr));
    // Changes X this time. The length is right, so the argument check passes and the failure comes
    // from setting up the key.
    Bytes offCurve = pub;
    offCurve[0] ^= 0x40;
    EXPECT_EQ(COMMUTIL_CRYPTO_INIT_FAIL, CommUtil_sm2_encrypt(offCurve.data(), 64, plain.data(), 16, out.data(), &len));
}

// Coordinates, r and s shorter than 32 bytes must be right-aligned. Outputs
// are made until numbers with a leading zero byte in each place (each about
// 1 in 256) have gone through. A number written left-aligned would leave its
// last byte zero: every output with a zero first or last byte in a field is
// checked, the others are not, which keeps the loop cheap.
bool Suspect(const Bytes& b) { return b[0] == 0 || b[31] == 0 || b[32] == 0 || b[63] == 0; }

// Signs one digest and encrypts one byte over and over; the variety comes from the random number
// drawn for each output.
TEST_F(Sm2, ShortNumbersAreRightAligned) {
    const Bytes e(32, 0x5C);
    bool shortR = false, shortS = false;
    // Ends as soon as both places have been seen short. At 1 in 256 per output, 4000 rounds bring
    // about 16 hits for each place, so running out without one is very unlikely.
    for (int i = 0; i < 4000 && !(shortR && shortS); ++i) {
        Bytes sig(64);
        uint64_t len = sig.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_signature_core(priv.data(), 32, e.data(), 32, sig.data(), &len));
        if (!Suspect(sig)) continue;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, e.data(), 32, sig.data(), 64))
            << hexOf(sig);
        // Counted only after the signature has verified, so a flag means that a short number was
        // accepted, not merely produced.
        shortR = shortR || sig[0] == 0;
        shortS = shortS || sig[32] == 0;
    }
    EXPECT_TRUE(shortR && shortS);

    const Bytes plain = text("k");
    bool shortX = false, shortY = false;
    for (int i = 0; i < 4000 && !(shortX && shortY); ++i) {
        // 96 bytes plus one of plaintext. X and Y of C1 fill the first 64 bytes, just as r and s
        // do in a signature, so Suspect looks at the right places here too.
        Bytes ct(97);
        uint64_t len = ct.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 1, ct.data(), &len));
        if (!Suspect(ct)) continue;
        unsigned char back[1];
        len = 1;
        // A misplaced coordinate would describe a different C1, and the decryption would fail.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_decrypt(priv.data(), 32, ct.data(), 97, back, &len)) << hexOf(ct);
        EXPECT_EQ('k', back[0]);
        shortX = shortX || ct[0] == 0;
        shortY = shortY || ct[32] == 0;
    }
    EXPECT_TRUE(shortX && shortY);
}

// Needs no key: the fields are filled by hand, encoded, compared byte for byte and decoded again.
TEST(Sm2Asn1, CiphertextStructureRoundTrip) {
    SM2_Inner_Ciphertext* ct = SM2_Inner_Ciphertext_new();
    ASSERT_NE(nullptr, ct);
    // x has a zero byte in front that the number does not keep, so the INTEGER has three bytes.
    const Bytes x = hexPairs("00112233"), c3(32, 0x33), c2 = text("payload");
    BN_bin2bn(x.data(), static_cast<int>(x.size()), ct->C1x);
    BN_set_word(ct->C1y, 0x80);  // top bit set: DER needs a leading zero
    ASN1_OCTET_STRING_set(ct->C3, c3.data(), 32);
    ASN1_OCTET_STRING_set(ct->C2, c2.data(), static_cast<int>(c2.size()));
    // Null makes the encoder allocate the buffer, which is then released with OPENSSL_free.
    unsigned char* der = nullptr;
    // The fields take 5 + 4 + 34 + 9 = 52 bytes, which is the 34 in the expected header; with that
    // header n is 54.
    const int n = i2d_SM2_Inner_Ciphertext(ct, &der);
    ASSERT_GT(n, 0);
    // SEQUENCE { INTEGER 0x112233, INTEGER 0x0080, OCTET STRING (32), OCTET STRING "payload" }
    EXPECT_EQ("3034" "0203112233" "02020080" "0420" + hexOf(c3) + "0407" + hexOf(c2), hexOf(der, static_cast<uint64_t>(n)));
    // The decoder moves the pointer it is given past the data. A copy is passed so that der still
    // points at the start when it is freed.
    const unsigned char* p = der;
    SM2_Inner_Ciphertext* back = d2i_SM2_Inner_Ciphertext(nullptr, &p, n);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0, BN_cmp(ct->C1x, back->C1x));
    EXPECT_EQ(0, ASN1_OCTET_STRING_cmp(ct->C2, back->C2));
    SM2_Inner_Ciphertext_free(back);
    OPENSSL_free(der);
    SM2_Inner_Ciphertext_free(ct);
}

}  // namespace
