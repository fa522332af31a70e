// The key's ECC services: container key pairs and public keys, signatures, the
// external operations under caller-supplied keys, session keys exported under an ECC
// public key, and the three steps of key agreement. The key computes everything; the
// host lays out one command per call and takes the reply apart.
//
// Sizes follow from a bit length L: a point (X then Y) and a signature (r then s) are
// L/4 bytes. An ECC cipher block as callers hold it is point, 32-byte hash, cipher
// text; on the wire a 32-bit cipher-text length stands between hash and cipher text.
//
// Replies are never read past their received bytes: a reply shorter than its fixed
// part or than what its own length fields announce gives RECEIVE_DATA_INVALID, and
// the outputs stay as they were (but for the bit lengths that eccSignData and
// exportPublicKey store before their length tests). Private keys and plain texts go
// to the key in the clear, as the command set has it: they are never logged and the
// host's copies are wiped.
#include "SKFAPI_Common.h"

#include <cstring>

using skfwire::be16;
using skfwire::be32;
using skfwire::kMaxDataField;
using skfwire::put16;
using skfwire::put32;
using skfwire::putBytes;
using skfwire::Secret;

namespace {

constexpr uint64_t kHashLen = 32;

uint64_t pointLen(uint32_t bits) { return bits >> 2; }

// An ECC cipher block in its wire form: point and hash, the cipher text's length,
// the cipher text. The block must hold the point and the hash.
void putWireCipher(Secret* f, const uint8_t* block, uint64_t blockLen, uint32_t bits) {
    const uint64_t head = pointLen(bits) + kHashLen;
    putBytes(f, block, head);
    put32(f, blockLen - head);
    putBytes(f, block + head, blockLen - head);
}

// Makes room in *f for a data field of the given parts; false when the field cannot
// fit one command (then nothing is reserved). The field may hold a private key or a
// plain text: a Secret, grown once.
bool reserveField(std::initializer_list<uint64_t> parts, Secret* f) {
    uint64_t total = 0;
    for (uint64_t p : parts) {
        if (p > kMaxDataField) return false;
        total += p;
    }
    if (total > kMaxDataField) return false;
    f->reserve(static_cast<size_t>(total));
    return true;
}

// A wire cipher (bit length, point, hash, cipher-text length, cipher text) at the head
// of a reply of n bytes. On success the block (point, hash, cipher text) is copied out
// of the reply into *block, and *used is the count of reply bytes it took.
bool readWireCipher(const uint8_t* r, uint64_t n, uint32_t* bits, Secret* block, uint64_t* used) {
    if (n < 4) return false;
    const uint32_t l2 = be32(r);
    const uint64_t head = pointLen(l2) + kHashLen;
    if (n - 4 < head + 4) return false;
    const uint64_t k = be32(r + 4 + head);
    if (n - 4 - head - 4 < k) return false;
    block->resize(static_cast<size_t>(head + k));
    if (head) std::memcpy(block->data(), r + 4, static_cast<size_t>(head));
    if (k) std::memcpy(block->data() + head, r + 8 + head, static_cast<size_t>(k));
    *bits = l2;
    *used = 8 + head + k;
    return true;
}

}  // namespace

COSRet SKFAPI_Common::eccExchange(void* dev, void* ctx, uint8_t ins, uint8_t p1, const uint8_t* data, uint64_t len,
                                  int le, bool readsReply, std::unique_ptr<CmdSet_APDU>* reply) {
    Apdu cmd = Apdu::carrying(ins, data, len).withP1(p1).readingReply(readsReply);
    if (le >= 0) cmd.withLe(static_cast<uint64_t>(le));
    return run(dev, ctx, cmd, reply);
}

// ---- container key pairs and public keys ----

COSRet SKFAPI_Common::genECCKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t bits,
                                    uint8_t* pubKey, uint64_t* pubKeyLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!pubKeyLen) return COSRET_ARGUMENTBAD;
    Secret f;
    put16(&f, appId);
    put16(&f, containerId);
    put32(&f, bits);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x70, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    // Exactly the new point: a longer reply is no more a point than a shorter one.
    if (reply->getInDataLen() != pointLen(bits)) return COSRET_RECEIVE_DATA_INVALID;
    return handOut(reply->getInData(), reply->getInDataLen(), pubKey, pubKeyLen);
}

