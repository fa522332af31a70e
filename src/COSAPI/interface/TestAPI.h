// Factory tests; every operation answers NOT_SUPPORTED unless a family overrides it.
#pragma once
#include <cstdint>

#include "COSRet.h"

// Callers can hold any family through this type and learn from the return code whether a test
// exists. The destructor is virtual for deletion through the base, and copying is disabled to
// prevent slicing.
class TestAPI {
public:
    TestAPI() = default;
    virtual ~TestAPI();
    TestAPI(const TestAPI&) = delete;
    TestAPI& operator=(const TestAPI&) = delete;

    virtual COSRet testSM4(void* dev, void* ctx, uint8_t mode);
    virtual COSRet testSM2(void* dev, void* ctx, uint8_t* out, uint64_t* len);
    virtual COSRet checkDeviceValid(void* dev, void* ctx);
    virtual COSRet writeIndexFile(void* dev, void* ctx, uint8_t flag, uint16_t count, uint8_t* data);
    virtual COSRet getQuantumKeyUsage(void* dev, void* ctx, uint8_t which, uint32_t* usage);
};
