// The key's SM2 services, done with OpenSSL 3: container key pairs, signatures,
// encryption, session keys exported under a public key or imported under the
// container's exchange pair, the three agreement steps, and digests over a Z value.
//
// Rules of this key where the command set leaves its behaviour open:
// - SM2 only, 256 bits: any other bit length gives 6A80. Points are X || Y, 64 bytes;
//   signatures r || s; an ECC cipher block is C1 (X || Y), C3 (the SM3 hash), C2.
// - Every container holds two pairs: 80 70 makes the signing pair; 80 72 imports the
//   exchange pair, enveloped: its session key (SM4-ECB, id 401) is SM2-enciphered
//   under the container's signing key, the private key (32 bytes, or 64 with leading
//   zeros) is SM4-ECB-enciphered under that session key. 80 88 with P1 non-zero
//   answers the signing key, with P1 0 the exchange key. A missing pair gives 6A95.
// - What is signed: sign type 2 signs the 32 data bytes as the message digest e as
//   they stand; sign type 1 first hashes e = SM3(Z || data), Z made from the signer
//   identifier given and the container's signing key. 80 76 and 80 7E take e too.
// - A private key sent in the clear (80 7C, 80 7E) is 32 bytes, or 64 with leading
//   zeros; the key tells which from the lengths of the fields behind it.
// - Session keys exported (80 78) are fresh random SM4 keys (ids 401, 402, 410), kept
//   under the application and container named; 80 A0 takes an ECC-wrapped key in with
//   the container's exchange pair (6A9B when it does not decipher).
// - Agreement is the SM2 key exchange with the containers' exchange pairs, cofactor 1,
//   no confirmation hashes; the session key is the first 16 bytes of
//   KDF(xU || yU || ZA || ZB), ZA from the sponsor's identifier and exchange key, ZB
//   from the responder's. A failed agreement gives 6B01.
// - Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) over the SM2 curve; 80 B4
//   with a public key and identifier starts an SM3 run over Z (6A86 for SHA-1 and
//   SHA-256).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>

#include "SkfKeyFields.h"
#include "SkfKeySim.h"

namespace skfsim {

namespace {

using namespace fields;

const size_t kCoord = 32;
const size_t kPoint = 64;

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Group = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using Point = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
using BnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Bytes unhex(const char* text) {
    Bytes out;
    for (const char* p = text; p[0] && p[1]; p += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return out;
}

Bytes sm3(const Bytes& in) {
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SM3", nullptr), EVP_MD_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md || EVP_Digest(in.data(), in.size(), out, &n, md.get(), nullptr) != 1) return {};
    return Bytes(out, out + n);
}

// Z of an identifier and a public key over the SM2 curve.
Bytes zValue(const Bytes& id, const Bytes& q) {
    static const Bytes curve = unhex(
        "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
        "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
        "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
        "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
    Bytes in;
    put16(&in, static_cast<uint32_t>(id.size() * 8));
    return sm3(cat(cat(cat(in, id), curve), q));
}

Group sm2Group() { return Group(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free); }

// X || Y of [d]G, or empty.
Bytes publicOf(const Bytes& d) {
    Group g = sm2Group();
    Bn k(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr), BN_free);
    if (!g || !k) return {};
    Point p(EC_POINT_new(g.get()), EC_POINT_free);
    uint8_t oct[1 + kPoint];
    if (!p || EC_POINT_mul(g.get(), p.get(), k.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct, nullptr) != sizeof oct)
        return {};
    return Bytes(oct + 1, oct + sizeof oct);
}

// The key of a pair (d may be empty: a public key alone); null when it is no point.
PKey pkeyOf(const Bytes& d, const Bytes& q) {
    PKey none(nullptr, EVP_PKEY_free);
    if (q.size() != kPoint) return none;
    const Bytes oct = cat(Bytes{0x04}, q);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    Bn k(d.empty() ? nullptr : BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr), BN_free);
    if (!bld || (!d.empty() && !k)) return none;
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct.data(), oct.size()) != 1 ||
        (k && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, k.get()) != 1))
        return none;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                   OSSL_PARAM_free);
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, d.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get()) != 1)
        return none;
    PKey key(made, EVP_PKEY_free);
    // A point off the curve is refused here rather than by the arithmetic later.
    PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return none;
    return key;
}

