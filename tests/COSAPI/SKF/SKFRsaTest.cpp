// RSA on the key through the function interface: key pairs, signatures, session
// keys and the raw operations checked against OpenSSL as an independent peer, the
// commands pinned byte for byte, the refusals that send nothing, and replies that do
// not fit. Keys are mostly 1024 bits to keep generation fast; 2048 bits once.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>

#include "SKFAPIFixture.h"

using namespace skftest;

namespace {

using Pkey = std::shared_ptr<EVP_PKEY>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

Bytes be16(uint16_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
// The upper half goes first, so 592 becomes 00 00 02 50. Lengths and bit counts inside the
// commands below are written this way.
Bytes be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
// The step of 7 is odd, so a value returns only after 256 bytes; a part that is shifted, dropped
// or copied twice then differs from what is expected.
Bytes filled(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}
// There is no bounds check: from + n must not go past the end of b.
Bytes part(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The position in this list is the index that keyFrom and number use, and material walks it from 0
// to 7 to get the wire order. Changing the order would therefore change both the keys built here
// and the bytes expected in commands. The first two entries alone make a public key.
const char* const kNames[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

// An OpenSSL key from big-endian numbers in the order above (two: a public key).
Pkey keyFrom(const std::vector<Bytes>& numbers) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // OSSL_PARAM_BLD_push_BN keeps only a pointer, and the number is read when
    // OSSL_PARAM_BLD_to_param runs. The vector holds all of them until after that call; freeing
    // each at the end of its turn would leave dangling pointers.
    std::vector<Bn> bns;
    for (size_t i = 0; i < numbers.size(); ++i) {
        bns.emplace_back(BN_bin2bn(numbers[i].data(), static_cast<int>(numbers[i].size()), nullptr), BN_free);
        if (!bld || !bns.back() || OSSL_PARAM_BLD_push_BN(bld.get(), kNames[i], bns.back().get()) != 1) return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                  OSSL_PARAM_free);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // More than two numbers means that private parts were given, so the whole pair is selected;
    // with two, only modulus and exponent are imported. A failure at any step returns null, which
    // the tests check before they use the key.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, numbers.size() > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return nullptr;
    return Pkey(key, EVP_PKEY_free);
}

// The result has exactly the width asked for, because BN_bn2binpad fills up with zeros on the
// left: the exponent 65537 in 4 bytes is 00 01 00 01. Without the fixed width, a number that
// happens to start with a zero byte would shift everything behind it. A number too large for the
// width gives an empty result.
Bytes number(const Pkey& key, size_t index, size_t width) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), kNames[index], &raw) != 1) return {};
    Bn bn(raw, BN_free);
    Bytes out(width);
    if (BN_bn2binpad(bn.get(), out.data(), static_cast<int>(width)) < 0) return {};
    return out;
}

// Makes a pair that exists only on the host, so its private half can open what the key has wrapped
// or sign what the key is to check. Returns null if generation fails; otherwise the shared pointer
// owns the key.
Pkey hostKey(unsigned bits) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1)
        return nullptr;
    return Pkey(key, EVP_PKEY_free);
}

// The public key as the key takes it: modulus, then the 4-byte exponent.
Bytes publicBytes(const Pkey& key, unsigned bits) { return number(key, 0, bits / 8) + number(key, 1, 4); }

// Private key material in wire order: n, e (4), d, then five values of bits/16 bytes.
Bytes material(const Pkey& key, unsigned bits) {
    Bytes out;
    // Index 1 is the exponent with its fixed 4 bytes, 0 and 2 are the full-size numbers, and the
    // rest are half as long. For 1024 bits that is 128 + 4 + 128 + 5 * 64 = 580 bytes.
    for (size_t i = 0; i < 8; ++i) out = out + number(key, i, i == 1 ? 4 : i < 3 ? bits / 8 : bits / 16);
    return out;
}

Bytes recordMaterial(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& r) {
    // Each number sits at the front of its array, and bitLen decides how much of the array belongs
    // to it, so it has to be set and fit the arrays before this is called. Both divisions round
    // down: 1032 bits give n = 129 and h = 64.
    const size_t n = r.bitLen / 8, h = r.bitLen / 16;
    return Bytes(r.modulus, r.modulus + n) + Bytes(r.publicExponent, r.publicExponent + 4) +
           Bytes(r.privateExponent, r.privateExponent + n) + Bytes(r.prime1, r.prime1 + h) +
           Bytes(r.prime2, r.prime2 + h) + Bytes(r.prime1Exponent, r.prime1Exponent + h) +
           Bytes(r.prime2Exponent, r.prime2Exponent + h) + Bytes(r.coefficient, r.coefficient + h);
}

enum class Op { Encrypt, Decrypt, Sign };

// One OpenSSL operation with the padding given. With RSA_NO_PADDING, Encrypt and Decrypt are the
// bare public and private exponentiations, which is how the raw operations of the key are checked.
// Every failure returns an empty result, so a comparison with real output fails instead of passing
// by chance.
Bytes rsa(const Pkey& key, Op op, int padding, const Bytes& in, const char* md = nullptr) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx) return {};
    const int init = op == Op::Encrypt   ? EVP_PKEY_encrypt_init(ctx.get())
                     : op == Op::Decrypt ? EVP_PKEY_decrypt_init(ctx.get())
                                         : EVP_PKEY_sign_init(ctx.get());
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return {};
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> digest(md ? EVP_MD_fetch(nullptr, md, nullptr) : nullptr,
                                                           EVP_MD_free);
    // With a digest named, the signature covers the DigestInfo built around `in`, so `in` has to
    // be the finished hash and not the message.
    if (md && (!digest || EVP_PKEY_CTX_set_signature_md(ctx.get(), digest.get()) != 1)) return {};
    // The buffer starts at the size of the modulus, and the operation then lowers n to what it
    // wrote: unwrapping a 16-byte session key from 128 bytes leaves 16.
    size_t n = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    Bytes out(n);
    const int ok = op == Op::Encrypt   ? EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in.data(), in.size())
                   : op == Op::Decrypt ? EVP_PKEY_decrypt(ctx.get(), out.data(), &n, in.data(), in.size())
                                       : EVP_PKEY_sign(ctx.get(), out.data(), &n, in.data(), in.size());
    if (ok != 1) return {};
    out.resize(n);
    return out;
}

