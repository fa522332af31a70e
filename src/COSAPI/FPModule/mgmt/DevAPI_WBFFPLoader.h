// The hex-line loader of the vendor-USB modules: the image is a text of lines, each
// the hex digits of one complete module frame, which the loader sends one by one
// as raw byte streams behind the "TVDR" tag and checks by the status byte of the
// module frame that comes back.
#pragma once
#include <cstdint>

#include "DevAPI.h"
#include "RecvParser.h"

class BaseAPIEx_WBFKey;

class DevAPI_WBFFPLoader : public DevAPI {
public:
    static constexpr uint64_t MAX_FRAME = 1024;  // bytes of one line's frame

    explicit DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* binding);
    ~DevAPI_WBFFPLoader() override;

    // No items.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t kind) override;
    // A module frame without its CRC; the reply frame without its CRC.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // Kind 1 as sendCommand, kind 2 a raw byte stream.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

    // Sends the lines up to the first empty one or the last line feed; text after
    // the last line feed is not sent.
    COSRet updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext);

private:
    COSRet sendLine(void* dev, void* ctx, const uint8_t* line, uint64_t len);

    BaseAPIEx_WBFKey* m_binding;
    RecvParser_SModule* m_parser;  // alive marker; the status map itself is static
};