COSRet SKFAPI_Common::importECCKeyPair(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                                       uint32_t symAlgId, uint32_t bits, const uint8_t* wrappedKey,
                                       uint64_t wrappedKeyLen, uint32_t pubKeyBits, const uint8_t* pubKey,
                                       uint64_t pubKeyLen, const uint8_t* encPrvKey, uint64_t encPrvKeyLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!encPrvKey || !pubKey || !wrappedKey) return COSRET_ARGUMENTBAD;
    // The block must hold its point and hash: its cipher-text length would fall below 0.
    if (wrappedKeyLen < pointLen(bits) + kHashLen) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({16, wrappedKeyLen, 4, 4, pubKeyLen, 4, encPrvKeyLen}, &f)) return COSRET_DATA_LEN_ERROR;
    put16(&f, appId);
    put16(&f, containerId);
    put32(&f, version);
    put32(&f, symAlgId);
    put32(&f, bits);
    putWireCipher(&f, wrappedKey, wrappedKeyLen, bits);
    put32(&f, pubKeyBits);
    putBytes(&f, pubKey, pubKeyLen);
    put32(&f, encPrvKeyLen);
    putBytes(&f, encPrvKey, encPrvKeyLen);
    return eccExchange(dev, ctx, 0x72, 0, f.data(), f.size(), -1, false, nullptr);
}

// The kind follows from the reply's length: a point of bits/4 bytes is ECC (1), a
// modulus of bits/8 bytes with a 4-byte exponent is RSA (0), ECC tested first.
COSRet SKFAPI_Common::exportPublicKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t selector,
                                      uint8_t* kindOut, uint32_t* bitsOut, uint8_t* pubKey, uint64_t* pubKeyLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!bitsOut || !pubKeyLen || !kindOut) return COSRET_ARGUMENTBAD;
    Secret f;
    put16(&f, appId);
    put16(&f, containerId);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x88, selector, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    const uint8_t* r = reply->getInData();
    const uint64_t n = reply->getInDataLen();
    if (n < 4) return COSRET_RECEIVE_DATA_INVALID;
    const uint32_t bits = be32(r);
    *bitsOut = bits;
    const uint64_t keyLen = n - 4;
    uint8_t kind;
    if (keyLen == pointLen(bits))
        kind = 1;
    else if (keyLen == (bits >> 3) + 4)
        kind = 0;
    else
        return COSRET_RECEIVE_DATA_INVALID;
    *kindOut = kind;
    return handOut(r + 4, keyLen, pubKey, pubKeyLen);
}

// ---- signatures ----

COSRet SKFAPI_Common::eccSignData(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signType,
                                  const uint8_t* signerId, uint64_t signerIdLen, const uint8_t* data, uint64_t dataLen,
                                  uint32_t* bitsOut, uint8_t* sig, uint64_t* sigLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!bitsOut || !sigLen || !data) return COSRET_ARGUMENTBAD;
    rc = checkSignType(signType);
    if (rc != COSRET_OK) return rc;
    const bool withId = signType == 1;
    if (withId && !signerId) return COSRET_ARGUMENTBAD;
    Secret f;
    // The identifier's length word and the identifier are parts of their own: a length
    // near 2^64 must fail the check, not wrap past it.
    if (!reserveField({4, withId ? uint64_t{4} : 0, withId ? signerIdLen : 0, dataLen}, &f))
        return COSRET_DATA_LEN_ERROR;
    put16(&f, appId);
    put16(&f, containerId);
    if (withId) {
        put32(&f, signerIdLen);
        putBytes(&f, signerId, signerIdLen);
    }
    putBytes(&f, data, dataLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x74, signType, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    const uint8_t* r = reply->getInData();
    const uint64_t n = reply->getInDataLen();
    if (n < 4) return COSRET_RECEIVE_DATA_INVALID;
    const uint32_t bits = be32(r);
    *bitsOut = bits;  // stored before the signature is looked at
    if (n - 4 < pointLen(bits)) return COSRET_RECEIVE_DATA_INVALID;
    return handOut(r + 4, pointLen(bits), sig, sigLen);
}

COSRet SKFAPI_Common::eccVerify(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen,
                                const uint8_t* data, uint64_t dataLen, const uint8_t* sig, uint64_t sigLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!sig || !data || !pubKey) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({4, pubKeyLen, 4, dataLen, sigLen}, &f)) return COSRET_DATA_LEN_ERROR;
    put32(&f, bits);
    putBytes(&f, pubKey, pubKeyLen);
    put32(&f, dataLen);
    putBytes(&f, data, dataLen);
    putBytes(&f, sig, sigLen);
    return eccExchange(dev, ctx, 0x76, 0, f.data(), f.size(), -1, false, nullptr);
}

// ---- session keys under an ECC public key ----

