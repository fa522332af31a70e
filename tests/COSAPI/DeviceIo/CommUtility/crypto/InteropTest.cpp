// The wrappers against a peer we did not write: the openssl command line,
// working on key, message and signature files in a temporary folder.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>

#include "CryptoTestUtil.h"
#include "alg_ec.h"
#include "alg_hash.h"

namespace {

// Each test gets a new fixture object, hence its own folder and its own key. MakeKey has to run
// before a Pkeyutl call, because the commands name the key.pem and pub.pem it writes, and before
// priv or pub is handed to a wrapper.
class CliPeer : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so a machine without the tool reports
    // the test as skipped, not failed.
    void SetUp() override {
        if (!HaveOpensslCli()) GTEST_SKIP() << "no openssl command line";
    }

    // Makes a key with the command line ("-algorithm SM2" or an EC curve) and
    // reads its raw private scalar and public point.
    void MakeKey(const std::string& genArgs) {
        std::string out;
        ASSERT_EQ(0, RunOpenssl("genpkey " + genArgs + " -out " + dir.Path("key.pem"), &out)) << out;
        ASSERT_EQ(0, RunOpenssl("pkey -in " + dir.Path("key.pem") + " -pubout -out " + dir.Path("pub.pem"), &out))
            << out;
        // genpkey was given no cipher option, so the PEM is unencrypted and can be read without a
        // password callback.
        FILE* f = std::fopen(dir.Path("key.pem").c_str(), "r");
        ASSERT_NE(nullptr, f);
        EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        ASSERT_NE(nullptr, key);
        BIGNUM* d = nullptr;
        // Room for an uncompressed point: the format byte 04, then 32 bytes of X and 32 of Y. The
        // length check below turns away the 33-byte compressed form.
        unsigned char oct[65];
        size_t octLen = 0;
        // d goes in as null, so OpenSSL allocates the number and it has to be freed here.
        ASSERT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d));
        ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof(oct), &octLen));
        ASSERT_EQ(65u, octLen);
        // Padded to 32 bytes on the left: a scalar with a zero top byte would otherwise come out
        // as 31 bytes, while the wrappers are given a length of 32.
        priv.assign(32, 0);
        BN_bn2binpad(d, priv.data(), 32);
        // Drops the leading 04, since the wrappers take the bare 64 bytes X || Y.
        pub.assign(oct + 1, oct + 65);
        BN_clear_free(d);
        EVP_PKEY_free(key);
    }

    // pkeyutl with the key files of this fixture; true when it succeeded.
    bool Pkeyutl(const std::string& args, std::string* out = nullptr) {
        // Output is collected even when the caller passes no string, so out may be null. When
        // given, it is filled on failure too, which lets the assertions print the tool's message.
        std::string text;
        const int rc = RunOpenssl("pkeyutl " + args, &text);
        if (out) *out = text;
        return rc == 0;
    }

    TempDir dir;
    // The key of the last MakeKey in the wrappers' raw form: a 32-byte big-endian scalar and X ||
    // Y.
    Bytes priv, pub;
};

const char kSm2Id[] = "-pkeyopt distid:";

