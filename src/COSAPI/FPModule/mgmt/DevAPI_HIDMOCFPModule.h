// Device management of the match-on-chip fingerprint module reached over USB HID
// (binding BaseAPIEx_HIDKey). The module speaks the command set of the vendor-USB
// module, so both classes run DevAPI_WBFMOCFPModulePure's command path over a HID
// link, with their own rules:
//
// - DevAPI_HIDMOCFPModulePure offers no device information (mask 0; every request,
//   the empty one too, answers NOT_SUPPORTED), creates only the exchange lock at
//   initdevice, and keeps the raw commands: sendCommand gives the reply frame
//   without its CRC, sendCommandEx kind 2 carries a byte stream. Loader switch,
//   firmware clear, channel, signing and formatting are the base answers.
// - DevAPI_HIDMOCFPModule adds, as the vendor-USB full class does: mask 0x169818
//   (no device id), the initialisation (the exchange lock first, capability decoding,
//   a 10 ms pause, then the IV), the channel key (0xB5, only where the capability
//   record offers a channel), key import, signing, formatting, the firmware clear and
//   the loader switch, whose reply status is mapped and whose failures all count.
//
// Every command goes out in "TVDR" reports of 64 bytes with report id 0xC0 and one
// trailing report, with no exchange time-out of its own.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "DevAPI_WBFModuleFull.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDMOCFPModulePure : public DevAPI_WBFMOCFPModulePure {
public:
    explicit DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* binding);
    ~DevAPI_HIDMOCFPModulePure() override;

    // Creates the binding's exchange lock for the device path, nothing else.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;

protected:
    DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* binding, const KindRules& rules);
    static KindRules plainRules();
    static KindRules fullRules();
    static const KindRules kPlainRules;
    static const KindRules kFullRules;
};

class DevAPI_HIDMOCFPModule : public DevAPI_WBFModuleFull<DevAPI_HIDMOCFPModulePure> {
public:
    // The COS type only selects how the capability record is decoded.
    DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_HIDMOCFPModule() override;

    // Sends 0xB2 under the channel; the arguments are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
};
