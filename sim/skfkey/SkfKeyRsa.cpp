// The key's RSA services, done with OpenSSL: key pairs handed out whole (80 52) or
// made in a container (80 54), enveloped exchange pairs loaded into a container
// (80 56), signatures made (80 58) and checked (80 5E), session keys exported under a
// caller's public key (80 5A, 80 5C) or taken in under the container's exchange pair
// (80 A0), and the raw public and private operations (80 60, 80 62).
//
// Rules of this key where the command set leaves them open:
// - keys of 512 to 2048 bits in steps of 16, public exponent 65537;
// - a public key is the modulus (bits/8 bytes) then a 4-byte exponent; 80 54 answers
//   the bit length (4), then that key, as the container's public key is exported;
// - private key material is modulus, exponent (4), private exponent, prime 1,
//   prime 2, prime 1 exponent, prime 2 exponent, coefficient, each big-endian and
//   zero-filled in front to bits/8 or bits/16 bytes;
// - signatures are PKCS#1 v1.5 over the DigestInfo of the P2 hash (1 SM3 with its
//   OID 1.2.156.10197.1.401, 2 SHA-1, 3 SHA-256); with P1 1 the key hashes the data,
//   with P1 2 the data is the digest (its length must be the hash's);
// - session keys travel under RSA as PKCS#1 v1.5 encryption of the 16 key bytes;
// - an enveloped pair (80 56): the session key under the container's signing public
//   key (PKCS#1 v1.5), and the exchange pair's private key material under that
//   session key with SM4-ECB (algorithm 401) and PKCS#7 padding; the key-pair
//   parameter is the pair's bit length;
// - the raw operations take exactly bits/8 bytes, a number below the modulus;
// - a container holds RSA or other key pairs: a session key for a container with an
//   RSA exchange pair is RSA cipher text (length, bytes), one for any other container
//   goes to the handler that was there before; the container's public key (80 88) is
//   answered here for a container with the RSA pair asked for (P1 non-zero: signing).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>

#include "SkfKeyFields.h"
#include "SkfKeySim.h"

namespace skfsim {

namespace {

using namespace fields;

using Pkey = std::shared_ptr<EVP_PKEY>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

bool bitsOk(uint32_t bits) { return bits >= 512 && bits <= 2048 && bits % 16 == 0; }

Pkey generate(uint32_t bits) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1)
        return nullptr;
    return Pkey(key, EVP_PKEY_free);
}

// The numbers of the private key material, in wire order.
const char* const kMaterialNames[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

size_t widthOf(size_t index, uint32_t bits) {
    if (index == 1) return 4;
    return index < 3 ? bits / 8 : bits / 16;
}

size_t materialSize(uint32_t bits) { return 2 * (bits / 8) + 4 + 5 * (bits / 16); }

// The first `count` numbers of a key (2: the public key), each at its width.
Bytes numbers(const Pkey& key, uint32_t bits, size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), kMaterialNames[i], &raw) != 1) return {};
        Bn bn(raw, BN_clear_free);
        Bytes field(widthOf(i, bits));
        if (BN_bn2binpad(bn.get(), field.data(), static_cast<int>(field.size())) < 0) return {};
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

// A key from the first `count` numbers at `at` (2: a public key).
Pkey fromNumbers(const Bytes& b, size_t at, uint32_t bits, size_t count) {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    std::vector<Bn> bns;
    for (size_t i = 0; i < count; ++i) {
        const size_t w = widthOf(i, bits);
        bns.emplace_back(BN_bin2bn(b.data() + at, static_cast<int>(w), nullptr), BN_clear_free);
        at += w;
        if (!bld || !bns.back() || OSSL_PARAM_BLD_push_BN(bld.get(), kMaterialNames[i], bns.back().get()) != 1)
            return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                  OSSL_PARAM_free);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, count > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Pkey(key, EVP_PKEY_free);
}

enum class Op { Encrypt, Decrypt, Sign, Verify };

