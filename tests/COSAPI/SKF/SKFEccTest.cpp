// The key's ECC services through the function interface: signatures, encryption and
// session keys checked against OpenSSL's own SM2 (a peer we did not write), two keys
// agreeing a session key, the commands pinned byte for byte, the refusals that send
// nothing, and replies whose length fields announce more than they carry.
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "SKFAPIFixture.h"

using namespace skftest;

namespace {

// High byte first, the order of the two-byte ids in the commands and of a DER length: 0x012C gives
// 01 2C.
Bytes be16(uint16_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
// Copies n bytes starting at offset at. There is no range check, so at + n must not exceed
// b.size(); callers whose input length can vary test the size first, as opensslDecrypt does with
// 97 bytes.
Bytes part(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}
// Counting bytes from start, so a field that is shifted, cut or swapped with another shows up in a
// comparison, which a constant fill would hide. The values wrap after 0xFF; the sizes used here
// stay below 256, so no value repeats within one pattern.
Bytes pattern(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

// ---- OpenSSL's SM2, the peer the key's results are checked against ----

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Raw key material in the form the function interface takes it: the private scalar padded to 32
// bytes and the public point without the 0x04 prefix that OpenSSL puts before X and Y. Both fields
// stay empty when key generation fails.
struct Sm2Key {
    Bytes d;  // 32 bytes
    Bytes q;  // X || Y
};

// Makes the pair in OpenSSL and takes the raw values out of it. d starts as null, so
// EVP_PKEY_get_bn_param allocates the BIGNUM and this function has to free it.
Sm2Key newSm2Key() {
    Sm2Key k;
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    BIGNUM* d = nullptr;
    uint8_t oct[65];
    size_t n = 0;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return k;
    k.d.resize(32);
    // Pads on the left to 32 bytes. A plain BN_bn2bin would write 31 bytes for a scalar whose top
    // byte is zero, about one key in 256, and a test sending 32 bytes of it would then fail now
    // and then.
    BN_bn2binpad(d, k.d.data(), 32);
    BN_free(d);
    // The uncompressed point is 65 bytes: 0x04, then X and Y with 32 bytes each. The test for 65
    // keeps another encoding out of q, which is then left empty.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct, &n) == 1 && n == 65)
        k.q.assign(oct + 1, oct + 65);
    return k;
}

// The way back from raw bytes to an OpenSSL key. An empty d gives a key with the public half
// alone, which is enough to verify and encrypt; signing and decrypting need both halves. A failure
// comes back as a null PKey, and the contexts the callers build from it are then null too, which
// they test for.
PKey sm2Key(const Bytes& d, const Bytes& q) {
    PKey none(nullptr, EVP_PKEY_free);
    const Bytes oct = Bytes{0x04} + q;
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // The builder keeps pointers to the BIGNUM and to the point's bytes until
    // OSSL_PARAM_BLD_to_param copies them into params. So oct and priv have to outlive that call,
    // and priv is freed at the end and not right after the push.
    BIGNUM* priv = d.empty() ? nullptr : BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct.data(), oct.size());
    if (priv) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld.get());
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    // The selection has to match what was pushed: a key pair when there is a private scalar, else
    // the public key. If a step fails, made stays null and the frees below still run, as they
    // accept null.
    if (ctx && params && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &made, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    BN_free(priv);
    return PKey(made, EVP_PKEY_free);
}

// DER as OpenSSL writes SM2 signatures and cipher texts.
Bytes derItem(uint8_t tag, const Bytes& body) {
    // Tag, length, body, with the length in its shortest form as DER demands. A body of 5 bytes
    // gets 05, one of 200 bytes gets 81 C8 and one of 300 bytes gets 82 01 2C. Two length bytes
    // are the most it writes, so a body must stay below 65536 bytes.
    Bytes out{tag};
    if (body.size() >= 0x100) out = out + Bytes{0x82} + be16(static_cast<uint16_t>(body.size()));
    else if (body.size() >= 0x80) out = out + Bytes{0x81, static_cast<uint8_t>(body.size())};
    else out.push_back(static_cast<uint8_t>(body.size()));
    return out + body;
}
Bytes derInt(const Bytes& v) {
    // A DER INTEGER is signed and as short as possible, so leading zero bytes go. The loop stops
    // before the last byte, so that the value zero still encodes as 02 01 00. The input must hold
    // at least one byte, since body[0] is read below.
    size_t skip = 0;
    while (skip + 1 < v.size() && v[skip] == 0) ++skip;
    Bytes body = part(v, skip, v.size() - skip);
    // With its top bit set the number would read as negative, so a zero byte goes in front. A
    // 32-byte value starting with 0x80 or more thus becomes a 33-byte body; fixed32 takes that
    // byte off again on the way back.
    if (body[0] & 0x80) body.insert(body.begin(), 0);
    return derItem(0x02, body);
}
// The items of a DER SEQUENCE, each as (tag, body).
std::vector<std::pair<uint8_t, Bytes>> derItems(const Bytes& der) {
    // Works in two passes: read strips the outer SEQUENCE header, then inner steps through the
    // items in its body until that is used up. The lengths are followed as they stand, so the
    // input has to be complete, well-formed DER; both callers pass what OpenSSL has just written.
    std::vector<std::pair<uint8_t, Bytes>> items;
    auto read = [&der](size_t* at, uint8_t* tag, Bytes* body) {
        *tag = der[*at];
        size_t n = der[*at + 1], head = 2;
        // In the long form the low seven bits count the length bytes that follow, high byte first.
        // For 82 01 2C, k is 2, n becomes 0x012C = 300 and the header is 4 bytes long, tag
        // included.
        if (n & 0x80) {
            const size_t k = n & 0x7F;
            n = 0;
            for (size_t i = 0; i < k; ++i) n = n << 8 | der[*at + 2 + i];
            head += k;
        }
        *body = part(der, *at + head, n);
        *at += head + n;
    };
    size_t at = 0;
    uint8_t tag = 0;
    Bytes seq;
    read(&at, &tag, &seq);
    // From here the positions count within the body of the SEQUENCE, so at goes back to 0 and
    // inner indexes whole, where read indexed der.
    const Bytes whole = seq;
    at = 0;
    auto inner = [&whole](size_t* pos, uint8_t* t, Bytes* b) {
        *t = whole[*pos];
        size_t n = whole[*pos + 1], head = 2;
        // The same long form as for the outer header, since an item can be long itself: the cipher
        // text of a 300-byte plain text has 82 01 2C as its length.
        if (n & 0x80) {
            const size_t k = n & 0x7F;
            n = 0;
            for (size_t i = 0; i < k; ++i) n = n << 8 | whole[*pos + 2 + i];
            head += k;
        }
        *b = part(whole, *pos + head, n);
        *pos += head + n;
    };
    while (at < whole.size()) {
        Bytes body;
        inner(&at, &tag, &body);
        items.emplace_back(tag, body);
    }
    return items;
}
Bytes fixed32(const Bytes& v) {
    // Undoes derInt for a 32-byte field. A 33-byte integer loses the zero sign byte, and a 31-byte
    // one gets a zero in front. The value itself must fit 32 bytes, or the subtraction for the
    // padding would wrap.
    Bytes b = v;
    while (b.size() > 32 && b[0] == 0) b.erase(b.begin());
    return Bytes(32 - b.size(), 0) + b;
}
// The key's signature is r and s, 32 bytes each; OpenSSL wants a SEQUENCE of two INTEGERs. The
// input must hold 64 bytes.
Bytes rsToDer(const Bytes& sig) { return derItem(0x30, derInt(part(sig, 0, 32)) + derInt(part(sig, 32, 32))); }
Bytes derToRs(const Bytes& der) {
    // A signature has exactly two items, r and s. For another count the result is empty, which a
    // caller sees by its size not being 64.
    const auto items = derItems(der);
    return items.size() == 2 ? fixed32(items[0].second) + fixed32(items[1].second) : Bytes{};
}

// The SM2 signature check of OpenSSL over the message with Z from the identifier.
bool opensslVerifyMessage(const Bytes& q, const Bytes& id, const Bytes& msg, const Bytes& sig) {
    // The identifier has to be set on the key context before the digest context starts verifying,
    // because SM2 hashes Z, made from the identifier, the curve and the public key, ahead of the
    // message. That is why pctx is made by hand and attached instead of being left to
    // EVP_DigestVerifyInit.
    PKey key = sm2Key({}, q);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    PKeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!key || !md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), static_cast<int>(id.size())) != 1)
        return false;
    // Attaching does not pass ownership: the digest context leaves a key context set this way
    // alone when it is freed, so the unique_ptr remains its one owner.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    const Bytes der = rsToDer(sig);
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(), msg.data(), msg.size()) == 1;
}

