// Builders of the RoruRudu and Rulv security disks: RoruRuduCore (COS types 19, 50)
// and Ruve2DudeCore (175) over one BaseAPIEx_RoruRudu, RulvDiskCore (13, 14, 15) over
// one BaseAPIEx_Rulv.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

// Declares three sibling builders, each overriding the CommonCore getters for what its disk
// offers. Device management and disk access are common to all three, while fingerprint and
// authentication getters appear only where the line has them.
class RulvDiskCore : public CommonCore {
public:
    explicit RulvDiskCore(_COSAPI_COSTYPE cosType);
    ~RulvDiskCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getAuthAPI(AuthAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getDiskAPI(DiskAPI** out) override;
};

class RoruRuduCore : public CommonCore {
public:
    explicit RoruRuduCore(_COSAPI_COSTYPE cosType);
    ~RoruRuduCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getDiskAPI(DiskAPI** out) override;
};

// Derives from CommonCore and not from RoruRuduCore, so a getter added there is not inherited here
// even though both use the same binding type.
class Ruve2DudeCore : public CommonCore {
public:
    explicit Ruve2DudeCore(_COSAPI_COSTYPE cosType);
    ~Ruve2DudeCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getAuthAPI(AuthAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getDiskAPI(DiskAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_RoruRudu;
