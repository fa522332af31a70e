#include "HIDEWalletCores.h"

#include <new>

#include "BaseAPIEx_HIDEWallet.h"
#include "DevAPI_HIDEWallet.h"

HIDEWalletCore::HIDEWalletCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDEWalletCore::~HIDEWalletCore() = default;
COSRet HIDEWalletCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDEWallet>(out); }
COSRet HIDEWalletCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_HIDEWallet, BaseAPIEx_HIDEWallet>(out); }

namespace {

CommonCore* make(_COSAPI_COSTYPE cosType) { return new (std::nothrow) HIDEWalletCore(cosType); }

const COSBuilderRow kRows[] = {
    {0, make},
    {1, make},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_HIDEWallet = {"HID e-wallet", kRows, sizeof kRows / sizeof kRows[0]};