// The SM2 signature check of OpenSSL over a digest as it stands.
bool opensslVerifyDigest(const Bytes& q, const Bytes& e, const Bytes& sig) {
    // No digest context and no identifier here: EVP_PKEY_verify takes e as the finished 32-byte
    // digest. A signature made over Z and a message passes when e is the SM3 hash of both.
    PKey key = sm2Key({}, q);
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    const Bytes der = rsToDer(sig);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e.data(), e.size()) == 1;
}

Bytes opensslSignDigest(const Sm2Key& k, const Bytes& e) {
    PKey key = sm2Key(k.d, k.q);
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    // The first call, without a buffer, gives an upper bound; the second writes the signature and
    // sets n to its true length. DER drops leading zeros of r and s, so that length varies from
    // one signature to the next and the buffer has to be cut to it before it is parsed.
    size_t n = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &n, e.data(), e.size()) != 1)
        return {};
    Bytes der(n);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &n, e.data(), e.size()) != 1) return {};
    der.resize(n);
    return derToRs(der);
}

// OpenSSL's SM2 cipher text as an ECC cipher block: C1 (X || Y), C3, C2.
Bytes opensslEncrypt(const Bytes& q, const Bytes& plain) {
    // Gives the block layout the key uses: X and Y padded to 32 bytes each, the 32-byte hash, then
    // the cipher text, which is as long as the plain text. A 16-byte session key thus makes a
    // block of 112 bytes. The result is empty when OpenSSL fails.
    PKey key = sm2Key({}, q);
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t n = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1)
        return {};
    Bytes der(n);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &n, plain.data(), plain.size()) != 1) return {};
    der.resize(n);
    const auto items = derItems(der);
    // OpenSSL writes a SEQUENCE of four items: X and Y as INTEGERs, then the hash and the cipher
    // text as OCTET STRINGs. The integers need fixed32, as they may be shorter or longer than 32
    // bytes; the strings are taken as they are.
    if (items.size() != 4) return {};
    return fixed32(items[0].second) + fixed32(items[1].second) + items[2].second + items[3].second;
}

// An ECC cipher block converted to DER and deciphered by OpenSSL; empty when it refuses.
Bytes opensslDecrypt(const Sm2Key& k, const Bytes& block) {
    // 97 is the smallest block that carries anything: 64 bytes of point, 32 of hash and one of
    // cipher text. Shorter input would make the slices below reach past its end.
    if (block.size() < 97) return {};
    const Bytes der = derItem(0x30, derInt(part(block, 0, 32)) + derInt(part(block, 32, 32)) +
                                        derItem(0x04, part(block, 64, 32)) +
                                        derItem(0x04, part(block, 96, block.size() - 96)));
    PKey key = sm2Key(k.d, k.q);
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    // The size query gives a bound that may be larger than the plain text, so out is cut to the
    // length that the second call reports. That second call also checks the hash, and a mismatch
    // gives the empty result.
    size_t n = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &n, der.data(), der.size()) != 1)
        return {};
    Bytes out(n);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, der.data(), der.size()) != 1) return {};
    out.resize(n);
    return out;
}

Bytes randomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// The 16-byte identifier that the SM2 standards use as a default. It is passed explicitly to both
// sides here, since the key and OpenSSL must build Z from the same bytes.
const Bytes kId = text("1234567812345678");

// A key with an application and a container whose signing pair the key made.
class SKFEcc : public SKFAPIOnKey {
protected:
    // The base class prepares the key first, then the application, the container and its signing
    // pair are made in that order, each needing the one before. The log is emptied last, so that a
    // test counting commands sees just its own.
    void SetUp() override {
        SKFAPIOnKey::SetUp();
        app = makeApp();
        ASSERT_EQ(COSRET_OK, api()->createContainer(dev(), &options, app, text("c1").data(), 2, &container));
        uint64_t len = signKey.size();
        ASSERT_EQ(COSRET_OK, api()->genECCKeyPair(dev(), &options, app, container, 256, signKey.data(), &len));
        ASSERT_EQ(64u, len);
        engine.log.clear();
    }

    // Imports a fresh exchange pair, enveloped as a certificate authority sends it:
    // an SM4 key enciphered under the container's signing key, the private key
    // enciphered with SM4-ECB under that key. The pair.
    Sm2Key importExchangePair(SKFAPI* key, void* device, _cosDeviceContext* opts, uint16_t a, uint16_t c,
                              const Bytes& signingKey) {
        // The container needs its signing pair already, as the key opens the wrapped SM4 key with
        // the private half of it. signingKey must therefore be the public key the container holds
        // now; after another genECCKeyPair an older one no longer serves. Key, device and ids are
        // parameters so that the second key of the agreement test can use this too.
        const Sm2Key pair = newSm2Key();
        const Bytes sessionKey = randomBytes(16);
        const Bytes wrapped = opensslEncrypt(signingKey, sessionKey);
        const Bytes sealed = sm4("SM4-ECB", sessionKey, {}, pair.d, true);
        // wrapped is 112 bytes, 96 plus the 16-byte SM4 key, and the private key is exactly two
        // SM4 blocks, so no padding is involved. EXPECT is used because an ASSERT cannot return
        // from a function that gives back a value.
        EXPECT_EQ(COSRET_OK, key->importECCKeyPair(device, opts, a, c, 1, 0x401, 256, wrapped.data(), wrapped.size(),
                                                   256, pair.q.data(), pair.q.size(), sealed.data(), sealed.size()));
        return pair;
    }

    // The four bytes, application then container, that open the data field of the container
    // commands pinned in CommandsOnTheWire.
    Bytes ids() const { return be16(app) + be16(container); }

    uint16_t app = 0;
    uint16_t container = 0;
    // X and Y of the signing pair as genECCKeyPair gave them in SetUp. It is sized beforehand
    // because its size is passed as the buffer's capacity.
    Bytes signKey = Bytes(64);
};

// ---- interoperability with OpenSSL ----

