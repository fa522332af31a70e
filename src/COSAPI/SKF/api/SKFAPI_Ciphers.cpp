// Session keys on the key, its block ciphers, digests and MACs. The key holds every
// session key and all cipher, digest and MAC state between the steps; the host packs
// one command per call and hands the reply out. Plain keys travel in the clear (that
// is what the key speaks): they are never logged and their copies are wiped.
#include "SKFAPI_Common.h"

using skfwire::be16;
using skfwire::Bytes;
using skfwire::kMaxDataField;
using skfwire::put16;
using skfwire::put32;
using skfwire::putBytes;
using skfwire::Secret;

namespace {

// The INS bytes of one block-cipher family.
struct Family {
    // Goes out through cipherInit, the command that carries the algorithm, IV and padding. The
    // three steps below carry none of these, so this one has to come first.
    uint8_t init;
    // Takes the whole input in a single command, in place of a run of update steps closed by a
    // final one.
    uint8_t oneShot;
    uint8_t update;
    // Closes a run of updates. Its input is optional, which is why the callers pass inputRequired
    // as false with it.
    uint8_t final;
};

// The initializers fill Family by position: init, oneShot, update, final. Swapping two values
// would still compile and would send the wrong command.
constexpr Family kEncrypt{0xA4, 0xA6, 0xA8, 0xAA};
constexpr Family kDecrypt{0xAC, 0xAE, 0xB0, 0xB2};
constexpr Family kMac{0xBC, 0xBE, 0xC0, 0xC2};

// The IV length travels in two bytes.
constexpr uint64_t kMaxIvLen = 0xFFFF;

// The application, container and session key ids that open most of these fields.
template <class Buffer>
void putThreeIds(Buffer* b, uint16_t appId, uint16_t containerId, uint16_t sessionKey) {
    // Three ids of two bytes each make the 6 that cipherStep and macUpdate add to the input length
    // when they reserve. The buffer is a template parameter because some callers build the field
    // in Bytes and others in Secret.
    put16(b, appId);
    put16(b, containerId);
    put16(b, sessionKey);
}

}  // namespace

// ---- session keys ----

COSRet SKFAPI_Common::symmKeyCommand(void* dev, void* ctx, uint8_t ins, bool withLength, uint16_t appId,
                                     uint16_t containerId, uint32_t algId, const uint8_t* key, uint64_t keyLen,
                                     uint16_t* sessionKey) {
    // run makes the same checks again, but they are needed here too, so that a missing binding or
    // parser is reported ahead of a bad argument.
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!key || !sessionKey) return COSRET_ARGUMENTBAD;
    // Bounds the key before it is copied. The whole field is measured again in run: a key of 65530
    // bytes passes here, but with the 8 bytes in front of it the field is over 65535 and is
    // refused there with the same code.
    if (keyLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Secret data;
    // Two ids of two bytes and the four-byte algorithm make 8, the optional length adds 4.
    // Reserving the full size first keeps the buffer from growing, and so from moving, once the
    // key is in it.
    data.reserve(8 + (withLength ? 4 : 0) + keyLen);
    put16(&data, appId);
    put16(&data, containerId);
    put32(&data, algId);
    if (withLength) put32(&data, keyLen);
    putBytes(&data, key, keyLen);
    std::unique_ptr<CmdSet_APDU> reply;
    // The Apdu only borrows the field, so data has to be a named variable that lives until run
    // returns; the carrying overload for temporaries is deleted for that reason.
    rc = run(dev, ctx, Apdu::carrying(ins, data).expecting(2), &reply);
    if (rc != COSRET_OK) return rc;
    // be16 reads two bytes, so a shorter reply is turned away first. On this and every earlier
    // error *sessionKey keeps the caller's value.
    if (reply->getInDataLen() < 2) return COSRET_RECEIVE_DATA_INVALID;
    *sessionKey = be16(reply->getInData());
    return COSRET_OK;
}