// One RSA operation, `padding` RSA_PKCS1_PADDING or RSA_NO_PADDING (a signature signs
// `in` as it is). A verification answers an empty result when it checks, else fails.
bool rsaOp(const Pkey& key, Op op, int padding, const Bytes& in, Bytes* out, const Bytes& sig = {}) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx) return false;
    int ok = 0;
    switch (op) {
    case Op::Encrypt: ok = EVP_PKEY_encrypt_init(ctx.get()); break;
    case Op::Decrypt: ok = EVP_PKEY_decrypt_init(ctx.get()); break;
    case Op::Sign: ok = EVP_PKEY_sign_init(ctx.get()); break;
    case Op::Verify: ok = EVP_PKEY_verify_init(ctx.get()); break;
    }
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
    if (op == Op::Verify) return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), in.data(), in.size()) == 1;
    size_t n = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    Bytes buf(n);
    switch (op) {
    case Op::Encrypt: ok = EVP_PKEY_encrypt(ctx.get(), buf.data(), &n, in.data(), in.size()); break;
    case Op::Decrypt: ok = EVP_PKEY_decrypt(ctx.get(), buf.data(), &n, in.data(), in.size()); break;
    default: ok = EVP_PKEY_sign(ctx.get(), buf.data(), &n, in.data(), in.size()); break;
    }
    if (ok != 1) return false;
    buf.resize(n);
    *out = std::move(buf);
    return true;
}

struct Hash {
    const char* name;
    Bytes digestInfo;  // the DER DigestInfo up to the digest's bytes
};

const Hash* hashOf(uint8_t p2) {
    static const Hash kHashes[] = {
        {"SM3", {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04,
                 0x20}},
        {"SHA1", {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}},
        {"SHA256", {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05,
                    0x00, 0x04, 0x20}},
    };
    return p2 >= 1 && p2 <= 3 ? &kHashes[p2 - 1] : nullptr;
}

// What a signature covers: the DigestInfo of the digest of the data (P1 1) or of the
// data as a digest (P1 2). 6A9D for a hash this key does not know, 6A80 for a digest
// of the wrong size.
uint16_t toSign(const Command& c, const Bytes& data, Bytes* signedPart) {
    const Hash* hash = hashOf(c.p2);
    if (!hash) return 0x6A9D;
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, hash->name, nullptr), EVP_MD_free);
    if (!md) return 0x6F00;
    Bytes digest;
    if (c.p1 == 2) {
        if (data.size() != static_cast<size_t>(EVP_MD_get_size(md.get()))) return 0x6A80;
        digest = data;
    } else if (c.p1 == 1) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_Digest(data.data(), data.size(), out, &n, md.get(), nullptr) != 1) return 0x6F00;
        digest.assign(out, out + n);
    } else {
        return 0x6A86;
    }
    *signedPart = hash->digestInfo;
    signedPart->insert(signedPart->end(), digest.begin(), digest.end());
    return kOk;
}

bool sessionAlg(uint32_t alg) { return alg == 0x401 || alg == 0x402 || alg == 0x410; }

// SM4-ECB with PKCS#7 padding, deciphering; false when the padding does not check.
bool sm4EcbOpen(const Bytes& key, const Bytes& in, Bytes* out) {
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr),
                                                                   EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!cipher || !ctx || key.size() != 16 ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, 0, nullptr) != 1)
        return false;
    Bytes buf(in.size() + 16);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), buf.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), buf.data() + n, &tail) != 1)
        return false;
    buf.resize(static_cast<size_t>(n + tail));
    *out = std::move(buf);
    return true;
}

// bits (4) and a public key behind it at `at`: the key, or null with the status word.
Pkey publicKeyAt(const Command& c, size_t at, uint32_t* bitsOut, uint16_t* status) {
    *status = 0x6700;
    if (c.data.size() < at + 4) return nullptr;
    const uint32_t bits = be32(c.data, at);
    if (!bitsOk(bits)) {
        *status = 0x6A80;
        return nullptr;
    }
    if (c.data.size() < at + 4 + bits / 8 + 4) return nullptr;
    Pkey key = fromNumbers(c.data, at + 4, bits, 2);
    *status = key ? kOk : 0x6A80;
    *bitsOut = bits;
    return key;
}

}  // namespace