// A PKCS#1 v1.5 signature over `digest`. OpenSSL 3.0 has no DigestInfo of its own
// for SM3 under RSA: that one is checked on the recovered block against the DER
// DigestInfo with SM3's OID (1.2.156.10197.1.401).
bool verifies(const Pkey& key, const char* md, const Bytes& digest, const Bytes& sig) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    if (std::string(md) == "SM3") {
        // The prefix adds up by its own lengths: the inner sequence is 2 + 12 bytes, the digest 2
        // + 32, together 48, which is the 30 hex in second place. With the digest behind its 18
        // bytes the block is 50 bytes long.
        const Bytes expected = hex("30 30 30 0C 06 08 2A 81 1C CF 55 01 83 11 05 00 04 20") + digest;
        Bytes recovered(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
        size_t n = recovered.size();
        if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &n, sig.data(), sig.size()) != 1)
            return false;
        // The recover call strips the PKCS#1 padding and sets n to the length that is left, so the
        // comparison covers the whole DigestInfo and no stale tail.
        recovered.resize(n);
        return recovered == expected;
    }
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> m(EVP_MD_fetch(nullptr, md, nullptr), EVP_MD_free);
    // The null checks come first in the chain, so a failed context or fetch ends in false before
    // any pointer is used.
    return ctx && m && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), m.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

Bytes digestOf(const char* name, const Bytes& in) {
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md || EVP_Digest(in.data(), in.size(), out, &n, md.get(), nullptr) != 1) return {};
    return Bytes(out, out + n);
}

// SM4-ECB with PKCS#7 padding.
Bytes sm4EcbPadded(const Bytes& key, const Bytes& in) {
    Bytes padded = in;
    // The padding is between 1 and 16 bytes: the 580 bytes of a 1024-bit pair leave 4 over, so 12
    // bytes of 0C bring them to 592, and a length that is already whole gets another full block.
    const size_t pad = 16 - in.size() % 16;
    padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
    return sm4("SM4-ECB", key, {}, padded, true);
}

// The APDU header and extended Lc of a command with `data`.
Bytes command(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    // The zero in fifth place announces the two-byte length that follows it. No Le is added here;
    // where a command carries one, the test appends it. The data has to stay within 0xFFFF bytes,
    // because the cast would cut a larger length.
    return Bytes{0x80, ins, p1, p2, 0x00} + be16(static_cast<uint16_t>(data.size())) + data;
}

class SKFRsa : public SKFAPIOnKey {
protected:
    void SetUp() override {
        // The base class has to run first, since the application and the container are created on
        // the device it opens. Clearing the log at the end lets each test count and index its own
        // commands from 0.
        SKFAPIOnKey::SetUp();
        app = makeApp();
        ASSERT_EQ(COSRET_OK, api()->createContainer(dev(), &options, app, text("rsa").data(), 3, &container));
        engine.log.clear();
    }
    // Application and then container, two bytes each: the start of the data field in the commands
    // that work on a container.
    Bytes ids() const { return be16(app) + be16(container); }

    // The container's signing pair of 1024 bits; its public key as OpenSSL sees it.
    Pkey makeSigningPair(Bytes* keyBytes = nullptr) {
        // The reply is the bit length in 4 bytes, the modulus in 128 and the exponent in 4, 136 in
        // all. Callers get the last 132 through keyBytes, which is the form RSAVerify takes, and
        // an OpenSSL public key as the result. The log is emptied, so the generating command does
        // not appear in what the test checks next.
        uint8_t out[600];
        uint64_t len = sizeof out;
        EXPECT_EQ(COSRET_OK, api()->genRSAKeyPair(dev(), &options, app, container, 1024, out, &len));
        EXPECT_EQ(4u + 128 + 4, len);
        EXPECT_EQ(be32(1024), Bytes(out, out + 4));
        const Bytes pub(out + 4, out + len);
        if (keyBytes) *keyBytes = pub;
        engine.log.clear();
        return keyFrom({part(pub, 0, 128), part(pub, 128, 4)});
    }

    // SM4-ECB under a session key on the key, one block.
    Bytes encryptOnKey(uint16_t handle, const Bytes& block) {
        // encryptInit has to come first, as it names the algorithm and starts the session key
        // behind the handle. A key on the device is compared by what it does to a block, because
        // only its handle is known to the caller.
        EXPECT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, handle, 0x401, nullptr, 0, 0, 0));
        uint8_t out[32];
        uint64_t len = sizeof out;
        EXPECT_EQ(COSRET_OK,
                  api()->encrypt(dev(), &options, app, container, handle, block.data(), block.size(), out, &len));
        return Bytes(out, out + len);
    }

    uint16_t app = 0;
    uint16_t container = 0;
};

// ---- key pairs handed out whole ----

