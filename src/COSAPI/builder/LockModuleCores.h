// Builders of the fingerprint lock modules: the HID lock module (COS type 183) and
// its script loader (184), each with device management over one BaseAPIEx_HIDKey
// made with the plain constructor, and the serial lock module (159) over one
// BaseAPIEx_SerialLockFPModule. None has a fingerprint interface object.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

class HIDLockFPModuleCore : public CommonCore {
public:
    explicit HIDLockFPModuleCore(_COSAPI_COSTYPE cosType);
    ~HIDLockFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class HIDLockFPLoaderCore : public CommonCore {
public:
    explicit HIDLockFPLoaderCore(_COSAPI_COSTYPE cosType);
    ~HIDLockFPLoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class SerialLockFPModuleCore : public CommonCore {
public:
    explicit SerialLockFPModuleCore(_COSAPI_COSTYPE cosType);
    ~SerialLockFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_LockModule;
