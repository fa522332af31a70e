// Device management of the 6958 key: no information item, and a raw pass-through
// whose bytes travel as the payload of one frame and whose reply payload comes back
// uninterpreted.
#pragma once
#include <cstdint>

#include "BaseAPIEx_6958Lovrix.h"
#include "DevAPI.h"

class DevAPI_6958Lovrix : public DevAPI {
public:
    explicit DevAPI_6958Lovrix(BaseAPIEx_6958Lovrix* base);
    ~DevAPI_6958Lovrix() override;

    // Writes 0: the key answers no information item.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // len bytes of cmd (none for len 0) as one raw frame. With `out`, *outLen is its
    // room: a longer reply gives BUFFER_TOO_SMALL and leaves *outLen alone. A reply
    // buffer without a length (no known room) gives ARGUMENTBAD and nothing is sent.
    // Without `out` the reply is dropped and only its length reported.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

private:
    BaseAPIEx_6958Lovrix* m_base;
};
