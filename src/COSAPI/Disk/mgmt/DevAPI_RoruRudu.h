// Device management of the RoruRudu line (COS types 19, 50 and 175), over a
// BaseAPIEx_RoruRudu, always on the channel where the fingerprint disks may use it.
//
// Opening the disk authenticates the host with key index 1 (challenge 3C 06 01, the
// answer in 3B 07 01 01); the line has its own pair of authentication keys in the key
// file. No link is opened. Raw smart-card commands pass through as the data of disk
// command 0x00 in one plain command block ("CMDSET_UKEYBIN").
#pragma once
#include <cstdint>

#include "DiskDevCommon.h"

constexpr uint32_t RORURUDU_DEVINFO_MASK = 0x8;

class DevAPI_RoruRudu : public DiskDevCommon<BaseAPIEx_RoruRudu, ProtocalParam_RoruRudu> {
public:
    explicit DevAPI_RoruRudu(BaseAPIEx_RoruRudu* binding);
    ~DevAPI_RoruRudu() override;

    // NOT_SUPPORTED; nothing is sent.
    COSRet formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) override;
    // The binding's mutex set-up, then externalAuth with key index 1.
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // The serial block in 3B 04, plain.
    COSRet writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) override;
    // Kind 3 only ("CMDSET_UKEYBIN", any other NOT_SUPPORTED): the command bytes are
    // the caller's APDU, the reply's data bytes the answer, no status interpreted.
    // A null command or length pointer: BASEAPI_INVALID. A null reply buffer gets the
    // answer's length only; a short one BUFFER_TOO_SMALL, *outLen unchanged.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;
};