COSRet SKFAPI_Common::eccExportSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                          const uint8_t* pubKey, uint64_t pubKeyLen, uint32_t pubKeyBits,
                                          uint32_t* bitsOut, uint8_t* cipher, uint64_t* cipherLen,
                                          uint16_t* sessionKey) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!cipherLen || !sessionKey || !bitsOut || !pubKey) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({8, pubKeyLen, 4}, &f)) return COSRET_DATA_LEN_ERROR;
    put16(&f, appId);
    put16(&f, containerId);
    put32(&f, algId);
    putBytes(&f, pubKey, pubKeyLen);
    put32(&f, pubKeyBits);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x78, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    const uint8_t* r = reply->getInData();
    const uint64_t n = reply->getInDataLen();
    uint32_t bits = 0;
    uint64_t used = 0;
    Secret block;
    if (!readWireCipher(r, n, &bits, &block, &used) || n - used < 2) return COSRET_RECEIVE_DATA_INVALID;
    *bitsOut = bits;
    *sessionKey = be16(r + used);
    return handOut(block.data(), block.size(), cipher, cipherLen);
}

COSRet SKFAPI_Common::eccExportSessionKeyEx(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                            uint16_t sessionKey, uint32_t pubKeyBits, const uint8_t* pubKey,
                                            uint64_t pubKeyLen, uint32_t* bitsOut, uint8_t* cipher,
                                            uint64_t* cipherLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!cipherLen || !bitsOut || !pubKey) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({10, pubKeyLen}, &f)) return COSRET_DATA_LEN_ERROR;
    put16(&f, appId);
    put16(&f, containerId);
    put16(&f, sessionKey);
    put32(&f, pubKeyBits);
    putBytes(&f, pubKey, pubKeyLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x80, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    uint32_t bits = 0;
    uint64_t used = 0;
    Secret block;
    if (!readWireCipher(reply->getInData(), reply->getInDataLen(), &bits, &block, &used))
        return COSRET_RECEIVE_DATA_INVALID;
    *bitsOut = bits;
    return handOut(block.data(), block.size(), cipher, cipherLen);
}

// ---- external operations: the caller's keys, the key's arithmetic ----

COSRet SKFAPI_Common::extECCEncrypt(void* dev, void* ctx, uint32_t bits, const uint8_t* pubKey, uint64_t pubKeyLen,
                                    const uint8_t* plain, uint64_t plainLen, uint32_t* bitsOut, uint8_t* cipher,
                                    uint64_t* cipherLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!bitsOut || !cipherLen || !plain || !pubKey) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({4, pubKeyLen, 4, plainLen}, &f)) return COSRET_DATA_LEN_ERROR;
    put32(&f, bits);
    putBytes(&f, pubKey, pubKeyLen);
    put32(&f, plainLen);
    putBytes(&f, plain, plainLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x7A, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    uint32_t l2 = 0;
    uint64_t used = 0;
    Secret block;
    if (!readWireCipher(reply->getInData(), reply->getInDataLen(), &l2, &block, &used))
        return COSRET_RECEIVE_DATA_INVALID;
    *bitsOut = l2;
    return handOut(block.data(), block.size(), cipher, cipherLen);
}

COSRet SKFAPI_Common::extECCDecrypt(void* dev, void* ctx, uint32_t bits, const uint8_t* prvKey, uint64_t prvKeyLen,
                                    const uint8_t* cipher, uint64_t cipherLen, uint8_t* plain, uint64_t* plainLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!plainLen || !cipher || !prvKey) return COSRET_ARGUMENTBAD;
    if (cipherLen < pointLen(bits) + kHashLen) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({4, prvKeyLen, cipherLen, 4}, &f)) return COSRET_DATA_LEN_ERROR;
    put32(&f, bits);
    putBytes(&f, prvKey, prvKeyLen);
    putWireCipher(&f, cipher, cipherLen, bits);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x7C, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    const uint8_t* r = reply->getInData();
    const uint64_t n = reply->getInDataLen();
    if (n < 4 || n - 4 < be32(r)) return COSRET_RECEIVE_DATA_INVALID;
    return handOut(r + 4, be32(r), plain, plainLen);
}

COSRet SKFAPI_Common::extECCSign(void* dev, void* ctx, uint32_t bits, const uint8_t* prvKey, uint64_t prvKeyLen,
                                 const uint8_t* data, uint64_t dataLen, uint8_t* sig, uint64_t* sigLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!sigLen || !data || !prvKey) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({4, prvKeyLen, 4, dataLen}, &f)) return COSRET_DATA_LEN_ERROR;
    put32(&f, bits);
    putBytes(&f, prvKey, prvKeyLen);
    put32(&f, dataLen);
    putBytes(&f, data, dataLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x7E, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    if (reply->getInDataLen() < pointLen(bits)) return COSRET_RECEIVE_DATA_INVALID;
    return handOut(reply->getInData(), pointLen(bits), sig, sigLen);
}

// ---- key agreement ----

