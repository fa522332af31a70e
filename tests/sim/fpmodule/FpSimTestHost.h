// The host's side of the module protocol, written for the simulator's tests
// from the byte layouts alone: its own bitwise CRC, its own frame builder and
// parser, and OpenSSL called directly for SM4, SM2 encryption and verification.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../TestBytes.h"

namespace fphost {

using Bytes = std::vector<uint8_t>;

inline Bytes hx(const std::string& text) { return tvtest::hexPairs(text); }

using tvtest::cat;

// Bit by bit, reflected polynomial 0x8408, initial value 0.
inline uint16_t crcBitwise(const Bytes& b) { return tvtest::kermit(b); }

inline bool sm4(bool enc, const Bytes& key, const Bytes& iv, const Bytes& in, Bytes& out) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
    out.assign(in.size() + 16, 0);
    int a = 0, b = 0;
    bool ok = EVP_CipherInit_ex2(x, c, key.data(), iv.data(), enc ? 1 : 0, nullptr) == 1 &&
              EVP_CipherUpdate(x, out.data(), &a, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(x, out.data() + a, &b) == 1;
    EVP_CIPHER_CTX_free(x);
    EVP_CIPHER_free(c);
    ERR_clear_error();
    out.resize(ok ? static_cast<size_t>(a + b) : 0);
    return ok;
}

inline Bytes tagged(const Bytes& body, uint8_t tag = 0xC0) {
    Bytes out{'T', 'V', 'D', 'R', tag, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    return cat(out, body);
}

// A module command as the host sends it; enciphered when a key and IV are given.
inline Bytes request(uint8_t code, const Bytes& data = {}, const Bytes* key = nullptr, const Bytes* iv = nullptr) {
    Bytes payload = cat(Bytes{code}, data);
    if (key) {
        Bytes ct;
        sm4(true, *key, *iv, payload, ct);
        payload = ct;
    }
    uint16_t crc = crcBitwise(payload);
    Bytes frame{0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(key ? 1 : 0), static_cast<uint8_t>(payload.size() >> 8),
                static_cast<uint8_t>(payload.size())};
    frame = cat(frame, payload);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return tagged(frame);
}

struct Answer {
    bool wellFormed = false;  // tag, lengths and CRC right, payload readable
    bool enciphered = false;
    uint8_t status = 0;
    Bytes data;
};

inline Answer parse(const Bytes& raw, const Bytes* key = nullptr, const Bytes* iv = nullptr) {
    Answer a;
    if (raw.size() < 17 || Bytes(raw.begin(), raw.begin() + 5) != Bytes{'T', 'V', 'D', 'R', 0xC0}) return a;
    size_t l = (raw[5] << 8) | raw[6];
    if (raw.size() != 7 + l || l < 11) return a;
    size_t n = (raw[13] << 8) | raw[14];
    if (l != n + 10) return a;
    Bytes payload(raw.begin() + 15, raw.begin() + 15 + static_cast<long>(n));
    uint16_t crc = static_cast<uint16_t>((raw[15 + n] << 8) | raw[16 + n]);
    if (crc != crcBitwise(payload)) return a;
    a.enciphered = (raw[12] & 1) != 0;
    if (a.enciphered) {
        if (!key) return a;
        Bytes plain;
        if (!sm4(false, *key, *iv, payload, plain) || plain.empty()) return a;
        payload = plain;
    }
    a.status = payload[0];
    a.data.assign(payload.begin() + 1, payload.end());
    a.wellFormed = true;
    return a;
}

// Loader command: CLA 00, INS, P1, P2, then Lc and data, or Le 00 00 when there is no data.
inline Bytes apdu(uint8_t ins, uint8_t p1, const Bytes& data = {}) {
    Bytes a{0x00, ins, p1, 0x00};
    if (data.empty()) return tagged(cat(a, Bytes{0x00, 0x00}));
    a.push_back(static_cast<uint8_t>(data.size() >> 8));
    a.push_back(static_cast<uint8_t>(data.size()));
    return tagged(cat(a, data));
}

struct ApduAnswer {
    bool wellFormed = false;
    uint16_t sw = 0;
    Bytes data;
};

inline ApduAnswer parseApdu(const Bytes& raw) {
    ApduAnswer a;
    if (raw.size() < 9 || Bytes(raw.begin(), raw.begin() + 5) != Bytes{'T', 'V', 'D', 'R', 0xC0}) return a;
    size_t l = (raw[5] << 8) | raw[6];
    if (raw.size() != 7 + l || l < 2) return a;
    a.sw = static_cast<uint16_t>((raw[raw.size() - 2] << 8) | raw.back());
    a.data.assign(raw.begin() + 7, raw.end() - 2);
    a.wellFormed = true;
    return a;
}

inline EVP_PKEY* sm2Public(const Bytes& xy) {
    Bytes pub = cat(Bytes{0x04}, xy);
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM* p = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* k = nullptr;
    if (EVP_PKEY_fromdata_init(c) != 1 || EVP_PKEY_fromdata(c, &k, EVP_PKEY_PUBLIC_KEY, p) != 1) k = nullptr;
    EVP_PKEY_CTX_free(c);
    OSSL_PARAM_free(p);
    OSSL_PARAM_BLD_free(b);
    return k;
}

// Reads one DER element at `p`: returns its content and moves `p` past it.
inline Bytes derTake(const uint8_t*& p) {
    ++p;  // tag
    size_t len = *p++;
    if (len & 0x80) {
        size_t nb = len & 0x7F;
        len = 0;
        while (nb--) len = (len << 8) | *p++;
    }
    Bytes v(p, p + len);
    p += len;
    return v;
}

inline Bytes pad32(Bytes v) {
    while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
    while (v.size() < 32) v.insert(v.begin(), 0);
    return v;
}

// SM2 encryption with OpenSSL, turned into the raw C1 (X, Y) || C3 || C2 the module takes.
inline Bytes sm2EncryptRaw(const Bytes& pubXY, const Bytes& plain) {
    EVP_PKEY* k = sm2Public(pubXY);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    unsigned char der[512];
    size_t n = sizeof der;
    bool ok = EVP_PKEY_encrypt_init(c) == 1 && EVP_PKEY_encrypt(c, der, &n, plain.data(), plain.size()) == 1;
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(k);
    if (!ok) return {};
    const uint8_t* p = der;
    Bytes seq = derTake(p);
    const uint8_t* q = seq.data();
    Bytes x = pad32(derTake(q)), y = pad32(derTake(q)), c3 = derTake(q), c2 = derTake(q);
    return cat(cat(cat(x, y), c3), c2);
}

// The 32 bytes are the digest e itself: no Z, no hashing.
inline bool sm2VerifyCore(const Bytes& pubXY, const Bytes& digest, const Bytes& rs) {
    if (rs.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int dl = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY* k = sm2Public(pubXY);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    bool ok = dl > 0 && EVP_PKEY_verify_init(c) == 1 && EVP_PKEY_verify(c, der, static_cast<size_t>(dl), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(k);
    OPENSSL_free(der);
    ERR_clear_error();
    return ok;
}

}  // namespace fphost