TEST_P(SKFEcc, SignaturesInteroperateWithOpenSsl) {
    // The public key the container hands out is the one the key made.
    uint8_t kind = 0xEE;
    // The buffer is larger than the 64 bytes expected, so the call has to bring len down to the
    // true length; the comparison then takes just that many bytes.
    uint32_t bits = 0;
    Bytes pub(80);
    uint64_t len = pub.size();
    ASSERT_EQ(COSRET_OK, api()->exportPublicKey(dev(), &options, app, container, 1, &kind, &bits, pub.data(), &len));
    EXPECT_EQ(1, kind);
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(signKey, part(pub, 0, len));

    // Sign type 1: the key hashes Z (from the identifier) and the message.
    const Bytes msg = text("message digest");
    Bytes sig(64);
    // len is the capacity on the way in and the length written on the way out, so it is set again
    // before each call that reuses it.
    len = sig.size();
    bits = 0;
    ASSERT_EQ(COSRET_OK, api()->eccSignData(dev(), &options, app, container, 1, kId.data(), kId.size(), msg.data(),
                                            msg.size(), &bits, sig.data(), &len));
    EXPECT_EQ(256u, bits);
    EXPECT_TRUE(opensslVerifyMessage(signKey, kId, msg, sig));
    // Another identifier gives another Z and so another digest: the same signature has to fail.
    // This shows that the key really hashed the identifier it was given.
    EXPECT_FALSE(opensslVerifyMessage(signKey, text("another id"), msg, sig));

    // Sign type 2: the data is the digest as it stands.
    const Bytes e = randomBytes(32);
    // A type-2 signature has no identifier, since e already stands for everything that is signed.
    // The check is therefore the one without Z.
    len = sig.size();
    ASSERT_EQ(COSRET_OK, api()->eccSignData(dev(), &options, app, container, 2, nullptr, 0, e.data(), e.size(), &bits,
                                            sig.data(), &len));
    EXPECT_TRUE(opensslVerifyDigest(signKey, e, sig));

    // A digest init with the public key and identifier hashes Z first: the digest the
    // key makes of the message is what OpenSSL checks a type-2 signature over.
    Bytes digest(32);
    len = digest.size();
    // The public key given here has to be the signing key, because Z covers it as well as the
    // identifier. The digest is then signed as type 2, and OpenSSL accepts the result as a
    // signature over the message, so both ways of signing agree.
    ASSERT_EQ(COSRET_OK, api()->digestInit(dev(), &options, 1, 256, signKey.data(), 64, kId.data(), kId.size()));
    ASSERT_EQ(COSRET_OK, api()->digest(dev(), &options, 1, msg.data(), msg.size(), digest.data(), &len));
    len = sig.size();
    ASSERT_EQ(COSRET_OK, api()->eccSignData(dev(), &options, app, container, 2, nullptr, 0, digest.data(), 32, &bits,
                                            sig.data(), &len));
    EXPECT_TRUE(opensslVerifyMessage(signKey, kId, msg, sig));

    // The key checks OpenSSL's signatures, and refuses one that was changed.
    const Sm2Key peer = newSm2Key();
    // The size is asserted first because a failed signature comes back empty and byte 40 is about
    // to be changed.
    Bytes theirs = opensslSignDigest(peer, e);
    ASSERT_EQ(64u, theirs.size());
    EXPECT_EQ(COSRET_OK, api()->eccVerify(dev(), &options, 256, peer.q.data(), 64, e.data(), 32, theirs.data(), 64));
    // Byte 40 lies in s, which fills bytes 32 to 63. One flipped bit keeps the lengths valid, so
    // the refusal comes from the signature arithmetic and not from an argument check.
    theirs[40] ^= 0x01;
    EXPECT_EQ(COSRET_ASYM_VERIFY_ERROR,
              api()->eccVerify(dev(), &options, 256, peer.q.data(), 64, e.data(), 32, theirs.data(), 64));
    // sig still holds the signature over digest, made just above. It is genuine, but belongs to
    // another digest than e, so it has to be refused too.
    EXPECT_EQ(COSRET_ASYM_VERIFY_ERROR,
              api()->eccVerify(dev(), &options, 256, signKey.data(), 64, e.data(), 32, sig.data(), 64));

    // A signature with the caller's private key, checked by OpenSSL.
    len = sig.size();
    // This call names no application or container: the private key travels with the command. The
    // public half stays with OpenSSL, which verifies the result against e.
    ASSERT_EQ(COSRET_OK,
              api()->extECCSign(dev(), &options, 256, peer.d.data(), 32, e.data(), 32, sig.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_TRUE(opensslVerifyDigest(peer.q, e, sig));
}

TEST_P(SKFEcc, ExternalEncryptionInteroperatesWithOpenSsl) {
    const Sm2Key peer = newSm2Key();
    // The sizes take the DER helpers through their length forms: up to 5 bytes the whole sequence
    // stays below 128, at 100 bytes it needs 81 and one length byte, at 300 bytes 82 and two.
    for (size_t n : {size_t{1}, size_t{5}, size_t{100}, size_t{300}}) {
        SCOPED_TRACE(n);
        const Bytes plain = randomBytes(n);
        Bytes block(n + 200);
        uint64_t len = block.size();
        uint32_t bits = 0;
        ASSERT_EQ(COSRET_OK, api()->extECCEncrypt(dev(), &options, 256, peer.q.data(), 64, plain.data(), n, &bits,
                                                  block.data(), &len));
        EXPECT_EQ(256u, bits);
        // The block is 64 bytes of point, 32 of hash and n of cipher text, with no length field:
        // the one on the wire is taken out. For n = 5 that makes 101.
        EXPECT_EQ(96 + n, len);
        EXPECT_EQ(plain, opensslDecrypt(peer, part(block, 0, len)));

        // The other direction: OpenSSL enciphers for the public key and the key deciphers with the
        // private half handed to it. Both directions are needed, since a mistake made alike in
        // enciphering and deciphering would cancel out on the key alone.
        const Bytes theirs = opensslEncrypt(peer.q, plain);
        Bytes back(n + 8);
        len = back.size();
        ASSERT_EQ(COSRET_OK, api()->extECCDecrypt(dev(), &options, 256, peer.d.data(), 32, theirs.data(),
                                                  theirs.size(), back.data(), &len));
        EXPECT_EQ(plain, part(back, 0, len));
    }
    // A cipher block that was changed does not decipher.
    Bytes theirs = opensslEncrypt(peer.q, text("abc"));
    // Byte 70 lies in the hash, bytes 64 to 95. The point stays on the curve and the cipher text
    // stays whole, so it is the hash comparison that refuses the block.
    theirs[70] ^= 0x01;
    Bytes back(16);
    uint64_t len = back.size();
    EXPECT_EQ(COSRET_ASYM_DEC_ERROR, api()->extECCDecrypt(dev(), &options, 256, peer.d.data(), 32, theirs.data(),
                                                          theirs.size(), back.data(), &len));
    // After a failed call the length is still the capacity that was passed in.
    EXPECT_EQ(16u, len);
}

TEST_P(SKFEcc, SessionKeysTravelUnderEccKeys) {
    // The container now has both pairs. Selector 0 of exportPublicKey gives the exchange key and
    // selector 1 the signing key, so the comparison below also shows that the import did not land
    // in the wrong place.
    const Sm2Key exchange = importExchangePair(api(), dev(), &options, app, container, signKey);
    uint8_t kind = 0xEE;
    uint32_t bits = 0;
    Bytes pub(64);
    uint64_t len = pub.size();
    ASSERT_EQ(COSRET_OK, api()->exportPublicKey(dev(), &options, app, container, 0, &kind, &bits, pub.data(), &len));
    EXPECT_EQ(exchange.q, pub);

    const Bytes block = pattern(16);
    // A session key is known to the host by its handle alone, so its value is checked by its
    // effect: one block enciphered under the handle. The result equals OpenSSL's SM4-ECB of that
    // block when both hold the same key. Each use starts with its own encryptInit.
    auto encryptWith = [&](uint16_t handle) {
        Bytes out(16);
        uint64_t n = out.size();
        EXPECT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, handle, 0x401, nullptr, 0, 0, 0));
        EXPECT_EQ(COSRET_OK,
                  api()->encrypt(dev(), &options, app, container, handle, block.data(), 16, out.data(), &n));
        return out;
    };

    // A key OpenSSL wraps for the container's exchange key goes in (wrap kind 1).
    const Bytes key = randomBytes(16);
    const Bytes wrapped = opensslEncrypt(exchange.q, key);
    uint16_t imported = 0;
    ASSERT_EQ(COSRET_OK, api()->importSessionKey(dev(), &options, app, container, 0x401, 1, 256, wrapped.data(),
                                                 wrapped.size(), &imported));
    EXPECT_EQ(sm4("SM4-ECB", key, {}, block, true), encryptWith(imported));
    // Wrapped for another key it does not decipher.
    const Bytes foreign = opensslEncrypt(newSm2Key().q, key);
    EXPECT_EQ(COSRET_ASYM_DEC_ERROR, api()->importSessionKey(dev(), &options, app, container, 0x401, 1, 256,
                                                             foreign.data(), foreign.size(), &imported));

    // A new key exported under OpenSSL's key; the same key exported again by handle.
    const Sm2Key peer = newSm2Key();
    // 200 bytes leave room over the 112 expected: 64 for the point, 32 for the hash and 16 for the
    // wrapped SM4 key.
    Bytes cipher(200);
    len = cipher.size();
    uint16_t made = 0;
    bits = 0;
    ASSERT_EQ(COSRET_OK, api()->eccExportSessionKey(dev(), &options, app, container, 0x401, peer.q.data(), 64, 256,
                                                    &bits, cipher.data(), &len, &made));
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(112u, len);
    // Deciphering with the peer's private key gives the session key in the clear, which lets
    // OpenSSL repeat the encryption that the key does under the handle.
    const Bytes exported = opensslDecrypt(peer, part(cipher, 0, len));
    ASSERT_EQ(16u, exported.size());
    EXPECT_EQ(sm4("SM4-ECB", exported, {}, block, true), encryptWith(made));

    const Sm2Key other = newSm2Key();
    len = cipher.size();
    bits = 0;
    // Takes the handle instead of an algorithm, so no new key is made: another recipient must find
    // the same 16 bytes as before.
    ASSERT_EQ(COSRET_OK, api()->eccExportSessionKeyEx(dev(), &options, app, container, made, 256, other.q.data(), 64,
                                                      &bits, cipher.data(), &len));
    EXPECT_EQ(256u, bits);
    EXPECT_EQ(exported, opensslDecrypt(other, part(cipher, 0, len)));

    // Exported under the exchange key, it comes back in through the container.
    len = cipher.size();
    // bits is not reset here; the call is one step towards the import below, which is what gets
    // checked.
    ASSERT_EQ(COSRET_OK, api()->eccExportSessionKeyEx(dev(), &options, app, container, made, 256, exchange.q.data(),
                                                      64, &bits, cipher.data(), &len));
    uint16_t again = 0;
    ASSERT_EQ(COSRET_OK, api()->importSessionKey(dev(), &options, app, container, 0x401, 2, 256, cipher.data(), len,
                                                 &again));
    // The import makes a second entry on the key with its own handle, while the equal cipher texts
    // show that both handles stand for the same key value.
    EXPECT_NE(made, again);
    EXPECT_EQ(encryptWith(made), encryptWith(again));
}