TEST_P(SKFRsa, GeneratedKeyPairIsARealKeyAndWorksInTheRawOperations) {
    for (const uint16_t bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        engine.log.clear();
        _COSAPI_SKF_RSAPRIVATEKEYBLOB record;
        // The pattern marks the bytes that the call leaves alone, which is checked further down
        // behind each number.
        std::memset(&record, 0xCC, sizeof record);
        ASSERT_EQ(COSRET_OK, api()->genExtRSAKey(dev(), &options, bits, &record));
        // Le is an upper limit, not the size of the answer: for 1024 bits it is 9 * 128 + 4 =
        // 1156, while the numbers take 580.
        const uint16_t le = static_cast<uint16_t>(9 * (bits / 8) + 4);
        ASSERT_EQ(1u, engine.log.size());
        EXPECT_EQ(command(0x52, 0, 0, be16(bits)) + be16(le), engine.log[0]);
        EXPECT_EQ(0x10000u, record.algID);
        EXPECT_EQ(bits, record.bitLen);

        // OpenSSL takes the record as a key: n = pq and the pair checks.
        const size_t n = bits / 8, h = bits / 16;
        const Bytes m = recordMaterial(record);
        // For 1024 bits the cuts fall at 0, 128, 132, 260, 324, 388, 452 and 516, and the last
        // number ends at 580. The order matches kNames, so each slice gets its proper name.
        Pkey key = keyFrom({part(m, 0, n), part(m, n, 4), part(m, n + 4, n), part(m, 2 * n + 4, h),
                            part(m, 2 * n + 4 + h, h), part(m, 2 * n + 4 + 2 * h, h), part(m, 2 * n + 4 + 3 * h, h),
                            part(m, 2 * n + 4 + 4 * h, h)});
        ASSERT_TRUE(key);
        EXPECT_EQ(bits, static_cast<unsigned>(EVP_PKEY_get_bits(key.get())));
        Bn p(BN_bin2bn(record.prime1, static_cast<int>(h), nullptr), BN_free);
        Bn q(BN_bin2bn(record.prime2, static_cast<int>(h), nullptr), BN_free);
        Bn mod(BN_bin2bn(record.modulus, static_cast<int>(n), nullptr), BN_free);
        Bn product(BN_new(), BN_free);
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_new(), BN_CTX_free);
        ASSERT_EQ(1, BN_mul(product.get(), p.get(), q.get(), bnCtx.get()));
        EXPECT_EQ(0, BN_cmp(product.get(), mod.get()));
        PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
        EXPECT_EQ(1, EVP_PKEY_pairwise_check(check.get()));
        // Nothing is written behind the numbers.
        EXPECT_EQ(Bytes(256 - n, 0xCC), Bytes(record.modulus + n, record.modulus + 256));
        EXPECT_EQ(Bytes(256 - n, 0xCC), Bytes(record.privateExponent + n, record.privateExponent + 256));
        EXPECT_EQ(Bytes(128 - h, 0xCC), Bytes(record.coefficient + h, record.coefficient + 128));

        // The raw private operation on the key: the record goes back byte for byte and
        // the result is OpenSSL's; the raw public operation undoes it.
        Bytes in = filled(n, 0x31);
        // A raw operation needs an input smaller than the modulus. The modulus has its top bit
        // set, so a leading zero byte guarantees that for each generated key.
        in[0] = 0x00;
        engine.log.clear();
        Bytes out(n, 0);
        uint64_t len = out.size();
        record.algID = 0x5A5A5A5A;  // not sent, not examined
        ASSERT_EQ(COSRET_OK, api()->extRSAPriKeyOperation(dev(), &options, &record, in.data(), in.size(), out.data(), &len));
        const Bytes sent = be32(bits) + m + be32(static_cast<uint32_t>(n)) + in;
        // For 1024 bits this is 4 + 580 + 4 + 128 = 716 bytes, for 2048 bits 4 + 1156 + 4 + 256 =
        // 1420. Unlike 80 52 above, the expected command ends with its data and has no Le.
        EXPECT_EQ(bits == 1024 ? 716u : 1420u, sent.size());
        EXPECT_EQ(command(0x62, 0, 0, sent), engine.log.back());
        // Without padding there is no random part, so the key and OpenSSL must produce identical
        // bytes. With PKCS#1 encryption two correct results would differ.
        EXPECT_EQ(rsa(key, Op::Decrypt, RSA_NO_PADDING, in), out);

        const Bytes pub = publicBytes(key, bits);
        Bytes back(n, 0);
        uint64_t backLen = back.size();
        engine.log.clear();
        ASSERT_EQ(COSRET_OK, api()->extRSAPubKeyOperation(dev(), &options, bits, pub.data(), pub.size(), out.data(),
                                                          out.size(), back.data(), &backLen));
        EXPECT_EQ(command(0x60, 0, 0, be32(bits) + pub + be32(static_cast<uint32_t>(n)) + out), engine.log.back());
        EXPECT_EQ(rsa(key, Op::Encrypt, RSA_NO_PADDING, out), back);
        EXPECT_EQ(in, back);
    }
}