EccPair newPair() {
    EccPair pair;
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
    BIGNUM* d = nullptr;
    uint8_t oct[1 + kPoint];
    size_t octLen = 0;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return pair;
    Bn priv(d, BN_free);
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct, &octLen) != 1 ||
        octLen != sizeof oct)
        return pair;
    pair.d.resize(kCoord);
    BN_bn2binpad(priv.get(), pair.d.data(), kCoord);
    pair.q.assign(oct + 1, oct + sizeof oct);
    return pair;
}

// ---- DER, as OpenSSL writes SM2 signatures and cipher texts ----

void derLength(Bytes* out, size_t n) {
    if (n < 0x80) {
        out->push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out->push_back(0x81);
        out->push_back(static_cast<uint8_t>(n));
    } else {
        out->push_back(0x82);
        put16(out, static_cast<uint32_t>(n));
    }
}

Bytes derItem(uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    derLength(&out, body.size());
    return cat(out, body);
}

Bytes derInteger(const Bytes& unsignedBigEndian) {
    size_t skip = 0;
    while (skip + 1 < unsignedBigEndian.size() && unsignedBigEndian[skip] == 0) ++skip;
    Bytes body(unsignedBigEndian.begin() + static_cast<std::ptrdiff_t>(skip), unsignedBigEndian.end());
    if (body.empty() || body[0] & 0x80) body.insert(body.begin(), 0);
    return derItem(0x02, body);
}

// One item at *at of the expected tag; its body. False when it does not parse.
bool derRead(const Bytes& in, size_t* at, uint8_t tag, Bytes* body) {
    if (*at + 2 > in.size() || in[*at] != tag) return false;
    size_t n = in[*at + 1];
    size_t head = 2;
    if (n == 0x81 || n == 0x82) {
        const size_t bytes = n & 0x7F;
        if (*at + 2 + bytes > in.size()) return false;
        n = 0;
        for (size_t i = 0; i < bytes; ++i) n = n << 8 | in[*at + 2 + i];
        head += bytes;
    } else if (n & 0x80) {
        return false;
    }
    if (*at + head + n > in.size()) return false;
    *body = slice(in, *at + head, n);
    *at += head + n;
    return true;
}

// An INTEGER body as a fixed-width unsigned number.
bool fixedWidth(const Bytes& body, size_t width, Bytes* out) {
    size_t skip = 0;
    while (skip < body.size() && body[skip] == 0) ++skip;
    if (body.size() - skip > width) return false;
    out->assign(width - (body.size() - skip), 0);
    out->insert(out->end(), body.begin() + static_cast<std::ptrdiff_t>(skip), body.end());
    return true;
}

// ---- SM2 with OpenSSL ----

// r || s over the digest e, or empty.
Bytes signDigest(const EccPair& pair, const Bytes& e) {
    PKey key = pkeyOf(pair.d, pair.q);
    if (!key) return {};
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t n = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &n, e.data(), e.size()) != 1)
        return {};
    Bytes der(n);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &n, e.data(), e.size()) != 1) return {};
    der.resize(n);
    size_t at = 0, inner = 0;
    Bytes seq, r, s, rs, ss;
    if (!derRead(der, &at, 0x30, &seq) || !derRead(seq, &inner, 0x02, &r) || !derRead(seq, &inner, 0x02, &s) ||
        !fixedWidth(r, kCoord, &rs) || !fixedWidth(s, kCoord, &ss))
        return {};
    return cat(rs, ss);
}

bool verifyDigest(const Bytes& q, const Bytes& e, const Bytes& sig) {
    PKey key = pkeyOf({}, q);
    if (!key || sig.size() != kPoint) return false;
    const Bytes der = derItem(0x30, cat(derInteger(slice(sig, 0, kCoord)), derInteger(slice(sig, kCoord, kCoord))));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e.data(), e.size()) == 1;
}

