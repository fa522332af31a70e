// Device management of the QXerm lines: neither answers any information item; the TF
// card passes raw bytes through, the block disk offers nothing else.
#pragma once
#include <cstdint>

#include "BaseAPIEx_QXerm.h"
#include "DevAPI.h"
#include "RecvParser.h"

class DevAPI_QXermTF : public DevAPI {
public:
    explicit DevAPI_QXermTF(BaseAPIEx_QXerm* base);
    ~DevAPI_QXermTF() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;
    // The bytes go out unchanged and the whole reply comes back, status word
    // included. Without a reply buffer only the length; a short one gives
    // BUFFER_TOO_SMALL and leaves *outLen alone.
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

private:
    BaseAPIEx_QXerm* m_base;
    RecvParser_SKF* m_parser;
};

class DevAPI_QXermBlockDisk : public DevAPI {
public:
    explicit DevAPI_QXermBlockDisk(BaseAPIEx_QXermCryptStore* base);
    ~DevAPI_QXermBlockDisk() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;

private:
    BaseAPIEx_QXermCryptStore* m_base;
};
