/*
 * Talks to the lock module in two ways. The loader switch, the clear and the speed change go
 * through exchange, which composes a package, sends it, reads the acknowledgement under the
 * binding's active channel and turns the confirmation code into the return value. Caller-made
 * packets go through raw, which does one combined exchange without a channel and hands the reply
 * back uninterpreted.
 */
#include "DevAPI_SerialLockFPModule.h"

#include <new>

#include "BaseAPIEx.h"
#include "BaseAPIEx_SerialLockFPModule.h"
#include "LockModuleCommon.h"
#include "MgmtCommon.h"
#include "RecvParser.h"

DevAPI_SerialLockFPModule::DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* binding)
    : m_binding(binding), m_alive(new (std::nothrow) uint8_t(1)) {}

DevAPI_SerialLockFPModule::~DevAPI_SerialLockFPModule() { delete m_alive; }

COSRet DevAPI_SerialLockFPModule::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = 0;
    return COSRET_OK;
}

COSRet DevAPI_SerialLockFPModule::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    (void)dev;
    (void)ctx;
    (void)mask;
    (void)info;
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI_SerialLockFPModule::exchange(void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t len,
                                           uint64_t timeoutMs) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    _cosDeviceContext options;
    COSRet rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &options);
    if (rc != COSRET_OK) return rc;
    // The time-out is overridden in the local record only, so the caller's options stay as they
    // were. The loader switch passes 1000 here, while the clear passes 0 and runs under the
    // time-out from ctx.
    if (timeoutMs) {
        options.timeoutGiven = 1;
        options.timeoutMs = timeoutMs;
    }
    CmdSet_LockModule request;
    rc = request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, LOCKMODULE_ADDRESS, code, data, len);
    if (rc != COSRET_OK) return rc;
    ProtocalParam_SerialLockFPModule param;
    // The channel is fetched once and used for both halves, together with the same param, so the
    // reply is read under the settings the request was sent with.
    const CmdCryptParam* channel = m_binding->getActiveCrypt();
    rc = m_binding->sendOutput(dev, &options, channel, nullptr, &param, &request);
    if (rc != COSRET_OK) return rc;
    CmdSet_LockModule reply;
    rc = m_binding->sendInput(dev, &options, channel, nullptr, &param, &reply);
    if (rc != COSRET_OK) return rc;
    // Two good transfers only mean that an answer arrived; its confirmation code decides whether
    // the command succeeded.
    return RecvParser_LockModule::receiveData2COSRet(reply.getCode());
}

COSRet DevAPI_SerialLockFPModule::fpModuleToLoader(void* dev, void* ctx) {
    return exchange(dev, ctx, CODE_TO_LOADER, LOCKMODULE_LOADER_GUARD, sizeof LOCKMODULE_LOADER_GUARD,
                    TO_LOADER_TIMEOUT_MS);
}

COSRet DevAPI_SerialLockFPModule::clearUserCOS(void* dev, void* ctx) {
    static const uint8_t kWhole = 0x01;
    return exchange(dev, ctx, CODE_CLEAR, &kWhole, 1, 0);
}

COSRet DevAPI_SerialLockFPModule::clearCOS(void* dev, void* ctx) { return clearUserCOS(dev, ctx); }

COSRet DevAPI_SerialLockFPModule::toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) {
    (void)arg1;
    (void)arg2;
    if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return fpModuleToLoader(dev, ctx);
}

COSRet DevAPI_SerialLockFPModule::switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow,
                                                        uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
    (void)flow;
    (void)dataBits;
    (void)parity;
    (void)stopBits;
    if (baud < 9600 || baud > 115200) return COSRET_ARGUMENTBAD;
    // The range check keeps the quotient between 1 and 12, so the cast loses nothing: 57600 gives
    // 6 and 115200 gives 12. A speed between two multiples takes the lower one, so 14400 is sent
    // as 1, just like 9600.
    const uint8_t data[2] = {0x04, static_cast<uint8_t>(baud / 9600)};
    return exchange(dev, ctx, CODE_SERIAL_PARAMETER, data, sizeof data, SERIAL_PARAMETER_TIMEOUT_MS);
}

// Callers must have checked m_binding and outLen already, as both public senders do.
COSRet DevAPI_SerialLockFPModule::raw(void* dev, void* ctx, CmdSet* request, CmdSet* reply, uint8_t* out,
                                      uint64_t* outLen) {
    ProtocalParam_SerialLockFPModule param;
    // The reply is emptied before anything is sent, and a failure here ends the call with no
    // packet on the line.
    COSRet rc = reply->resetInData();
    if (rc == COSRET_OK) rc = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, request, reply);
    if (rc != COSRET_OK) return rc;
    // The reply object is a local of the calling method, so its bytes have to be copied out before
    // that method returns.
    return DevAPI_CopyOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}

COSRet DevAPI_SerialLockFPModule::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                              uint64_t* outLen) {
    // A null command or length pointer gets the same code as a missing binding; out is not tested
    // here and is passed on to DevAPI_CopyOut.
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    CmdSet_LockModuleBin request, reply;
    COSRet rc = request.compose(cmd, len);
    if (rc != COSRET_OK) return rc;
    return raw(dev, ctx, &request, &reply, out, outLen);
}

COSRet DevAPI_SerialLockFPModule::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                                uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    // Request and reply are of the same type for each kind, and raw sees both only as CmdSet, so
    // one routine serves both packet forms.
    if (kind == COSAPI_CMDSET_BINSTREAM) {
        CmdSet_BinStream request, reply;
        COSRet rc = request.compose(cmd, len);
        if (rc != COSRET_OK) return rc;
        return raw(dev, ctx, &request, &reply, out, outLen);
    }
    if (kind == COSAPI_CMDSET_SMODULEBIN) return sendCommand(dev, ctx, cmd, len, out, outLen);
    return COSRET_NOT_SUPPORTED;
}
