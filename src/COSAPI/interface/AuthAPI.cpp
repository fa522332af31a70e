/*
 * Supplies the fallback bodies of the PIN interface. Each operation returns COSRET_NOT_SUPPORTED
 * at once, touching neither the device nor its arguments, so a family that overrides only some of
 * them still gives a definite answer for the rest.
 */
#include "AuthAPI.h"

AuthAPI::~AuthAPI() = default;

COSRet AuthAPI::initPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet AuthAPI::verifyPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet AuthAPI::changePIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* oldPin, uint64_t oldLen,
                          const uint8_t* newPin, uint64_t newLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet AuthAPI::reloadPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin, uint64_t len,
                          uint8_t secondType, const uint8_t* newPin, uint64_t newLen) {
    return COSRET_NOT_SUPPORTED;
}

// The count is not written here, so a caller must check the return code before reading it; the two
// state queries below behave the same way.
COSRet AuthAPI::getRetryCount(void* dev, void* ctx, uint8_t pinType, uint64_t* count) {
    return COSRET_NOT_SUPPORTED;
}

COSRet AuthAPI::getPINInitState(void* dev, void* ctx, uint8_t pinType, uint8_t* state) {
    return COSRET_NOT_SUPPORTED;
}

COSRet AuthAPI::clearPINState(void* dev, void* ctx, uint8_t pinType) { return COSRET_NOT_SUPPORTED; }

COSRet AuthAPI::getPINVerifyState(void* dev, void* ctx, uint8_t pinType, uint8_t* state) {
    return COSRET_NOT_SUPPORTED;
}
