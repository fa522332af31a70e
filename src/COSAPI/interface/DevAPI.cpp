/*
 * Gives the device-management interface its default behaviour. Most operations simply refuse, and
 * such a refusal leaves output buffers and lengths untouched. Two defaults differ: initdevice
 * succeeds without doing anything, and uninitdevice really closes the transport connection.
 * DevAPI_CopyOut stands apart as the helper that hands a reply to a caller under the
 * ask-length-then-fetch convention.
 */
#include "DevAPI.h"

#include <cstring>

#include "BaseAPIEx.h"
#include "COSCommon.h"
#include "DevAPI_PassThrough.h"
#include "DeviceIo.h"

DevAPI::~DevAPI() = default;

COSRet DevAPI::formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                           uint64_t* sigLen) {
    return COSRET_NOT_SUPPORTED;
}

// Answers OK and not NOT_SUPPORTED, so a family with no setup step does not make opening a device
// look failed.
COSRet DevAPI::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) { return COSRET_OK; }

// Closes the transport connection; the transport frees the handle only when it
// closed cleanly, so a failure leaves it valid for another try.
COSRet DevAPI::uninitdevice(void* dev, void* ctx) {
    _deviceContext devctx;
    // The transport takes its own record type, so the caller's options are converted into a local
    // one. A null ctx is fine and gives all-zero options; the result can be ignored because the
    // destination is never null here.
    BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    return COSCommon_DeviceIoRetConvert(DeviceIo_DisConnect_Ex(static_cast<_DEV_HANDLE*>(dev), &devctx));
}

COSRet DevAPI::clearCOS(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

// The progress callback is not called by this default.
COSRet DevAPI::downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                           COSAPI_ProgressCallback progress, void* progressContext) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                         COSAPI_ProgressCallback progress, void* progressContext, uint32_t marker) {
    return COSRET_NOT_SUPPORTED;
}

// The marker is not examined here: any value gets the same refusal, and comparing it is left to an
// overriding family.
COSRet DevAPI::toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t* len) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI::externalAuth(void* dev, void* ctx, uint8_t keyIndex) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI::writeISO(void* dev, void* ctx, uint64_t offset, const uint8_t* data, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::readISO(void* dev, void* ctx, uint64_t offset, uint8_t* out, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI::switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow, uint8_t dataBits,
                                     uint8_t parity, uint8_t stopBits) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                           uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

// The kind is ignored as well, so an unknown kind and a known one are answered alike.
COSRet DevAPI::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                             uint8_t* out, uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DevAPI::shuffle(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

COSRet DevAPI::setUSBSelectiveSuspend(void* dev, void* ctx, uint64_t idlePeriodMs) {
    return COSRET_NOT_SUPPORTED;
}

// *outLen is the room going in and the reply's length coming out. For a 20-byte reply, a null out
// sets *outLen to 20; room for 32 gets 20 bytes copied and *outLen set to 20; room for 16 is
// refused.
COSRet DevAPI_CopyOut(const uint8_t* reply, uint64_t replyLen, uint8_t* out, uint64_t* outLen) {
    if (outLen == nullptr) return COSRET_ARGUMENTBAD;
    if (out == nullptr) {
        *outLen = replyLen;
        return COSRET_OK;
    }
    // Nothing is copied and *outLen keeps the caller's value, so the needed size has to be asked
    // for with a null out.
    if (*outLen < replyLen) return COSRET_BUFFER_TOO_SMALL;
    // An empty reply may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (replyLen) std::memcpy(out, reply, replyLen);
    *outLen = replyLen;
    return COSRET_OK;
}