// Replies to 80 52 that the host gets instead of the key's own.
TEST_P(SKFRsa, GeneratedKeyPairRepliesAreReadOnlyAsFarAsTheyGo) {
    struct Case {
        const char* what;
        uint16_t bits;
        size_t replyLen;
        COSRet rc;
        size_t n, h;  // what the record takes
    };
    // The numbers need 2n + 4 + 5h bytes. That is 580 for 1024 bits and 2 * 129 + 4 + 5 * 64 = 582
    // for 1032, where half of 129 is rounded down to 64; 2048 bits need 1156, so 1155 are refused.
    // Bytes beyond the need are ignored.
    const Case cases[] = {
        {"1024 bits, 580 bytes", 1024, 580, COSRET_OK, 128, 64},
        {"1024 bits, longer reply", 1024, 700, COSRET_OK, 128, 64},
        {"1024 bits, 579 bytes", 1024, 579, COSRET_RECEIVE_DATA_INVALID, 0, 0},
        {"1024 bits, empty", 1024, 0, COSRET_RECEIVE_DATA_INVALID, 0, 0},
        {"1032 bits, 582 bytes", 1032, 582, COSRET_OK, 129, 64},
        {"2048 bits, 1155 bytes", 2048, 1155, COSRET_RECEIVE_DATA_INVALID, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes reply = filled(c.replyLen, 0x11);
        // The injected reply replaces the answer to the next command and ends with the status
        // word, so 580 bytes of numbers are 582 bytes here.
        engine.injections.push_back(replyWith(reply + hex("90 00")));
        _COSAPI_SKF_RSAPRIVATEKEYBLOB record;
        std::memset(&record, 0xCC, sizeof record);
        _COSAPI_SKF_RSAPRIVATEKEYBLOB before = record;
        EXPECT_EQ(c.rc, api()->genExtRSAKey(dev(), &options, c.bits, &record));
        if (c.rc != COSRET_OK) {
            EXPECT_EQ(0, std::memcmp(&before, &record, sizeof record));
            continue;
        }
        // The reply is used up by the numbers from its first byte on, so bitLen in the record
        // comes from the argument and not from the key. The two single bytes checked next lie
        // directly behind a number and must still hold the pattern.
        EXPECT_EQ(part(reply, 0, 2 * c.n + 4 + 5 * c.h), recordMaterial(record));
        EXPECT_EQ(0xCC, record.modulus[c.n]);
        EXPECT_EQ(0xCC, record.prime1[c.h]);
        EXPECT_EQ(c.bits, record.bitLen);
    }

    // A refusal leaves the record as it was.
    engine.injections.push_back(replyWith(filled(580, 1) + hex("6A 95")));
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record;
    std::memset(&record, 0xCC, sizeof record);
    const _COSAPI_SKF_RSAPRIVATEKEYBLOB before = record;
    EXPECT_EQ(COSRET_CONT_KEYPAIR_NOT_FOUND, api()->genExtRSAKey(dev(), &options, 1024, &record));
    EXPECT_EQ(0, std::memcmp(&before, &record, sizeof record));
    // So does a frame shorter than its own length field says.
    engine.injections.push_back(fault(skfsim::Injection::ShortFrame, 1));
    EXPECT_NE(COSRET_OK, api()->genExtRSAKey(dev(), &options, 1024, &record));
    EXPECT_EQ(0, std::memcmp(&before, &record, sizeof record));
}

// ---- a container's pair, signatures ----

TEST_P(SKFRsa, SignaturesVerifyWithOpenSslAndTheKeyChecksThem) {
    Bytes keyBytes;
    Pkey pub = makeSigningPair(&keyBytes);
    ASSERT_TRUE(pub);
    const Bytes message = text("RSA on a smart key, checked by OpenSSL");
    struct Case {
        uint32_t hash;
        const char* md;
        uint8_t p2;
    };
    // The last column is the P2 of the command. It follows the hash identifier for 1 and 2, but
    // SHA-256, identifier 4, goes out as 3.
    const Case cases[] = {{1, "SM3", 1}, {2, "SHA1", 2}, {4, "SHA256", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.md);
        const Bytes digest = digestOf(c.md, message);
        // Flag 0: the key hashes the data; any other flag: the data is the digest.
        for (const uint8_t flag : {0, 7}) {
            engine.log.clear();
            // Both ways end in a signature over the same digest, so one check with OpenSSL serves
            // for either flag. If the key hashed the digest a second time, the round with flag 7
            // would fail.
            const Bytes& data = flag ? digest : message;
            uint8_t sig[128];
            uint64_t len = sizeof sig;
            ASSERT_EQ(COSRET_OK, api()->RSASignData(dev(), &options, app, container, flag, c.hash, data.data(),
                                                    data.size(), sig, &len));
            ASSERT_EQ(128u, len);
            EXPECT_EQ(command(0x58, flag ? 2 : 1, c.p2, ids() + data), engine.log[0]);
            const Bytes signature(sig, sig + len);
            EXPECT_TRUE(verifies(pub, c.md, digest, signature));

            EXPECT_EQ(COSRET_OK, api()->RSAVerify(dev(), &options, flag, c.hash, 1024, keyBytes.data(),
                                                  keyBytes.size(), data.data(), data.size(), signature.data(),
                                                  signature.size()));
            // The data length takes 4 bytes but the signature length only 2: 00 80 for 128. The
            // public key travels in the command, so the check needs no application or container.
            EXPECT_EQ(command(0x5E, flag ? 2 : 1, c.p2,
                              be32(1024) + keyBytes + be32(static_cast<uint32_t>(data.size())) + data + hex("00 80") +
                                  signature),
                      engine.log.back());
            Bytes changed = signature;
            // One bit in the middle is flipped and the length stays right, so the command still
            // goes out and the refusal comes from the key's own calculation.
            changed[60] ^= 0x01;
            EXPECT_EQ(COSRET_ASYM_VERIFY_ERROR,
                      api()->RSAVerify(dev(), &options, flag, c.hash, 1024, keyBytes.data(), keyBytes.size(),
                                       data.data(), data.size(), changed.data(), changed.size()));
        }
    }

    // A signature OpenSSL made under its own key is accepted with that key.
    Pkey host = hostKey(1024);
    const Bytes hostPub = publicBytes(host, 1024);
    const Bytes digest = digestOf("SHA256", message);
    // This signature comes from a pair the key has not made, which keeps the check from resting on
    // the key agreeing with itself.
    const Bytes hostSig = rsa(host, Op::Sign, RSA_PKCS1_PADDING, digest, "SHA256");
    EXPECT_EQ(COSRET_OK, api()->RSAVerify(dev(), &options, 0, 4, 1024, hostPub.data(), hostPub.size(),
                                          message.data(), message.size(), hostSig.data(), hostSig.size()));
    const Bytes other = text("another message");
    EXPECT_EQ(COSRET_ASYM_VERIFY_ERROR, api()->RSAVerify(dev(), &options, 0, 4, 1024, hostPub.data(), hostPub.size(),
                                                         other.data(), other.size(), hostSig.data(), hostSig.size()));
}

TEST_P(SKFRsa, ContainerPairAndSignatureFollowTheOutputRule) {
    // A size query generates a pair of its own: 80 54 goes out twice.
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, api()->genRSAKeyPair(dev(), &options, app, container, 1024, nullptr, &len));
    EXPECT_EQ(136u, len);
    Bytes out(len - 1, 0xEE);
    uint64_t shortLen = out.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              api()->genRSAKeyPair(dev(), &options, app, container, 1024, out.data(), &shortLen));
    // The length keeps the value passed in and does not turn into the 136 that are needed, so a
    // caller with a short buffer has to query to learn the size. encryptCmd differs here: it
    // stores the needed size.
    EXPECT_EQ(135u, shortLen);
    EXPECT_EQ(Bytes(135, 0xEE), out);
    // The call with the short buffer has sent its command too, since the room is compared only
    // with the reply that has arrived. Each such call has made the key generate.
    ASSERT_EQ(2u, engine.log.size());
    // The bit length takes 2 bytes here, 04 00 for 1024, and the Le of 00 00 asks for as much as
    // the key has to give.
    const Bytes expected = command(0x54, 0, 0, ids() + hex("04 00")) + hex("00 00");
    EXPECT_EQ(expected, engine.log[0]);
    EXPECT_EQ(expected, engine.log[1]);

    // A signature: query, one byte short, then whole.
    const Bytes data = text("abc");
    uint64_t sigLen = 0;
    ASSERT_EQ(COSRET_OK, api()->RSASignData(dev(), &options, app, container, 0, 1, data.data(), 3, nullptr, &sigLen));
    EXPECT_EQ(128u, sigLen);
    Bytes sig(127, 0xEE);
    sigLen = sig.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              api()->RSASignData(dev(), &options, app, container, 0, 1, data.data(), 3, sig.data(), &sigLen));
    EXPECT_EQ(127u, sigLen);
    EXPECT_EQ(Bytes(127, 0xEE), sig);

    // Flags and hashes as P1 and P2; an empty data field is the ids alone.
    struct Case {
        uint8_t flag;
        uint32_t hash;
        uint8_t p1, p2;
    };
    // Any flag other than 0 becomes P1 2, as 7, 0xFF and 1 show, and hash 4 becomes P2 3. The flag
    // byte itself does not go out.
    const Case cases[] = {{0, 1, 1, 1}, {7, 4, 2, 3}, {0xFF, 2, 2, 2}, {1, 4, 2, 3}};
    for (const Case& c : cases) {
        engine.log.clear();
        // Two bytes are no real signature for this key, yet they are handed over: the length
        // returned is that of the reply, not one worked out from a key size.
        engine.injections.push_back(replyWith(hex("01 02 90 00")));
        uint8_t two[2];
        uint64_t twoLen = 2;
        EXPECT_EQ(COSRET_OK, api()->RSASignData(dev(), &options, app, container, c.flag, c.hash, data.data(), 0, two,
                                                &twoLen));
        EXPECT_EQ(command(0x58, c.p1, c.p2, ids()), engine.log.back());
        EXPECT_EQ(hex("01 02"), Bytes(two, two + twoLen));
    }

    // A container without a pair: the key's refusal, nothing written.
    uint16_t bare = 0;
    ASSERT_EQ(COSRET_OK, api()->createContainer(dev(), &options, app, text("bare").data(), 4, &bare));
    Bytes untouched(8, 0xEE);
    uint64_t untouchedLen = untouched.size();
    EXPECT_EQ(COSRET_CONT_KEYPAIR_NOT_FOUND, api()->RSASignData(dev(), &options, app, bare, 0, 1, data.data(), 3,
                                                                untouched.data(), &untouchedLen));
    EXPECT_EQ(8u, untouchedLen);
    EXPECT_EQ(Bytes(8, 0xEE), untouched);
}

