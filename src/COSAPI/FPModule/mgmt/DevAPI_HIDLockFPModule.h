// Device management of the fingerprint lock module on USB HID (COS type 183). It
// speaks ISO 7816 APDUs of class 0x80 in the HID reports of the lock parameters (no
// trailing report after a reply) and offers only its firmware version, the switch
// to its boot loader, the clearing of its user firmware and raw commands. Nothing
// sets a communication key for it: its exchanges go plain.
#pragma once
#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_HIDKey;
class CmdSet;
class CmdSet_UKey;

class DevAPI_HIDLockFPModule : public DevAPI {
public:
    explicit DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* binding);
    ~DevAPI_HIDLockFPModule() override;

    // The version text only: 0x8000.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    // Item 0x8000 by APDU 80 FB; other items NOT_SUPPORTED; mask 0 sends nothing. An
    // empty version, or one longer than 127 bytes, is RECEIVE_DATA_INVALID.
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet clearCOS(void* dev, void* ctx) override;
    // The marker must be 1 (ARGUMENTBAD, nothing sent).
    COSRet toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) override;
    // The caller's complete APDU, carried unchanged as a byte stream; the reply bytes
    // (data and status word) come back under the output rule, unmapped.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 1: a module packet ("CMDSET_SMODULEBIN"); kind 2: bytes unchanged. Other
    // kinds NOT_SUPPORTED.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

    // APDU 80 FE 00 00 04 and the guard; waits at most 1000 ms for the answer.
    COSRet fpModuleToLoader(void* dev, void* ctx);
    // APDU 80 1A 00 00 00.
    COSRet clearUserCOS(void* dev, void* ctx);

    static constexpr uint32_t SUPPORTED_ITEMS = 0x8000;
    static constexpr uint64_t VERSION_MAX = 127;
    static constexpr uint64_t TO_LOADER_TIMEOUT_MS = 1000;

private:
    // One APDU of the lock command set; its status word is mapped. The reply's data
    // stay in `reply`.
    COSRet apdu(void* dev, void* ctx, uint8_t ins, const uint8_t* data, uint64_t len, bool withLe,
                uint64_t timeoutMs, CmdSet_UKey* reply);
    COSRet raw(void* dev, void* ctx, CmdSet* request, CmdSet* reply, uint8_t* out, uint64_t* outLen);

    BaseAPIEx_HIDKey* m_binding;
    uint8_t* m_alive;
};
