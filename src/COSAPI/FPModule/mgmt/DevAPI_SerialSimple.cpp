/*
 * Sends a caller's bytes unchanged over a serial binding and copies back whatever reply was read.
 * Both send methods check the binding, the command and outLen, then meet in stream, differing only
 * in how many reply bytes they announce. The information calls answer NOT_SUPPORTED without
 * touching the device.
 */
#include "DevAPI_SerialSimple.h"

#include <cstdint>

#include "BaseAPIEx_SerialSimple.h"
#include "CmdSet_Kinds.h"
#include "MgmtCommon.h"

DevAPI_SerialSimple::DevAPI_SerialSimple(BaseAPIEx_SerialSimple* binding) : m_binding(binding) {}
DevAPI_SerialSimple::~DevAPI_SerialSimple() = default;

COSRet DevAPI_SerialSimple::getSupportedDevInfo(uint32_t* mask) {
    (void)mask;
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_SerialSimple::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    (void)dev;
    (void)ctx;
    (void)mask;
    (void)info;
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_SerialSimple::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    (void)dev;
    (void)ctx;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    return m_binding->initCommunicateMutex(devPath, pathLen);
}

// Does not check m_binding or the pointers itself, so both callers must do that first. Each step
// returns its own error before the next one runs.
COSRet DevAPI_SerialSimple::stream(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint64_t announced,
                                   uint8_t* out, uint64_t* outLen) {
    CmdSet_BinStream request, reply;
    COSRet ret = request.compose(cmd, len);
    if (ret != COSRET_OK) return ret;
    if ((ret = reply.resetInData()) != COSRET_OK) return ret;
    // The binding reads exactly the announced length; the reply buffer holds at
    // most what resetInData gave it.
    if (announced < reply.getInDataLen()) reply.setInDataLen(announced);
    ProtocalParam_SerialSimple param;
    ret = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (ret != COSRET_OK) return ret;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}

COSRet DevAPI_SerialSimple::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                        uint64_t* outLen) {
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    return stream(dev, ctx, cmd, len, UINT64_MAX, out, outLen);
}

COSRet DevAPI_SerialSimple::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                          uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    if (kind != COSAPI_CMDSET_BINSTREAM) return COSRET_NOT_SUPPORTED;
    return stream(dev, ctx, cmd, len, *outLen, out, outLen);
}