// C1 || C3 || C2 of the plain text under q, or empty.
Bytes encrypt(const Bytes& q, const Bytes& plain) {
    PKey key = pkeyOf({}, q);
    if (!key || plain.empty()) return {};
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t n = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1)
        return {};
    Bytes der(n);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &n, plain.data(), plain.size()) != 1) return {};
    der.resize(n);
    size_t at = 0, inner = 0;
    Bytes seq, x, y, c3, c2, xs, ys;
    if (!derRead(der, &at, 0x30, &seq) || !derRead(seq, &inner, 0x02, &x) || !derRead(seq, &inner, 0x02, &y) ||
        !derRead(seq, &inner, 0x04, &c3) || !derRead(seq, &inner, 0x04, &c2) || !fixedWidth(x, kCoord, &xs) ||
        !fixedWidth(y, kCoord, &ys))
        return {};
    return cat(cat(cat(xs, ys), c3), c2);
}

// The plain text of C1 || C3 || C2 under the pair; false when it does not decipher.
bool decrypt(const EccPair& pair, const Bytes& block, Bytes* plain) {
    PKey key = pkeyOf(pair.d, pair.q);
    if (!key || block.size() <= kPoint + 32) return false;
    const Bytes der = derItem(
        0x30, cat(cat(derInteger(slice(block, 0, kCoord)), derInteger(slice(block, kCoord, kCoord))),
                  cat(derItem(0x04, slice(block, kPoint, 32)),
                      derItem(0x04, slice(block, kPoint + 32, block.size() - kPoint - 32)))));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t n = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &n, der.data(), der.size()) != 1)
        return false;
    plain->assign(n, 0);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &n, der.data(), der.size()) != 1) return false;
    plain->resize(n);
    return true;
}

// The SM2 key exchange seen from one side: own static and temporary pairs, the
// peer's static and temporary public keys; the shared point's X || Y, or empty.
Bytes sharedPoint(const EccPair& own, const EccPair& ownTemp, const Bytes& peer, const Bytes& peerTemp) {
    Group g = sm2Group();
    BnCtx bctx(BN_CTX_new(), BN_CTX_free);
    if (!g || !bctx || peer.size() != kPoint || peerTemp.size() != kPoint) return {};
    const BIGNUM* order = EC_GROUP_get0_order(g.get());
    // x-bar = 2^127 + (x mod 2^127) of a point's X coordinate.
    auto xBar = [](const Bytes& q) {
        Bn x(BN_bin2bn(q.data(), static_cast<int>(kCoord), nullptr), BN_free);
        if (x && (BN_mask_bits(x.get(), 127) != 1 || BN_set_bit(x.get(), 127) != 1)) x.reset();
        return x;
    };
    auto pointOf = [&g](const Bytes& q) {
        Point p(EC_POINT_new(g.get()), EC_POINT_free);
        const Bytes oct = cat(Bytes{0x04}, q);
        if (p && EC_POINT_oct2point(g.get(), p.get(), oct.data(), oct.size(), nullptr) != 1) p.reset();
        return p;
    };
    Bn d(BN_bin2bn(own.d.data(), static_cast<int>(own.d.size()), nullptr), BN_free);
    Bn r(BN_bin2bn(ownTemp.d.data(), static_cast<int>(ownTemp.d.size()), nullptr), BN_free);
    Bn x1 = xBar(ownTemp.q);
    Bn x2 = xBar(peerTemp);
    Bn t(BN_new(), BN_free);
    Point peerStatic = pointOf(peer);
    Point peerR = pointOf(peerTemp);
    Point sum(EC_POINT_new(g.get()), EC_POINT_free);
    Point u(EC_POINT_new(g.get()), EC_POINT_free);
    Bn x(BN_new(), BN_free), y(BN_new(), BN_free);
    if (!d || !r || !x1 || !x2 || !t || !peerStatic || !peerR || !sum || !u || !x || !y) return {};
    // t = (d + x1 * r) mod n; U = [t](P + [x2]R).
    if (BN_mod_mul(t.get(), x1.get(), r.get(), order, bctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), d.get(), order, bctx.get()) != 1 ||
        EC_POINT_mul(g.get(), sum.get(), nullptr, peerR.get(), x2.get(), bctx.get()) != 1 ||
        EC_POINT_add(g.get(), sum.get(), sum.get(), peerStatic.get(), bctx.get()) != 1 ||
        EC_POINT_mul(g.get(), u.get(), nullptr, sum.get(), t.get(), bctx.get()) != 1 ||
        EC_POINT_is_at_infinity(g.get(), u.get()) ||
        EC_POINT_get_affine_coordinates(g.get(), u.get(), x.get(), y.get(), bctx.get()) != 1)
        return {};
    Bytes xy(kPoint);
    BN_bn2binpad(x.get(), xy.data(), kCoord);
    BN_bn2binpad(y.get(), xy.data() + kCoord, kCoord);
    return xy;
}

