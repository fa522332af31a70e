// The device interface of the USB bridge that drives a bare sensor over SPI. The
// bridge has no device management of its own: no device information, nothing to set
// up when it is opened. Its SPI access is the device's SPIAPI object.
#pragma once
#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_USBMockSPI;

class DevAPI_USBMockSPI : public DevAPI {
public:
    // The binding is the device's and is not owned.
    explicit DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* binding);
    ~DevAPI_USBMockSPI() override;
    DevAPI_USBMockSPI(const DevAPI_USBMockSPI&) = delete;
    DevAPI_USBMockSPI& operator=(const DevAPI_USBMockSPI&) = delete;

    // Neither is offered; nothing is written.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // Nothing to set up: 0.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;

    BaseAPIEx_USBMockSPI* binding() const { return m_binding; }

private:
    BaseAPIEx_USBMockSPI* m_binding;
    uint8_t* m_marker;  // made with the object; no operation needs it
};
