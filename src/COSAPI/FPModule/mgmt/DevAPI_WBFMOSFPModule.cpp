/*
 * Lays the shared module operations over the image-only kind's device slots and, in the full
 * class, has the module prove itself by challenge and response. The steps of initdevice build on
 * one another: initialisation, public key lookup, session key, random challenge, module signature,
 * verification on the host. A failing step returns its code at once, so COSRET_OK means that the
 * signature over this call's own challenge verified.
 */
#include "DevAPI_WBFMOSFPModule.h"

#include "COSCommon.h"
#include "COSKeyFile.h"
#include "CommCrypto.h"
#include "CommSecret.h"
#include "MgmtCommon.h"

namespace {

constexpr uint64_t kGenuinenessKeyLen = 64;  // SM2 public key, X then Y

}  // namespace

// ---------------------------------------------------------------- plain class

DevAPI_WBFMOSFPModulePure::DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOCFPModulePure(binding, hostKindRules(6, 6, /*productIdFromModule=*/false,
                                                       /*rawNullArgumentBad=*/true)),
      m_cosType(cosType) {}

DevAPI_WBFMOSFPModulePure::~DevAPI_WBFMOSFPModulePure() = default;

COSRet DevAPI_WBFMOSFPModulePure::formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data,
                                               uint64_t len) {
    (void)mode;
    (void)data;
    (void)len;
    return moduleFormat(dev, ctx);
}

COSRet DevAPI_WBFMOSFPModulePure::signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                                              uint64_t* sigLen) {
    return moduleSign(dev, ctx, data, len, sig, sigLen);
}

COSRet DevAPI_WBFMOSFPModulePure::setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    return sendChannelKey(dev, ctx, key, len);
}

COSRet DevAPI_WBFMOSFPModulePure::importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    return importModuleKey(dev, ctx, key, len);
}

// ---------------------------------------------------------------- full class

DevAPI_WBFMOSFPModule::DevAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFMOSFPModulePure(binding, cosType) {}

DevAPI_WBFMOSFPModule::~DevAPI_WBFMOSFPModule() = default;

COSRet DevAPI_WBFMOSFPModule::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    // Has to come first: it lends the capability record, without which setCommCryptKey below would
    // send nothing, and stores the module's IV for the channel.
    COSRet ret = initModule(dev, ctx, devPath, pathLen, cosType());
    if (ret != COSRET_OK) return ret;

    // Without the key a module cannot be told genuine: refuse it before anything
    // changes in its channel.
    uint8_t publicKey[kGenuinenessKeyLen];
    ret = FPMgmt_GetKey(COSKEY_IMAGE_MODULE_PUBLIC_KEY, publicKey, sizeof(publicKey));
    if (ret != COSRET_OK) return ret;

    uint8_t sessionKey[kSessionKeyLen];
    // Set up before the key is filled in, so that the early returns below are covered as well.
    commutil::WipeOnExit wipeKey{sessionKey, sizeof(sessionKey)};
    CommUtilRet cret = CommUtil_GenRandom(sessionKey, sizeof(sessionKey));
    if (cret != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cret);
    // Through the object's own slot: sent only when the module offers the channel.
    ret = setCommCryptKey(dev, ctx, sessionKey, sizeof(sessionKey));
    // Success does not prove that the channel is on: without a secure channel nothing was sent,
    // and the signing command below then travels plain.
    if (ret != COSRET_OK) return ret;

    // Drawn anew on every call, so a signature recorded from an earlier run does not pass.
    uint8_t challenge[kChallengeLen];
    cret = CommUtil_GenRandom(challenge, sizeof(challenge));
    if (cret != COMMUTIL_OK) return COSCommon_CommUtilRetConvert(cret);

    uint8_t signature[kSignatureRoom];
    // Goes in as the room, 64 bytes; the verification below uses the length that signWithSM2
    // leaves here.
    uint64_t signatureLen = sizeof(signature);
    ret = signWithSM2(dev, ctx, challenge, sizeof(challenge), signature, &signatureLen);
    if (ret != COSRET_OK) return ret;

    // Checked against the key file's public key, not one the module supplies, so the module cannot
    // vouch for itself.
    cret = CommUtil_sm2_verify_signature_core(publicKey, sizeof(publicKey), challenge, sizeof(challenge), signature,
                                              signatureLen);
    return cret == COMMUTIL_OK ? COSRET_OK : COSCommon_CommUtilRetConvert(cret);
}
