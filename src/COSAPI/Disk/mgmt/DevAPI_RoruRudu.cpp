/*
 * Adapts the shared disk services to a binding whose opening authenticates the host, and relays
 * raw smart-card commands. initdevice sets up the mutex before externalAuth exchanges anything, so
 * a failed set-up ends the opening there. Serial writing goes to the base class, and formatting is
 * refused.
 */
#include "DevAPI_RoruRudu.h"

#include "COSKeyFile.h"
#include "DevAPI_PassThrough.h"

// The true argument makes channel() hand out the binding's crypt parameters to the base-class
// calls that use it.
DevAPI_RoruRudu::DevAPI_RoruRudu(BaseAPIEx_RoruRudu* binding)
    : DiskDevCommon(binding, true, RORURUDU_DEVINFO_MASK, COSKEY_RORURUDU_AUTH_KEY_0, COSKEY_RORURUDU_AUTH_KEY_1) {}

DevAPI_RoruRudu::~DevAPI_RoruRudu() = default;

COSRet DevAPI_RoruRudu::formatDevice(void*, void*, uint8_t, const uint8_t*, uint64_t) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_RoruRudu::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    COSRet rc = m_binding->initCommunicateMutex(devPath, pathLen);
    if (rc != COSRET_OK) return rc;
    return externalAuth(dev, ctx, 1);
}

COSRet DevAPI_RoruRudu::writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) {
    return writeSerialBlock(dev, ctx, sn, len);
}

COSRet DevAPI_RoruRudu::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                      uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (m_binding == nullptr || cmd == nullptr || outLen == nullptr) return COSRET_BASEAPI_INVALID;
    if (kind != COSAPI_CMDSET_UKEYBIN) return COSRET_NOT_SUPPORTED;
    CmdSet_UKeyBin request;
    COSRet rc = request.compose(cmd, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_UKeyBin reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    ProtocalParam_RoruRudu param;
    CmdControlParam control;
    control.waitUntilReady = 1;
    rc = m_binding->sendCommand(dev, ctx, nullptr, &control, &param, &request, &reply);
    if (rc != COSRET_OK) return rc;
    // Reached only after a successful exchange, so earlier failures leave out and *outLen
    // untouched.
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}