// The SM3 key derivation of GM/T 0003: SM3(z || counter) blocks, counter from 1.
Bytes kdf(const Bytes& z, size_t n) {
    Bytes out;
    for (uint32_t counter = 1; out.size() < n; ++counter) {
        Bytes in = z;
        put32(&in, counter);
        const Bytes block = sm3(in);
        if (block.empty()) return {};
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(n);
    return out;
}

bool sessionAlg(uint32_t alg) { return alg == 0x401 || alg == 0x402 || alg == 0x410; }

// A wire cipher (point, hash, 32-bit length, cipher text) at `at` running exactly to
// `end`; the block without the length.
bool wireCipher(const Bytes& data, size_t at, size_t end, Bytes* block) {
    if (end > data.size() || at + kPoint + 36 > end) return false;
    const size_t n = be32(data, at + kPoint + 32);
    if (at + kPoint + 36 + n != end) return false;
    *block = cat(slice(data, at, kPoint + 32), slice(data, at + kPoint + 36, n));
    return true;
}

Bytes toWire(const Bytes& block) {
    Bytes out = slice(block, 0, kPoint + 32);
    put32(&out, static_cast<uint32_t>(block.size() - kPoint - 32));
    return cat(out, slice(block, kPoint + 32, block.size() - kPoint - 32));
}

// A private key sent in the clear at `at`: 32 bytes, or 64 with 32 leading zeros,
// whichever leaves the rest of the field as `restFits` wants it.
template <typename Fits>
bool clearPrivate(const Bytes& data, size_t at, Fits restFits, Bytes* d, size_t* after) {
    for (size_t len : {kCoord, 2 * kCoord}) {
        if (at + len > data.size() || !restFits(at + len)) continue;
        const Bytes field = slice(data, at, len);
        for (size_t i = 0; i + kCoord < len; ++i)
            if (field[i]) return false;
        *d = slice(field, len - kCoord, kCoord);
        *after = at + len;
        return true;
    }
    return false;
}

}  // namespace

