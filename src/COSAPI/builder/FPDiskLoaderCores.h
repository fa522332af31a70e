// Builders of the fingerprint disks' other faces: the boot loader (COS 23, over the
// bulk-only transport), the disk running its test firmware (COS 26) and the tax disk
// (COS 59), which is a KQVE disk with a tax-security object beside the KQVE disk's own.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"
#include "FPDiskCores.h"

class FPDiskLoaderCore : public CommonCore {
public:
    explicit FPDiskLoaderCore(_COSAPI_COSTYPE cosType);
    ~FPDiskLoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

class FPDiskTestCOSCore : public CommonCore {
public:
    explicit FPDiskTestCOSCore(_COSAPI_COSTYPE cosType);
    ~FPDiskTestCOSCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

// Every object of the KQVE disk comes from FPDiskKQVECore itself.
class TaxDiskCore : public FPDiskKQVECore {
public:
    explicit TaxDiskCore(_COSAPI_COSTYPE cosType);
    ~TaxDiskCore() override;
    COSRet getTaxAPI(TaxAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_FPDiskLoader;
