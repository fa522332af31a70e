// Builders of the firmware loaders on serial lines and of the sensor boot loader:
// the serial script loader (COS type 32) on a BaseAPIEx_SerialFPModule, the V574
// text loader (34) on a BaseAPIEx_SerialVUZ, and the Roro sensor's boot loader (160)
// on a BaseAPIEx_WBFKey. Each makes its device management alone.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

class SerialFPLoaderCore : public CommonCore {
public:
    explicit SerialFPLoaderCore(_COSAPI_COSTYPE cosType);
    ~SerialFPLoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class SerialV574LoaderCore : public CommonCore {
public:
    explicit SerialV574LoaderCore(_COSAPI_COSTYPE cosType);
    ~SerialV574LoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class USBRoroBootLoaderCore : public CommonCore {
public:
    explicit USBRoroBootLoaderCore(_COSAPI_COSTYPE cosType);
    ~USBRoroBootLoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_Loader;
