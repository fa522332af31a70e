// Device management of the HID keys and the HID multi-card reader, over the HID
// binding (HIDKeyLink):
//
//   class                 COS           items (mask)                   also
//   DevAPI_HIDKey         7, 40, 41     serial 0x8 (80 30, Le 25)      raw command, serial writing (80 38)
//   DevAPI_ModuleKey      16            word 0x10 (80 3A), serial 0x8  -
//                                       (80 39), version 0x8000 (FE 77)
//   DevAPI_HIDLegacyKey   70            serial 0x8 as hex text         raw command; F1/F2 reports of 255 bytes
//                                       (short 80 30 00 00 19)
//   DevAPI_HIDMultiCard   21            word 0x10, always 0, unsent    -
//
// getDeviceInfo checks the binding, the parser object and the record, refuses any
// item outside the mask before anything is sent, and stops at the first failing
// item (items read before it stay filled). initdevice makes the binding's
// communication lock for the device path.
#pragma once
#include <cstdint>

#include "COSFeature.h"
#include "DevAPI.h"
#include "HIDKeyLink.h"
#include "RecvParser.h"

class BaseAPIEx_HIDKey;

class DevAPI_HIDKeyBase : public DevAPI {
public:
    ~DevAPI_HIDKeyBase() override;

    COSRet getSupportedDevInfo(uint32_t* mask) override;
    COSRet getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
    COSRet initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) override;

protected:
    DevAPI_HIDKeyBase(BaseAPIEx_HIDKey* binding, HIDKeyLink::Framing framing, uint32_t supported);
    // Reads the items asked for (all within the mask, at least one).
    virtual COSRet readItems(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) = 0;

    HIDKeyLink m_link;
    RecvParser_SKF* m_parser;

private:
    uint32_t m_supported;
};

class DevAPI_HIDKey : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_HIDKey(BaseAPIEx_HIDKey* binding);
    // The request unchanged, the whole reply back (status word included).
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;
    // 80 38 00 00 Lc serial; more than 255 bytes: DATA_LEN_ERROR, unsent.
    COSRet writeSN(void* dev, void* ctx, const uint8_t* sn, uint64_t len) override;

protected:
    COSRet readItems(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
};

class DevAPI_ModuleKey : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_ModuleKey(BaseAPIEx_HIDKey* binding);

protected:
    // The version text is never empty: an answer without one is RECEIVE_DATA_INVALID.
    COSRet readItems(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
};

class DevAPI_HIDLegacyKey : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* binding);
    COSRet sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                       uint64_t* outLen) override;

protected:
    COSRet readItems(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
};

class DevAPI_HIDMultiCard : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* binding);
    ~DevAPI_HIDMultiCard() override;

protected:
    COSRet readItems(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;

private:
    // Made and released with the object; nothing reads it.
    COSFeature_USBMultiCard* m_feature;
};
