// Production-control key: usage counters, symmetric ciphers, RSA and secure data
// conversion. Every operation answers NOT_SUPPORTED unless a family overrides it.
#pragma once
#include <cstdint>

#include "COSRet.h"

// Each operation has a default, so a family overrides only what its key can do, and the class can
// be created as it stands.
class ProdCtrlAPI {
public:
    ProdCtrlAPI() = default;
    virtual ~ProdCtrlAPI();
    ProdCtrlAPI(const ProdCtrlAPI&) = delete;
    ProdCtrlAPI& operator=(const ProdCtrlAPI&) = delete;

    virtual COSRet getUsageCount(void* dev, void* ctx, uint64_t which, uint64_t* count);
    // des3 and aes256 have the same parameter list, so calling one for the other compiles. The key
    // is named by keyIndex; no key bytes and no IV are passed.
    virtual COSRet des3(void* dev, void* ctx, uint8_t mode, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                        uint8_t* out, uint64_t* outLen);
    virtual COSRet aes256(void* dev, void* ctx, uint8_t mode, uint64_t keyIndex, const uint8_t* in, uint64_t len,
                          uint8_t* out, uint64_t* outLen);
    virtual COSRet rsaGetPubKey(void* dev, void* ctx, uint64_t keyIndex, uint8_t* out, uint64_t* len);
    virtual COSRet rsaPrvSign(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* in, uint64_t len, uint8_t* sig,
                              uint64_t* sigLen);
    // The signature is input here, so sigLen is a value, while in rsaPrvSign it is a pointer.
    virtual COSRet rsaPubVerify(void* dev, void* ctx, uint64_t keyIndex, const uint8_t* data, uint64_t len,
                                const uint8_t* sig, uint64_t sigLen);
    virtual COSRet secureDataConvert(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                                     uint64_t* outLen);
    virtual COSRet secureGetPrvKey(void* dev, void* ctx, uint8_t* out, uint64_t* len);
};
