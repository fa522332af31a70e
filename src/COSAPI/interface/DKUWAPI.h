// Per-finger module data (templates, hashes, names), FIDO pass-through and the
// multi-finger flag. Every operation is the family's own; no defaults.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

// Contract for per-finger data, FIDO commands and the multi-finger setting. Since the operations
// are pure virtual, a family must implement each of them before its class can be instantiated. The
// record argument selects the finger, while device and options accompany each call.
class DKUWAPI {
public:
    DKUWAPI() = default;
    virtual ~DKUWAPI();
    DKUWAPI(const DKUWAPI&) = delete;
    DKUWAPI& operator=(const DKUWAPI&) = delete;

    // Takes no finger record, unlike the template, hash and name operations.
    virtual COSRet setSelfData(void* dev, void* ctx, const uint8_t* data, uint64_t len) = 0;
    virtual COSRet setTemplate(void* dev, void* ctx, const _COSAPI_FPRecord* record, const uint8_t* data,
                               uint64_t len) = 0;
    virtual COSRet getTemplate(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* out,
                               uint64_t* len) = 0;
    virtual COSRet setHash(void* dev, void* ctx, const _COSAPI_FPRecord* record, const uint8_t* hash,
                           uint64_t len) = 0;
    virtual COSRet getHash(void* dev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* out, uint64_t* len) = 0;
    // No length accompanies the name, so an implementation can find its end only from the string's
    // terminator.
    virtual COSRet setFingerName(void* dev, void* ctx, const _COSAPI_FPRecord* record, const char* name) = 0;
    virtual COSRet getFingerName(void* dev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                                 uint64_t* len) = 0;
    virtual COSRet sendFidoCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                   uint64_t* outLen) = 0;
    // The flag also comes without a finger record, so it is not a per-finger setting.
    virtual COSRet setMultiFingerFlag(void* dev, void* ctx, uint8_t flag) = 0;
    virtual COSRet getMultiFingerFlag(void* dev, void* ctx, uint8_t* flag) = 0;
};
