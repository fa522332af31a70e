// Device management, the one interface every device has. Every operation takes the
// transport's device handle (`dev`) and the caller's options record (`ctx`, a
// _cosDeviceContext) first, both untyped; an operation a family does not offer
// answers NOT_SUPPORTED from here. The order of the virtual operations is fixed.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

// Marker that the firmware-update and loader-switch operations end with; the
// function interface always passes it, a family refuses any other value.
constexpr uint32_t DEVAPI_FPMODULE_MARKER = 1;

class DevAPI {
public:
    DevAPI() = default;
    virtual ~DevAPI();
    DevAPI(const DevAPI&) = delete;
    DevAPI& operator=(const DevAPI&) = delete;

    // The mask of _COSAPI_DevInfo items the device answers.
    virtual COSRet getSupportedDevInfo(uint32_t* mask) = 0;
    virtual COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) = 0;
    virtual COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len);
    virtual COSRet signWithSM2(void* dev, void* ctx, const uint8_t* data, uint64_t len, uint8_t* sig,
                               uint64_t* sigLen);
    // Nothing to do in the base.
    virtual COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen);
    // Closes the transport connection; a transport failure comes back converted.
    // A failure must leave the connection open (its handle valid): the caller asks
    // the transport again.
    virtual COSRet uninitdevice(void* dev, void* ctx);
    virtual COSRet clearCOS(void* dev, void* ctx);
    virtual COSRet downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                               COSAPI_ProgressCallback progress, void* progressContext);
    virtual COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext, uint32_t marker);
    virtual COSRet toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker);
    virtual COSRet getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t* len);
    virtual COSRet externalAuth(void* dev, void* ctx, uint8_t keyIndex);
    virtual COSRet writeISO(void* dev, void* ctx, uint64_t offset, const uint8_t* data, uint64_t len);
    virtual COSRet readISO(void* dev, void* ctx, uint64_t offset, uint8_t* out, uint64_t* len);
    virtual COSRet writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len);
    virtual COSRet switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow, uint8_t dataBits,
                                         uint8_t parity, uint8_t stopBits);
    virtual COSRet setCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len);
    virtual COSRet importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len);
    virtual COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                               uint64_t* outLen);
    virtual COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                                 uint8_t* out, uint64_t* outLen);
    virtual COSRet shuffle(void* dev, void* ctx);
    virtual COSRet setUSBSelectiveSuspend(void* dev, void* ctx, uint64_t idlePeriodMs);
};
