// Key and certificate store of the secure card's bank edition; lengths are 32-bit
// here. Every operation answers NOT_SUPPORTED unless a family overrides it.
#pragma once
#include <cstdint>

#include "COSRet.h"

// The parameter types are part of each signature: an override that takes uint64_t lengths, as the
// other interfaces do, would only hide the base method, and calls through a KWTNAPI pointer would
// still get NOT_SUPPORTED. Marking overrides `override` makes the compiler catch that.
class KWTNAPI {
public:
    KWTNAPI() = default;
    virtual ~KWTNAPI();
    // Copying is off, since a copy made through the base type would lose the family's part.
    KWTNAPI(const KWTNAPI&) = delete;
    KWTNAPI& operator=(const KWTNAPI&) = delete;

    virtual COSRet getKeyID(void* dev, void* ctx, uint32_t which, uint8_t* out, uint32_t* len);
    virtual COSRet keyLoaded(void* dev, void* ctx, uint32_t which, uint8_t* loaded);
    virtual COSRet genKeyPair(void* dev, void* ctx, uint32_t arg1, uint32_t arg2, uint32_t arg3);
    virtual COSRet exportPubKey(void* dev, void* ctx, uint32_t which, uint8_t* out, uint32_t* len);
    // `key` and `check` come without lengths, so an override has to settle by other means how many
    // bytes to read from each.
    virtual COSRet importMainKey(void* dev, void* ctx, const uint8_t* key, const uint8_t* check, uint32_t arg1,
                                 uint32_t arg2, uint32_t arg3);
    virtual COSRet importWorkKey(void* dev, void* ctx, const uint8_t* key, const uint8_t* check, uint32_t arg1,
                                 uint32_t arg2, uint32_t arg3, uint8_t arg4, uint8_t arg5);
    // `iv` has no length either; `len` belongs to the input alone.
    virtual COSRet encryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* iv,
                                      uint8_t* out, uint32_t* outLen);
    virtual COSRet decryptWithWorkKey(void* dev, void* ctx, const uint8_t* in, uint32_t len, const uint8_t* iv,
                                      uint8_t* out, uint32_t* outLen);
    virtual COSRet destroySEKey(void* dev, void* ctx);
    virtual COSRet whoAmI(void* dev, void* ctx, uint8_t* out, uint32_t* len);
    virtual COSRet getFlashID(void* dev, void* ctx, uint8_t* out, uint32_t* len);
    virtual COSRet writeCert(void* dev, void* ctx, uint32_t index, const uint8_t* cert, uint32_t len);
    virtual COSRet deleteCert(void* dev, void* ctx, uint32_t index);
    virtual COSRet readCert(void* dev, void* ctx, uint32_t index, uint8_t* out, uint32_t* len);
    virtual COSRet getFreeSpaceSize(void* dev, void* ctx, uint32_t* size);
    virtual COSRet deleteAllCerts(void* dev, void* ctx);
};