// Two keys, each with its signing pair and an imported exchange pair, agree a key.
TEST_P(SKFEcc, TwoKeysAgreeASessionKey) {
    const Sm2Key sponsorExchange = importExchangePair(api(), dev(), &options, app, container, signKey);

    // The second key, on its own front, connected beside the first.
    skfsim::KeyEngine engine2;
    // The front works on engine2, which is declared first and so is destroyed after it. A second
    // engine gives this key its own applications, containers and session keys, separate from those
    // of the fixture.
    std::unique_ptr<skfsim::KeyFront> front2 = makeFront(GetParam(), &engine2);
    skfsim::Attach(0, front2.get(), "skfkey1");
    _COSAPI_ENUM_ELEMENT elements[32];
    uint64_t count = 32;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
    _COSAPIContext* context2 = nullptr;
    // The second bound keeps the loop inside the array even if the returned count were larger than
    // its 32 entries. The key is found by the type that its kind carries.
    for (uint64_t i = 0; i < count && i < 32; ++i) {
        if (elements[i].cosType == GetParam().cosType) {
            ASSERT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context2));
        }
    }
    ASSERT_NE(nullptr, context2);
    // From here each call has to pair api2 with dev2, app2 and container2. The numeric ids belong
    // to one key each and may well be equal on both, so a mix-up need not fail with an unknown id.
    // The options are shared.
    SKFAPI* api2 = context2->instance->m_skfAPI;
    void* dev2 = context2->devHandle;

    // Value initialisation zeroes the structure, so the fields filled by memcpy without a
    // terminator still end in zero bytes.
    Struct_cosAPPLICATIONINFO info{};
    std::memcpy(info.appName, "B", 1);
    std::memcpy(info.adminPin, "admin123", 8);
    std::memcpy(info.userPin, "123456", 6);
    info.adminPinRetryCount = 6;
    info.userPinRetryCount = 5;
    ASSERT_EQ(COSRET_OK, api2->createApplication(dev2, &options, &info));
    _COSAPI_SKF_AppOpenInfo opened{};
    ASSERT_EQ(COSRET_OK, api2->openApplication(dev2, &options, reinterpret_cast<const uint8_t*>("B"), 1, &opened));
    // openApplication reports the application id in a wider field; the calls on the container take
    // 16 bits.
    const uint16_t app2 = static_cast<uint16_t>(opened.info1);
    uint16_t container2 = 0;
    ASSERT_EQ(COSRET_OK, api2->createContainer(dev2, &options, app2, text("c2").data(), 2, &container2));
    Bytes signKey2(64);
    uint64_t len = signKey2.size();
    ASSERT_EQ(COSRET_OK, api2->genECCKeyPair(dev2, &options, app2, container2, 256, signKey2.data(), &len));
    // The agreement uses the exchange pairs, so both containers need one before step 1.
    const Sm2Key responderExchange = importExchangePair(api2, dev2, &options, app2, container2, signKey2);

    // The two identifiers differ in length and content, so passing them in the wrong order on one
    // side would make the two session keys differ.
    const Bytes sponsorId = text("sponsor@example");
    const Bytes responderId = text("responder");
    // 1. The sponsor's temporary key and agreement handle.
    uint32_t bits = 0, agreement = 0;
    // The private half of the temporary key stays on the sponsor's key, and the handle stands for
    // it until step 3. Just the public half and the identifier travel to the responder.
    Bytes sponsorTemp(64);
    len = sponsorTemp.size();
    ASSERT_EQ(COSRET_OK, api()->generateAgreementDataWithECC(dev(), &options, app, container, 0x401, sponsorId.data(),
                                                             sponsorId.size(), &bits, sponsorTemp.data(), &len,
                                                             &agreement));
    EXPECT_EQ(256u, bits);
    // 2. The responder's temporary key and its session key.
    Bytes responderTemp(64);
    // The responder has everything at hand after one message: the sponsor's exchange key,
    // temporary key and identifier. It makes its own temporary key and the session key in the same
    // call. Its own identifier comes first and the sponsor's second.
    len = responderTemp.size();
    uint16_t responderKey = 0;
    ASSERT_EQ(COSRET_OK, api2->generateAgreementDataAndKeyWithECC(
                             dev2, &options, app2, container2, 0x401, 256, sponsorExchange.q.data(), 64, 256,
                             sponsorTemp.data(), 64, responderId.data(), responderId.size(), sponsorId.data(),
                             sponsorId.size(), &bits, responderTemp.data(), &len, &responderKey));
    // 3. The sponsor's session key.
    uint16_t sponsorKey = 0;
    // The sponsor passes the responder's values alone. Its own identifier and temporary key were
    // fixed in step 1 and are found through the agreement handle, so this has to be the handle
    // from the same run.
    ASSERT_EQ(COSRET_OK, api()->generateKeyWithECC(dev(), &options, app, container, agreement, 256,
                                                   responderExchange.q.data(), 64, 256, responderTemp.data(), 64,
                                                   responderId.data(), responderId.size(), &sponsorKey));

    // What one side enciphers, the other deciphers, both ways.
    const Bytes plain = pattern(32, 0x40);
    Bytes cipher(32), back(32);
    uint64_t n = cipher.size();
    // Neither key gives out the agreed value, so equality is shown by letting one side undo what
    // the other did. Two blocks are enough, and both directions are tried so that each handle is
    // used for enciphering as well as deciphering.
    ASSERT_EQ(COSRET_OK, api()->encryptInit(dev(), &options, app, container, sponsorKey, 0x401, nullptr, 0, 0, 0));
    ASSERT_EQ(COSRET_OK,
              api()->encrypt(dev(), &options, app, container, sponsorKey, plain.data(), 32, cipher.data(), &n));
    EXPECT_NE(plain, cipher);
    n = back.size();
    ASSERT_EQ(COSRET_OK, api2->decryptInit(dev2, &options, app2, container2, responderKey, 0x401, nullptr, 0, 0, 0));
    ASSERT_EQ(COSRET_OK,
              api2->decrypt(dev2, &options, app2, container2, responderKey, cipher.data(), 32, back.data(), &n));
    EXPECT_EQ(plain, back);
    n = cipher.size();
    ASSERT_EQ(COSRET_OK, api2->encryptInit(dev2, &options, app2, container2, responderKey, 0x401, nullptr, 0, 0, 0));
    ASSERT_EQ(COSRET_OK,
              api2->encrypt(dev2, &options, app2, container2, responderKey, plain.data(), 32, cipher.data(), &n));
    n = back.size();
    ASSERT_EQ(COSRET_OK, api()->decryptInit(dev(), &options, app, container, sponsorKey, 0x401, nullptr, 0, 0, 0));
    ASSERT_EQ(COSRET_OK,
              api()->decrypt(dev(), &options, app, container, sponsorKey, cipher.data(), 32, back.data(), &n));
    EXPECT_EQ(plain, back);

    // The agreement handle serves once; a wrong identifier agrees another key.
    uint16_t unused = 0;
    // Step 3 has used the handle up, so the same call with the same arguments now fails. That is
    // also why the next part starts again from step 1.
    EXPECT_EQ(COSRET_KEYAGREE_DATA_GEN_ERROR,
              api()->generateKeyWithECC(dev(), &options, app, container, agreement, 256, responderExchange.q.data(),
                                        64, 256, responderTemp.data(), 64, responderId.data(), responderId.size(),
                                        &unused));
    len = sponsorTemp.size();
    ASSERT_EQ(COSRET_OK, api()->generateAgreementDataWithECC(dev(), &options, app, container, 0x401, sponsorId.data(),
                                                             sponsorId.size(), &bits, sponsorTemp.data(), &len,
                                                             &agreement));
    len = responderTemp.size();
    ASSERT_EQ(COSRET_OK, api2->generateAgreementDataAndKeyWithECC(
                             dev2, &options, app2, container2, 0x401, 256, sponsorExchange.q.data(), 64, 256,
                             sponsorTemp.data(), 64, responderId.data(), responderId.size(), sponsorId.data(),
                             sponsorId.size(), &bits, responderTemp.data(), &len, &responderKey));
    // The responder's identifier given here is not the one it used. The call still succeeds, since
    // the steps exchange no confirmation of the key; the difference shows later, when the two
    // sides encipher the same text.
    ASSERT_EQ(COSRET_OK, api()->generateKeyWithECC(dev(), &options, app, container, agreement, 256,
                                                   responderExchange.q.data(), 64, 256, responderTemp.data(), 64,
                                                   text("someone else").data(), 12, &sponsorKey));
    Bytes a(32), b(32);
    n = 32;
    api()->encryptInit(dev(), &options, app, container, sponsorKey, 0x401, nullptr, 0, 0, 0);
    api()->encrypt(dev(), &options, app, container, sponsorKey, plain.data(), 32, a.data(), &n);
    n = 32;
    api2->encryptInit(dev2, &options, app2, container2, responderKey, 0x401, nullptr, 0, 0, 0);
    api2->encrypt(dev2, &options, app2, container2, responderKey, plain.data(), 32, b.data(), &n);
    // Both sides encipher the same 32 bytes under the same algorithm, so different results mean
    // different keys: the identifiers are mixed into the derived key.
    EXPECT_NE(a, b);

    // The context has to be closed while front2 and engine2 still exist; both go when this
    // function ends.
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context2, &options));
}