// A session key enciphered for the container's key pair. With a non-zero wrap kind
// it is an ECC cipher block (point of bits/4 bytes, 32-byte hash, cipher text) that
// goes out field by field behind the count of the bytes that follow; with 0 it is
// RSA cipher text behind its length.
COSRet SKFAPI_Common::importSessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                       uint8_t wrapKind, uint32_t bits, const uint8_t* wrappedKey,
                                       uint64_t wrappedKeyLen, uint16_t* sessionKey) {
    // Checks, lays out the field for one of the two wrap forms, sends it and reads the session key
    // id from the first two reply bytes. For example, with bits 256 and 112 wrapped bytes the
    // point takes 64, the hash 32 and the cipher text 16.
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!wrappedKey || !sessionKey) return COSRET_ARGUMENTBAD;
    if (wrappedKeyLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Bytes data;
    put16(&data, appId);
    put16(&data, containerId);
    put32(&data, algId);
    if (wrapKind) {
        const uint64_t pointLen = bits >> 2;
        // Without this test the unsigned subtraction below would wrap to a huge cipherLen and
        // putBytes would read far past the caller's block. Equality passes and gives an empty
        // cipher text.
        if (wrappedKeyLen < pointLen + 32) return COSRET_ARGUMENTBAD;
        const uint64_t cipherLen = wrappedKeyLen - pointLen - 32;
        // The 8 are the two four-byte numbers added below, bits and cipherLen. For 112 wrapped
        // bytes the count is 120: 4 + 96 + 4 + 16. The count does not include its own four bytes.
        put32(&data, wrappedKeyLen + 8);
        put32(&data, bits);
        putBytes(&data, wrappedKey, pointLen + 32);
        put32(&data, cipherLen);
        putBytes(&data, wrappedKey + pointLen + 32, cipherLen);
    } else {
        put32(&data, wrappedKeyLen);
        putBytes(&data, wrappedKey, wrappedKeyLen);
    }
    std::unique_ptr<CmdSet_APDU> reply;
    // Asks for a receive buffer but sends no Le, unlike symmKeyCommand, which sends Le 2.
    rc = run(dev, ctx, Apdu::carrying(0xA0, data).readingReply(), &reply);
    if (rc != COSRET_OK) return rc;
    if (reply->getInDataLen() < 2) return COSRET_RECEIVE_DATA_INVALID;
    *sessionKey = be16(reply->getInData());
    return COSRET_OK;
}

COSRet SKFAPI_Common::importSymmKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                    const uint8_t* key, uint64_t keyLen, uint16_t* sessionKey) {
    // The true puts the four-byte key length in front of the key: a 16-byte key makes a field of
    // 28 bytes.
    return symmKeyCommand(dev, ctx, 0xA2, true, appId, containerId, algId, key, keyLen, sessionKey);
}

COSRet SKFAPI_Common::setSymmKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                 const uint8_t* key, uint64_t keyLen, uint16_t* sessionKey) {
    // Same layout without the length, so the key is whatever follows the first 8 bytes: a 16-byte
    // key makes a field of 24 bytes.
    return symmKeyCommand(dev, ctx, 0x8C, false, appId, containerId, algId, key, keyLen, sessionKey);
}

COSRet SKFAPI_Common::destroySessionKey(void* dev, void* ctx, uint16_t appId, uint16_t containerId,
                                        uint16_t sessionKey) {
    Bytes data;
    putThreeIds(&data, appId, containerId, sessionKey);
    // No argument needs checking here, so the checks inside run are enough. withLe(0) still sends
    // an Le field, which is not the same as leaving it out, and the null reply drops the answer.
    return run(dev, ctx, Apdu::carrying(0xC4, data).withLe(0), nullptr);
}

// ---- block-cipher families ----

COSRet SKFAPI_Common::cipherInit(void* dev, void* ctx, uint8_t ins, uint16_t appId, uint16_t containerId,
                                 uint16_t sessionKey, uint32_t algId, const uint8_t* iv, uint64_t ivLen,
                                 uint32_t paddingType, uint32_t feedBitLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    // A null iv is accepted only with length 0. The upper bound keeps put16 below from cutting the
    // length, which would then disagree with the bytes that follow it.
    if ((ivLen && !iv) || ivLen > kMaxIvLen) return COSRET_ARGUMENTBAD;
    Bytes data;
    putThreeIds(&data, appId, containerId, sessionKey);
    put32(&data, algId);
    // Written even when there is no IV, as a count of 0, so the fields behind it can still be
    // located. The whole field is 20 bytes plus the IV, 36 with an IV of 16.
    put16(&data, ivLen);
    if (iv) putBytes(&data, iv, ivLen);
    // Any non-zero padding type goes out as 1, so the key sees only on or off.
    put32(&data, paddingType ? 1 : 0);
    put32(&data, feedBitLen);
    return run(dev, ctx, Apdu::carrying(ins, data), nullptr);
}

