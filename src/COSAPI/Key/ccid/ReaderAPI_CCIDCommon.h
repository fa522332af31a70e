// The reader side of the generic CCID key (COS type 27): warm and cold reset of the
// card. Each is one transport call carrying the special operation 6 (warm) or 7 (cold)
// in the options record, with the answer-to-reset coming back in the reply buffer. The
// built-in CCID transport refuses special operations (NOT_SUPPORTED); a transport the
// application registers for the device type may act on them. Power and APDU slots are
// not offered.
#pragma once

#include "BaseAPIEx_CCIDKey.h"
#include "ReaderAPI.h"

class ReaderAPI_CCIDCommon : public ReaderAPI {
public:
    explicit ReaderAPI_CCIDCommon(BaseAPIEx_CCIDKey* base) : m_base(base) {}
    ~ReaderAPI_CCIDCommon() override;

    // NOT_SUPPORTED.
    COSRet powerOn(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) override;
    COSRet powerOff(void* dev, void* ctx, uint64_t slot) override;
    COSRet sendAPDU(void* dev, void* ctx, uint64_t slot, const uint8_t* apdu, uint64_t len, uint8_t* out,
                    uint64_t* outLen) override;
    // The slot is not used. A null len gives ARGUMENTBAD.
    COSRet warmReset(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) override;
    COSRet coldReset(void* dev, void* ctx, uint64_t slot, uint8_t* atr, uint64_t* len) override;

private:
    COSRet reset(void* dev, void* ctx, uint32_t specialOp, uint8_t* atr, uint64_t* len);
    BaseAPIEx_CCIDKey* m_base;
};