// The user id is hashed into the value that gets signed, so a signature passes only when both
// sides use the same id. The command line works with DER signatures and the wrappers with 64 raw
// bytes r || s, so each crossing goes through DerSignature or RawSignature.
TEST_F(CliPeer, Sm2SignaturesBothWays) {
    MakeKey("-algorithm SM2");
    const Bytes msg = text("challenge from the host");
    WriteFile(dir.Path("msg"), msg);
    for (const std::string id : {"1234567812345678", "ALICE123@YAHOO.COM"}) {
        // For the standard id our signer gets a null id, while our verifier further down gets the
        // 16 characters spelled out. Both spellings are thus held against the command line.
        const bool standard = id == "1234567812345678";
        // Ours -> command line. The standard id is what "no id" means to us.
        Bytes sig(64);
        uint64_t len = sig.size();
        ASSERT_EQ(COMMUTIL_OK,
                  CommUtil_sm2_signature(priv.data(), 32, standard ? nullptr : reinterpret_cast<const unsigned char*>(id.data()),
                                         standard ? 0 : id.size(), msg.data(), msg.size(), sig.data(), &len));
        WriteFile(dir.Path("sig.der"), DerSignature(sig));
        std::string out;
        // With -rawin pkeyutl hashes the message file itself, here with SM3, and takes the id into
        // that hash.
        EXPECT_TRUE(Pkeyutl("-verify -pubin -inkey " + dir.Path("pub.pem") + " -rawin -in " + dir.Path("msg") +
                                " -sigfile " + dir.Path("sig.der") + " -digest sm3 " + kSm2Id + id,
                            &out))
            << id << ": " << out;

        // Command line -> ours.
        ASSERT_TRUE(Pkeyutl("-sign -inkey " + dir.Path("key.pem") + " -rawin -in " + dir.Path("msg") + " -digest sm3 " +
                                kSm2Id + id + " -out " + dir.Path("cli.der"),
                            &out))
            << out;
        const Bytes cliSig = RawSignature(ReadFile(dir.Path("cli.der")));
        ASSERT_EQ(64u, cliSig.size());
        EXPECT_EQ(COMMUTIL_OK,
                  CommUtil_sm2_verify_signature(pub.data(), 64, reinterpret_cast<const unsigned char*>(id.data()),
                                                id.size(), msg.data(), msg.size(), cliSig.data(), 64))
            << id;
        // Differs from the message in the last letter alone, so the signature just accepted has to
        // fail on the hash.
        const Bytes other = text("challenge from the hosT");
        EXPECT_EQ(COMMUTIL_CRYPTO_FINAL_FAIL,
                  CommUtil_sm2_verify_signature(pub.data(), 64, reinterpret_cast<const unsigned char*>(id.data()),
                                                id.size(), other.data(), other.size(), cliSig.data(), 64));
    }
}

// The core functions sign a finished 32-byte digest. No message is hashed on either side, so the
// commands carry neither a digest name nor an id.
TEST_F(CliPeer, Sm2CoreSignaturesBothWays) {
    MakeKey("-algorithm SM2");
    // Without -rawin pkeyutl takes the input as the digest e itself.
    const Bytes e = hexPairs("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    WriteFile(dir.Path("e"), e);
    Bytes sig(64);
    uint64_t len = sig.size();
    ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_signature_core(priv.data(), 32, e.data(), 32, sig.data(), &len));
    WriteFile(dir.Path("sig.der"), DerSignature(sig));
    std::string out;
    EXPECT_TRUE(Pkeyutl("-verify -pubin -inkey " + dir.Path("pub.pem") + " -in " + dir.Path("e") + " -sigfile " +
                            dir.Path("sig.der"),
                        &out))
        << out;

    ASSERT_TRUE(Pkeyutl("-sign -inkey " + dir.Path("key.pem") + " -in " + dir.Path("e") + " -out " + dir.Path("cli.der"),
                        &out))
        << out;
    const Bytes cliSig = RawSignature(ReadFile(dir.Path("cli.der")));
    ASSERT_EQ(64u, cliSig.size());
    EXPECT_EQ(COMMUTIL_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, e.data(), 32, cliSig.data(), 64));
}

