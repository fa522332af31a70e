/*
 * Supplies the fallback bodies for the tax-disk operations. Each one returns COSRET_NOT_SUPPORTED
 * at once, without reading its arguments or writing through its pointers, so a family class has to
 * override only what its device can do. Nothing is stored here, and the calls need no order among
 * themselves.
 */
#include "TaxAPI.h"

TaxAPI::~TaxAPI() = default;

COSRet TaxAPI::getChallenge(void* dev, void* ctx, uint8_t* out, uint64_t len) { return COSRET_NOT_SUPPORTED; }

COSRet TaxAPI::initKey(void* dev, void* ctx, uint8_t* data, uint64_t len) { return COSRET_NOT_SUPPORTED; }

COSRet TaxAPI::importManagePubKey(void* dev, void* ctx, const uint8_t* key, uint64_t len) {
    return COSRET_NOT_SUPPORTED;
}

// The output buffer and its length stay as the caller left them, so the return code must be
// checked before either is used. The same holds for the other fallbacks with output pointers.
COSRet TaxAPI::readProtectPubKey(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TaxAPI::exportKeys(void* dev, void* ctx, uint8_t which, uint8_t* out, uint64_t* len) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TaxAPI::internalAuth(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                            uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TaxAPI::openDiskOnline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                              uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TaxAPI::openDiskOffline(void* dev, void* ctx, const uint8_t* in, uint64_t len, uint8_t* out,
                               uint64_t* outLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TaxAPI::externalAuth(void* dev, void* ctx, uint8_t keyIndex, const uint8_t* a, uint64_t aLen,
                            const uint8_t* b, uint64_t bLen) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TaxAPI::getAuthState(void* dev, void* ctx, uint32_t which, uint32_t* state) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TaxAPI::clearAuthState(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

COSRet TaxAPI::setWorkMode(void* dev, void* ctx, uint8_t mode) { return COSRET_NOT_SUPPORTED; }

COSRet TaxAPI::getWorkMode(void* dev, void* ctx, uint8_t* mode) { return COSRET_NOT_SUPPORTED; }
