// The key's RSA services: key pairs made on the key (handed out whole, or kept in a
// container), enveloped key pairs loaded into a container, signatures, session keys
// exported under an RSA public key, and the raw public and private operations with
// key material the caller brings. The key does all the arithmetic; the host lays
// the key material out, sends one command per call and hands the reply out.
//
// Private keys travel in the clear (that is what the key speaks): they are never
// logged, and the copies made here (the data field, the reply buffer of a generated
// pair) are wiped before the call returns.
#include <openssl/crypto.h>

#include <cstring>

#include "SKFAPI_Common.h"

using skfwire::be16;
using skfwire::Bytes;
using skfwire::kMaxDataField;
using skfwire::put16;
using skfwire::put32;
using skfwire::putBytes;
using skfwire::Secret;

namespace {

// The private key record holds keys of at most this size (a 256-byte modulus field).
constexpr uint32_t kMaxRecordBits = 2048;

uint8_t modeP1(uint8_t modeFlag) { return modeFlag ? 2 : 1; }

// The sizes of the private key material of a bit length: n for the modulus and the
// private exponent, h for each of the five CRT values.
struct Material {
    explicit Material(uint32_t bits) : n(bits >> 3), h(bits >> 4) {}
    uint64_t size() const { return 2 * n + 4 + 5 * h; }
    uint64_t n;
    uint64_t h;
};

// Every field of the record in wire order, with how many of its first bytes carry
// the number.
struct Field {
    uint8_t* at;
    uint64_t len;
};

}  // namespace

COSRet SKFAPI_Common::genExtRSAKey(void* dev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* prvKey) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!prvKey || bits == 0 || bits > kMaxRecordBits) return COSRET_ARGUMENTBAD;
    Bytes data;
    put16(&data, bits);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x52, data).expecting(9 * static_cast<uint64_t>(bits >> 3) + 4), &reply);
    if (rc != COSRET_OK) return rc;
    uint8_t* in = reply->getInData();
    const uint64_t received = reply->getInDataLen();
    const Material m(bits);
    if (received < m.size()) {
        OPENSSL_cleanse(in, received);
        return COSRET_RECEIVE_DATA_INVALID;
    }
    const Field fields[] = {
        {prvKey->modulus, m.n}, {prvKey->publicExponent, 4}, {prvKey->privateExponent, m.n},
        {prvKey->prime1, m.h},  {prvKey->prime2, m.h},        {prvKey->prime1Exponent, m.h},
        {prvKey->prime2Exponent, m.h}, {prvKey->coefficient, m.h},
    };
    uint64_t at = 0;
    for (const Field& f : fields) {
        std::memcpy(f.at, in + at, f.len);
        at += f.len;
    }
    OPENSSL_cleanse(in, received);
    prvKey->algID = 0x10000;
    prvKey->bitLen = bits;
    return COSRET_OK;
}

COSRet SKFAPI_Common::genRSAKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t bits,
                                    uint8_t* pubKey, uint64_t* pubKeyLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!pubKeyLen || bits == 0) return COSRET_ARGUMENTBAD;
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    put16(&data, bits);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x54, data).expecting(0), &reply);
    if (rc != COSRET_OK) return rc;
    return handOut(reply->getInData(), reply->getInDataLen(), pubKey, pubKeyLen);
}

// The enveloped pair: the session key wrapped for the container, the key-pair
// parameter, then the private key enciphered under that session key.
COSRet SKFAPI_Common::importRSAKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t symAlgId,
                                       const uint8_t* wrappedKey, uint32_t wrappedKeyLen, uint32_t keyPairParam,
                                       const uint8_t* encKeyPair, uint32_t encKeyPairLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!wrappedKey || !encKeyPair || !wrappedKeyLen || !keyPairParam || !encKeyPairLen) return COSRET_ARGUMENTBAD;
    if (wrappedKeyLen > kMaxDataField || encKeyPairLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    put32(&data, symAlgId);
    put32(&data, wrappedKeyLen);
    putBytes(&data, wrappedKey, wrappedKeyLen);
    put32(&data, keyPairParam);
    put32(&data, encKeyPairLen);
    putBytes(&data, encKeyPair, encKeyPairLen);
    return run(dev, ctx, Apdu::carrying(0x56, data), nullptr);
}

COSRet SKFAPI_Common::RSASignData(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t modeFlag,
                                  uint32_t hashAlg, const uint8_t* data, uint64_t dataLen, uint8_t* sig,
                                  uint64_t* sigLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    const uint8_t p2 = hashP2(hashAlg);
    if (!sigLen || !data || !p2) return COSRET_ARGUMENTBAD;
    if (dataLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Bytes field;
    put16(&field, appId);
    put16(&field, containerId);
    putBytes(&field, data, dataLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x58, field).withP1(modeP1(modeFlag)).withP2(p2).readingReply(), &reply);
    if (rc != COSRET_OK) return rc;
    return handOut(reply->getInData(), reply->getInDataLen(), sig, sigLen);
}

