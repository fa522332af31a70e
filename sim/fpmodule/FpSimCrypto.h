// The module's own cryptography on OpenSSL 3 EVP: SM4-CBC for the secure
// channel, SM2 to open the communication key and to sign challenges.
#pragma once

#include <cstdint>
#include <memory>

#include "FpSimWire.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace tvsim {

// SM4-CBC with PKCS#7 padding. False on any cipher failure (wrong padding included).
bool sm4CbcCrypt(bool encrypt, const uint8_t key[16], const uint8_t iv[16], const Bytes& in, Bytes& out);

// An SM2 key pair held by the module.
class Sm2KeyPair {
public:
    // From a 32-byte private scalar; null when the scalar is not a valid private key.
    static std::unique_ptr<Sm2KeyPair> fromPrivate(const Bytes& scalar32);
    ~Sm2KeyPair();
    Sm2KeyPair(const Sm2KeyPair&) = delete;
    Sm2KeyPair& operator=(const Sm2KeyPair&) = delete;

    const Bytes& privateScalar() const { return priv_; }
    const Bytes& publicXY() const { return pubXY_; }  // X then Y, 32 bytes each

    // Opens a ciphertext sent as raw C1 (X, Y) || C3 || C2.
    bool decryptRaw(const Bytes& c1c3c2, Bytes& plain) const;
    // Signs 32 bytes taken as the digest e itself (no Z, no hashing); r then s, 32 bytes each.
    bool signDigest(const uint8_t* digest, size_t len, Bytes& rs) const;

private:
    Sm2KeyPair() = default;
    EVP_PKEY* pkey_ = nullptr;
    Bytes priv_;
    Bytes pubXY_;
};

// DER SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 } from raw C1||C3||C2.
Bytes sm2RawCipherToDer(const Bytes& raw);

}  // namespace tvsim
