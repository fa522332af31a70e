// Device management of the fingerprint lock module on a serial line (COS type 159).
// It speaks lock-module packages of its own command set and offers only the switch
// to its boot loader, the clearing of its user firmware, its line speed and raw
// packets; every other operation keeps the base answer.
#pragma once
#include <cstdint>

#include "CmdSet_Kinds.h"
#include "DevAPI.h"

class BaseAPIEx_SerialLockFPModule;

class DevAPI_SerialLockFPModule : public DevAPI {
public:
    explicit DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* binding);
    ~DevAPI_SerialLockFPModule() override;

    // No device information items: mask 0.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // NOT_SUPPORTED.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet clearCOS(void* dev, void* ctx) override;
    // The marker must be 1 (ARGUMENTBAD, nothing sent).
    COSRet toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) override;
    // Only the speed is used: 9600 to 115200, sent as its quotient by 9600 (rounded
    // down); anything else is ARGUMENTBAD and nothing is sent. The host's own port
    // keeps the settings of the caller's options.
    COSRet switchSerialParameter(void* dev, void* ctx, uint32_t baud, uint8_t flow, uint8_t dataBits, uint8_t parity,
                                 uint8_t stopBits) override;
    // The caller's packet without its sum; the reply package without its sum comes back
    // under the output rule. No confirmation-code mapping.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 1: a packet as for sendCommand; kind 2: bytes unchanged, the reply package
    // whole. Other kinds NOT_SUPPORTED.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

    // Code 0xFE with the guard, 1000 ms.
    COSRet fpModuleToLoader(void* dev, void* ctx);
    // Code 0x1A with the byte 01, the caller's time-out.
    COSRet clearUserCOS(void* dev, void* ctx);

    static constexpr uint8_t CODE_TO_LOADER = 0xFE;
    static constexpr uint8_t CODE_CLEAR = 0x1A;
    static constexpr uint8_t CODE_SERIAL_PARAMETER = 0x0E;
    static constexpr uint64_t TO_LOADER_TIMEOUT_MS = 1000;
    static constexpr uint64_t SERIAL_PARAMETER_TIMEOUT_MS = 800;

private:
    // One command package and its acknowledgement; the confirmation code is mapped.
    // timeoutMs 0 keeps the caller's time-out.
    COSRet exchange(void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t len, uint64_t timeoutMs);
    COSRet raw(void* dev, void* ctx, CmdSet* request, CmdSet* reply, uint8_t* out, uint64_t* outLen);

    BaseAPIEx_SerialLockFPModule* m_binding;
    uint8_t* m_alive;
};