// ---- commands on the wire ----

TEST_P(SKFEcc, CommandsOnTheWire) {
    // point, other, data and prv take separate value ranges (10 to 4F, 80 to BF, D0 to EF and 60
    // to 7F), so a byte in a failed comparison tells which of these fields it came from.
    const Bytes point = pattern(64, 0x10);
    const Bytes other = pattern(64, 0x80);
    const Bytes data = pattern(32, 0xD0);
    const Bytes id = pattern(16, 0xA0);
    const Bytes blob180 = pattern(180);
    const Bytes blob101 = pattern(101);
    const Bytes blob96 = pattern(96);
    const Bytes prv = pattern(32, 0x60);
    uint8_t out[300];
    uint64_t len = 0;
    uint32_t bits = 0, handle32 = 0;
    uint16_t handle = 0;
    uint8_t kind = 0;
    // The local name hides the member function of the same name, hence the call through this.
    const Bytes ids = this->ids();
    // One call and the complete command expected for it: four header bytes, 00 and a two-byte data
    // length, the data, then a two-byte Le where an answer is expected. The calls are stored as
    // lambdas so that each runs inside the loop, after the log has been cleared.
    struct Case {
        const char* what;
        std::function<COSRet()> call;
        Bytes apdu;
    };
    const Case cases[] = {
        {"genECCKeyPair(256): ids and 00 00 01 00, Le 0",
         [&] { return api()->genECCKeyPair(dev(), &options, app, container, 256, out, &len); },
         hex("80 70 00 00 00 00 08") + ids + hex("00 00 01 00 00 00")},
        {"importECCKeyPair: 304 bytes, cipher-text length 00 00 00 54",
         [&] {
             // The cipher block is split on the wire: its first 96 bytes, then the length of the
             // rest, then the rest. 180 bytes give 96, 00 00 00 54 and 84. The data adds up as 4 +
             // 12 + 96 + 4 + 84 + 4 + 64 + 4 + 32 = 304, which is 01 30.
             return api()->importECCKeyPair(dev(), &options, app, container, 1, 0x401, 256, blob180.data(), 180, 256,
                                            point.data(), 64, prv.data(), 32);
         },
         hex("80 72 00 00 00 01 30") + ids + hex("00 00 00 01 00 00 04 01 00 00 01 00") + part(blob180, 0, 96) +
             hex("00 00 00 54") + part(blob180, 96, 84) + hex("00 00 01 00") + point + hex("00 00 00 20") + prv},
        {"importECCKeyPair: a block of exactly point and hash sends length 0",
         [&] {
             // The smallest block accepted, 96 bytes, leaves 0 for the cipher text. Public and
             // private key have length 0 with pointers that are not null, and the command goes
             // out; a null pointer for either is refused in BadArgumentsSendNothing.
             return api()->importECCKeyPair(dev(), &options, app, container, 1, 0x401, 256, blob96.data(), 96, 256,
                                            point.data(), 0, prv.data(), 0);
         },
         hex("80 72 00 00 00 00 7C") + ids + hex("00 00 00 01 00 00 04 01 00 00 01 00") + blob96 +
             hex("00 00 00 00 00 00 01 00 00 00 00 00")},
        {"eccSignData type 1: the identifier behind its length",
         [&] {
             // The sign type goes into the third header byte. The data is 4 + 4 + 16 + 32 = 56
             // bytes, 00 38. The data to be signed has no length of its own, as it runs to the end
             // of the field.
             return api()->eccSignData(dev(), &options, app, container, 1, id.data(), 16, data.data(), 32, &bits, out,
                                       &len);
         },
         hex("80 74 01 00 00 00 38") + ids + hex("00 00 00 10") + id + data + hex("00 00")},
        {"eccSignData type 2: no identifier field, whatever is given",
         [&] {
             return api()->eccSignData(dev(), &options, app, container, 2, id.data(), 16, data.data(), 32, &bits, out,
                                       &len);
         },
         hex("80 74 02 00 00 00 24") + ids + data + hex("00 00")},
        {"eccSignData type 2, null identifier",
         [&] {
             return api()->eccSignData(dev(), &options, app, container, 2, nullptr, 0, data.data(), 32, &bits, out,
                                       &len);
         },
         hex("80 74 02 00 00 00 24") + ids + data + hex("00 00")},
        {"eccVerify: 168 bytes, no length before the signature, no Le",
         [&] { return api()->eccVerify(dev(), &options, 256, point.data(), 64, data.data(), 32, other.data(), 64); },
         hex("80 76 00 00 00 00 A8 00 00 01 00") + point + hex("00 00 00 20") + data + other},
        {"eccExportSessionKey: 76 bytes, algorithm, point, bits",
         [&] {
             // Here the bit length comes after the point, whereas in eccExportSessionKeyEx below
             // it comes before. The two layouts look alike, so a change to one must not be copied
             // to the other.
             return api()->eccExportSessionKey(dev(), &options, app, container, 0x401, point.data(), 64, 256, &bits,
                                               out, &len, &handle);
         },
         hex("80 78 00 00 00 00 4C") + ids + hex("00 00 04 01") + point + hex("00 00 01 00 00 00")},
        {"eccExportSessionKeyEx: 74 bytes",
         [&] {
             // The session key handle takes two bytes where the previous command had a four-byte
             // algorithm, so the data is two bytes shorter: 4 + 2 + 4 + 64 = 74.
             return api()->eccExportSessionKeyEx(dev(), &options, app, container, 0x0102, 256, point.data(), 64,
                                                 &bits, out, &len);
         },
         hex("80 80 00 00 00 00 4A") + ids + hex("01 02 00 00 01 00") + point + hex("00 00")},
        {"extECCEncrypt",
         [&] {
             return api()->extECCEncrypt(dev(), &options, 256, point.data(), 64, data.data(), 5, &bits, out, &len);
         },
         hex("80 7A 00 00 00 00 4D 00 00 01 00") + point + hex("00 00 00 05") + part(data, 0, 5) + hex("00 00")},
        {"extECCDecrypt: a 101-byte block sends cipher length 5",
         [&] { return api()->extECCDecrypt(dev(), &options, 256, prv.data(), 32, blob101.data(), 101, out, &len); },
         hex("80 7C 00 00 00 00 8D 00 00 01 00") + prv + part(blob101, 0, 96) + hex("00 00 00 05") +
             part(blob101, 96, 5) + hex("00 00")},
        {"extECCSign",
         [&] { return api()->extECCSign(dev(), &options, 256, prv.data(), 32, data.data(), 32, out, &len); },
         hex("80 7E 00 00 00 00 48 00 00 01 00") + prv + hex("00 00 00 20") + data + hex("00 00")},
        {"generateAgreementDataWithECC: 28 bytes",
         [&] {
             return api()->generateAgreementDataWithECC(dev(), &options, app, container, 0x401, id.data(), 16, &bits,
                                                        out, &len, &handle32);
         },
         hex("80 82 00 00 00 00 1C") + ids + hex("00 00 04 01 00 00 00 10") + id + hex("00 00")},
        {"generateAgreementDataAndKeyWithECC: 184 bytes, own identifier first",
         [&] {
             // The third argument group is the caller's own identifier and the fourth the
             // sponsor's, and they go out in that order, each behind its length. The total is 4 +
             // 4 + (4 + 64) + (4 + 64) + (4 + 16) + (4 + 16) = 184, which is B8.
             return api()->generateAgreementDataAndKeyWithECC(dev(), &options, app, container, 0x401, 256,
                                                              point.data(), 64, 256, other.data(), 64, id.data(), 16,
                                                              data.data(), 16, &bits, out, &len, &handle);
         },
         hex("80 84 00 00 00 00 B8") + ids + hex("00 00 04 01 00 00 01 00") + point + hex("00 00 01 00") + other +
             hex("00 00 00 10") + id + hex("00 00 00 10") + part(data, 0, 16) + hex("00 00")},
        {"generateKeyWithECC: 164 bytes, Le 4",
         [&] {
             // An agreement handle has 32 bits, unlike the 16-bit session key handles; the value
             // has bits set above the low 16, so a cut would show. Le is 4, the size of the handle
             // that comes back.
             return api()->generateKeyWithECC(dev(), &options, app, container, 0x0001002A, 256, point.data(), 64,
                                              256, other.data(), 64, id.data(), 16, &handle);
         },
         hex("80 86 00 00 00 00 A4") + ids + hex("00 01 00 2A 00 00 01 00") + point + hex("00 00 01 00") + other +
             hex("00 00 00 10") + id + hex("00 04")},
        {"exportPublicKey, selector 1",
         [&] { return api()->exportPublicKey(dev(), &options, app, container, 1, &kind, &bits, out, &len); },
         hex("80 88 01 00 00 00 04") + ids + hex("00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.log.clear();
        // The injected status word answers the command, so the invented points, blocks and handles
        // need not make sense to the key. The expected return code then shows that the status word
        // was passed through the error mapping.
        engine.injections.push_back(statusWord(0x6B01));
        len = sizeof out;
        EXPECT_EQ(COSRET_KEYAGREE_DATA_GEN_ERROR, c.call());
        // Exactly one command per call: neither a preparing command nor a repeat after the error.
        // The assertion also guards the access to log[0].
        ASSERT_EQ(1u, engine.log.size());
        EXPECT_EQ(c.apdu, engine.log[0]);
    }
}

// ---- refusals ----

TEST_P(SKFEcc, BadArgumentsSendNothing) {
    const Bytes point(64, 1), data(32, 2), prv(32, 3);
    const Bytes block96(96, 4);
    uint8_t out[200];
    uint64_t len = sizeof out;
    uint32_t bits = 0x5555, agreement = 0;
    // Values that no refused call should produce, compared after the loop, so a call that writes
    // an output before checking its arguments is noticed.
    uint16_t handle = 0x7777;
    uint8_t kind = 0xEE;
    // A typed null for the input pointers, to go with lengths that are sometimes 0 and sometimes
    // not: a null pointer is refused in both cases.
    const uint8_t* nil = nullptr;
    struct Case {
        const char* what;
        std::function<COSRet()> call;
    };
    const Case cases[] = {
        {"genECCKeyPair, no length", [&] { return api()->genECCKeyPair(dev(), &options, app, container, 256, out, nullptr); }},
        {"importECCKeyPair, block of point and hash less one",
         [&] {
             // 95 is one less than 64 bytes of point and 32 of hash. Below 96 the rest of the
             // block cannot be computed by subtraction without wrapping, so the call stops before
             // that.
             return api()->importECCKeyPair(dev(), &options, app, container, 1, 0x401, 256, block96.data(), 95, 256,
                                            point.data(), 64, prv.data(), 32);
         }},
        {"importECCKeyPair, no block",
         [&] {
             return api()->importECCKeyPair(dev(), &options, app, container, 1, 0x401, 256, nil, 0, 256, point.data(),
                                            64, prv.data(), 32);
         }},
        {"importECCKeyPair, no public key",
         [&] {
             return api()->importECCKeyPair(dev(), &options, app, container, 1, 0x401, 256, block96.data(), 96, 256,
                                            nil, 0, prv.data(), 32);
         }},
        {"importECCKeyPair, no private key",
         [&] {
             return api()->importECCKeyPair(dev(), &options, app, container, 1, 0x401, 256, block96.data(), 96, 256,
                                            point.data(), 64, nil, 0);
         }},
        {"eccSignData type 0",
         [&] { return api()->eccSignData(dev(), &options, app, container, 0, nil, 0, data.data(), 32, &bits, out, &len); }},
        {"eccSignData type 3",
         [&] { return api()->eccSignData(dev(), &options, app, container, 3, nil, 0, data.data(), 32, &bits, out, &len); }},
        {"eccSignData type 1 without identifier",
         [&] { return api()->eccSignData(dev(), &options, app, container, 1, nil, 16, data.data(), 32, &bits, out, &len); }},
        {"eccSignData, no bit length out, size query",
         [&] { return api()->eccSignData(dev(), &options, app, container, 2, nil, 0, data.data(), 32, nullptr, nullptr, &len); }},
        {"eccSignData, no data",
         [&] { return api()->eccSignData(dev(), &options, app, container, 2, nil, 0, nil, 0, &bits, out, &len); }},
        {"eccVerify, no signature",
         [&] { return api()->eccVerify(dev(), &options, 256, point.data(), 64, data.data(), 32, nil, 64); }},
        {"eccExportSessionKey, no handle out",
         [&] {
             // The buffer is null as well, which alone would be a size query. Without a place for
             // the handle it is refused, since the operation would leave a session key on the key
             // that the caller could not name.
             return api()->eccExportSessionKey(dev(), &options, app, container, 0x401, point.data(), 64, 256, &bits,
                                               nullptr, &len, nullptr);
         }},
        {"eccExportSessionKey, no public key",
         [&] {
             return api()->eccExportSessionKey(dev(), &options, app, container, 0x401, nil, 64, 256, &bits, out, &len,
                                               &handle);
         }},
        {"eccExportSessionKeyEx, no bit length out",
         [&] {
             return api()->eccExportSessionKeyEx(dev(), &options, app, container, 1, 256, point.data(), 64, nullptr,
                                                 out, &len);
         }},
        {"extECCEncrypt, no plain text",
         [&] { return api()->extECCEncrypt(dev(), &options, 256, point.data(), 64, nil, 5, &bits, out, &len); }},
        {"extECCDecrypt, block of point and hash less one",
         [&] { return api()->extECCDecrypt(dev(), &options, 256, prv.data(), 32, block96.data(), 95, out, &len); }},
        {"extECCDecrypt, no private key",
         [&] { return api()->extECCDecrypt(dev(), &options, 256, nil, 32, block96.data(), 96, out, &len); }},
        {"extECCSign, no length",
         [&] { return api()->extECCSign(dev(), &options, 256, prv.data(), 32, data.data(), 32, out, nullptr); }},
        {"generateAgreementDataWithECC, no handle out",
         [&] {
             return api()->generateAgreementDataWithECC(dev(), &options, app, container, 0x401, data.data(), 16,
                                                        &bits, out, &len, nullptr);
         }},
        {"generateAgreementDataAndKeyWithECC, no sponsor identifier",
         [&] {
             return api()->generateAgreementDataAndKeyWithECC(dev(), &options, app, container, 0x401, 256,
                                                              point.data(), 64, 256, point.data(), 64, data.data(), 16,
                                                              nil, 0, &bits, out, &len, &handle);
         }},
        {"generateKeyWithECC, no temporary key",
         [&] {
             return api()->generateKeyWithECC(dev(), &options, app, container, 1, 256, point.data(), 64, 256, nil, 64,
                                              data.data(), 16, &handle);
         }},
        {"exportPublicKey, no kind out",
         [&] { return api()->exportPublicKey(dev(), &options, app, container, 1, nullptr, &bits, out, &len); }},
        {"importSessionKey, block of point and hash less one",
         [&] {
             // The same lower limit of 96 bytes holds for a wrapped session key as for the
             // envelope of importECCKeyPair.
             return api()->importSessionKey(dev(), &options, app, container, 0x401, 1, 256, block96.data(), 95,
                                            &handle);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(COSRET_ARGUMENTBAD, c.call());
    }
    // A data field that cannot fit one command is refused before it is laid out.
    EXPECT_EQ(COSRET_DATA_LEN_ERROR,
              api()->eccVerify(dev(), &options, 256, point.data(), 64, data.data(), 0xFFFF - 71, data.data(), 64));
    // The length claims far more than the 32 bytes behind the pointer, so it has to be judged
    // before anything is copied. In the call above, the 0xFFFF - 71 bytes of data fit a 16-bit
    // length by themselves, but with the 72 bytes of bit length, point and data length in front
    // they make 65536, one too many, even before the signature is counted.
    EXPECT_EQ(COSRET_DATA_LEN_ERROR,
              api()->extECCSign(dev(), &options, 256, prv.data(), uint64_t{1} << 40, data.data(), 32, out, &len));
    // An identifier length that 4 + length would wrap to 0, 1 or 3: refused all the same.
    for (uint64_t idLen : {UINT64_MAX - 3, UINT64_MAX - 2, UINT64_MAX}) {
        SCOPED_TRACE(idLen);
        // For UINT64_MAX - 3, adding 4 gives 0 in 64 bits, so a test on the sum would take the
        // field for a tiny one. The length has to be held against the limit before it enters a
        // sum.
        EXPECT_EQ(COSRET_DATA_LEN_ERROR, api()->eccSignData(dev(), &options, app, container, 1, data.data(), idLen,
                                                            data.data(), 32, &bits, out, &len));
    }
    // One check for all the calls above: nothing reached the key, and the shared outputs still
    // hold their starting values.
    EXPECT_TRUE(engine.log.empty());
    EXPECT_EQ(sizeof out, len);
    EXPECT_EQ(0x5555u, bits);
    EXPECT_EQ(0x7777, handle);
    EXPECT_EQ(0xEE, kind);
    EXPECT_EQ(0u, agreement);
}

// ---- replies ----

// Every parser against replies that fit, fall short of their fixed part, or announce
// more than they carry: nothing is read past the reply, and a refused reply leaves
// the outputs as they were (the bit lengths that eccSignData and exportPublicKey
// store before their length tests excepted).
TEST_P(SKFEcc, RepliesAreReadOnlyAsFarAsTheyReach) {
    // A fresh set for each case, filled with recognisable values, so that an output which must not
    // be written can be told from one that was. The 200-byte buffer is larger than any payload in
    // the table, so a refusal comes from the reply and not from a lack of room.
    struct Outputs {
        uint32_t bits = 0xB1B1B1B1;
        uint8_t kind = 0xEE;
        uint16_t handle = 0x7777;
        uint32_t agreement = 0xA5A5A5A5;
        Bytes buf = Bytes(200, 0xCC);
        uint64_t len = 200;
    };
    const Bytes point(64, 0x11), data(32, 0x22), prv(32, 0x33), block(101, 0x44);
    using Call = std::function<COSRet(Outputs&)>;
    // Each Call fixes arguments that pass the checks and leaves just the outputs open, so within
    // the table the reply alone decides the result.
    const Call genPair = [&](Outputs& o) {
        return api()->genECCKeyPair(dev(), &options, app, container, 256, o.buf.data(), &o.len);
    };
    const Call exportKey = [&](Outputs& o) {
        return api()->exportPublicKey(dev(), &options, app, container, 1, &o.kind, &o.bits, o.buf.data(), &o.len);
    };
    const Call sign = [&](Outputs& o) {
        return api()->eccSignData(dev(), &options, app, container, 2, nullptr, 0, data.data(), 32, &o.bits,
                                  o.buf.data(), &o.len);
    };
    const Call exportSession = [&](Outputs& o) {
        return api()->eccExportSessionKey(dev(), &options, app, container, 0x401, point.data(), 64, 256, &o.bits,
                                          o.buf.data(), &o.len, &o.handle);
    };
    const Call exportSessionEx = [&](Outputs& o) {
        return api()->eccExportSessionKeyEx(dev(), &options, app, container, 1, 256, point.data(), 64, &o.bits,
                                            o.buf.data(), &o.len);
    };
    const Call encrypt = [&](Outputs& o) {
        return api()->extECCEncrypt(dev(), &options, 256, point.data(), 64, data.data(), 5, &o.bits, o.buf.data(),
                                    &o.len);
    };
    const Call decrypt = [&](Outputs& o) {
        return api()->extECCDecrypt(dev(), &options, 256, prv.data(), 32, block.data(), 101, o.buf.data(), &o.len);
    };
    const Call extSign = [&](Outputs& o) {
        return api()->extECCSign(dev(), &options, 256, prv.data(), 32, data.data(), 32, o.buf.data(), &o.len);
    };
    const Call agreeData = [&](Outputs& o) {
        return api()->generateAgreementDataWithECC(dev(), &options, app, container, 0x401, data.data(), 16, &o.bits,
                                                   o.buf.data(), &o.len, &o.agreement);
    };
    const Call agreeKey = [&](Outputs& o) {
        return api()->generateAgreementDataAndKeyWithECC(dev(), &options, app, container, 0x401, 256, point.data(),
                                                         64, 256, point.data(), 64, data.data(), 16, data.data(), 16,
                                                         &o.bits, o.buf.data(), &o.len, &o.handle);
    };
    const Call agreeLast = [&](Outputs& o) {
        // Has no buffer and no length among its outputs, just the handle; the loop below treats it
        // apart for that reason.
        return api()->generateKeyWithECC(dev(), &options, app, container, 1, 256, point.data(), 64, 256,
                                         point.data(), 64, data.data(), 16, &o.handle);
    };

    const Bytes p64 = pattern(64), h32 = pattern(32, 0x80), c16 = pattern(16, 0xC0);
    // The cipher reply as sent: bit length, point at 4, hash at 68, cipher length at 100, cipher
    // text from 104. The caller gets it without the bit length and the cipher length, so blob has
    // 112 bytes for these 120. The faulty replies below are cut from it or patched at those
    // offsets.
    const Bytes wire = hex("00 00 01 00") + p64 + h32 + hex("00 00 00 10") + c16;  // 120 bytes
    const Bytes blob = p64 + h32 + c16;
    const uint32_t untouched = 0xB1B1B1B1;
    // What a reply must lead to. The defaults equal the starting values in Outputs, so a field
    // left out of a row means that the output is not touched. Rows are filled by position, so to
    // name a handle a row has to give bits and kind as well; untouched serves there.
    struct Case {
        const char* what;
        const Call* call;
        Bytes reply;
        COSRet rc;
        Bytes out;  // on success
        uint32_t bits = 0xB1B1B1B1;
        uint8_t kind = 0xEE;
        uint16_t handle = 0x7777;
        uint32_t agreement = 0xA5A5A5A5;
    };
    // exportPublicKey tells the kind from bit length and size: twice the bytes of the bit length
    // is ECC (256 bits, 64 bytes), those bytes plus 4 is RSA (1024 bits, 128 + 4 = 132). At 32
    // bits both give 8, and ECC wins. Of an agreement answer 00 01 00 2A, the sponsor's first step
    // keeps 0x0001002A, while the responder's step keeps the low half, 0x002A, as its session key
    // handle.
    const Case cases[] = {
        {"genECCKeyPair, 64 bytes", &genPair, p64, COSRET_OK, p64},
        {"genECCKeyPair, 63 bytes", &genPair, part(p64, 0, 63), COSRET_RECEIVE_DATA_INVALID, {}},
        {"genECCKeyPair, 65 bytes", &genPair, p64 + hex("00"), COSRET_RECEIVE_DATA_INVALID, {}},
        {"exportPublicKey (256, 64): ECC", &exportKey, hex("00 00 01 00") + p64, COSRET_OK, p64, 256, 1},
        {"exportPublicKey (1024, 132): RSA", &exportKey, hex("00 00 04 00") + pattern(132), COSRET_OK, pattern(132),
         1024, 0},
        {"exportPublicKey (1024, 128)", &exportKey, hex("00 00 04 00") + pattern(128), COSRET_RECEIVE_DATA_INVALID,
         {}, 1024},
        {"exportPublicKey (256, 100)", &exportKey, hex("00 00 01 00") + pattern(100), COSRET_RECEIVE_DATA_INVALID, {},
         256},
        {"exportPublicKey (32, 8): both fit, ECC first", &exportKey, hex("00 00 00 20") + pattern(8), COSRET_OK,
         pattern(8), 32, 1},
        {"exportPublicKey, 3 bytes", &exportKey, hex("00 00 01"), COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccSignData, 68 bytes", &sign, hex("00 00 01 00") + p64, COSRET_OK, p64, 256},
        {"eccSignData, 70 bytes: the rest ignored", &sign, hex("00 00 01 00") + p64 + hex("AA BB"), COSRET_OK, p64,
         256},
        {"eccSignData, 67 bytes for 256 bits", &sign, hex("00 00 01 00") + part(p64, 0, 63),
         COSRET_RECEIVE_DATA_INVALID, {}, 256},
        {"eccSignData, 3 bytes", &sign, hex("00 00 01"), COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccSignData, a bit length past any reply", &sign, hex("FF FF FF FF") + p64, COSRET_RECEIVE_DATA_INVALID, {},
         0xFFFFFFFF},
        {"eccExportSessionKey, 122 bytes", &exportSession, wire + hex("01 2C"), COSRET_OK, blob, 256, 0xEE, 0x012C},
        {"eccExportSessionKey, half a handle", &exportSession, wire + hex("01"), COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccExportSessionKey, no handle", &exportSession, wire, COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccExportSessionKey, cipher length past the reply", &exportSession,
         part(wire, 0, 100) + hex("FF FF FF F0") + c16 + hex("01 2C"), COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccExportSessionKey, bit length past the reply", &exportSession, hex("00 00 10 00") + part(wire, 4, 116),
         COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccExportSessionKeyEx, 120 bytes", &exportSessionEx, wire, COSRET_OK, blob, 256},
        {"eccExportSessionKeyEx, one cipher byte short", &exportSessionEx, part(wire, 0, 119),
         COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccExportSessionKeyEx, a 4 GiB cipher length", &exportSessionEx,
         part(wire, 0, 100) + hex("FF FF FF FF") + c16, COSRET_RECEIVE_DATA_INVALID, {}},
        {"eccExportSessionKeyEx, no cipher length", &exportSessionEx, part(wire, 0, 100), COSRET_RECEIVE_DATA_INVALID,
         {}},
        {"extECCEncrypt, 101-byte block", &encrypt, hex("00 00 01 00") + p64 + h32 + hex("00 00 00 05") + pattern(5),
         COSRET_OK, p64 + h32 + pattern(5), 256},
        {"extECCEncrypt, cipher length 6 with 5 bytes", &encrypt,
         hex("00 00 01 00") + p64 + h32 + hex("00 00 00 06") + pattern(5), COSRET_RECEIVE_DATA_INVALID, {}},
        {"extECCEncrypt, bit length past any reply", &encrypt, hex("FF FF FF FC") + p64 + h32 + hex("00 00 00 05"),
         COSRET_RECEIVE_DATA_INVALID, {}},
        {"extECCEncrypt, 2 bytes", &encrypt, hex("00 00"), COSRET_RECEIVE_DATA_INVALID, {}},
        {"extECCDecrypt, 5 bytes", &decrypt, hex("00 00 00 05") + pattern(5), COSRET_OK, pattern(5)},
        {"extECCDecrypt, 10 announced, 9 there", &decrypt, hex("00 00 00 0A") + pattern(9),
         COSRET_RECEIVE_DATA_INVALID, {}},
        {"extECCDecrypt, 4 GiB announced", &decrypt, hex("FF FF FF FF") + pattern(5), COSRET_RECEIVE_DATA_INVALID,
         {}},
        {"extECCDecrypt, 3 bytes", &decrypt, hex("00 00 00"), COSRET_RECEIVE_DATA_INVALID, {}},
        {"extECCSign, 70 bytes: the first 64", &extSign, p64 + hex("01 02 03 04 05 06"), COSRET_OK, p64},
        {"extECCSign, 63 bytes", &extSign, part(p64, 0, 63), COSRET_RECEIVE_DATA_INVALID, {}},
        {"agreement data, 72 bytes: all 32 bits of the handle", &agreeData, hex("00 00 01 00") + p64 + hex("00 01 00 2A"),
         COSRET_OK, p64, 256, 0xEE, 0x7777, 0x0001002A},
        {"agreement data, 71 bytes", &agreeData, hex("00 00 01 00") + p64 + hex("00 01 00"),
         COSRET_RECEIVE_DATA_INVALID, {}},
        {"agreement data, bit length past the reply", &agreeData, hex("00 00 02 00") + p64 + hex("00 01 00 2A"),
         COSRET_RECEIVE_DATA_INVALID, {}},
        {"responder's step, 72 bytes: the low 16 bits", &agreeKey, hex("00 00 01 00") + p64 + hex("00 01 00 2A"),
         COSRET_OK, p64, 256, 0xEE, 0x002A},
        {"responder's step, bit length past any reply", &agreeKey, hex("FF FF FF FF") + p64 + hex("00 01 00 2A"),
         COSRET_RECEIVE_DATA_INVALID, {}},
        {"responder's step, 70 bytes", &agreeKey, hex("00 00 01 00") + p64 + hex("00 01"), COSRET_RECEIVE_DATA_INVALID,
         {}},
        {"sponsor's last step, 00 01 00 05", &agreeLast, hex("00 01 00 05"), COSRET_OK, {}, untouched, 0xEE, 5},
        {"sponsor's last step, 3 bytes", &agreeLast, hex("00 01 00"), COSRET_RECEIVE_DATA_INVALID, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An announcement past the receive buffer itself would be followed into memory
        // that is not the reply's: ASan sees that.
        engine.injections.push_back(replyWith(c.reply + hex("90 00")));
        Outputs o;
        EXPECT_EQ(c.rc, (*c.call)(o));
        // These are compared for refused replies too. That pins the exceptions: a short
        // eccSignData reply for 256 bits still stores 256, while a short eccExportSessionKey reply
        // leaves the bit length as it was.
        EXPECT_EQ(c.bits, o.bits);
        EXPECT_EQ(c.kind, o.kind);
        EXPECT_EQ(c.handle, o.handle);
        EXPECT_EQ(c.agreement, o.agreement);
        // generateKeyWithECC gets no buffer, so even its success must leave the length and the
        // buffer alone, and it is checked with the refusals.
        if (c.rc == COSRET_OK && c.call != &agreeLast) {
            EXPECT_EQ(c.out.size(), o.len);
            EXPECT_EQ(c.out, part(o.buf, 0, c.out.size()));
        } else {
            // The whole buffer is compared, so a partial copy made before the refusal would be
            // found as well.
            EXPECT_EQ(200u, o.len);
            EXPECT_EQ(Bytes(200, 0xCC), o.buf);
        }
    }
}

// A size query and a short buffer still run the operation on the key; the scalar
// outputs are stored either way.
TEST_P(SKFEcc, SizeQueriesAndShortBuffersRunTheOperation) {
    // A size query makes a key pair: the public key the container holds changes.
    uint64_t len = 0;
    // The call reports 64 and has still replaced the pair on the key. signKey no longer matches
    // the container after this; now, read back below, takes its place for the rest of the test.
    ASSERT_EQ(COSRET_OK, api()->genECCKeyPair(dev(), &options, app, container, 256, nullptr, &len));
    EXPECT_EQ(64u, len);
    Bytes now(64);
    uint8_t kind = 0;
    uint32_t bits = 0;
    len = 64;
    ASSERT_EQ(COSRET_OK, api()->exportPublicKey(dev(), &options, app, container, 1, &kind, &bits, now.data(), &len));
    EXPECT_NE(signKey, now);

    // One byte short: BUFFER_TOO_SMALL, the length kept, bit length and handle stored,
    // and the session key lives on the key.
    const Sm2Key peer = newSm2Key();
    // One byte less than the 112 needed, filled with 0xCC so that a partly written block would
    // show.
    Bytes cipher(111, 0xCC);
    len = 111;
    bits = 0;
    uint16_t handle = 0;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api()->eccExportSessionKey(dev(), &options, app, container, 0x401, peer.q.data(),
                                                                  64, 256, &bits, cipher.data(), &len, &handle));
    EXPECT_EQ(111u, len);
    EXPECT_EQ(Bytes(111, 0xCC), cipher);
    EXPECT_EQ(256u, bits);
    ASSERT_NE(0, handle);
    // Destroying the key succeeds only if the handle names a live one, which proves that the short
    // buffer did not stop the operation. It also tidies up: a caller who gets BUFFER_TOO_SMALL has
    // a session key to destroy.
    EXPECT_EQ(COSRET_OK, api()->destroySessionKey(dev(), &options, app, container, handle));

    // A null buffer asks for the length, four bytes less than the wire cipher.
    len = 0;
    // handle is overwritten: the query makes another session key and does not return to the one
    // destroyed above. A caller who asks for the size first and then calls again therefore ends up
    // with two keys.
    ASSERT_EQ(COSRET_OK, api()->eccExportSessionKey(dev(), &options, app, container, 0x401, peer.q.data(), 64, 256,
                                                    &bits, nullptr, &len, &handle));
    EXPECT_EQ(112u, len);

    // The agreement handle is stored with a short buffer too.
    importExchangePair(api(), dev(), &options, app, container, now);  // wrapped for the new signing key
    uint32_t agreement = 0;
    // One byte less than the 64 of the temporary public key.
    Bytes temp(63);
    len = 63;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
              api()->generateAgreementDataWithECC(dev(), &options, app, container, 0x401, kId.data(), kId.size(),
                                                  &bits, temp.data(), &len, &agreement));
    EXPECT_EQ(63u, len);
    // agreement started at 0, so any other value shows that the handle was stored although the
    // call reported an error.
    EXPECT_NE(0u, agreement);
}

// Runs each test above once for each kind of key in kConformanceKeys and puts the kind's name at
// the end of the test's name. GoogleTest wants these names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Conformance, SKFEcc, ::testing::ValuesIn(kConformanceKeys),
                         [](const ::testing::TestParamInfo<KeyKind>& p) { return std::string(p.param.name); });

}  // namespace
