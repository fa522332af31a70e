/*
 * Supplies the destructor and the partition and lock-status defaults, which refuse without
 * touching their outputs, so *count and *status stay as the caller left them.
 */
#include "DiskAPI.h"

DiskAPI::~DiskAPI() = default;

COSRet DiskAPI::getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DiskAPI::setPartitionInfo(void* dev, void* ctx, const _COSAPI_LunInfo* luns, uint64_t count) {
    return COSRET_NOT_SUPPORTED;
}

COSRet DiskAPI::getLockStatus(void* dev, void* ctx, uint64_t what, uint8_t* status) {
    return COSRET_NOT_SUPPORTED;
}
