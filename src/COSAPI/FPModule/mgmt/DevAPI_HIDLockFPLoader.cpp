#include "DevAPI_HIDLockFPLoader.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_Kinds.h"
#include "ProtocalParam_QJ258.h"
#include "HIDScriptLoader.h"
#include "MgmtCommon.h"

namespace {
ProtocalParam_HIDKey* makeParam() { return new (std::nothrow) ProtocalParam_QJ258; }
}  // namespace

DevAPI_HIDLockFPLoader::DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey* binding)
    : m_binding(binding), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_HIDLockFPLoader::~DevAPI_HIDLockFPLoader() { delete m_parser; }

COSRet DevAPI_HIDLockFPLoader::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_HIDLockFPLoader::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    (void)dev;
    (void)ctx;
    (void)mask;
    (void)info;
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_HIDLockFPLoader::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    (void)dev;
    (void)ctx;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    return m_binding->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_HIDLockFPLoader::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                            COSAPI_ProgressCallback progress, void* progressContext, uint32_t kind) {
    if (kind != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return updateFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_HIDLockFPLoader::updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                    COSAPI_ProgressCallback progress, void* progressContext) {
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    return HIDScript_Run(m_binding, dev, ctx, image, len, progress, progressContext, makeParam);
}

COSRet DevAPI_HIDLockFPLoader::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                              uint64_t* outLen) {
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    ProtocalParam_QJ258 param;
    CmdSet_BinStream request, reply;
    COSRet ret = request.compose(cmd, len);
    if (ret == COSRET_OK) ret = reply.resetInData();
    if (ret == COSRET_OK) ret = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, &request, &reply);
    if (ret != COSRET_OK) return ret;
    return FPMgmt_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}