void KeyEngine::registerRsa() {
    // The container the ids at data bytes 0..3 name: 6A8B no application, 6A91 no
    // such container.
    auto containerOf = [this](const Command& c) -> uint16_t {
        if (c.data.size() < 4) return 0x6700;
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return 0x6A8B;
        for (auto& entry : app->containers)
            if (entry.second.id == be16(c.data, 2)) return kOk;
        return 0x6A91;
    };
    auto newSessionKey = [this](const Command& c, uint32_t alg, Bytes key) {
        SessionKey s;
        s.app = be16(c.data, 0);
        s.container = be16(c.data, 2);
        s.alg = alg;
        s.key = std::move(key);
        const uint16_t handle = gmt.nextSessionKey++;
        gmt.sessionKeys[handle] = std::move(s);
        return handle;
    };

    // A key pair handed out whole: bits (2) in, the private key material out.
    handle(0x80, 0x52, [](const Command& c) {
        if (c.data.size() != 2) return sw(0x6700);
        const uint32_t bits = be16(c.data, 0);
        if (!bitsOk(bits)) return sw(0x6A80);
        Pkey key = generate(bits);
        if (!key) return sw(0x6F00);
        Bytes material = numbers(key, bits, 8);
        if (material.size() != materialSize(bits)) return sw(0x6F00);
        return sw(kOk, material);
    });

    // The container's signing pair: ids, bits (2) in; bits (4) and the public key out.
    handle(0x80, 0x54, [this, containerOf](const Command& c) {
        if (c.data.size() != 6) return sw(0x6700);
        const uint16_t found = containerOf(c);
        if (found != kOk) return sw(found);
        const uint32_t bits = be16(c.data, 4);
        if (!bitsOk(bits)) return sw(0x6A80);
        Pkey key = generate(bits);
        if (!key) return sw(0x6F00);
        gmt.rsaKeys[be16(c.data, 2)].sign = key;
        Bytes out;
        put32(&out, bits);
        const Bytes pub = numbers(key, bits, 2);
        out.insert(out.end(), pub.begin(), pub.end());
        return sw(kOk, out);
    });

    // An enveloped exchange pair: ids, algorithm (4), wrapped length (4), wrapped
    // session key, bits (4), enciphered length (4), enciphered private key material.
    handle(0x80, 0x56, [this, containerOf](const Command& c) {
        if (c.data.size() < 12) return sw(0x6700);
        const uint16_t found = containerOf(c);
        if (found != kOk) return sw(found);
        const size_t wrappedLen = be32(c.data, 8);
        if (c.data.size() < 12 + wrappedLen + 8) return sw(0x6700);
        const uint32_t bits = be32(c.data, 12 + wrappedLen);
        const size_t encLen = be32(c.data, 16 + wrappedLen);
        if (c.data.size() != 20 + wrappedLen + encLen) return sw(0x6700);
        auto pairs = gmt.rsaKeys.find(be16(c.data, 2));
        if (pairs == gmt.rsaKeys.end() || !pairs->second.sign) return sw(0x6A95);
        if (be32(c.data, 4) != 0x401) return sw(0x6A99);
        if (!bitsOk(bits)) return sw(0x6A80);
        Bytes sessionKey;
        if (!rsaOp(pairs->second.sign, Op::Decrypt, RSA_PKCS1_PADDING, slice(c.data, 12, wrappedLen),
                   &sessionKey))
            return sw(0x6A9B);
        Bytes material;
        if (!sm4EcbOpen(sessionKey, slice(c.data, 20 + wrappedLen, encLen), &material) ||
            material.size() != materialSize(bits))
            return sw(0x6A80);
        Pkey key = fromNumbers(material, 0, bits, 8);
        if (!key) return sw(0x6A80);
        PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
        if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return sw(0x6A80);
        pairs->second.exchange = key;
        return sw(kOk);
    });

    // A signature under the container's signing pair: ids, then the data.
    handle(0x80, 0x58, [this, containerOf](const Command& c) {
        const uint16_t found = containerOf(c);
        if (found != kOk) return sw(found);
        auto pairs = gmt.rsaKeys.find(be16(c.data, 2));
        if (pairs == gmt.rsaKeys.end() || !pairs->second.sign) return sw(0x6A95);
        Bytes signedPart;
        const uint16_t ready = toSign(c, slice(c.data, 4, c.data.size() - 4), &signedPart);
        if (ready != kOk) return sw(ready);
        Bytes sig;
        if (!rsaOp(pairs->second.sign, Op::Sign, RSA_PKCS1_PADDING, signedPart, &sig)) return sw(0x6A9C);
        return sw(kOk, sig);
    });

    // A signature checked: bits (4), public key, data length (4), data, signature
    // length (2), signature.
    handle(0x80, 0x5E, [](const Command& c) {
        uint32_t bits = 0;
        uint16_t status = 0;
        Pkey key = publicKeyAt(c, 0, &bits, &status);
        if (!key) return sw(status);
        size_t at = 4 + bits / 8 + 4;
        if (c.data.size() < at + 4) return sw(0x6700);
        const size_t dataLen = be32(c.data, at);
        if (c.data.size() < at + 4 + dataLen + 2) return sw(0x6700);
        const Bytes data = slice(c.data, at + 4, dataLen);
        at += 4 + dataLen;
        const size_t sigLen = be16(c.data, at);
        if (c.data.size() != at + 2 + sigLen) return sw(0x6700);
        Bytes signedPart;
        const uint16_t ready = toSign(c, data, &signedPart);
        if (ready != kOk) return sw(ready);
        Bytes unused;
        if (!rsaOp(key, Op::Verify, RSA_PKCS1_PADDING, signedPart, &unused, slice(c.data, at + 2, sigLen)))
            return sw(0x6A98);
        return sw(kOk);
    });

    // A new session key under a caller's public key: ids, algorithm (4), bits (4),
    // public key; the handle (2) and the cipher text back.
    handle(0x80, 0x5A, [containerOf, newSessionKey](const Command& c) {
        if (c.data.size() < 8) return sw(0x6700);
        const uint16_t found = containerOf(c);
        if (found != kOk) return sw(found);
        const uint32_t alg = be32(c.data, 4);
        if (!sessionAlg(alg)) return sw(0x6A99);
        uint32_t bits = 0;
        uint16_t status = 0;
        Pkey key = publicKeyAt(c, 8, &bits, &status);
        if (!key) return sw(status);
        Bytes secret(16);
        Bytes wrapped;
        if (RAND_bytes(secret.data(), 16) != 1) return sw(0x6F00);
        if (!rsaOp(key, Op::Encrypt, RSA_PKCS1_PADDING, secret, &wrapped)) return sw(0x6A9A);
        const uint16_t handle = newSessionKey(c, alg, std::move(secret));
        Bytes out;
        put16(&out, handle);
        out.insert(out.end(), wrapped.begin(), wrapped.end());
        return sw(kOk, out);
    });

    // A session key the key holds, under a caller's public key: ids, handle (2), bits
    // (4), public key; the cipher text back.
    handle(0x80, 0x5C, [this](const Command& c) {
        if (c.data.size() < 6) return sw(0x6700);
        auto it = gmt.sessionKeys.find(be16(c.data, 4));
        if (it == gmt.sessionKeys.end() || it->second.app != be16(c.data, 0) ||
            it->second.container != be16(c.data, 2))
            return sw(0x6A8C);
        uint32_t bits = 0;
        uint16_t status = 0;
        Pkey key = publicKeyAt(c, 6, &bits, &status);
        if (!key) return sw(status);
        Bytes wrapped;
        if (!rsaOp(key, Op::Encrypt, RSA_PKCS1_PADDING, it->second.key, &wrapped)) return sw(0x6A9A);
        return sw(kOk, wrapped);
    });

    // Raw operations: bits (4), key, input length (4), input of bits/8 bytes.
    handle(0x80, 0x60, [](const Command& c) {
        uint32_t bits = 0;
        uint16_t status = 0;
        Pkey key = publicKeyAt(c, 0, &bits, &status);
        if (!key) return sw(status);
        const size_t at = 4 + bits / 8 + 4;
        if (c.data.size() < at + 4 || c.data.size() != at + 4 + be32(c.data, at)) return sw(0x6700);
        const Bytes in = slice(c.data, at + 4, c.data.size() - at - 4);
        if (in.size() != bits / 8) return sw(0x6A80);
        Bytes out;
        if (!rsaOp(key, Op::Encrypt, RSA_NO_PADDING, in, &out)) return sw(0x6A9A);
        return sw(kOk, out);
    });
    handle(0x80, 0x62, [](const Command& c) {
        if (c.data.size() < 4) return sw(0x6700);
        const uint32_t bits = be32(c.data, 0);
        if (!bitsOk(bits)) return sw(0x6A80);
        const size_t at = 4 + materialSize(bits);
        if (c.data.size() < at + 4 || c.data.size() != at + 4 + be32(c.data, at)) return sw(0x6700);
        Pkey key = fromNumbers(c.data, 4, bits, 8);
        if (!key) return sw(0x6A80);
        const Bytes in = slice(c.data, at + 4, c.data.size() - at - 4);
        if (in.size() != bits / 8) return sw(0x6A80);
        Bytes out;
        if (!rsaOp(key, Op::Decrypt, RSA_NO_PADDING, in, &out)) return sw(0x6A9B);
        return sw(kOk, out);
    });

    // A session key for a container with an RSA exchange pair: ids, algorithm (4),
    // length (4), cipher text under the exchange public key.
    const uint16_t importKey = 0x80A0;
    Handler earlierImport = m_handlers.count(importKey) ? m_handlers[importKey] : Handler();
    handle(0x80, 0xA0, [this, containerOf, earlierImport, newSessionKey](const Command& c) {
        auto pairs =
            c.data.size() >= 12 && containerOf(c) == kOk ? gmt.rsaKeys.find(be16(c.data, 2)) : gmt.rsaKeys.end();
        if (pairs == gmt.rsaKeys.end() || !pairs->second.exchange)
            return earlierImport ? earlierImport(c) : sw(0x6D00);
        const size_t len = be32(c.data, 8);
        if (c.data.size() != 12 + len) return sw(0x6700);
        const uint32_t alg = be32(c.data, 4);
        if (!sessionAlg(alg)) return sw(0x6A99);
        Bytes secret;
        if (!rsaOp(pairs->second.exchange, Op::Decrypt, RSA_PKCS1_PADDING, slice(c.data, 12, len),
                   &secret) ||
            secret.size() != 16)
            return sw(0x6A9B);
        const uint16_t handle = newSessionKey(c, alg, std::move(secret));
        Bytes out;
        put16(&out, handle);
        return sw(kOk, out);
    });

    // The container's public key when it is an RSA pair: bits (4), modulus, exponent.
    const uint16_t exportKey = 0x8088;
    Handler earlierExport = m_handlers.count(exportKey) ? m_handlers[exportKey] : Handler();
    handle(0x80, 0x88, [this, containerOf, earlierExport](const Command& c) {
        auto pairs =
            c.data.size() == 4 && containerOf(c) == kOk ? gmt.rsaKeys.find(be16(c.data, 2)) : gmt.rsaKeys.end();
        const Pkey key = pairs == gmt.rsaKeys.end() ? nullptr : c.p1 ? pairs->second.sign : pairs->second.exchange;
        if (!key) return earlierExport ? earlierExport(c) : sw(0x6A95);
        const uint32_t bits = static_cast<uint32_t>(EVP_PKEY_get_bits(key.get()));
        Bytes out;
        put32(&out, bits);
        const Bytes pub = numbers(key, bits, 2);
        out.insert(out.end(), pub.begin(), pub.end());
        return sw(kOk, out);
    });
}

}  // namespace skfsim