// ---- session keys under RSA ----

TEST_P(SKFRsa, ExportedSessionKeyIsTheOneTheKeyUses) {
    Pkey peer = hostKey(1024);
    const Bytes peerPub = publicBytes(peer, 1024);
    const Bytes block = filled(16, 0x40);

    // Query first: the key makes a session key and its handle is stored.
    uint16_t queried = 0x7777;
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, api()->RSAExportSessionKey(dev(), &options, app, container, 0x401, 1024, peerPub.data(),
                                                    peerPub.size(), nullptr, &len, &queried));
    // The length counts the wrapped key only; the two bytes of the handle in front of it go to the
    // separate output.
    EXPECT_EQ(128u, len);
    EXPECT_NE(0x7777, queried);
    EXPECT_EQ(command(0x5A, 0, 0, ids() + hex("00 00 04 01") + be32(1024) + peerPub), engine.log.back());

    uint16_t handle = 0;
    Bytes wrapped(128, 0);
    // len still holds the 128 from the query and serves as the room. This call makes another
    // session key, so the handle of the query does not belong to what is unwrapped below.
    ASSERT_EQ(COSRET_OK, api()->RSAExportSessionKey(dev(), &options, app, container, 0x401, 1024, peerPub.data(),
                                                    peerPub.size(), wrapped.data(), &len, &handle));
    EXPECT_NE(queried, handle);
    const Bytes key = rsa(peer, Op::Decrypt, RSA_PKCS1_PADDING, wrapped);
    ASSERT_EQ(16u, key.size());
    // Unwrapping gives the host the key in the clear, and equal ciphertext for one block shows
    // that the handle stands for that very key on the device.
    EXPECT_EQ(sm4("SM4-ECB", key, {}, block, true), encryptOnKey(handle, block));

    // The same key again under another public key, by its handle.
    Pkey second = hostKey(1024);
    const Bytes secondPub = publicBytes(second, 1024);
    engine.log.clear();
    Bytes again(128, 0);
    uint64_t againLen = again.size();
    ASSERT_EQ(COSRET_OK, api()->RSAExportSessionKeyEx(dev(), &options, app, container, handle, 1024, secondPub.data(),
                                                      secondPub.size(), again.data(), &againLen));
    // The command names the session key by its handle instead of an algorithm, and ends with an Le
    // of bits / 8, here 128.
    EXPECT_EQ(command(0x5C, 0, 0, ids() + be16(handle) + be32(1024) + secondPub) + hex("00 80"), engine.log.back());
    // The two wrapped forms cannot be compared directly, because they are under different public
    // keys and PKCS#1 padding is random. Both are opened and the keys inside compared.
    EXPECT_EQ(key, rsa(second, Op::Decrypt, RSA_PKCS1_PADDING, Bytes(again.begin(), again.begin() + 128)));
}

