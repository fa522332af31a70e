// The serial script loader of the fingerprint modules: the image is a sequence of
// script records (5 header bytes, L little-endian, L data bytes), each sent whole as
// the data of the loader command 0xEE through the module binding, within 800 ms.
#pragma once
#include <cstdint>

#include "DevAPI.h"
#include "RecvParser.h"

class BaseAPIEx_SerialFPModule;

class DevAPI_SerialFPLoader : public DevAPI {
public:
    static constexpr uint8_t LOADER_COMMAND = 0xEE;
    static constexpr uint8_t QUERY_DEVICE_WORD[7] = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};
    static constexpr uint64_t RECORD_HEAD = 7;  // header (5) and L (2)
    static constexpr uint64_t RECORD_TIMEOUT_MS = 800;

    // The binding is the device's and is not owned.
    explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* binding);
    ~DevAPI_SerialFPLoader() override;

    // Only the device word (0x10), of which the loader gives the lowest byte.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t marker) override;
    // There is nothing to download on this loader: 0 with nothing sent.
    COSRet downloadCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                       void* progressContext) override;
    // A raw module frame; the reply frame.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 1 as sendCommand, kind 2 a raw byte stream.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

    // The script update. The whole image is checked first: a record running past the
    // image is ARGUMENTBAD and nothing is sent.
    COSRet updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext);

private:
    BaseAPIEx_SerialFPModule* m_binding;
    RecvParser_SModule* m_parser;  // alive marker; the status map itself is static
};
