/*
 * Runs script images and raw commands over a HID binding that it uses but does not own. Both
 * routes take their HID parameters from the factory stored at construction, which is the one thing
 * a derived loader replaces. Device information is not offered, and initdevice only passes the
 * path on to the binding.
 */
#include "DevAPI_EWalletLoader.h"
#include "DevAPI_PassThrough.h"

#include <memory>
#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_Kinds.h"
#include "CmdProtocal_HIDKey.h"
#include "HIDScriptLoader.h"
#include "MgmtCommon.h"

namespace {
ProtocalParam_HIDKey* makeParam() { return new (std::nothrow) ProtocalParam_HIDKey; }
}  // namespace

DevAPI_EWalletLoader::DevAPI_EWalletLoader(BaseAPIEx_HIDKey* binding) : DevAPI_EWalletLoader(binding, makeParam) {}

// Neither allocation failure nor a null binding can be reported from here; the methods that test
// these pointers return the error later.
DevAPI_EWalletLoader::DevAPI_EWalletLoader(BaseAPIEx_HIDKey* binding, ParamFactory makeParam)
    : m_makeParam(makeParam), m_binding(binding), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_EWalletLoader::~DevAPI_EWalletLoader() { delete m_parser; }

COSRet DevAPI_EWalletLoader::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_EWalletLoader::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    (void)dev;
    (void)ctx;
    (void)mask;
    (void)info;
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_EWalletLoader::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    (void)dev;
    (void)ctx;
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    return m_binding->initCommunicateMutex(devPath, pathLen);
}

COSRet DevAPI_EWalletLoader::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                            COSAPI_ProgressCallback progress, void* progressContext, uint32_t kind) {
    // The marker is the only kind accepted; the check comes before the image is looked at.
    if (kind != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return updateFPModuleCOS(dev, ctx, image, len, progress, progressContext);
}

COSRet DevAPI_EWalletLoader::updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                                    COSAPI_ProgressCallback progress, void* progressContext) {
    // The parser is not used for the run itself; null means its allocation failed in the
    // constructor.
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    // The factory itself is handed over, not one finished record, so the script run can make its
    // own.
    return HIDScript_Run(m_binding, dev, ctx, image, len, progress, progressContext, m_makeParam);
}

COSRet DevAPI_EWalletLoader::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                              uint64_t* outLen) {
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    // The record is deleted through the base type, so a factory that returns a derived record
    // needs a virtual destructor there.
    std::unique_ptr<ProtocalParam_HIDKey> param(m_makeParam());
    if (!param) return COSRET_HOST_MEMORY;
    return DevAPI_PassThrough(m_binding, dev, ctx, nullptr, param.get(), cmd, len, out, outLen);
}
