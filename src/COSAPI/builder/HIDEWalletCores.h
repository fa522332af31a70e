// Builder of the HID e-wallet (COS types 0 and 1): one BaseAPIEx_HIDEWallet and its
// device management, DevAPI_HIDEWallet; nothing else.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

class HIDEWalletCore : public CommonCore {
public:
    explicit HIDEWalletCore(_COSAPI_COSTYPE cosType);
    ~HIDEWalletCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_HIDEWallet;
