/*
 * Manages the wallet's enciphered channel and sends raw commands over whichever channel is
 * current. The channel state lives in the binding, not here: setCommCryptKey fills the binding's
 * crypt parameter and makes it active, sendCommand reads the active one, and endChannel clears it.
 * The key agreement and the end of the channel run through apdu, which sends plain and maps the
 * status word. uninitdevice ends an active channel before it disconnects, as that still takes a
 * command to the open device.
 */
#include "DevAPI_HIDEWallet.h"
#include "DevAPI_PassThrough.h"

#include <cstring>
#include <new>
#include <vector>

#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "CommSecret.h"
#include "alg_rsa.h"

namespace {

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsPublicKey = 0x4A;
constexpr uint8_t kInsSignature = 0x4E;
constexpr uint8_t kInsChannelKey = 0x7A;
constexpr uint8_t kInsChannelEnd = 0x7B;
constexpr uint8_t kBlockFill = 0xBB;
constexpr uint8_t kChannelOffset = 0x40;
constexpr uint64_t kIvLen = 16;
// The wallet's channel cipher: AES-256 in CBC mode, as the wallet numbers them.
constexpr auto kAlg = static_cast<_CmdCryptAlgID>(2);
constexpr auto kMode = static_cast<_CmdCryptMode>(2);

}  // namespace

// The parser allocation may fail and leave a null pointer, which setCommCryptKey reports as
// RECVPARSER_INVALID. The binding is not owned: the destructor deletes the parser alone.
DevAPI_HIDEWallet::DevAPI_HIDEWallet(BaseAPIEx_HIDEWallet* base)
    : m_base(base), m_parser(new (std::nothrow) RecvParser_SKF()) {}

DevAPI_HIDEWallet::~DevAPI_HIDEWallet() { delete m_parser; }

COSRet DevAPI_HIDEWallet::getSupportedDevInfo(uint32_t* mask) {
    if (mask == nullptr) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_HIDEWallet::getDeviceInfo(void*, void*, uint32_t, _COSAPI_DevInfo*) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI_HIDEWallet::initdevice(void*, void*, const uint8_t* devPath, uint64_t pathLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    return m_base->initCommunicateMutex(devPath, pathLen);
}

// A null body selects the header-only form of compose. The data is handed out only after a good
// status word, so on failure the caller's vector keeps its content. m_base is used unchecked here;
// the public methods that lead here test it first.
COSRet DevAPI_HIDEWallet::apdu(void* dev, void* ctx, uint8_t ins, const uint8_t* body, uint64_t bodyLen,
                               std::vector<uint8_t>* data) {
    CmdSet_UKey request;
    COSRet rc = body != nullptr ? request.compose(kCla, ins, 0, 0, body, bodyLen) : request.compose(kCla, ins, 0, 0, 0);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKey reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_HIDEWallet param;
    // The wallet's own commands always go plain.
    rc = m_base->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSRET_OK) return rc;
    rc = RecvParser_SKF::receiveData2COSRet(reply.getSW());
    if (rc != COSRET_OK) return rc;
    if (data != nullptr) data->assign(reply.getInData(), reply.getInData() + reply.getInDataLen());
    return COSRET_OK;
}

// The wallet is asked first, and the local state changes only once it has agreed; after a refusal
// the active crypt pointer still stands, so both sides keep using the same channel.
COSRet DevAPI_HIDEWallet::endChannel(void* dev, void* ctx) {
    const COSRet rc = apdu(dev, ctx, kInsChannelEnd, nullptr, 0, nullptr);
    if (rc != COSRET_OK) return rc;
    m_base->setActiveCrypt(nullptr);
    // The key leaves the binding with the channel.
    const uint8_t zero[HIDEWALLET_CHANNEL_KEY_LEN] = {};
    CmdCryptParam* channel = m_base->getCryptParam();
    channel->setSymmKey(channel->getAlgID(), channel->getMode(), zero, sizeof zero, nullptr, 0);
    return COSRET_OK;
}

