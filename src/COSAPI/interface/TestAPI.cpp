/*
 * Gives each factory test a fallback that returns COSRET_NOT_SUPPORTED and leaves its arguments
 * alone, so an output such as a usage counter is not set.
 */
#include "TestAPI.h"

TestAPI::~TestAPI() = default;

COSRet TestAPI::testSM4(void* dev, void* ctx, uint8_t mode) { return COSRET_NOT_SUPPORTED; }

COSRet TestAPI::testSM2(void* dev, void* ctx, uint8_t* out, uint64_t* len) { return COSRET_NOT_SUPPORTED; }

COSRet TestAPI::checkDeviceValid(void* dev, void* ctx) { return COSRET_NOT_SUPPORTED; }

COSRet TestAPI::writeIndexFile(void* dev, void* ctx, uint8_t flag, uint16_t count, uint8_t* data) {
    return COSRET_NOT_SUPPORTED;
}

COSRet TestAPI::getQuantumKeyUsage(void* dev, void* ctx, uint8_t which, uint32_t* usage) {
    return COSRET_NOT_SUPPORTED;
}