// An exchange pair loaded enveloped under the signing pair takes in a session key
// exported under its public key.
TEST_P(SKFRsa, EnvelopedExchangePairTakesInASessionKey) {
    Pkey signPub = makeSigningPair();
    ASSERT_TRUE(signPub);
    Pkey exchange = hostKey(1024);
    // The envelope has two layers: the signing public key wraps these 16 bytes, and these encipher
    // the exchange pair with SM4. Only the container with the signing private key can open the
    // first layer and so reach the second.
    const Bytes wrapKey = filled(16, 0x77);
    const Bytes wrapped = rsa(signPub, Op::Encrypt, RSA_PKCS1_PADDING, wrapKey);
    const Bytes enveloped = sm4EcbPadded(wrapKey, material(exchange, 1024));
    ASSERT_EQ(128u, wrapped.size());
    // 580 bytes of key material and 12 of padding. The import is given this padded length, not the
    // length of the material.
    ASSERT_EQ(592u, enveloped.size());
    ASSERT_EQ(COSRET_OK, api()->importRSAKeyPair(dev(), &options, app, container, 0x401, wrapped.data(), 128, 1024,
                                                 enveloped.data(), 592));
    // Each of the two blobs has its own 4-byte length in front, and the bit length of the pair
    // stands between them.
    EXPECT_EQ(command(0x56, 0, 0, ids() + hex("00 00 04 01 00 00 00 80") + wrapped + be32(1024) + be32(592) + enveloped),
              engine.log.back());

    // A session key exported under the exchange public key comes back in as the
    // same key.
    const Bytes exchangePub = publicBytes(exchange, 1024);
    uint16_t handle = 0;
    Bytes cipher(128, 0);
    uint64_t len = cipher.size();
    ASSERT_EQ(COSRET_OK, api()->RSAExportSessionKey(dev(), &options, app, container, 0x401, 1024, exchangePub.data(),
                                                    exchangePub.size(), cipher.data(), &len, &handle));
    uint16_t imported = 0;
    ASSERT_EQ(COSRET_OK, api()->importSessionKey(dev(), &options, app, container, 0x401, 0, 0, cipher.data(), len,
                                                 &imported));
    // The import makes a new handle for the same key, so the handles must differ while the
    // ciphertexts on the next lines must agree.
    EXPECT_NE(handle, imported);
    const Bytes block = filled(16, 0x05);
    EXPECT_EQ(encryptOnKey(handle, block), encryptOnKey(imported, block));

    // The container exports both public keys (P1 1 signing, 0 exchange) as bit
    // length, modulus and exponent.
    for (const uint8_t sign : {1, 0}) {
        // This command is built by hand and given to sendCommand, so it has to be put into the
        // form of the connected key by raw first, and the answer comes back in that form as well.
        const Bytes apdu = raw(command(0x88, sign, 0, ids()) + hex("00 00"));
        uint8_t frame[220];
        uint64_t frameLen = sizeof frame;
        ASSERT_EQ(COSRET_OK, api()->sendCommand(dev(), &options, apdu.data(), apdu.size(), frame, &frameLen));
        const Bytes whole(frame, frame + frameLen);
        // On the serial key the reply is the module frame around the same bytes.
        const Bytes expectedLayout = raw(Bytes(4 + 132) + hex("90 00"));
        ASSERT_EQ(expectedLayout.size(), whole.size());
        // The reply proper is 138 bytes: 4 for the bit length, 132 for the key and 2 for the
        // status. On the serial key two more bytes follow it, so the start is counted from the end
        // of the frame; otherwise it is at 0.
        const size_t at = GetParam().wire == Wire::Serial ? whole.size() - 2 - 138 : 0;
        const uint8_t* reply = whole.data() + at;
        EXPECT_EQ(be32(1024), Bytes(reply, reply + 4));
        EXPECT_EQ(hex("90 00"), Bytes(reply + 136, reply + 138));
        const Bytes exported(reply + 4, reply + 136);
        if (sign)
            EXPECT_EQ(publicBytes(signPub, 1024), exported);
        else
            EXPECT_EQ(exchangePub, exported);
    }

    // A pair enveloped under another key is refused by the key.
    Bytes foreign = wrapped;
    // The enveloped pair stays as it was and only the wrapped key is changed, so the key can no
    // longer recover the 16 bytes that open it. The exact error is left open.
    foreign[10] ^= 0xFF;
    EXPECT_NE(COSRET_OK, api()->importRSAKeyPair(dev(), &options, app, container, 0x401, foreign.data(), 128, 1024,
                                                 enveloped.data(), 592));
}

