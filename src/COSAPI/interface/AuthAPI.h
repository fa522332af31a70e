// PIN services. dev and ctx open every operation; all answer NOT_SUPPORTED unless a
// family overrides them.
#pragma once
#include <cstdint>

#include "COSRet.h"

// Stateless interface through which PIN operations reach a device family by virtual dispatch.
// Device and options come with each call, so nothing in this base ties an object to one
// connection.
class AuthAPI {
public:
    AuthAPI() = default;
    // Virtual, so deleting a family's object through an AuthAPI pointer runs the family's
    // destructor too.
    virtual ~AuthAPI();
    AuthAPI(const AuthAPI&) = delete;
    AuthAPI& operator=(const AuthAPI&) = delete;

    virtual COSRet initPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len);
    virtual COSRet verifyPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len);
    // Old and new PIN each carry their own length, so the two may differ in size.
    virtual COSRet changePIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* oldPin, uint64_t oldLen,
                             const uint8_t* newPin, uint64_t newLen);
    virtual COSRet reloadPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len,
                             uint8_t secondType, const uint8_t* newPin, uint64_t newLen);
    virtual COSRet getRetryCount(void* dev, void* ctx, uint8_t pinType, uint64_t* count);
    virtual COSRet getPINInitState(void* dev, void* ctx, uint8_t pinType, uint8_t* state);
    virtual COSRet clearPINState(void* dev, void* ctx, uint8_t pinType);
    virtual COSRet getPINVerifyState(void* dev, void* ctx, uint8_t pinType, uint8_t* state);
};
