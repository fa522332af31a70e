/*
 * Builds the e-wallet line, with both COS types served by the same Core and told apart afterwards
 * by the stored cosType().
 */
#include "HIDEWalletCores.h"

#include "BaseAPIEx_HIDEWallet.h"
#include "CoreMakers.h"
#include "DevAPI_HIDEWallet.h"

HIDEWalletCore::HIDEWalletCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDEWalletCore::~HIDEWalletCore() = default;
COSRet HIDEWalletCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDEWallet>(out); }
// The e-wallet family itself is not overridden, so getEWalletAPI succeeds with null.
COSRet HIDEWalletCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_HIDEWallet, BaseAPIEx_HIDEWallet>(out); }

namespace {

const COSBuilderRow kRows[] = {
    {0, plain<HIDEWalletCore>},
    {1, plain<HIDEWalletCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_HIDEWallet = {"HID e-wallet", kRows, sizeof kRows / sizeof kRows[0]};