void KeyEngine::registerEcc() {
    // The container the application id and container id (data bytes 0..3) name.
    auto containerOf = [this](const Command& c, SkfContainer** out) -> uint16_t {
        if (c.data.size() < 4) return 0x6700;
        SkfApp* app = gmt.app(be16(c.data, 0));
        if (!app) return 0x6A8B;
        for (auto& entry : app->containers)
            if (entry.second.id == be16(c.data, 2)) {
                *out = &entry.second;
                return kOk;
            }
        return 0x6A91;
    };
    auto keep = [this](uint16_t app, uint16_t container, uint32_t alg, Bytes key) {
        SessionKey s;
        s.app = app;
        s.container = container;
        s.alg = alg;
        s.key = std::move(key);
        const uint16_t handle = gmt.nextSessionKey++;
        gmt.sessionKeys[handle] = std::move(s);
        return handle;
    };

    // Generate the signing pair: ids, bits.
    handle(0x80, 0x70, [containerOf](const Command& c) {
        SkfContainer* box = nullptr;
        if (c.data.size() != 8) return sw(0x6700);
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        if (be32(c.data, 4) != 256) return sw(0x6A80);
        EccPair pair = newPair();
        if (pair.q.empty()) return sw(0x6F00);
        box->signPair = std::move(pair);
        return sw(kOk, box->signPair.q);
    });

    // Import the exchange pair enveloped: ids, version, symmetric algorithm, bits,
    // the wrapped key (wire cipher), public bits, public key, private length, private.
    handle(0x80, 0x72, [containerOf](const Command& c) {
        SkfContainer* box = nullptr;
        if (c.data.size() < 16) return sw(0x6700);
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        if (be32(c.data, 12) != 256) return sw(0x6A80);
        if (c.data.size() < 16 + kPoint + 36) return sw(0x6700);
        const size_t wrapEnd = 16 + kPoint + 36 + be32(c.data, 16 + kPoint + 32);
        Bytes wrapped;
        if (wrapEnd + 4 + kPoint + 4 > c.data.size() || !wireCipher(c.data, 16, wrapEnd, &wrapped))
            return sw(0x6700);
        if (be32(c.data, wrapEnd) != 256) return sw(0x6A80);
        const Bytes q = slice(c.data, wrapEnd + 4, kPoint);
        const size_t privAt = wrapEnd + 4 + kPoint;
        if (be32(c.data, privAt) != c.data.size() - privAt - 4) return sw(0x6700);
        const Bytes sealed = slice(c.data, privAt + 4, c.data.size() - privAt - 4);
        if (box->signPair.d.empty()) return sw(0x6A95);
        if (be32(c.data, 8) != 0x401) return sw(0x6A99);
        Bytes key;
        if (!decrypt(box->signPair, wrapped, &key)) return sw(0x6A9B);
        if (key.size() != 16 || (sealed.size() != kCoord && sealed.size() != 2 * kCoord)) return sw(0x6A80);
        std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> sm4(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr),
                                                                    EVP_CIPHER_free);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
        Bytes plain(sealed.size());
        int n = 0;
        if (!sm4 || !ctx || EVP_CipherInit_ex2(ctx.get(), sm4.get(), key.data(), nullptr, 0, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
            EVP_CipherUpdate(ctx.get(), plain.data(), &n, sealed.data(), static_cast<int>(sealed.size())) != 1)
            return sw(0x6F00);
        EccPair pair;
        pair.d = slice(plain, plain.size() - kCoord, kCoord);
        for (size_t i = 0; i + kCoord < plain.size(); ++i)
            if (plain[i]) return sw(0x6A80);
        if (publicOf(pair.d) != q) return sw(0x6A80);
        pair.q = q;
        box->exchangePair = std::move(pair);
        return sw(kOk);
    });

    // Sign with the signing pair: P1 1 hashes Z || data first, P1 2 signs the digest.
    handle(0x80, 0x74, [containerOf](const Command& c) {
        SkfContainer* box = nullptr;
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        if (box->signPair.d.empty()) return sw(0x6A95);
        Bytes e;
        if (c.p1 == 1) {
            if (c.data.size() < 8 || be32(c.data, 4) > c.data.size() - 8) return sw(0x6700);
            const size_t idLen = be32(c.data, 4);
            const Bytes z = zValue(slice(c.data, 8, idLen), box->signPair.q);
            e = sm3(cat(z, slice(c.data, 8 + idLen, c.data.size() - 8 - idLen)));
        } else if (c.p1 == 2) {
            e = slice(c.data, 4, c.data.size() - 4);
        } else {
            return sw(0x6A86);
        }
        if (e.size() != 32) return sw(0x6A80);
        const Bytes sig = signDigest(box->signPair, e);
        if (sig.empty()) return sw(0x6F00);
        Bytes out;
        put32(&out, 256);
        return sw(kOk, cat(out, sig));
    });

    // Verify under a given key: bits, point, data length, digest, signature.
    handle(0x80, 0x76, [](const Command& c) {
        if (c.data.size() < 4 + kPoint + 4) return sw(0x6700);
        if (be32(c.data, 0) != 256) return sw(0x6A80);
        const size_t n = be32(c.data, 4 + kPoint);
        if (n > c.data.size() - 8 - kPoint) return sw(0x6700);
        const Bytes e = slice(c.data, 8 + kPoint, n);
        const Bytes sig = slice(c.data, 8 + kPoint + n, c.data.size() - 8 - kPoint - n);
        if (e.size() != 32 || sig.size() != kPoint) return sw(0x6A80);
        return sw(verifyDigest(slice(c.data, 4, kPoint), e, sig) ? kOk : 0x6A98);
    });

    // A new session key under a given key: ids, algorithm, point, bits. The reply is
    // bits, the wire cipher, the handle.
    handle(0x80, 0x78, [containerOf, keep](const Command& c) {
        SkfContainer* box = nullptr;
        if (c.data.size() != 8 + kPoint + 4) return sw(0x6700);
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        if (be32(c.data, 8 + kPoint) != 256) return sw(0x6A80);
        const uint32_t alg = be32(c.data, 4);
        if (!sessionAlg(alg)) return sw(0x6A99);
        Bytes key(16);
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return sw(0x6F00);
        const Bytes block = encrypt(slice(c.data, 8, kPoint), key);
        if (block.empty()) return sw(0x6A9A);
        const uint16_t handle = keep(be16(c.data, 0), be16(c.data, 2), alg, key);
        Bytes out;
        put32(&out, 256);
        out = cat(out, toWire(block));
        put16(&out, handle);
        return sw(kOk, out);
    });

    // A held session key under a given key: ids, handle, bits, point.
    handle(0x80, 0x80, [this](const Command& c) {
        if (c.data.size() != 10 + kPoint) return sw(0x6700);
        auto it = gmt.sessionKeys.find(be16(c.data, 4));
        if (it == gmt.sessionKeys.end() || it->second.app != be16(c.data, 0) ||
            it->second.container != be16(c.data, 2))
            return sw(0x6A8C);
        if (be32(c.data, 6) != 256) return sw(0x6A80);
        const Bytes block = encrypt(slice(c.data, 10, kPoint), it->second.key);
        if (block.empty()) return sw(0x6A9A);
        Bytes out;
        put32(&out, 256);
        return sw(kOk, cat(out, toWire(block)));
    });

    // Encrypt under a given key: bits, point, length, plain text.
    handle(0x80, 0x7A, [](const Command& c) {
        if (c.data.size() < 8 + kPoint) return sw(0x6700);
        if (be32(c.data, 0) != 256) return sw(0x6A80);
        if (be32(c.data, 4 + kPoint) != c.data.size() - 8 - kPoint) return sw(0x6700);
        const Bytes block = encrypt(slice(c.data, 4, kPoint), slice(c.data, 8 + kPoint, c.data.size() - 8 - kPoint));
        if (block.empty()) return sw(0x6A9A);
        Bytes out;
        put32(&out, 256);
        return sw(kOk, cat(out, toWire(block)));
    });

    // Decrypt with a given private key: bits, private key, the wire cipher.
    handle(0x80, 0x7C, [](const Command& c) {
        if (c.data.size() < 4) return sw(0x6700);
        if (be32(c.data, 0) != 256) return sw(0x6A80);
        Bytes block;
        EccPair pair;
        size_t after = 0;
        const auto fits = [&c, &block](size_t at) { return wireCipher(c.data, at, c.data.size(), &block); };
        if (!clearPrivate(c.data, 4, fits, &pair.d, &after)) return sw(0x6700);
        wireCipher(c.data, after, c.data.size(), &block);
        pair.q = publicOf(pair.d);
        Bytes plain;
        if (!decrypt(pair, block, &plain)) return sw(0x6A9B);
        Bytes out;
        put32(&out, static_cast<uint32_t>(plain.size()));
        return sw(kOk, cat(out, plain));
    });

    // Sign with a given private key: bits, private key, length, digest.
    handle(0x80, 0x7E, [](const Command& c) {
        if (c.data.size() < 4) return sw(0x6700);
        if (be32(c.data, 0) != 256) return sw(0x6A80);
        EccPair pair;
        size_t after = 0;
        const auto fits = [&c](size_t at) {
            return at + 4 <= c.data.size() && be32(c.data, at) == c.data.size() - at - 4;
        };
        if (!clearPrivate(c.data, 4, fits, &pair.d, &after)) return sw(0x6700);
        const Bytes e = slice(c.data, after + 4, c.data.size() - after - 4);
        if (e.size() != 32) return sw(0x6A80);
        pair.q = publicOf(pair.d);
        const Bytes sig = signDigest(pair, e);
        return sig.empty() ? sw(0x6A80) : sw(kOk, sig);
    });

    // Agreement, the sponsor's first step: ids, algorithm, identifier length and
    // identifier. A temporary pair is made; bits, its point and the handle go back.
    handle(0x80, 0x82, [this, containerOf](const Command& c) {
        SkfContainer* box = nullptr;
        if (c.data.size() < 12 || be32(c.data, 8) != c.data.size() - 12) return sw(0x6700);
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        if (box->exchangePair.d.empty()) return sw(0x6A95);
        Agreement a;
        a.app = be16(c.data, 0);
        a.container = be16(c.data, 2);
        a.alg = be32(c.data, 4);
        if (!sessionAlg(a.alg)) return sw(0x6A99);
        a.sponsorId = slice(c.data, 12, c.data.size() - 12);
        a.temporary = newPair();
        if (a.temporary.q.empty()) return sw(0x6B01);
        const uint32_t handle = gmt.nextAgreement++;
        Bytes out;
        put32(&out, 256);
        out = cat(out, a.temporary.q);
        put32(&out, handle);
        gmt.agreements[handle] = std::move(a);
        return sw(kOk, out);
    });

    // The peer's keys and identifier as the agreement commands carry them: bits and
    // point of the static key, of the temporary key, then length-prefixed fields.
    struct PeerKeys {
        Bytes q;
        Bytes temporary;
        size_t next = 0;
    };
    auto readPeer = [](const Bytes& data, size_t at, PeerKeys* peer) {
        if (at + 2 * (4 + kPoint) > data.size()) return false;
        if (be32(data, at) != 256 || be32(data, at + 4 + kPoint) != 256) return false;
        peer->q = slice(data, at + 4, kPoint);
        peer->temporary = slice(data, at + 8 + kPoint, kPoint);
        peer->next = at + 2 * (4 + kPoint);
        return true;
    };
    auto readField = [](const Bytes& data, size_t* at, Bytes* field) {
        if (*at + 4 > data.size() || be32(data, *at) > data.size() - *at - 4) return false;
        const size_t n = be32(data, *at);
        *field = slice(data, *at + 4, n);
        *at += 4 + n;
        return true;
    };

    // The responder's step: ids, algorithm, the sponsor's keys, own identifier, the
    // sponsor's identifier. Bits, own temporary point and 00 00 handle go back.
    handle(0x80, 0x84, [containerOf, keep, readPeer, readField](const Command& c) {
        SkfContainer* box = nullptr;
        PeerKeys sponsor;
        Bytes ownId, sponsorId;
        size_t at = 0;
        if (c.data.size() < 8 || !readPeer(c.data, 8, &sponsor)) return sw(0x6700);
        at = sponsor.next;
        if (!readField(c.data, &at, &ownId) || !readField(c.data, &at, &sponsorId) || at != c.data.size())
            return sw(0x6700);
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        if (box->exchangePair.d.empty()) return sw(0x6A95);
        const uint32_t alg = be32(c.data, 4);
        if (!sessionAlg(alg)) return sw(0x6A99);
        const EccPair temporary = newPair();
        const Bytes v = sharedPoint(box->exchangePair, temporary, sponsor.q, sponsor.temporary);
        if (v.empty()) return sw(0x6B01);
        const Bytes key =
            kdf(cat(cat(v, zValue(sponsorId, sponsor.q)), zValue(ownId, box->exchangePair.q)), 16);
        const uint16_t handle = keep(be16(c.data, 0), be16(c.data, 2), alg, key);
        Bytes out;
        put32(&out, 256);
        out = cat(out, temporary.q);
        put32(&out, handle);
        return sw(kOk, out);
    });

    // The sponsor's last step: ids, agreement handle, the responder's keys and
    // identifier. 00 00 handle goes back; the agreement is used up.
    handle(0x80, 0x86, [this, containerOf, keep, readPeer, readField](const Command& c) {
        SkfContainer* box = nullptr;
        PeerKeys responder;
        Bytes responderId;
        if (c.data.size() < 8 || !readPeer(c.data, 8, &responder)) return sw(0x6700);
        size_t at = responder.next;
        if (!readField(c.data, &at, &responderId) || at != c.data.size()) return sw(0x6700);
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        auto it = gmt.agreements.find(be32(c.data, 4));
        if (it == gmt.agreements.end() || it->second.app != be16(c.data, 0) ||
            it->second.container != be16(c.data, 2))
            return sw(0x6B01);
        const Agreement a = std::move(it->second);
        gmt.agreements.erase(it);
        if (box->exchangePair.d.empty()) return sw(0x6A95);
        const Bytes u = sharedPoint(box->exchangePair, a.temporary, responder.q, responder.temporary);
        if (u.empty()) return sw(0x6B01);
        const Bytes key =
            kdf(cat(cat(u, zValue(a.sponsorId, box->exchangePair.q)), zValue(responderId, responder.q)), 16);
        const uint16_t handle = keep(a.app, a.container, a.alg, key);
        Bytes out;
        put32(&out, handle);
        return sw(kOk, out);
    });

    // A container's public key: P1 non-zero the signing key, 0 the exchange key.
    // Without such an ECC pair the command goes on to what the key had before.
    const Handler previousExport = m_handlers.count(0x8088) ? m_handlers[0x8088] : Handler();
    handle(0x80, 0x88, [containerOf, previousExport](const Command& c) {
        SkfContainer* box = nullptr;
        if (c.data.size() != 4) return sw(0x6700);
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        const EccPair& pair = c.p1 ? box->signPair : box->exchangePair;
        if (pair.q.empty()) return previousExport ? previousExport(c) : sw(0x6A95);
        Bytes out;
        put32(&out, 256);
        return sw(kOk, cat(out, pair.q));
    });

    // A session key wrapped for the container: the ECC form (count, bits, wire
    // cipher) is taken in with the exchange pair; any other goes on as before.
    const Handler previousImport = m_handlers.count(0x80A0) ? m_handlers[0x80A0] : Handler();
    handle(0x80, 0xA0, [containerOf, keep, previousImport](const Command& c) {
        Bytes block;
        const bool eccForm = c.data.size() >= 16 && be32(c.data, 8) == c.data.size() - 12 &&
                             be32(c.data, 12) == 256 && wireCipher(c.data, 16, c.data.size(), &block);
        if (!eccForm) return previousImport ? previousImport(c) : sw(0x6700);
        SkfContainer* box = nullptr;
        const uint16_t found = containerOf(c, &box);
        if (found != kOk) return sw(found);
        if (box->exchangePair.d.empty()) return sw(0x6A95);
        const uint32_t alg = be32(c.data, 4);
        Bytes key;
        if (!decrypt(box->exchangePair, block, &key)) return sw(0x6A9B);
        if (!sessionAlg(alg) || key.size() != 16) return sw(0x6A99);
        const uint16_t handle = keep(be16(c.data, 0), be16(c.data, 2), alg, key);
        return sw(kOk, Bytes{static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle)});
    });

    // Digest init with bits, point, identifier length and identifier: an SM3 run
    // over Z. Without them it goes on as before.
    const Handler previousInit = m_handlers.count(0x80B4) ? m_handlers[0x80B4] : Handler();
    handle(0x80, 0xB4, [this, previousInit](const Command& c) {
        if (c.data.empty()) return previousInit ? previousInit(c) : sw(0x6A86);
        gmt.digest = DigestRun{};
        if (c.p2 != 1) return sw(0x6A86);
        if (c.data.size() < 8 + kPoint || be32(c.data, 0) != 256) return sw(0x6A80);
        const size_t n = be32(c.data, 4 + kPoint);
        if (n != c.data.size() - 8 - kPoint) return sw(0x6700);
        gmt.digest.alg = 1;
        gmt.digest.prefix = zValue(slice(c.data, 8 + kPoint, n), slice(c.data, 4, kPoint));
        return sw(kOk);
    });
}

}  // namespace skfsim
