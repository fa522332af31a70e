// Device management of the SKF keys: the device-information items they answer
// (mask 0x121818), the connect-time set-up (the HID binding's communication lock)
// and a raw pass-through. One design over the smart-key exchange of each transport:
//
//   DevAPI_SKFUKey      COS 169, 196   vendor-class USB          raw: CMDSET_BINSTREAM
//   DevAPI_SKFUartUKey  COS 193        vendor-class USB, UART    raw: CMDSET_BINSTREAM
//   DevAPI_SKFKey       COS 9, 140     HID                       raw: CMDSET_BINSTREAM
//   DevAPI_SKFSerial    COS 195        serial line               raw: CMDSET_UKEYBIN (one APDU)
//
// The items come from the key's GM/T 0016 device information block (80 04 00 00):
// the serial number from its bytes 164..195, the device word from bytes 198 and 199
// (low byte first); capacity 10, start id 0 and the press counts 10 and 8 are fixed.
#pragma once
#include <cstdint>
#include <memory>

#include "DevAPI.h"
#include "RecvParser.h"
#include "SKFExchange.h"

class BaseAPIEx_WBFKey;
class BaseAPIEx_HIDKey;
class BaseAPIEx_SerialFPModule;

class DevAPI_SKFKeyBase : public DevAPI {
public:
    static constexpr uint32_t kSupported = 0x121818;

    ~DevAPI_SKFKeyBase() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // Items outside the mask: NOT_SUPPORTED before anything is sent. A reply too short
    // for an item asked for: RECEIVE_DATA_INVALID.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // Hands the path to the binding: the HID binding makes its communication lock,
    // the others do nothing.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // The caller's bytes out, the key's whole reply back (status word included). No
    // binding, command or length pointer: BASEAPI_INVALID. A reply longer than *outLen:
    // BUFFER_TOO_SMALL, *outLen unchanged; a null out: the length only.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

protected:
    explicit DevAPI_SKFKeyBase(std::unique_ptr<SKFExchange> exchange);

private:
    std::unique_ptr<SKFExchange> m_exchange;
    RecvParser_SKF* m_parser;
};

class DevAPI_SKFUKey : public DevAPI_SKFKeyBase {
public:
    explicit DevAPI_SKFUKey(BaseAPIEx_WBFKey* binding);
};

class DevAPI_SKFUartUKey : public DevAPI_SKFKeyBase {
public:
    explicit DevAPI_SKFUartUKey(BaseAPIEx_WBFKey* binding);
};

class DevAPI_SKFKey : public DevAPI_SKFKeyBase {
public:
    explicit DevAPI_SKFKey(BaseAPIEx_HIDKey* binding);
};

class DevAPI_SKFSerial : public DevAPI_SKFKeyBase {
public:
    explicit DevAPI_SKFSerial(BaseAPIEx_SerialFPModule* binding);
};
