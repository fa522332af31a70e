// Device management of the fingerprint modules on a serial line. They speak the
// vendor-USB module's command set, so every class runs DevAPI_WBFMOCFPModulePure's
// command path over a serial link, with its own rules:
//
// - DevAPI_SerialMOCFPModulePure and DevAPI_SerialMOHFPModulePure: raw commands only
//   (mask 0, device information NOT_SUPPORTED). DevAPI_SerialMOH80FPModulePure also
//   answers device information, the firmware clear and the loader switch.
// - DevAPI_SerialMOCFPModule (match on chip): mask 0x169818, per-command time-outs
//   (0xA1, 0xB7, 0xA7, 0xA9, 0xA5, 0xB1 300 ms; 0xB4, 0xB5, 0xB0 800 ms; 0xB2
//   1000 ms), the repeating exchange except for 0xA7 and 0xA9; initialisation first
//   sends the line calibration 0xA5 and ignores how it went; the loader switch 0xFD
//   is only written, under the active channel.
// - DevAPI_SerialMOHFPModule (match on host, image-only and BIOS modules): the
//   caller's time-outs except 800 ms for the calibration, whose failure ends the
//   initialisation; a fixed record table (1000 from 0) and press counts 16 and 15;
//   no 0xB7, formatting or key import.
// - DevAPI_SerialMOH80FPModule: every command plain under the caller's time-out, no
//   calibration, press counts 16 and 16, the loader switch's reply status mapped, a
//   clear guard of its own ("serial_moh80_clear_guard"), no serial-number write or
//   speed switch.
//
// The serial-only operations: the speed switch 0xA0 (the module changes its own
// line speed; the host's port settings stay as the caller's options record has
// them) and the serial-number write 0xA2.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "DevAPI_WBFModuleFull.h"

class BaseAPIEx_SerialFPModule;

// The speed code the module's 0xA0 takes, or -1 for a speed it does not offer.
int DevAPI_SerialSpeedCode(uint32_t baud);

class DevAPI_SerialMOCFPModulePure : public DevAPI_WBFMOCFPModulePure {
public:
    explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* binding);
    ~DevAPI_SerialMOCFPModulePure() override;

protected:
    DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule* binding, const KindRules& rules);

    // 0xA0 with the speed code; an unknown speed is ARGUMENTBAD and nothing is sent.
    COSRet moduleSwitchSpeed(void* dev, void* ctx, uint32_t baud);
    // 0xA2 with the bytes unchanged, never under the channel.
    COSRet moduleWriteSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len);

    static KindRules plainRules();
    static KindRules mocRules();
    static KindRules mohRules();
    static KindRules moh80Rules();
    static const CommandStyle kMOCStyles[13];
    static const CommandStyle kMOHStyles[10];
    static const KindRules kSerialPlainRules;
    static const KindRules kSerialMOCRules;
    static const KindRules kSerialMOHRules;
    static const KindRules kSerialMOH80Rules;
};

class DevAPI_SerialMOHFPModulePure : public DevAPI_SerialMOCFPModulePure {
public:
    explicit DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* binding);
    ~DevAPI_SerialMOHFPModulePure() override;

protected:
    DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule* binding, const KindRules& rules);
};

class DevAPI_SerialMOH80FPModulePure : public DevAPI_SerialMOCFPModulePure {
public:
    explicit DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* binding);
    ~DevAPI_SerialMOH80FPModulePure() override;

protected:
    DevAPI_SerialMOH80FPModulePure(BaseAPIEx_SerialFPModule* binding, const KindRules& rules);
};

class DevAPI_SerialMOCFPModule : public DevAPI_WBFModuleFull<DevAPI_SerialMOCFPModulePure> {
public:
    // The COS type only selects how the capability record is decoded.
    DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_SerialMOCFPModule() override;

    // Sends 0xB2 under the channel; the arguments are not used.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
    COSRet writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) override;
    // Only the speed is used.
    COSRet switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow, uint8_t dataBits,
                                 uint8_t parity, uint8_t stopBits) override;
};

class DevAPI_SerialMOHFPModule : public DevAPI_WBFModuleFull<DevAPI_SerialMOHFPModulePure> {
public:
    DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_SerialMOHFPModule() override;

    // The module takes no key import.
    COSRet importCommCryptKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) override;
    COSRet writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) override;
    COSRet switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow, uint8_t dataBits,
                                 uint8_t parity, uint8_t stopBits) override;
};

class DevAPI_SerialMOH80FPModule : public DevAPI_WBFModuleFull<DevAPI_SerialMOH80FPModulePure> {
public:
    DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* binding, _COSAPI_COSTYPE cosType);
    ~DevAPI_SerialMOH80FPModule() override;
};