// One cipher step: the three ids, then the input. `inputRequired` for the one-shot
// and update steps; a final step appends its input only when there is some. `le`
// below 0 sends no Le field.
COSRet SKFAPI_Common::cipherStep(void* dev, void* ctx, uint8_t ins, int le, bool inputRequired, uint16_t appId,
                                 uint16_t containerId, uint16_t sessionKey, const uint8_t* in, uint64_t inLen,
                                 uint8_t* out, uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    // Only the pointer is required: an input that is present but has length 0 passes and sends the
    // ids alone.
    if (!outLen || (inputRequired && !in)) return COSRET_ARGUMENTBAD;
    if (in && inLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    // A null input counts as empty whatever inLen says, so a final step with a null in and inLen
    // 10 sends just the 6 id bytes.
    const uint64_t inputLen = (in && inLen) ? inLen : 0;
    Secret data;
    data.reserve(6 + inputLen);
    putThreeIds(&data, appId, containerId, sessionKey);
    putBytes(&data, in, inputLen);
    Apdu cmd = Apdu::carrying(ins, data).readingReply();
    // The sign is tested before the cast, since -1 made unsigned would become an enormous Le. A le
    // of 0 does send the field.
    if (le >= 0) cmd.withLe(static_cast<uint64_t>(le));
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, cmd, &reply);
    if (rc != COSRET_OK) return rc;
    // The length reported is that of the reply, so it is known only after the exchange, for a null
    // out as well.
    return handOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}

COSRet SKFAPI_Common::encryptInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                  uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t paddingType,
                                  uint32_t feedBitLen) {
    return cipherInit(dev, ctx, kEncrypt.init, appId, containerId, sessionKey, algId, iv, ivLen, paddingType,
                      feedBitLen);
}

COSRet SKFAPI_Common::encrypt(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                              const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    // The one encrypt or decrypt step that sends an Le field, with value 0; the others pass -1.
    return cipherStep(dev, ctx, kEncrypt.oneShot, 0, true, appId, containerId, sessionKey, in, inLen, out, outLen);
}

COSRet SKFAPI_Common::encryptUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                    const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    return cipherStep(dev, ctx, kEncrypt.update, -1, true, appId, containerId, sessionKey, in, inLen, out, outLen);
}

COSRet SKFAPI_Common::encryptFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                   const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    return cipherStep(dev, ctx, kEncrypt.final, -1, false, appId, containerId, sessionKey, in, inLen, out, outLen);
}

COSRet SKFAPI_Common::decryptInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                  uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t paddingType,
                                  uint32_t feedBitLen) {
    return cipherInit(dev, ctx, kDecrypt.init, appId, containerId, sessionKey, algId, iv, ivLen, paddingType,
                      feedBitLen);
}

COSRet SKFAPI_Common::decrypt(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                              const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    return cipherStep(dev, ctx, kDecrypt.oneShot, -1, true, appId, containerId, sessionKey, in, inLen, out, outLen);
}

COSRet SKFAPI_Common::decryptUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                    const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    return cipherStep(dev, ctx, kDecrypt.update, -1, true, appId, containerId, sessionKey, in, inLen, out, outLen);
}

COSRet SKFAPI_Common::decryptFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                   const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    return cipherStep(dev, ctx, kDecrypt.final, -1, false, appId, containerId, sessionKey, in, inLen, out, outLen);
}

// ---- MAC ----

COSRet SKFAPI_Common::macInit(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                              uint32_t algId, const uint8_t* iv, uint64_t ivLen, uint32_t paddingType,
                              uint32_t feedBitLen) {
    return cipherInit(dev, ctx, kMac.init, appId, containerId, sessionKey, algId, iv, ivLen, paddingType, feedBitLen);
}

COSRet SKFAPI_Common::mac(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                          const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    // Le is 16 here and in macFinal, but what reaches the caller is the length of the actual
    // reply.
    return cipherStep(dev, ctx, kMac.oneShot, 16, true, appId, containerId, sessionKey, in, inLen, out, outLen);
}