COSRet DevAPI_HIDEWallet::setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    if (key == nullptr || len == 0) return endChannel(dev, ctx);
    if (len != HIDEWALLET_CHANNEL_KEY_LEN) return COSRET_ARGUMENTBAD;

    uint8_t maker[128];
    COSRet rc = COSCommon_GetKey(COSKEY_EWALLET_MAKER_MODULUS, maker, sizeof maker);
    if (rc != COSRET_OK) return rc;

    std::vector<uint8_t> modulus, signature;
    rc = apdu(dev, ctx, kInsPublicKey, nullptr, 0, &modulus);
    if (rc != COSRET_OK) return rc;
    rc = apdu(dev, ctx, kInsSignature, nullptr, 0, &signature);
    if (rc != COSRET_OK) return rc;
    // An answer with a good status word can still carry no data, and neither an empty modulus nor
    // an empty signature can be verified.
    if (modulus.empty() || signature.empty()) return COSRET_CRYPTO_FAIL;
    const CommUtilRet verified = CommUtil_rsa_public_verify(maker, sizeof maker, modulus.data(), modulus.size(),
                                                            signature.data(), signature.size());
    if (verified != 0) return COSCommon_CommUtilRetConvert(verified);
    // The key block must hold 00, the length and the key, and fit the one-byte Lc.
    if (modulus.size() > HIDEWALLET_MAX_MODULUS || modulus.size() < len + 2) return COSRET_RECEIVE_DATA_INVALID;

    CmdCryptParam* channel = m_base->getCryptParam();
    const uint8_t iv[kIvLen] = {};
    rc = channel->setSymmKey(kAlg, kMode, nullptr, 0, iv, sizeof iv);
    if (rc != COSRET_OK) return rc;

    // For a 128-byte modulus the block is 00, 20, the 32 key bytes and 94 bytes of BB. Raw RSA
    // needs a number below the modulus; the leading 00 ensures that, read high byte first, for a
    // modulus whose first byte is not zero. SecretBytes holds the block because it contains the
    // key in clear.
    commutil::SecretBytes block(modulus.size());
    block[0] = 0x00;
    block[1] = static_cast<uint8_t>(len);
    std::memcpy(block.data() + 2, key, len);
    std::memset(block.data() + 2 + len, kBlockFill, block.size() - 2 - len);
    std::vector<uint8_t> cipher(modulus.size());
    uint64_t cipherLen = cipher.size();
    const CommUtilRet enc = CommUtil_rsa_public_encrypt(modulus.data(), modulus.size(), block.data(),
                                                        block.size(), cipher.data(), &cipherLen);
    if (enc != 0) return COSCommon_CommUtilRetConvert(enc);
    // The length is checked again after the encryption because this is what travels as the APDU
    // body with its one-byte Lc.
    if (cipherLen > HIDEWALLET_MAX_MODULUS) return COSRET_RECEIVE_DATA_INVALID;

    std::vector<uint8_t> answer;
    rc = apdu(dev, ctx, kInsChannelKey, cipher.data(), cipherLen, &answer);
    if (rc != COSRET_OK) return rc;
    if (answer.empty()) return COSRET_RECEIVE_DATA_INVALID;

    // The key enters the binding only now that the wallet has accepted it and named a channel.
    rc = channel->setSymmKey(kAlg, kMode, key, len, iv, sizeof iv);
    if (rc != COSRET_OK) return rc;
    // A first reply byte of 0x41, for example, gives channel 0x01.
    channel->setChannel(static_cast<uint8_t>(answer[0] - kChannelOffset));
    // Comes last, since from here on sendCommand wraps with this parameter: key, IV and channel
    // byte must all be set. The pointer refers to the binding's own member and lives as long as
    // the binding.
    m_base->setActiveCrypt(channel);
    return COSRET_OK;
}

COSRet DevAPI_HIDEWallet::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                      uint64_t* outLen) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    ProtocalParam_HIDEWallet param;
    // With no channel agreed the active crypt is null and the command goes out plain.
    return DevAPI_PassThrough(m_base, dev, ctx, m_base->getActiveCrypt(), &param, cmd, len, out, outLen);
}

COSRet DevAPI_HIDEWallet::uninitdevice(void* dev, void* ctx) {
    if (m_base == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_base->getActiveCrypt() != nullptr) {
        const COSRet rc = endChannel(dev, ctx);
        if (rc != COSRET_OK) return rc;
    }
    return DevAPI::uninitdevice(dev, ctx);
}
