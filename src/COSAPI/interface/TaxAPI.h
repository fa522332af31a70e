// Tax-disk security services; every operation answers NOT_SUPPORTED unless a family
// overrides it.
#pragma once
#include <cstdint>

#include "COSRet.h"

// The operations are virtual with a default body rather than pure, so a family class can be
// instantiated while overriding just a few of them. An override must repeat the parameter list
// exactly, since a differing one would hide the default instead of replacing it.
class TaxAPI {
public:
    TaxAPI() = default;
    // Virtual, so deleting a family object through a TaxAPI pointer runs the family's own
    // destructor.
    virtual ~TaxAPI();
    // Deleting the copy operations also keeps family objects from being sliced into a bare TaxAPI
    // whose calls all answer NOT_SUPPORTED.
    TaxAPI(const TaxAPI&) = delete;
    TaxAPI& operator=(const TaxAPI&) = delete;

    virtual COSRet getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t len);
    virtual COSRet initKey(void* dev, void* ctx, uint8_t* data, uint64_t len);
    virtual COSRet importManagePubKey(void* dev, void* ctx, const uint8_t* key, uint64_t len);
    virtual COSRet readProtectPubKey(void* dev, void* ctx, uint8_t* out, uint64_t* len);
    virtual COSRet exportKeys(void* dev, void* ctx, uint8_t which, uint8_t* out, uint64_t* len);
    virtual COSRet internalAuth(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                uint64_t* outLen);
    virtual COSRet openDiskOnline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                  uint64_t* outLen);
    virtual COSRet openDiskOffline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                   uint64_t* outLen);
    virtual COSRet externalAuth(void* dev, void* ctx, uint8_t keyIndex, const uint8_t* a, uint64_t aLen,
                                const uint8_t* b, uint64_t bLen);
    virtual COSRet getAuthState(void* dev, void* ctx, uint32_t which, uint32_t* state);
    virtual COSRet clearAuthState(void* dev, void* ctx);
    virtual COSRet setWorkMode(void* dev, void* ctx, uint8_t mode);
    virtual COSRet getWorkMode(void* dev, void* ctx, uint8_t* mode);
};
