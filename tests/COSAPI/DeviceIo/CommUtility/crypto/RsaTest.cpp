/*
 * Checks the RSA wrappers for signing, raw blocks and padded blocks with a 1024-bit and a 3072-bit
 * key. Results are opened or recomputed with plain modular exponentiation, so a mistake shared by
 * a wrapper and its inverse would still show. The parameterised tests take their key from the
 * fixture, and the last test pins the argument and buffer rules with the smaller key. Length
 * variables carry the capacity in and the result length out, so they are set again where a call
 * may have changed them.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <string>

#include "CryptoTestUtil.h"
#include "RsaKeys.h"
#include "alg_hash.h"
#include "alg_rsa.h"

namespace {

// Big-endian numbers without a sign byte. The size of n is the block size k used throughout. Some
// tests pass k as the length of d too, so the private exponent has to be stored at full modulus
// length, leading zeros included.
struct Key {
    Bytes n, d;
};

Key Load(const char* n, const char* d) { return {hexPairs(n), hexPairs(d)}; }

// x^e mod n, done with plain big-number arithmetic, not through EVP.
Bytes PowMod(const Bytes& x, const Bytes& exponent, const Bytes& n) {
    // Works in both directions: with kE it opens a signature or repeats a raw encryption, with d
    // it opens a ciphertext.
    BIGNUM* bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
    BIGNUM* be = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(r, bx, be, bn, ctx);
    Bytes out(n.size());
    // Padded to the size of the modulus. An encoded block starts with 00, and without the padding
    // that byte would vanish and shift the comparison.
    BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
    BN_free(bx);
    BN_free(be);
    BN_free(bn);
    BN_free(r);
    BN_CTX_free(ctx);
    return out;
}

// 65537 in big-endian bytes. The wrappers take no public exponent as an argument, so the
// comparisons pass only if they use this value themselves.
const Bytes kE = {0x01, 0x00, 0x01};

// The parameter is the modulus size in bits, giving blocks of 128 or 384 bytes.
class Rsa : public ::testing::TestWithParam<int> {
protected:
    Key key = GetParam() == 1024 ? Load(kRsa1024Modulus, kRsa1024PrivateExponent)
                                 : Load(kRsa3072Modulus, kRsa3072PrivateExponent);
};

// The signature opened with the public exponent must be the PKCS#1 v1.5
// encoding of SHA-256: 00 01 FF.. 00, the DigestInfo prefix, the hash.
TEST_P(Rsa, SignatureHasThePkcs1Sha256Encoding) {
    const Bytes data = text("e-wallet session key");
    // Four bytes more than a signature needs. They have to keep their EE, which shows that the
    // signer writes the signature and nothing behind it.
    Bytes sig(key.n.size() + 4, 0xEE);
    uint64_t len = sig.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_sig(key.n.data(), key.n.size(), key.d.data(), key.d.size(), data.data(),
                                                    data.size(), sig.data(), &len));
    ASSERT_EQ(key.n.size(), len);
    EXPECT_EQ(Bytes(4, 0xEE), Bytes(sig.end() - 4, sig.end()));
    sig.resize(len);

    Bytes hash(32);
    uint64_t hashLen = hash.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sha256(data.data(), data.size(), hash.data(), &hashLen));
    const Bytes prefix = hexPairs("3031300d060960864801650304020105000420");
    Bytes expected = {0x00, 0x01};
    // The run of FF fills whatever the fixed parts leave. For 1024 bits that is 128 - 3 - 19 - 32
    // = 74 bytes, for 3072 bits 384 - 3 - 19 - 32 = 330.
    expected.insert(expected.end(), key.n.size() - 3 - prefix.size() - 32, 0xFF);
    expected.push_back(0x00);
    expected.insert(expected.end(), prefix.begin(), prefix.end());
    expected.insert(expected.end(), hash.begin(), hash.end());
    EXPECT_EQ(hexOf(expected), hexOf(PowMod(sig, kE, key.n)));

    EXPECT_EQ(COMMUTIL_OK, CommUtil_rsa_public_verify(key.n.data(), key.n.size(), data.data(), data.size(), sig.data(),
                                                      sig.size()));
    const Bytes other = text("e-wallet session kez");
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_rsa_public_verify(key.n.data(), key.n.size(), other.data(),
                                                                      other.size(), sig.data(), sig.size()));
    // Now the data is right and the signature is off by one bit; the result code is the same as
    // for wrong data.
    sig[5] ^= 1;
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_rsa_public_verify(key.n.data(), key.n.size(), data.data(),
                                                                      data.size(), sig.data(), sig.size()));
}

TEST_P(Rsa, RawBlocksBothWays) {
    const size_t k = key.n.size();
    Bytes plain(2 * k);
    // The second block starts with the pattern shifted by 128 (byte 1 is 14, byte k + 1 is 142),
    // so swapped or repeated blocks would be noticed.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 13 + 1);
    plain[0] = 0x00;  // each block below the modulus
    plain[k] = 0x00;
    // With a null output the call reports the size needed and succeeds even though len is 0. The
    // next call then uses that answer as its capacity.
    uint64_t len = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt(key.n.data(), k, plain.data(), plain.size(), nullptr, &len));
    EXPECT_EQ(2 * k, len);
    Bytes enc(2 * k);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_public_encrypt(key.n.data(), k, plain.data(), plain.size(), enc.data(), &len));
    // The first block is checked against the arithmetic, the second through the round trip below.
    EXPECT_EQ(hexOf(PowMod(Bytes(plain.begin(), plain.begin() + static_cast<long>(k)), kE, key.n)), hexOf(enc.data(), k));

    Bytes back(2 * k);
    len = back.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_decrypt(key.n.data(), k, key.d.data(), k, enc.data(), enc.size(),
                                                        back.data(), &len));
    EXPECT_EQ(2 * k, len);
    // Also shows that the zero byte at the front of each block survives decryption.
    EXPECT_EQ(plain, back);

    // A block not below the modulus has no image.
    Bytes tooBig(k, 0xFF);
    len = enc.size();
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_rsa_public_encrypt(key.n.data(), k, tooBig.data(), k, enc.data(), &len));
}

TEST_P(Rsa, PaddedBlocksBothWays) {
    const size_t k = key.n.size();
    // One whole block of k - 11 bytes and a shorter one.
    Bytes plain(k - 11 + 83);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
    uint64_t len = 0;
    ASSERT_EQ(COMMUTIL_OK,
              CommUtil_rsa_public_encrypt_padding(key.n.data(), k, plain.data(), plain.size(), nullptr, &len));
    EXPECT_EQ(2 * k, len);
    Bytes enc(2 * k);
    ASSERT_EQ(COMMUTIL_OK,
              CommUtil_rsa_public_encrypt_padding(key.n.data(), k, plain.data(), plain.size(), enc.data(), &len));
    // The first block opened with d is 00 02 <nonzero random> 00 <data>.
    const Bytes opened = PowMod(Bytes(enc.begin(), enc.begin() + static_cast<long>(k)), key.d, key.n);
    EXPECT_EQ(0x00, opened[0]);
    EXPECT_EQ(0x02, opened[1]);
    // A full block leaves room for just 8 random bytes, at 2 to 9. That puts the separator at 10
    // and the data at 11.
    EXPECT_EQ(0x00, opened[10]);
    EXPECT_EQ(hexOf(plain.data(), k - 11), hexOf(opened.data() + 11, k - 11));

    uint64_t backLen = 0;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_decrypt_padding(key.n.data(), k, key.d.data(), k, enc.data(),
                                                                enc.size(), nullptr, &backLen));
    // The exact plaintext length, not an upper bound such as 2 * (k - 11). It depends on where the
    // padding of the last block ends.
    EXPECT_EQ(plain.size(), backLen);
    Bytes back(plain.size(), 0xEE);
    // One byte short: the call has to report the full length and leave the buffer as it was. The
    // retry below relies on the length written back.
    backLen = back.size() - 1;
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_rsa_private_decrypt_padding(key.n.data(), k, key.d.data(), k, enc.data(),
                                                                              enc.size(), back.data(), &backLen));
    EXPECT_EQ(plain.size(), backLen);
    EXPECT_EQ(Bytes(plain.size(), 0xEE), back);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_rsa_private_decrypt_padding(key.n.data(), k, key.d.data(), k, enc.data(),
                                                                enc.size(), back.data(), &backLen));
    EXPECT_EQ(plain, back);

    // A damaged block fails its padding check.
    enc[k + 3] ^= 1;
    backLen = back.size();
    EXPECT_EQ(COMMUTIL_CRYPTO_UPDATE_FAIL, CommUtil_rsa_private_decrypt_padding(key.n.data(), k, key.d.data(), k,
                                                                                enc.data(), enc.size(), back.data(),
                                                                                &backLen));
}

// The fixture loads the 3072-bit key for any value other than 1024, so a further size needs its
// own case there.
INSTANTIATE_TEST_SUITE_P(Moduli, Rsa, ::testing::Values(1024, 3072));

TEST(RsaArguments, LengthRules) {
    const Key key = Load(kRsa1024Modulus, kRsa1024PrivateExponent);
    // The real keys have 128 or 384 bytes, unlike these two moduli. in100 is not a whole number of
    // 128-byte blocks, which raw decryption refuses.
    const Bytes n200(200, 0xC3), n256(256, 0xC3), in100(100, 1), sig(128, 1);
    Bytes out(512);
    uint64_t len = out.size();
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_rsa_public_encrypt(n256.data(), 256, in100.data(), 100, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_rsa_public_verify(n200.data(), 200, in100.data(), 100, sig.data(), 128));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_rsa_public_verify(key.n.data(), 128, in100.data(), 0, sig.data(), 128));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_rsa_public_verify(key.n.data(), 128, in100.data(), 100, nullptr, 128));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_rsa_private_decrypt(key.n.data(), 128, key.d.data(), 128, in100.data(), 100, out.data(), &len));
    // The private exponent is one byte shorter than the modulus.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_rsa_private_decrypt(key.n.data(), 128, key.d.data(), 127, sig.data(), 128, out.data(), &len));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD,
              CommUtil_rsa_private_sig(key.n.data(), 128, key.d.data(), 128, in100.data(), 100, nullptr, &len));

    // The padded form takes any length: 200 bytes under a 128-byte modulus are
    // blocks of 117 and 83 bytes.
    len = 0;
    EXPECT_EQ(COMMUTIL_OK,
              CommUtil_rsa_public_encrypt_padding(key.n.data(), 128, out.data(), 200, nullptr, &len));
    EXPECT_EQ(256u, len);
    Bytes small(255, 0xEE);
    len = small.size();
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL,
              CommUtil_rsa_public_encrypt_padding(key.n.data(), 128, out.data(), 200, small.data(), &len));
    EXPECT_EQ(256u, len);
    EXPECT_EQ(Bytes(255, 0xEE), small);

    // One byte short for a signature. Unlike the padded encryption above, the signer does not
    // write the needed size back, so a caller cannot learn it from this failure.
    Bytes sigOut(127, 0xEE);
    len = sigOut.size();
    EXPECT_EQ(COMMUTIL_BUFFER_TOO_SMALL, CommUtil_rsa_private_sig(key.n.data(), 128, key.d.data(), 128, in100.data(),
                                                                  100, sigOut.data(), &len));
    EXPECT_EQ(127u, len) << "the length stays as given";
    EXPECT_EQ(Bytes(127, 0xEE), sigOut);
}

}  // namespace