// The raw ciphertext is C1 (64 bytes), C3 (32) and C2 (as long as the plaintext); the command line
// wants the same parts as a DER sequence.
TEST_F(CliPeer, Sm2CiphertextsBothWays) {
    MakeKey("-algorithm SM2");
    // SM3 yields 32 bytes of key stream at a time. The lengths 1, 16 and 85 cover a fraction of
    // one block, half a block, and two full blocks plus 21 bytes.
    for (const char* words : {"k", "a 16-byte secret", "a session key that spans more than one SM3 block of output, "
                                                     "so the key stream is long"}) {
        const Bytes plain = text(words);
        // Ours -> command line.
        Bytes ct(plain.size() + 96);
        uint64_t len = ct.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), plain.size(), ct.data(), &len));
        WriteFile(dir.Path("ct.der"), DerSm2Ciphertext(ct));
        std::string out;
        ASSERT_TRUE(Pkeyutl("-decrypt -inkey " + dir.Path("key.pem") + " -in " + dir.Path("ct.der") + " -out " +
                                dir.Path("pt"),
                            &out))
            << out;
        EXPECT_EQ(plain, ReadFile(dir.Path("pt")));

        // Command line -> ours.
        WriteFile(dir.Path("plain"), plain);
        ASSERT_TRUE(Pkeyutl("-encrypt -pubin -inkey " + dir.Path("pub.pem") + " -in " + dir.Path("plain") + " -out " +
                                dir.Path("cli.der"),
                            &out))
            << out;
        // DER integers lose their leading zero bytes, so the size check below holds only if both
        // coordinates were padded back to 32 bytes.
        const Bytes raw = RawSm2Ciphertext(ReadFile(dir.Path("cli.der")));
        ASSERT_EQ(plain.size() + 96, raw.size());
        Bytes back(plain.size());
        // len still holds a ciphertext length from the encryption above. It has to become the
        // capacity of back before the next call.
        len = back.size();
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sm2_decrypt(priv.data(), 32, raw.data(), raw.size(), back.data(), &len));
        EXPECT_EQ(plain, back);
    }
}

TEST_F(CliPeer, EcdsaSignaturesBothWays) {
    // Pairs the command line's curve name with the number by which the wrappers select the same
    // curve.
    const struct {
        const char* curve;
        uint32_t number;
    } curves[] = {{"secp256k1", COMMUTIL_EC_SECP256K1}, {"prime256v1", COMMUTIL_EC_P256}};
    for (const auto& c : curves) {
        // Replaces the key files, priv and pub on every round, so the commands below use the key
        // of the current curve.
        MakeKey(std::string("-algorithm EC -pkeyopt ec_paramgen_curve:") + c.curve);
        Bytes digest(32);
        uint64_t len = digest.size();
        // The curve name doubles as the message. pkeyutl runs without -rawin here, so it takes the
        // 32 bytes of the digest file as they are, and hashing is done once, by CommUtil_sha256.
        const Bytes msg = text(c.curve);
        ASSERT_EQ(COMMUTIL_OK, CommUtil_sha256(msg.data(), msg.size(), digest.data(), &len));
        WriteFile(dir.Path("digest"), digest);

        Bytes sig(64);
        len = sig.size();
        // The signer is given the public key along with the private one.
        ASSERT_EQ(COMMUTIL_OK, CommUtil_ec_signature_ex(c.number, priv.data(), 32, pub.data(), 64, digest.data(), 32,
                                                        sig.data(), &len));
        WriteFile(dir.Path("sig.der"), DerSignature(sig));
        std::string out;
        EXPECT_TRUE(Pkeyutl("-verify -pubin -inkey " + dir.Path("pub.pem") + " -in " + dir.Path("digest") +
                                " -sigfile " + dir.Path("sig.der"),
                            &out))
            << c.curve << ": " << out;

        ASSERT_TRUE(Pkeyutl("-sign -inkey " + dir.Path("key.pem") + " -in " + dir.Path("digest") + " -out " +
                                dir.Path("cli.der"),
                            &out))
            << out;
        const Bytes cliSig = RawSignature(ReadFile(dir.Path("cli.der")));
        ASSERT_EQ(64u, cliSig.size());
        EXPECT_EQ(COMMUTIL_OK,
                  CommUtil_ec_verify_signature_ex(c.number, pub.data(), 64, digest.data(), 32, cliSig.data(), 64))
            << c.curve;
    }
}

}  // namespace
