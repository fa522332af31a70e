// Device management of serial modules reached by raw byte streams only
// (binding BaseAPIEx_SerialSimple): no frame, no channel, no device information.
// A reply has no length of its own, so the caller says how much to read:
// sendCommandEx reads as many bytes as the caller's buffer holds, sendCommand as
// many as the reply buffer can take (102400) or what arrives before the time-out.
#pragma once
#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_SerialSimple;

class DevAPI_SerialSimple : public DevAPI {
public:
    explicit DevAPI_SerialSimple(BaseAPIEx_SerialSimple* binding);
    ~DevAPI_SerialSimple() override;

    // Neither is offered; no mask is written.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // The binding's exchange lock (nothing to make on a serial line).
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 2 (byte stream) only.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

private:
    COSRet stream(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint64_t announced, uint8_t* out,
                  uint64_t* outLen);

    BaseAPIEx_SerialSimple* m_binding;
};
