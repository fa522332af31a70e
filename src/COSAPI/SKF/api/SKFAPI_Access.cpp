// Device and access control: label, device information, device authentication and
// its key, random numbers, and the PINs of an application.
#include <cstring>

#include "SKFAPI_Common.h"

using skfwire::Bytes;
using skfwire::kChallengeLen;
using skfwire::kMacLen;
using skfwire::kMaxDataField;
using skfwire::kPinMax;
using skfwire::put16;
using skfwire::Secret;

namespace {

constexpr uint64_t kLabelMax = 32;
constexpr uint32_t kPinWrapAlg = 0x401;  // SM4-ECB under the PIN key
constexpr uint32_t kPinMacAlg = 0x402;   // the PIN commands' MAC (always CBC)

// The two-byte application id that opens the data field of the PIN commands; for clearSecureState
// it is the whole field.
Bytes appIdField(uint16_t appId) {
    Bytes b;
    put16(&b, appId);
    return b;
}

}  // namespace

COSRet SKFAPI_Common::setLabel(void* dev, void* ctx, const uint8_t* label, uint64_t len) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!label) return COSRET_ARGUMENTBAD;
    // A label of exactly 32 bytes still passes; a longer one is refused rather than cut.
    if (len > kLabelMax) return COSRET_DATA_LEN_ERROR;
    return run(dev, ctx, Apdu::carrying(0x02, label, len), nullptr);
}

COSRet SKFAPI_Common::getDevInfo(void* dev, void* ctx, _COSAPI_SKF_DevInfo* info) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!info) return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::header(0x04).expecting(0), &reply);
    if (rc != COSRET_OK) return rc;
    // The record takes the key's bytes as they come; nothing beyond the reply.
    if (reply->getInDataLen() < COSAPI_SKF_DEVINFO_WIRE_SIZE) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(info, reply->getInData(), COSAPI_SKF_DEVINFO_WIRE_SIZE);
    return COSRET_OK;
}

COSRet SKFAPI_Common::devAuth(void* dev, void* ctx, uint32_t alg, const uint8_t* data, uint64_t len) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    // familyP2 answers with an int so that a negative value can mark an algorithm without a P2
    // code; it is narrowed to a byte only after that check.
    const int p2 = familyP2(alg);
    if (!data || p2 < 0) return COSRET_ARGUMENTBAD;
    return run(dev, ctx, Apdu::carrying(0x10, data, len).withP2(static_cast<uint8_t>(p2)), nullptr);
}

// Replaces the device authentication key without sending the new one in clear. encryptCmd is
// called twice, first with a null output to learn the cipher length, then into a buffer that has
// kMacLen more bytes for the MAC. The old key serves both as the wrapping key and as the key given
// to sendSecure.
COSRet SKFAPI_Common::changeDevAuthKey(void* dev, void* ctx, uint32_t alg, const uint8_t* oldKey,
                                       uint64_t oldKeyLen, const uint8_t* newKey, uint64_t newKeyLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    const int p2 = familyP2(alg);
    if (!oldKey || !newKey || p2 < 0) return COSRET_ARGUMENTBAD;
    // sendSecure gets the old key as a bare pointer without a length, so its minimum size has to
    // be enforced here.
    if (oldKeyLen < 16) return COSRET_ARGUMENTBAD;
    // Cipher text and MAC share one data field, so the MAC's bytes are taken off the limit.
    if (newKeyLen > kMaxDataField - kMacLen) return COSRET_DATA_LEN_ERROR;
    // The new key alone, enciphered under the old one with the caller's algorithm.
    uint64_t wrapped = 0;
    rc = encryptCmd(dev, ctx, alg, oldKey, oldKeyLen, nullptr, 0, newKey, newKeyLen, nullptr, &wrapped, true);
    if (rc != COSRET_OK) return rc;
    Secret data(static_cast<size_t>(wrapped + kMacLen));
    rc = encryptCmd(dev, ctx, alg, oldKey, oldKeyLen, nullptr, 0, newKey, newKeyLen, data.data(), &wrapped, true);
    if (rc != COSRET_OK) return rc;
    return sendSecure(dev, ctx, 0x12, 0x00, static_cast<uint8_t>(p2), data.data(), wrapped + kMacLen, alg, oldKey);
}