COSRet SKFAPI_Common::macUpdate(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                                const uint8_t* in, uint64_t inLen) {
    // Stands apart from cipherStep because it has no output: that method insists on outLen and
    // reads a reply, while this one looks only at the status.
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!in) return COSRET_ARGUMENTBAD;
    if (inLen > kMaxDataField) return COSRET_DATA_LEN_ERROR;
    Secret data;
    data.reserve(6 + inLen);
    putThreeIds(&data, appId, containerId, sessionKey);
    putBytes(&data, in, inLen);
    return run(dev, ctx, Apdu::carrying(kMac.update, data), nullptr);
}

COSRet SKFAPI_Common::macFinal(void* dev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t sessionKey,
                               const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen) {
    return cipherStep(dev, ctx, kMac.final, 16, false, appId, containerId, sessionKey, in, inLen, out, outLen);
}

// ---- digest ----

COSRet SKFAPI_Common::digestInit(void* dev, void* ctx, uint32_t hashAlg, uint32_t pubKeyBits, const uint8_t* pubKey,
                                 uint64_t pubKeyLen, const uint8_t* id, uint64_t idLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    rc = checkHashAlg(hashAlg);
    if (rc != COSRET_OK) return rc;
    const uint8_t p2 = hashP2(hashAlg);
    // hashP2 gives 0 for an id these commands do not take, so 0 can never go out as P2.
    if (!p2) return COSRET_ARGUMENTBAD;
    Bytes data;
    // The key and the id go out together or not at all; if either is null the data field stays
    // empty. With a 64-byte key and a 16-byte id the field is 4 + 64 + 4 + 16 = 88 bytes.
    if (pubKey && id) {
        put32(&data, pubKeyBits);
        putBytes(&data, pubKey, pubKeyLen);
        put32(&data, idLen);
        putBytes(&data, id, idLen);
    }
    return run(dev, ctx, Apdu::carrying(0xB4, data).withP2(p2), nullptr);
}

// The digest commands: the input bytes alone, no Le; the reply is the digest.
COSRet SKFAPI_Common::digestStep(void* dev, void* ctx, uint8_t ins, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                 uint64_t* outLen) {
    std::unique_ptr<CmdSet_APDU> reply;
    // The caller's bytes are sent from where they lie, with no ids in front, and run enforces the
    // size limit. A null in forces the length to 0, so run never gets a length without bytes.
    const COSRet rc = run(dev, ctx, Apdu::carrying(ins, in, in ? inLen : 0).readingReply(outLen != nullptr), &reply);
    // An update passes a null outLen and ends here with just the status.
    if (rc != COSRET_OK || !outLen) return rc;
    return handOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}

COSRet SKFAPI_Common::digest(void* dev, void* ctx, uint32_t hashAlg, const uint8_t* in, uint64_t inLen, uint8_t* out,
                             uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!in || !outLen) return COSRET_ARGUMENTBAD;
    // Checked but not sent: among the digest commands only digestInit names the algorithm to the
    // key, in P2, so it has to run before this one.
    rc = checkHashAlg(hashAlg);
    if (rc != COSRET_OK) return rc;
    return digestStep(dev, ctx, 0xB6, in, inLen, out, outLen);
}

COSRet SKFAPI_Common::digestUpdate(void* dev, void* ctx, const uint8_t* in, uint64_t inLen) {
    const COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!in) return COSRET_ARGUMENTBAD;
    // The two nulls tell digestStep to ask for no receive buffer and hand nothing out.
    return digestStep(dev, ctx, 0xB8, in, inLen, nullptr, nullptr);
}

COSRet SKFAPI_Common::digestFinal(void* dev, void* ctx, uint32_t hashAlg, const uint8_t* in, uint64_t inLen,
                                  uint8_t* out, uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    // A length without bytes behind it would go out as zeros.
    if (!outLen || (!in && inLen)) return COSRET_ARGUMENTBAD;
    rc = checkHashAlg(hashAlg);
    if (rc != COSRET_OK) return rc;
    return digestStep(dev, ctx, 0xBA, in, inLen, out, outLen);
}