// The sponsor's first step: a temporary key pair on the key, its point and the
// agreement handle (all 32 bits) back.
COSRet SKFAPI_Common::generateAgreementDataWithECC(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                                   uint32_t algId, const uint8_t* ownId, uint64_t ownIdLen,
                                                   uint32_t* bitsOut, uint8_t* tmpPubKey, uint64_t* tmpPubKeyLen,
                                                   uint32_t* agreementHandle) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!agreementHandle || !tmpPubKeyLen || !bitsOut || !ownId) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({12, ownIdLen}, &f)) return COSRET_DATA_LEN_ERROR;
    put16(&f, appId);
    put16(&f, containerId);
    put32(&f, algId);
    put32(&f, ownIdLen);
    putBytes(&f, ownId, ownIdLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x82, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    const uint8_t* r = reply->getInData();
    const uint64_t n = reply->getInDataLen();
    if (n < 4) return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t point = pointLen(be32(r));
    if (n - 4 < point + 4) return COSRET_RECEIVE_DATA_INVALID;
    *bitsOut = be32(r);
    *agreementHandle = be32(r + 4 + point);
    return handOut(r + 4, point, tmpPubKey, tmpPubKeyLen);
}

// The responder's one step: its own temporary point and the agreed session key.
COSRet SKFAPI_Common::generateAgreementDataAndKeyWithECC(
    void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorPubKeyBits,
    const uint8_t* sponsorPubKey, uint64_t sponsorPubKeyLen, uint32_t sponsorTmpPubKeyBits,
    const uint8_t* sponsorTmpPubKey, uint64_t sponsorTmpPubKeyLen, const uint8_t* ownId, uint64_t ownIdLen,
    const uint8_t* sponsorId, uint64_t sponsorIdLen, uint32_t* bitsOut, uint8_t* tmpPubKey, uint64_t* tmpPubKeyLen,
    uint16_t* sessionKey) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!sessionKey || !tmpPubKeyLen || !bitsOut || !sponsorId || !ownId || !sponsorTmpPubKey || !sponsorPubKey)
        return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({12, sponsorPubKeyLen, 4, sponsorTmpPubKeyLen, 4, ownIdLen, 4, sponsorIdLen}, &f))
        return COSRET_DATA_LEN_ERROR;
    put16(&f, appId);
    put16(&f, containerId);
    put32(&f, algId);
    put32(&f, sponsorPubKeyBits);
    putBytes(&f, sponsorPubKey, sponsorPubKeyLen);
    put32(&f, sponsorTmpPubKeyBits);
    putBytes(&f, sponsorTmpPubKey, sponsorTmpPubKeyLen);
    put32(&f, ownIdLen);
    putBytes(&f, ownId, ownIdLen);
    put32(&f, sponsorIdLen);
    putBytes(&f, sponsorId, sponsorIdLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x84, 0, f.data(), f.size(), 0, true, &reply);
    if (rc != COSRET_OK) return rc;
    const uint8_t* r = reply->getInData();
    const uint64_t n = reply->getInDataLen();
    if (n < 4) return COSRET_RECEIVE_DATA_INVALID;
    const uint64_t point = pointLen(be32(r));
    if (n - 4 < point + 4) return COSRET_RECEIVE_DATA_INVALID;
    *bitsOut = be32(r);
    *sessionKey = be16(r + 4 + point + 2);  // the low half of the 4-byte field
    return handOut(r + 4, point, tmpPubKey, tmpPubKeyLen);
}

// The sponsor's last step: the agreed session key under the agreement handle.
COSRet SKFAPI_Common::generateKeyWithECC(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                         uint32_t agreementHandle, uint32_t responderPubKeyBits,
                                         const uint8_t* responderPubKey, uint64_t responderPubKeyLen,
                                         uint32_t responderTmpPubKeyBits, const uint8_t* responderTmpPubKey,
                                         uint64_t responderTmpPubKeyLen, const uint8_t* responderId,
                                         uint64_t responderIdLen, uint16_t* sessionKey) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!sessionKey || !responderId || !responderTmpPubKey || !responderPubKey) return COSRET_ARGUMENTBAD;
    Secret f;
    if (!reserveField({12, responderPubKeyLen, 4, responderTmpPubKeyLen, 4, responderIdLen}, &f))
        return COSRET_DATA_LEN_ERROR;
    put16(&f, appId);
    put16(&f, containerId);
    put32(&f, agreementHandle);
    put32(&f, responderPubKeyBits);
    putBytes(&f, responderPubKey, responderPubKeyLen);
    put32(&f, responderTmpPubKeyBits);
    putBytes(&f, responderTmpPubKey, responderTmpPubKeyLen);
    put32(&f, responderIdLen);
    putBytes(&f, responderId, responderIdLen);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = eccExchange(dev, ctx, 0x86, 0, f.data(), f.size(), 4, true, &reply);
    if (rc != COSRET_OK) return rc;
    if (reply->getInDataLen() < 4) return COSRET_RECEIVE_DATA_INVALID;
    *sessionKey = be16(reply->getInData() + 2);
    return COSRET_OK;
}