// Uses the same instruction 0x12 as changeDevAuthKey, but hands over the key bytes as given, with
// no wrapping step and no MAC.
COSRet SKFAPI_Common::changeDevAuthKey_Plain(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!key) return COSRET_ARGUMENTBAD;
    return run(dev, ctx, Apdu::carrying(0x12, key, len), nullptr);
}

COSRet SKFAPI_Common::genRandom(void* dev, void* ctx, uint8_t* out, uint64_t len) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!out) return COSRET_ARGUMENTBAD;
    return getChallenge(dev, ctx, out, len);
}

// Does no argument checks of its own; genRandom does them before calling. The reply must have
// exactly the requested length, so a short answer is an error and never leaves out partly filled.
COSRet SKFAPI_Common::getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t len) {
    std::unique_ptr<CmdSet_APDU> reply;
    COSRet rc = run(dev, ctx, Apdu::header(0x50).expecting(len), &reply);
    if (rc != COSRET_OK) return rc;
    // With nothing requested the command has still been sent, but the reply is not looked at and
    // out is not written.
    if (len == 0) return COSRET_OK;
    if (reply->getInDataLen() != len) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(out, reply->getInData(), len);
    return COSRET_OK;
}

// Proves knowledge of the PIN without sending it: a key is derived from the PIN, the device
// supplies a challenge, and the challenge goes back enciphered under that key. The challenge must
// be fetched anew for each attempt, directly before the command that uses it.
COSRet SKFAPI_Common::verifyPin(void* dev, void* ctx, uint8_t pinType, uint16_t appId, const uint8_t* pin,
                                uint64_t pinLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!pin) return COSRET_ARGUMENTBAD;
    rc = checkPinType(pinType);
    if (rc != COSRET_OK) return rc;
    // Checked before the key derivation and before any command, so a PIN that is too long costs no
    // exchange with the device.
    if (pinLen > kPinMax) return COSRET_DATA_LEN_ERROR;
    Secret pinKey;
    rc = derivePinKey(pin, pinLen, &pinKey);
    if (rc != COSRET_OK) return rc;
    uint8_t challenge[kChallengeLen];
    rc = genRandom(dev, ctx, challenge, sizeof challenge);
    if (rc != COSRET_OK) return rc;
    // appId, then the challenge enciphered under the PIN key.
    uint64_t wrapped = 0;
    rc = encryptCmd(dev, ctx, kPinWrapAlg, pinKey.data(), pinKey.size(), nullptr, 0, challenge, sizeof challenge,
                    nullptr, &wrapped, false);
    if (rc != COSRET_OK) return rc;
    Bytes data = appIdField(appId);
    // The buffer grows before data.data() is taken below, because resizing may move it. For a
    // cipher length of 16 the field is 18 bytes, with the cipher text starting at offset 2, behind
    // the application id.
    data.resize(data.size() + wrapped);
    rc = encryptCmd(dev, ctx, kPinWrapAlg, pinKey.data(), pinKey.size(), nullptr, 0, challenge, sizeof challenge,
                    data.data() + 2, &wrapped, false);
    if (rc != COSRET_OK) return rc;
    return run(dev, ctx, Apdu::carrying(0x18, data.data(), 2 + wrapped).withP2(pinType), nullptr);
}

namespace {

// appId, the new PIN's 16-byte field wrapped under the protecting PIN key, and room
// for the MAC.
COSRet wrapNewPin(SKFAPI* api, void* dev, void* ctx, uint16_t appId, const Secret& pinKey, const uint8_t* newPin,
                  uint64_t newPinLen, Secret* data, uint64_t* dataLen) {
    // The whole field is enciphered whatever the PIN's length, so the cipher length does not show
    // how long the PIN is. Callers must have limited newPinLen to kPinMax, or the copy would run
    // past the field.
    Secret field(kPinMax);
    if (newPinLen) std::memcpy(field.data(), newPin, newPinLen);
    uint64_t wrapped = 0;
    COSRet rc = api->encryptCmd(dev, ctx, kPinWrapAlg, pinKey.data(), pinKey.size(), nullptr, 0, field.data(),
                                field.size(), nullptr, &wrapped, false);
    if (rc != COSRET_OK) return rc;
    data->clear();
    put16(data, appId);
    // Sized for id, cipher text and MAC in one go, so the cipher text can be written in place at
    // offset 2. The reported length includes the MAC's bytes, as sendSecure expects from both
    // callers.
    data->resize(static_cast<size_t>(2 + wrapped + kMacLen));
    rc = api->encryptCmd(dev, ctx, kPinWrapAlg, pinKey.data(), pinKey.size(), nullptr, 0, field.data(), field.size(),
                         data->data() + 2, &wrapped, false);
    if (rc != COSRET_OK) return rc;
    *dataLen = 2 + wrapped + kMacLen;
    return COSRET_OK;
}

}  // namespace

