// The block loader of the vendor-USB modules: the module's boot loader takes a plain
// byte image in 4096-byte blocks, each followed by its 16-bit additive checksum,
// between a start and an end command, and restarts into the new firmware on a final
// command. Every command is an APDU with two-byte lengths behind the "TVDR" tag.
#pragma once
#include <cstdint>

#include "DevAPI.h"
#include "RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_UKeyEx2;

class DevAPI_WBFFPLoader2 : public DevAPI {
public:
    static constexpr uint64_t BLOCK_SIZE = 4096;

    explicit DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* binding);
    ~DevAPI_WBFFPLoader2() override;

    // 0x18: serial number and device word.
    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    // Kind 1 writes the image with updateFPModuleCOS; any other kind is refused.
    COSRet updateCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len, COSAPI_ProgressCallback progress,
                     void* progressContext, uint32_t kind) override;
    // A module frame without its CRC; the reply frame without its CRC.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // A raw byte stream behind the tag, whatever the kind.
    COSRet sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd, uint64_t len,
                         uint8_t* out, uint64_t* outLen) override;

    COSRet updateFPModuleCOS(void* dev, void* ctx, const uint8_t* image, uint64_t len,
                             COSAPI_ProgressCallback progress, void* progressContext);
    // The 16-bit sum of the bytes, wrapping at 65536.
    static COSRet calc_add_sum(const uint8_t* data, uint64_t len, uint16_t& sum);

private:
    // One APDU; the reply's status word mapped. The data stay in `reply`.
    COSRet apdu(void* dev, void* ctx, CmdSet_UKeyEx2& request, CmdSet_UKeyEx2& reply);
    // A command without data, Le 0.
    COSRet simple(void* dev, void* ctx, uint8_t ins, uint8_t p1, CmdSet_UKeyEx2& reply);
    COSRet sendBlock(void* dev, void* ctx, const uint8_t* block);

    BaseAPIEx_WBFKey* m_binding;
    RecvParser_SKF* m_parser;  // alive marker; the status map itself is static
};