TEST_P(SKFRsa, SessionKeyExportRepliesAreReadOnlyAsFarAsTheyGo) {
    const Bytes pub = filled(132, 0x21);
    struct Case {
        const char* what;
        Bytes reply;
        COSRet rc;
        uint16_t handle;
        Bytes out;
    };
    // The first two bytes are the handle, high byte first, so 01 23 is 0x0123; what follows is the
    // wrapped key, even when it is empty. A single byte cannot hold a handle and is refused with
    // all three outputs unchanged. The 256 bytes returned for a 1024-bit key show that the reply
    // sets the length.
    const Case cases[] = {
        {"258 bytes", hex("01 23") + filled(256, 3) + hex("90 00"), COSRET_OK, 0x0123, filled(256, 3)},
        {"handle only", hex("01 23 90 00"), COSRET_OK, 0x0123, {}},
        {"one byte", hex("01 90 00"), COSRET_RECEIVE_DATA_INVALID, 0x7777, Bytes(300, 0xEE)},
        {"empty", hex("90 00"), COSRET_RECEIVE_DATA_INVALID, 0x7777, Bytes(300, 0xEE)},
        {"refused", hex("6A 99"), COSRET_SESSKEY_ALG_INVALID, 0x7777, Bytes(300, 0xEE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.injections.push_back(replyWith(c.reply));
        uint16_t handle = 0x7777;
        Bytes out(300, 0xEE);
        uint64_t len = out.size();
        EXPECT_EQ(c.rc, api()->RSAExportSessionKey(dev(), &options, app, container, 0x401, 1024, pub.data(),
                                                   pub.size(), out.data(), &len, &handle));
        EXPECT_EQ(c.handle, handle);
        EXPECT_EQ(c.rc == COSRET_OK ? c.out.size() : 300u, len);
        EXPECT_EQ(c.out, Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)));
    }
    // One byte short: the handle is stored, the length kept.
    engine.injections.push_back(replyWith(hex("00 09") + filled(10, 1) + hex("90 00")));
    uint16_t handle = 0x7777;
    Bytes out(9, 0xEE);
    uint64_t len = out.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api()->RSAExportSessionKey(dev(), &options, app, container, 0x401, 1024,
                                                                  pub.data(), pub.size(), out.data(), &len, &handle));
    EXPECT_EQ(9, handle);
    EXPECT_EQ(9u, len);
    EXPECT_EQ(Bytes(9, 0xEE), out);

    // Le of the export by handle is bits/8, whatever the key answers.
    for (const auto& le : {std::make_pair(2048u, hex("01 00")), std::make_pair(1023u, hex("00 7F"))}) {
        engine.injections.push_back(replyWith(hex("AA BB 90 00")));
        Bytes two(2, 0);
        uint64_t twoLen = 2;
        EXPECT_EQ(COSRET_OK, api()->RSAExportSessionKeyEx(dev(), &options, app, container, 5, le.first, pub.data(),
                                                          pub.size(), two.data(), &twoLen));
        EXPECT_EQ(hex("AA BB"), two);
        const Bytes& sent = engine.log.back();
        EXPECT_EQ(le.second, Bytes(sent.end() - 2, sent.end()));
    }
}

// ---- refusals before anything is sent ----

