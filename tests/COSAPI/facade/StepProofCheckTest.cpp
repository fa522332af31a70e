// The checks that close the step proofs of the lines whose answers carry no id, on
// their own: a module's answer to 0xB4 closes its proof only as status 0 with an SM2
// signature of the proof's nonce under a key of the key file, a smart key's answer to
// 80 B6 only as 90 00 with the SM3 digest of the proof's nonce. Every other answer a
// line may hand a proof (an earlier proof's, another command's, a broken one) is
// dropped. The signatures and digests here are made with OpenSSL apart from the library.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "COSKeyFile.h"
#include "FpSimCrypto.h"
#include "FpSimKeys.h"
#include "ModuleStepProof.h"
#include "SKFStepProof.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes sm3(const Bytes& in) {
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD* sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    const bool done = sm3 && EVP_Digest(in.data(), in.size(), md, &n, sm3, nullptr) == 1;
    EVP_MD_free(sm3);
    EXPECT_TRUE(done);
    return done ? Bytes(md, md + n) : Bytes();
}

Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }
Bytes plus(Bytes b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

// A reply as the framings leave it: the payload in the receive buffer and the status.
std::unique_ptr<CmdSet_SModule> moduleReply(uint8_t status, const Bytes& data) {
    auto reply = std::make_unique<CmdSet_SModule>();
    EXPECT_EQ(COSRET_OK, reply->resetInData());
    EXPECT_EQ(COSRET_OK, reply->fillInData(data.data(), data.size()));
    reply->setStatus(status);
    return reply;
}

std::unique_ptr<CmdSet_UKeyEx> keyReply(uint16_t sw, const Bytes& data) {
    auto reply = std::make_unique<CmdSet_UKeyEx>();
    EXPECT_EQ(COSRET_OK, reply->resetInData());
    EXPECT_EQ(COSRET_OK, reply->fillInData(data.data(), data.size()));
    reply->setSW(sw);
    return reply;
}

// ---------------------------------------------------------------- module signatures

struct Signer {
    std::unique_ptr<tvsim::Sm2KeyPair> pair;

    explicit Signer(uint64_t seed) {
        tvsim::SimRandom rng(seed);
        Bytes priv, pub;
        tvsim::makeSm2Pair(rng, priv, pub);
        pair = tvsim::Sm2KeyPair::fromPrivate(priv);
    }
    const Bytes& publicKey() const { return pair->publicXY(); }
    // As a module signs 0xB4: the 32 bytes are the digest e, r || s comes back.
    Bytes sign(const Bytes& nonce) const {
        Bytes rs;
        EXPECT_TRUE(pair->signDigest(nonce.data(), nonce.size(), rs));
        EXPECT_EQ(64u, rs.size());
        return rs;
    }
};

class ModuleProofCheck : public ::testing::Test {
protected:
    void TearDown() override {
        COSCommon_SetKeyFilePath(nullptr);
        if (!m_path.empty()) std::remove(m_path.c_str());
    }

    // A key file with the device-signature key, the image-only modules' key, both or
    // neither (null: the member is absent).
    void keyFile(const Signer* auth, const Signer* image) {
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        m_path = std::string(dir ? dir : "/tmp") + "/step-proof-check-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        std::string json = "{\n  \"loader_switch_guard\": \"01020304\"";
        if (auth) json += ",\n  \"device_auth_public_key\": \"" + tvsim::toHex(auth->publicKey()) + "\"";
        if (image) json += ",\n  \"image_module_public_key\": \"" + tvsim::toHex(image->publicKey()) + "\"";
        json += "\n}\n";
        std::ofstream(m_path) << json;
        COSCommon_SetKeyFilePath(m_path.c_str());
    }

    const Signer auth{11};
    const Signer image{12};
    const Signer stranger{13};
    const Bytes nonce = sm3({0x6E, 0x6F, 0x6E, 0x63, 0x65});  // any 32 bytes
    const Bytes earlierNonce = sm3({0x65, 0x61, 0x72, 0x6C, 0x79});

private:
    std::string m_path;
};

// The answers a module line may hand a proof: only the module's own signature of this
// proof's nonce closes it.
TEST_F(ModuleProofCheck, OnlyStatusZeroWithASignatureOfItsOwnNonceClosesTheProof) {
    keyFile(&auth, nullptr);
    ModuleSignatureCheck check;
    ASSERT_TRUE(check.ready());
    ASSERT_EQ(ModuleSignatureCheck::NONCE_LEN, nonce.size());
    const Bytes own = auth.sign(nonce);
    Bytes flipped = own;
    flipped[40] ^= 0x01;
    struct Case {
        const char* what;
        uint8_t status;
        Bytes data;
        bool closes;
    };
    const Case cases[] = {
        {"status 0, its own nonce signed under the key file's key", 0x00, own, true},
        {"an earlier proof's signature (another nonce)", 0x00, auth.sign(earlierNonce), false},
        {"its nonce signed by another key", 0x00, stranger.sign(nonce), false},
        {"64 bytes that are no signature", 0x00, plus(nonce, earlierNonce), false},
        {"64 zero bytes", 0x00, Bytes(64, 0), false},
        {"its signature with one bit changed", 0x00, flipped, false},
        {"its signature under another status (failed)", 0x01, own, false},
        {"its signature under a progress status", 0xE0, own, false},
        {"63 bytes of its signature", 0x00, cut(own, 63), false},
        {"its signature and one byte more", 0x00, plus(own, {0x00}), false},
        {"status 0 without data", 0x00, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.closes, check.signs(*moduleReply(c.status, c.data), nonce.data()));
    }
    // Not a module reply at all: a smart key's 90 00 with the same bytes.
    EXPECT_FALSE(check.signs(*keyReply(0x9000, own), nonce.data()));
    // A reply that kept only a length (no receive buffer).
    CmdSet_SModule lengthOnly;
    ASSERT_EQ(COSRET_OK, lengthOnly.fillInData(own.data(), own.size()));
    EXPECT_FALSE(check.signs(lengthOnly, nonce.data()));
}

// The key file may hold the device-signature key, the image-only modules' key or both:
// a signature under any key it holds closes the proof, one under a key it lacks does not.
TEST_F(ModuleProofCheck, ASignatureUnderEitherKeyOfTheKeyFileClosesTheProof) {
    struct Case {
        const char* what;
        const Signer* authKey;
        const Signer* imageKey;
        bool byAuth, byImage;
    };
    const Case cases[] = {
        {"device-signature key only", &auth, nullptr, true, false},
        {"image-only modules' key only", nullptr, &image, false, true},
        {"both keys", &auth, &image, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keyFile(c.authKey, c.imageKey);
        ModuleSignatureCheck check;
        ASSERT_TRUE(check.ready());
        EXPECT_EQ(c.byAuth, check.signs(*moduleReply(0, auth.sign(nonce)), nonce.data()));
        EXPECT_EQ(c.byImage, check.signs(*moduleReply(0, image.sign(nonce)), nonce.data()));
        EXPECT_FALSE(check.signs(*moduleReply(0, stranger.sign(nonce)), nonce.data()));
    }
    // Without either key nothing can be checked: the line keeps its transport's wait.
    keyFile(nullptr, nullptr);
    ModuleSignatureCheck none;
    EXPECT_FALSE(none.ready());
    EXPECT_FALSE(none.signs(*moduleReply(0, auth.sign(nonce)), nonce.data()));
}

// ---------------------------------------------------------------- smart-key digests

TEST(SmartKeyProofCheck, OnlyNineZeroZeroWithTheDigestOfItsOwnNonceClosesTheProof) {
    const Bytes nonce = sm3({0x01, 0x02, 0x03});  // any 32 bytes
    const Bytes earlierNonce = sm3({0x04, 0x05, 0x06});
    ASSERT_EQ(SKFStepProof::NONCE_LEN, nonce.size());
    const Bytes digest = sm3(nonce);
    ASSERT_EQ(SKFStepProof::DIGEST_LEN, digest.size());
    struct Case {
        const char* what;
        uint16_t sw;
        Bytes data;
        bool closes;
    };
    const Case cases[] = {
        {"90 00 with the digest of its nonce", 0x9000, digest, true},
        {"an earlier proof's digest (another nonce)", 0x9000, sm3(earlierNonce), false},
        {"32 bytes that are no digest (a challenge's)", 0x9000, earlierNonce, false},
        {"its nonce itself", 0x9000, nonce, false},
        {"31 bytes of the digest", 0x9000, cut(digest, 31), false},
        {"the digest and one byte more", 0x9000, plus(digest, {0x00}), false},
        {"the digest under 6A 80", 0x6A80, digest, false},
        {"the digest under 90 01", 0x9001, digest, false},
        {"the digest under 61 20", 0x6120, digest, false},
        {"90 00 without data", 0x9000, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.closes, SKFStepProof::isDigest(*keyReply(c.sw, c.data), digest.data()));
    }
    // Not a smart-key reply: a module's status 0 with the digest.
    EXPECT_FALSE(SKFStepProof::isDigest(*moduleReply(0, digest), digest.data()));
    // A reply that kept only a length (no receive buffer).
    CmdSet_UKeyEx lengthOnly;
    ASSERT_EQ(COSRET_OK, lengthOnly.fillInData(digest.data(), digest.size()));
    lengthOnly.setSW(0x9000);
    EXPECT_FALSE(SKFStepProof::isDigest(lengthOnly, digest.data()));
}

}  // namespace
