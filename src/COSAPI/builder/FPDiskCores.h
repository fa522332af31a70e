// Builders of the fingerprint disks over one BaseAPIEx_RulvTV: Type1..3 (COS types 22,
// 29, 30) and the COS 177 disk take a secure-channel flag that each interface object
// gets; the KQVE disk (COS type 17) always uses the channel.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

// One builder per disk type; Dev, FP, Auth and Disk are the type's own classes.
template <class Dev, class FP, class Auth, class Disk>
class FPDiskTypedCore : public CommonCore {
public:
    FPDiskTypedCore(_COSAPI_COSTYPE cosType, bool secureChannel) : CommonCore(cosType), m_secureChannel(secureChannel) {}
    ~FPDiskTypedCore() override = default;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getAuthAPI(AuthAPI** out) override;
    COSRet getDiskAPI(DiskAPI** out) override;

private:
    bool m_secureChannel;
};

class FPDiskKQVECore : public CommonCore {
public:
    explicit FPDiskKQVECore(_COSAPI_COSTYPE cosType);
    ~FPDiskKQVECore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getAuthAPI(AuthAPI** out) override;
    // Given the binding as its BaseAPIEx_Rulv base.
    COSRet getDiskAPI(DiskAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_FPDisk;
