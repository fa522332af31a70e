// PIN services of the QXerm TF card. The PIN-type byte is ignored: the card has one
// PIN. PINs are 1 to 32 bytes; the card's status word decides (63xx: wrong PIN).
#pragma once
#include <cstdint>

#include "AuthAPI.h"
#include "BaseAPIEx_QXerm.h"
#include "RecvParser.h"

class AuthAPI_QXermTF : public AuthAPI {
public:
    explicit AuthAPI_QXermTF(BaseAPIEx_QXerm* base);
    ~AuthAPI_QXermTF() override;

    // A missing PIN or one outside 1 to 32 bytes answers RECVPARSER_INVALID, as the
    // card's driver always has; nothing is sent.
    COSRet initPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len) override;
    COSRet verifyPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len) override;
    COSRet changePIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* oldPin, uint64_t oldLen,
                     const uint8_t* newPin, uint64_t newLen) override;
    // Exactly one reply byte, else IN_DATA_INVALID and nothing written.
    COSRet getRetryCount(void* dev, void* ctx, uint8_t pinType, uint64_t* count) override;
    COSRet getPINInitState(void* dev, void* ctx, uint8_t pinType, uint8_t* state) override;
    COSRet clearPINState(void* dev, void* ctx, uint8_t pinType) override;

private:
    COSRet ready() const;
    COSRet pinCommand(void* dev, void* ctx, uint8_t ins, uint8_t p1, const uint8_t* payload, uint64_t len);
    COSRet oneByte(void* dev, void* ctx, uint8_t ins, uint8_t* value);

    BaseAPIEx_QXerm* m_base;
    RecvParser_SKF* m_parser;
};
