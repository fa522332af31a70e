// Block and partition services of the security disks. The block and lock operations
// have no default; the partition operations answer NOT_SUPPORTED.
#pragma once
#include <cstdint>

#include "COSAPI_Types.h"
#include "COSRet.h"

class DiskAPI {
public:
    DiskAPI() = default;
    virtual ~DiskAPI();
    DiskAPI(const DiskAPI&) = delete;
    DiskAPI& operator=(const DiskAPI&) = delete;

    virtual COSRet readBlockData(void* dev, void* ctx, uint64_t block, uint8_t* out, uint64_t len) = 0;
    virtual COSRet writeBlockData(void* dev, void* ctx, uint64_t block, const uint8_t* data, uint64_t len) = 0;
    virtual COSRet getSectorSize(void* dev, void* ctx, uint64_t* size) = 0;
    virtual COSRet lockDisk(void* dev, void* ctx, uint64_t what) = 0;
    virtual COSRet unlockDisk(void* dev, void* ctx, uint64_t what) = 0;
    virtual COSRet getPartitionInfo(void* dev, void* ctx, _COSAPI_LunInfo* luns, uint64_t* count);
    virtual COSRet setPartitionInfo(void* dev, void* ctx, const _COSAPI_LunInfo* luns, uint64_t count);
    virtual COSRet getLockStatus(void* dev, void* ctx, uint64_t what, uint8_t* status);
};
