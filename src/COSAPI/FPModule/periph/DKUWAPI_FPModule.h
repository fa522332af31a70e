// Per-finger module data of the DKUW module lines: the finger's template, a 32-byte
// hash and a name of up to 95 characters kept beside each enrolled finger, 32 bytes
// for the device itself, FIDO commands passed to the module's own handler, and the
// multi-finger switch. The host interprets nothing: every operation is one module
// command whose payload and answer pass through unchanged, and the result is the
// module's status.
//
// One implementation over two bindings, HID (DKUWAPI_HIDMOCFPModule) and vendor-class
// USB (DKUWAPI_WBFMOH160FPModule); they differ only in the binding's ModuleLink.
// A finger is named by an index record; its index travels as one byte, so indexes
// above 255 are refused rather than cut. Time-outs are the caller's; nothing is
// retried; no state is kept between calls.
//
// Note that 0xA5 and 0xA6 are the multi-finger switch on these modules only; the
// modules with a record-identifier table use the same codes for that table.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "DKUWAPI.h"

class BaseAPIEx_HIDKey;
class BaseAPIEx_WBFKey;
class ModuleLink;

class DKUWAPI_FPModule : public DKUWAPI {
public:
    ~DKUWAPI_FPModule() override;

    // Exactly 32 bytes (DATA_LEN_ERROR otherwise).
    COSRet setSelfData(void* dev, void* ctx, const uint8_t* data, uint64_t len) override;
    COSRet setTemplate(void* dev, void* ctx, const _COSAPI_FPRecord* record, const uint8_t* data,
                       uint64_t len) override;
    // The output operations: a null buffer asks for the length; a buffer shorter than
    // the answer gives BUFFER_TOO_SMALL with *len unchanged.
    COSRet getTemplate(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* out, uint64_t* len) override;
    // Exactly 32 bytes (DATA_LEN_ERROR otherwise).
    COSRet setHash(void* dev, void* ctx, const _COSAPI_FPRecord* record, const uint8_t* hash,
                   uint64_t len) override;
    COSRet getHash(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* out, uint64_t* len) override;
    // Up to 95 characters, sent in a zero-filled 96-byte field (DATA_LEN_ERROR for more).
    COSRet setFingerName(void* dev, void* ctx, const _COSAPI_FPRecord* record, const char* name) override;
    // The name up to the module's zero byte, with its terminator; *len counts the
    // terminator. An answer without a zero byte is RECEIVE_DATA_INVALID.
    COSRet getFingerName(void* dev, void* ctx, const _COSAPI_FPRecord* record, char* name, uint64_t* len) override;
    COSRet sendFidoCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                           uint64_t* outLen) override;
    // Non-zero switches it on (0x55), zero off (0xFF).
    COSRet setMultiFingerFlag(void* dev, void* ctx, uint8_t flag) override;
    // 1 when the module answers 0x55, else 0.
    COSRet getMultiFingerFlag(void* dev, void* ctx, uint8_t* flag) override;

protected:
    explicit DKUWAPI_FPModule(std::unique_ptr<ModuleLink> link);

private:
    COSRet checkObject() const;
    // The reply data of a get operation with one index byte.
    COSRet readForFinger(void* dev, void* ctx, uint8_t code, const _COSAPI_FPRecord* record, const void* lenPtr,
                         std::vector<uint8_t>* reply);

    std::unique_ptr<ModuleLink> m_link;
    // Only marks the object usable.
    uint8_t* m_marker;
};

class DKUWAPI_HIDMOCFPModule : public DKUWAPI_FPModule {
public:
    explicit DKUWAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* binding);
};

class DKUWAPI_WBFMOH160FPModule : public DKUWAPI_FPModule {
public:
    explicit DKUWAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* binding);
};
