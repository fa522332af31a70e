// The boot loader of the Roro sensor on vendor-class USB: a plain memory image goes
// to the sensor in data packets of up to 4096 bytes, written from 0x80000000 upward
// into the 1 MiB region the prepare packet announces, between a start packet and a
// finish packet. Every packet travels unchanged (CmdSet_PureBinStream); every reply
// but the finish packet's must begin with 00 00.
#pragma once
#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_WBFKey;

class DevAPI_USBRoroBootLoader : public DevAPI {
public:
    static constexpr uint32_t LOAD_ADDRESS = 0x80000000u;
    static constexpr uint32_t REGION_SIZE = 0x00100000u;  // what the prepare packet announces
    static constexpr uint64_t PACKET_DATA = 4096;
    static constexpr uint64_t DATA_HEAD = 10;
    static constexpr uint8_t START_PACKET[1] = {0x10};
    static constexpr uint8_t PREPARE_PACKET[12] = {0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                                                   0x10, 0x00, 0x00, 0x00, 0x00};
    static constexpr uint8_t FINISH_PACKET[2] = {0x12, 0x01};
    static constexpr uint8_t DATA_PACKET = 0x21;

    // The binding is the device's and is not owned.
    explicit DevAPI_USBRoroBootLoader(BaseAPIEx_WBFKey* binding);
    ~DevAPI_USBRoroBootLoader() override;

    // No items.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                       void* progressContext) override;
    // A raw module frame; the reply frame.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 1 as sendCommand, kind 2 a raw byte stream.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

    // The boot-image download. Progress 0 first; an image larger than the region is
    // refused with DATA_LEN_ERROR before the start packet: it would overrun what the
    // sensor prepared.
    COSRet downloadFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                               COSAPI_ProgressCallback progress, void* progressContext);

private:
    // One packet; with `checked`, a reply not beginning with 00 00 is DEV_RUN_COMMAND_FAIL.
    COSRet packet(void* dev, void* ctx, const uint8_t* data, uint64_t len, bool checked);

    BaseAPIEx_WBFKey* m_binding;
};