TEST_P(SKFRsa, BadArgumentsSendNothing) {
    _COSAPI_SKF_RSAPRIVATEKEYBLOB record{};
    record.bitLen = 1024;
    // Copied from a valid record and changed in bitLen alone, so that field is the reason for the
    // refusal. 4096 bits would need 512 bytes where the record's modulus has 256.
    _COSAPI_SKF_RSAPRIVATEKEYBLOB tooBig = record;
    tooBig.bitLen = 4096;
    _COSAPI_SKF_RSAPRIVATEKEYBLOB empty = record;
    empty.bitLen = 0;
    const Bytes b = filled(256, 1);
    const uint8_t* p = b.data();
    uint8_t out[8];
    // The calls below share this length and the handle. They are compared once after the loop,
    // which shows that none of the refused calls has written to either.
    uint64_t len = sizeof out;
    uint16_t handle = 0;
    SKFAPI* k = api();
    void* d = dev();
    struct Case {
        const char* what;
        std::function<COSRet()> call;
    };
    // Each row spoils one argument and keeps the others acceptable, so the refusal can be put down
    // to it. In the 255-byte row, 2048 bits call for a signature of 256. The lambdas capture by
    // reference and run inside this test, while the records and buffers still exist.
    const std::vector<Case> cases = {
        {"genExtRSAKey 4096", [&] { return k->genExtRSAKey(d, &options, 4096, &record); }},
        {"genExtRSAKey 0", [&] { return k->genExtRSAKey(d, &options, 0, &record); }},
        {"genExtRSAKey no record", [&] { return k->genExtRSAKey(d, &options, 1024, nullptr); }},
        {"genRSAKeyPair 0", [&] { return k->genRSAKeyPair(d, &options, app, container, 0, out, &len); }},
        {"genRSAKeyPair no length", [&] { return k->genRSAKeyPair(d, &options, app, container, 1024, out, nullptr); }},
        {"import no wrapped key", [&] { return k->importRSAKeyPair(d, &options, app, container, 0x401, nullptr, 16, 1024, p, 16); }},
        {"import no key pair", [&] { return k->importRSAKeyPair(d, &options, app, container, 0x401, p, 16, 1024, nullptr, 16); }},
        {"import wrapped length 0", [&] { return k->importRSAKeyPair(d, &options, app, container, 0x401, p, 0, 1024, p, 16); }},
        {"import parameter 0", [&] { return k->importRSAKeyPair(d, &options, app, container, 0x401, p, 16, 0, p, 16); }},
        {"import pair length 0", [&] { return k->importRSAKeyPair(d, &options, app, container, 0x401, p, 16, 1024, p, 0); }},
        {"sign hash 3", [&] { return k->RSASignData(d, &options, app, container, 0, 3, p, 3, out, &len); }},
        {"sign hash 0", [&] { return k->RSASignData(d, &options, app, container, 0, 0, p, 3, out, &len); }},
        {"sign no data", [&] { return k->RSASignData(d, &options, app, container, 0, 1, nullptr, 3, out, &len); }},
        {"sign no length", [&] { return k->RSASignData(d, &options, app, container, 0, 1, p, 3, out, nullptr); }},
        {"verify 255-byte signature", [&] { return k->RSAVerify(d, &options, 0, 1, 2048, p, 260, p, 3, p, 255); }},
        {"verify hash 3", [&] { return k->RSAVerify(d, &options, 0, 3, 1024, p, 132, p, 3, p, 128); }},
        {"verify no key", [&] { return k->RSAVerify(d, &options, 0, 1, 1024, nullptr, 132, p, 3, p, 128); }},
        {"verify no data", [&] { return k->RSAVerify(d, &options, 0, 1, 1024, p, 132, nullptr, 3, p, 128); }},
        {"verify no signature", [&] { return k->RSAVerify(d, &options, 0, 1, 1024, p, 132, p, 3, nullptr, 128); }},
        {"export no key", [&] { return k->RSAExportSessionKey(d, &options, app, container, 0x401, 1024, nullptr, 132, out, &len, &handle); }},
        {"export no handle", [&] { return k->RSAExportSessionKey(d, &options, app, container, 0x401, 1024, p, 132, out, &len, nullptr); }},
        {"export no length", [&] { return k->RSAExportSessionKey(d, &options, app, container, 0x401, 1024, p, 132, out, nullptr, &handle); }},
        {"export by handle no key", [&] { return k->RSAExportSessionKeyEx(d, &options, app, container, 1, 1024, nullptr, 132, out, &len); }},
        {"export by handle no length", [&] { return k->RSAExportSessionKeyEx(d, &options, app, container, 1, 1024, p, 132, out, nullptr); }},
        {"public op no key", [&] { return k->extRSAPubKeyOperation(d, &options, 1024, nullptr, 132, p, 128, out, &len); }},
        {"public op no input", [&] { return k->extRSAPubKeyOperation(d, &options, 1024, p, 132, nullptr, 128, out, &len); }},
        {"public op no length", [&] { return k->extRSAPubKeyOperation(d, &options, 1024, p, 132, p, 128, out, nullptr); }},
        {"private op 4096-bit record", [&] { return k->extRSAPriKeyOperation(d, &options, &tooBig, p, 128, out, &len); }},
        {"private op 0-bit record", [&] { return k->extRSAPriKeyOperation(d, &options, &empty, p, 128, out, &len); }},
        {"private op no record", [&] { return k->extRSAPriKeyOperation(d, &options, nullptr, p, 128, out, &len); }},
        {"private op no input", [&] { return k->extRSAPriKeyOperation(d, &options, &record, nullptr, 128, out, &len); }},
        {"private op no length", [&] { return k->extRSAPriKeyOperation(d, &options, &record, p, 128, out, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(COSRET_ARGUMENTBAD, c.call());
    }
    EXPECT_TRUE(engine.log.empty());
    EXPECT_EQ(sizeof out, len);
    EXPECT_EQ(0, handle);

    // A data field the two-byte Lc cannot carry is refused before a copy is made.
    EXPECT_EQ(COSRET_DATA_LEN_ERROR,
              k->extRSAPriKeyOperation(d, &options, &record, p, uint64_t{1} << 40, out, &len));
    // 0x10000 is already one more than a two-byte length can hold, before the 4 bytes of ids are
    // added.
    EXPECT_EQ(COSRET_DATA_LEN_ERROR, k->RSASignData(d, &options, app, container, 0, 1, p, 0x10000, out, &len));
    EXPECT_TRUE(engine.log.empty());

    // A 256-byte signature for 2048 bits goes out behind 01 00.
    engine.injections.push_back(replyWith(hex("90 00")));
    // The signature length is tied to the bit length, 2048 / 8 = 256, but the length of the public
    // key is not: 4 bytes go out as given, and judging them is left to the key.
    EXPECT_EQ(COSRET_OK, k->RSAVerify(d, &options, 0, 1, 2048, p, 4, p, 2, b.data(), 256));
    EXPECT_EQ(command(0x5E, 1, 1, be32(2048) + part(b, 0, 4) + be32(2) + part(b, 0, 2) + hex("01 00") + b),
              engine.log.back());
}

// Every test above runs once for each kind of key in the list, so expected commands are compared
// as APDUs and not as framed bytes. The name becomes part of the test name, so it has to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Conformance, SKFRsa, ::testing::ValuesIn(kConformanceKeys),
                         [](const ::testing::TestParamInfo<KeyKind>& p) { return std::string(p.param.name); });

}  // namespace