// The old PIN is not sent: it only yields the key that wraps the new PIN and is then passed to
// sendSecure with the MAC algorithm. The PIN type travels in P2.
COSRet SKFAPI_Common::changePin(void* dev, void* ctx, uint8_t pinType, uint16_t appId, const uint8_t* oldPin,
                                uint64_t oldPinLen, const uint8_t* newPin, uint64_t newPinLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!oldPin || !newPin) return COSRET_ARGUMENTBAD;
    rc = checkPinType(pinType);
    if (rc != COSRET_OK) return rc;
    // Both lengths are checked up front; wrapNewPin relies on the limit for the new PIN.
    if (oldPinLen > kPinMax || newPinLen > kPinMax) return COSRET_DATA_LEN_ERROR;
    Secret pinKey;
    rc = derivePinKey(oldPin, oldPinLen, &pinKey);
    if (rc != COSRET_OK) return rc;
    Secret data;
    uint64_t len = 0;
    rc = wrapNewPin(this, dev, ctx, appId, pinKey, newPin, newPinLen, &data, &len);
    if (rc != COSRET_OK) return rc;
    return sendSecure(dev, ctx, 0x16, 0x00, pinType, data.data(), len, kPinMacAlg, pinKey.data());
}

// Works like changePin, except that the key comes from the administrator's PIN while the wrapped
// PIN is the user's new one. There is no PIN type to choose, so P2 is fixed at 0.
COSRet SKFAPI_Common::unlockPin(void* dev, void* ctx, uint16_t appId, const uint8_t* adminPin, uint64_t adminPinLen,
                                const uint8_t* newUserPin, uint64_t newUserPinLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!adminPin || !newUserPin) return COSRET_ARGUMENTBAD;
    if (adminPinLen > kPinMax || newUserPinLen > kPinMax) return COSRET_DATA_LEN_ERROR;
    Secret pinKey;
    rc = derivePinKey(adminPin, adminPinLen, &pinKey);
    if (rc != COSRET_OK) return rc;
    Secret data;
    uint64_t len = 0;
    rc = wrapNewPin(this, dev, ctx, appId, pinKey, newUserPin, newUserPinLen, &data, &len);
    if (rc != COSRET_OK) return rc;
    return sendSecure(dev, ctx, 0x1A, 0x00, 0x00, data.data(), len, kPinMacAlg, pinKey.data());
}

COSRet SKFAPI_Common::getPinInfo(void* dev, void* ctx, uint8_t pinType, uint16_t appId, _COSAPI_SKF_PinInfo* info) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK) return rc;
    if (!info) return COSRET_ARGUMENTBAD;
    rc = checkPinType(pinType);
    if (rc != COSRET_OK) return rc;
    const Bytes data = appIdField(appId);
    std::unique_ptr<CmdSet_APDU> reply;
    rc = run(dev, ctx, Apdu::carrying(0x14, data).withP2(pinType).expecting(3), &reply);
    if (rc != COSRET_OK) return rc;
    // Three bytes are read below, so any other length is refused before info is touched. A reply
    // of 0A 08 00 means ten tries at most, eight left and a default-PIN flag of 0.
    if (reply->getInDataLen() != 3) return COSRET_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply->getInData();
    info->maxRetryCount = r[0];
    info->remainRetryCount = r[1];
    info->defaultPin = r[2];
    return COSRET_OK;
}

// The application id is the only input, and no reply is collected, so the caller learns the
// outcome from the return code alone.
COSRet SKFAPI_Common::clearSecureState(void* dev, void* ctx, uint16_t appId) {
    const Bytes data = appIdField(appId);
    return run(dev, ctx, Apdu::carrying(0x1C, data), nullptr);
}
