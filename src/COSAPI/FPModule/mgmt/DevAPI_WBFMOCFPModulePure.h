// Device management of the match-on-chip fingerprint module on the vendor-class USB
// transport, plain command path: device information, loader switch, firmware clear,
// raw commands and USB power saving. DevAPI_WBFMOCFPModule adds initialisation, the
// secure channel, signing and formatting.
//
// The object keeps its binding without owning it. Module commands go out as
// CmdSet_SModule in the "TVDR"-tagged module frame; the ones marked "under the
// channel" are handed the binding's active channel record and so travel SM4-CBC
// enciphered once a communication key is set, the others always go out plain.
#pragma once
#include <cstdint>

#include "COSFeature_FPModule.h"
#include "DevAPI.h"
#include "RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

class DevAPI_WBFMOCFPModulePure : public DevAPI {
public:
    explicit DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey* binding);
    ~DevAPI_WBFMOCFPModulePure() override;

    // 0x369818: serial number, device word, capacity, start index, version, press
    // counts, product id, device id.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet uninitdevice(void* dev, void* ctx) override;
    COSRet clearCOS(void* dev, void* ctx) override;
    COSRet toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) override;
    // A module frame the caller built (header and payload, no CRC); the reply frame
    // comes back without its CRC, neither deciphered nor checked for status.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 1: as sendCommand; kind 2: a raw byte stream behind the tag.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;
    // Asks the transport to start its power-saving monitor; nothing reaches the module.
    COSRet setUSBSelectiveSuspend(void* dev, void* ctx, uint64_t idlePeriodMs) override;

    // Sends 0xFD with the loader-switch guard. The module may restart before it
    // answers, so a failed transfer counts as success.
    COSRet fpModuleToLoader(void* dev, void* ctx);
    // Sends 0xFE with the clear guard under the channel; the module's status is the result.
    COSRet clearUserCOS(void* dev, void* ctx);

protected:
    // One module command: sent under the binding's active channel or plain, then the
    // reply's status byte mapped. The reply's data stay in `reply`.
    COSRet exchange(void* dev, void* ctx, bool underChannel, CmdSet_SModule& request, CmdSet_SModule& reply);
    // Compose, exchange and map in one call; `reply` receives the data.
    COSRet moduleCommand(void* dev, void* ctx, bool underChannel, uint8_t command, const uint8_t* data,
                         uint64_t len, CmdSet_SModule& reply);

    BaseAPIEx_WBFKey* m_binding;
    RecvParser_SModule* m_parser;       // alive marker; the status map itself is static
    COSFeature_FPModule* m_features;    // filled by the full class's initdevice only

private:
    COSRet rawCommand(void* dev, void* ctx, bool moduleFrame, const uint8_t* cmd, uint64_t len, uint8_t* out,
                      uint64_t* outLen);
};
