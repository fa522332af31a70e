// Builder of the 6958 key (COS type 188). It has no transport in the library: the
// application registers one for device type 114 (DeviceIo_AddUserDeviceType).
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

// The binding, the raw pass-through, the index-table and usage services and the
// smart-key interface, all on the one binding.
class Lovrix6958Core : public CommonCore {
public:
    explicit Lovrix6958Core(_COSAPI_COSTYPE cosType);
    ~Lovrix6958Core() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
    COSRet getSKFAPI(SKFAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_Lovrix6958;