COSRet SKFAPI_Common::RSAVerify(void* dev, void* ctx, uint8_t modeFlag, uint32_t hashAlg, uint32_t bits,
                                const uint8_t* pubKey, uint64_t pubKeyLen, const uint8_t* data, uint64_t dataLen,
                                const uint8_t* sig, uint64_t sigLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    const uint8_t p2 = hashP2(hashAlg);
    const uint64_t n = bits >> 3;
    if (!data || !sig || !pubKey || sigLen != n || !p2) return COSRET_ARGUMENTBAD;
    if (pubKeyLen > kMaxDataField || dataLen > kMaxDataField || n > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Bytes field;
    put32(&field, bits);
    putBytes(&field, pubKey, pubKeyLen);
    put32(&field, dataLen);
    putBytes(&field, data, dataLen);
    put16(&field, n);
    putBytes(&field, sig, n);
    return run(dev, ctx, Apdu::carrying(0x5E, field).withP1(modeP1(modeFlag)).withP2(p2), nullptr);
}

// A new session key, kept on the key under a fresh handle and handed out wrapped
// under the caller's public key. The handle is stored before the output rule runs.
COSRet SKFAPI_Common::RSAExportSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                          uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen, uint8_t* cipher,
                                          uint64_t* cipherLen, uint16_t* sessionKey) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!cipherLen || !sessionKey || !pubKey) return COSRET_ARGUMENTBAD;
    if (pubKeyLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    put32(&data, algId);
    put32(&data, bits);
    putBytes(&data, pubKey, pubKeyLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x5A, data).readingReply(), &reply);
    if (rc != COSRET_OK) return rc;
    const uint64_t received = reply->getInDataLen();
    if (received < 2) return COSRET_RECEIVE_DATA_INVALID;
    *sessionKey = be16(reply->getInData());
    return handOut(reply->getInData() + 2, received - 2, cipher, cipherLen);
}

// A session key the key already holds, wrapped under the caller's public key.
COSRet SKFAPI_Common::RSAExportSessionKeyEx(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                            uint16_t sessionKey, uint32_t bits, const uint8_t* pubKey,
                                            uint64_t pubKeyLen, uint8_t* cipher, uint64_t* cipherLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!cipherLen || !pubKey) return COSRET_ARGUMENTBAD;
    if (pubKeyLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    put16(&data, sessionKey);
    put32(&data, bits);
    putBytes(&data, pubKey, pubKeyLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x5C, data).expecting(bits >> 3), &reply);
    if (rc != COSRET_OK) return rc;
    return handOut(reply->getInData(), reply->getInDataLen(), cipher, cipherLen);
}

COSRet SKFAPI_Common::extRSAPubKeyOperation(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey,
                                            uint64_t pubKeyLen, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                            uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!outLen || !in || !pubKey) return COSRET_ARGUMENTBAD;
    if (pubKeyLen > kMaxDataField || inLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    // The input may be a plaintext to encipher: wiped when it goes.
    Secret data;
    data.reserve(static_cast<size_t>(4 + pubKeyLen + 4 + inLen));
    put32(&data, bits);
    putBytes(&data, pubKey, pubKeyLen);
    put32(&data, inLen);
    putBytes(&data, in, inLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x60, data).readingReply(), &reply);
    if (rc != COSRET_OK) return rc;
    return handOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}

// The record goes to the key behind its bit length, in the wire order of the
// private key material, each number from the first bytes of its field.
COSRet SKFAPI_Common::extRSAPriKeyOperation(void* dev, void* ctx, const _COSAPI_SKF_RSAPRIVATEKEYBLOB* prvKey,
                                            const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!outLen || !in || !prvKey || prvKey->bitLen == 0 || prvKey->bitLen > kMaxRecordBits)
        return COSRET_ARGUMENTBAD;
    const Material m(prvKey->bitLen);
    // Refused here, before the private key is copied anywhere.
    if (inLen > kMaxDataField || 4 + m.size() + 4 + inLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Secret data;
    data.reserve(static_cast<size_t>(4 + m.size() + 4 + inLen));
    put32(&data, prvKey->bitLen);
    putBytes(&data, prvKey->modulus, m.n);
    putBytes(&data, prvKey->publicExponent, 4);
    putBytes(&data, prvKey->privateExponent, m.n);
    putBytes(&data, prvKey->prime1, m.h);
    putBytes(&data, prvKey->prime2, m.h);
    putBytes(&data, prvKey->prime1Exponent, m.h);
    putBytes(&data, prvKey->prime2Exponent, m.h);
    putBytes(&data, prvKey->coefficient, m.h);
    put32(&data, inLen);
    putBytes(&data, in, inLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x62, data).readingReply(), &reply);
    if (rc != COSRET_OK) return rc;
    return handOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}
