// Device management of the Bluetooth keyboard and printer: no information item, and
// a raw pass-through (the caller's bytes out unchanged, the whole reply back).
#pragma once
#include <cstdint>

#include "BaseAPIEx_Bluetooth.h"
#include "DevAPI.h"

class DevAPI_Bluetooth : public DevAPI {
public:
    explicit DevAPI_Bluetooth(BaseAPIEx_Bluetooth* base);
    ~DevAPI_Bluetooth() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // No binding, command or length location: BASEAPI_INVALID. Without a reply buffer
    // only the reply length; a short one gives BUFFER_TOO_SMALL and leaves *outLen.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

private:
    BaseAPIEx_Bluetooth* m_base;
};

class DevAPI_BluetoothKeyboard : public DevAPI_Bluetooth {
public:
    using DevAPI_Bluetooth::DevAPI_Bluetooth;
    ~DevAPI_BluetoothKeyboard() override;
};

class DevAPI_BluetoothPrinter : public DevAPI_Bluetooth {
public:
    using DevAPI_Bluetooth::DevAPI_Bluetooth;
    ~DevAPI_BluetoothPrinter() override;
};
