/*
 * Runs SM4-CBC and SM2 through OpenSSL 3 and converts between raw fixed-width layouts and the DER
 * forms OpenSSL takes and returns. A key pair is made by fromPrivate, which first derives the
 * public point and then hands both halves to OpenSSL; decryptRaw and signDigest work on the key it
 * stored. The cipher, decrypt and sign calls build their result in a local buffer and swap it in
 * at the end, so on failure the caller's output keeps its old content.
 */
#include "FpSimCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace tvsim {

bool sm4CbcCrypt(bool encrypt, const uint8_t key[16], const uint8_t iv[16], const Bytes& in, Bytes& out) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    // PKCS#7 adds 1 to 16 bytes when enciphering, so 16 spare bytes are enough: 16 bytes in give
    // 32 out, 20 bytes in also give 32.
    Bytes buf(in.size() + 16);
    int l1 = 0, l2 = 0;
    bool ok = c && x && EVP_CipherInit_ex2(x, c, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(x, 1) == 1 &&
              EVP_CipherUpdate(x, buf.data(), &l1, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(x, buf.data() + l1, &l2) == 1;
    EVP_CIPHER_CTX_free(x);
    EVP_CIPHER_free(c);
    if (!ok) {
        // Drops the errors OpenSSL queued on this thread, so a later call does not find them.
        ERR_clear_error();
        return false;
    }
    buf.resize(static_cast<size_t>(l1 + l2));
    out.swap(buf);
    return true;
}

namespace {

// Public point d*G of the SM2 curve, X then Y.
bool derivePublic(const Bytes& scalar, Bytes& xy) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, NID_sm2);
    BIGNUM* d = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
    BIGNUM* limit = BN_new();
    EC_POINT* p = g ? EC_POINT_new(g) : nullptr;
    unsigned char oct[65];
    // The limit becomes n - 1, and the strict comparison then lets d reach n - 2 at most. SM2
    // signing needs the inverse of 1 + d, which does not exist for d = n - 1.
    bool ok = g && d && limit && p && BN_copy(limit, EC_GROUP_get0_order(g)) && BN_sub_word(limit, 1) &&
              !BN_is_zero(d) && BN_cmp(d, limit) < 0 &&  // 1 <= d <= n - 2
              EC_POINT_mul(g, p, d, nullptr, nullptr, nullptr) == 1 &&
              EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct, nullptr) == 65;
    // The first byte of the uncompressed point is the format mark 0x04; only the 64 coordinate
    // bytes are kept.
    if (ok) xy.assign(oct + 1, oct + 65);
    EC_POINT_free(p);
    BN_free(limit);
    BN_free(d);
    EC_GROUP_free(g);
    return ok;
}

// Appends one DER element. The length takes the shortest form: 100 is written as 64, 200 as 81 C8,
// 300 as 82 01 2C.
void derPut(Bytes& out, uint8_t tag, const Bytes& content) {
    out.push_back(tag);
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
}

// Content bytes of a non-negative DER INTEGER from n big-endian bytes, n at least 1. Leading zeros
// go but the last byte stays, so zero becomes a single 00. A set top bit would read as negative,
// so 00 00 80 becomes 00 80.
Bytes derInteger(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i + 1 < n && p[i] == 0) ++i;  // minimal form
    Bytes v;
    if (p[i] & 0x80) v.push_back(0);
    v.insert(v.end(), p + i, p + n);
    return v;
}

}  // namespace

Bytes sm2RawCipherToDer(const Bytes& raw) {
    // C1 is 64 bytes with no leading 0x04 and C3 is 32, so anything shorter than 96 cannot be
    // split and gives an empty result.
    if (raw.size() < 96) return {};
    Bytes seq;
    derPut(seq, 0x02, derInteger(raw.data(), 32));
    derPut(seq, 0x02, derInteger(raw.data() + 32, 32));
    derPut(seq, 0x04, Bytes(raw.begin() + 64, raw.begin() + 96));
    derPut(seq, 0x04, Bytes(raw.begin() + 96, raw.end()));
    Bytes out;
    derPut(out, 0x30, seq);
    return out;
}

std::unique_ptr<Sm2KeyPair> Sm2KeyPair::fromPrivate(const Bytes& scalar32) {
    if (scalar32.size() != 32) return nullptr;
    Bytes xy;
    if (!derivePublic(scalar32, xy)) return nullptr;
    // OpenSSL expects the public key as an encoded point, so the 0x04 that derivePublic removed is
    // put back.
    Bytes pub{0x04};
    pub.insert(pub.end(), xy.begin(), xy.end());
    BIGNUM* d = BN_bin2bn(scalar32.data(), 32, nullptr);
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* fc = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = d && b && fc && OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
              OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, d) &&
              OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) &&
              (params = OSSL_PARAM_BLD_to_param(b)) != nullptr && EVP_PKEY_fromdata_init(fc) == 1 &&
              EVP_PKEY_fromdata(fc, &key, EVP_PKEY_KEYPAIR, params) == 1;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    EVP_PKEY_CTX_free(fc);
    BN_clear_free(d);
    if (!ok) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        return nullptr;
    }
    std::unique_ptr<Sm2KeyPair> k(new Sm2KeyPair());
    // From here the pair owns the key, and its destructor frees it.
    k->pkey_ = key;
    k->priv_ = scalar32;
    k->pubXY_ = xy;
    return k;
}

Sm2KeyPair::~Sm2KeyPair() { EVP_PKEY_free(pkey_); }

bool Sm2KeyPair::decryptRaw(const Bytes& c1c3c2, Bytes& plain) const {
    // Exactly 96 bytes would mean an empty C2, which is refused here although sm2RawCipherToDer
    // accepts it.
    if (c1c3c2.size() <= 96) return false;
    Bytes der = sm2RawCipherToDer(c1c3c2);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr);
    size_t n = 0;
    // With a null output this call only reports how much room is needed. The second call stores
    // the true length in n, and the buffer is cut to it.
    bool ok = c && EVP_PKEY_decrypt_init(c) == 1 && EVP_PKEY_decrypt(c, nullptr, &n, der.data(), der.size()) == 1;
    Bytes out(n);
    ok = ok && EVP_PKEY_decrypt(c, out.data(), &n, der.data(), der.size()) == 1;
    EVP_PKEY_CTX_free(c);
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    out.resize(n);
    plain.swap(out);
    return true;
}

bool Sm2KeyPair::signDigest(const uint8_t* digest, size_t len, Bytes& rs) const {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr);
    // Two 32-byte integers in DER take at most 72 bytes, so 128 is ample.
    unsigned char der[128];
    size_t n = sizeof der;
    bool ok = c && EVP_PKEY_sign_init(c) == 1 && EVP_PKEY_sign(c, der, &n, digest, len) == 1;
    EVP_PKEY_CTX_free(c);
    ECDSA_SIG* sig = nullptr;
    if (ok) {
        const unsigned char* p = der;
        sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n));
        ok = sig != nullptr;
    }
    if (ok) {
        const BIGNUM* r = nullptr;
        const BIGNUM* s = nullptr;
        ECDSA_SIG_get0(sig, &r, &s);
        Bytes out(64);
        // DER drops leading zeros, so each number is padded back to 32 bytes on the left. r and s
        // belong to sig and must be read before it is freed.
        ok = BN_bn2binpad(r, out.data(), 32) == 32 && BN_bn2binpad(s, out.data() + 32, 32) == 32;
        if (ok) rs.swap(out);
    }
    ECDSA_SIG_free(sig);
    if (!ok) ERR_clear_error();
    return ok;
}

}  // namespace tvsim
