/*
 * Builds the HID key lines and the multi-card reader, all on BaseAPIEx_HIDKey. The Cores differ in
 * which interface classes they put on the binding and, for the keyboard, in how the binding is
 * constructed. As elsewhere, the binding is made on first use and shared by the objects of one
 * Core.
 */
#include "HIDKeyCores.h"

#include "BaseAPIEx_HIDKey.h"
#include "CoreMakers.h"
#include "DevAPI_HIDKeys.h"
#include "FPAPI_HIDKeys.h"
#include "ReaderAPI_HIDMultiCard.h"

TQVornCore::TQVornCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
TQVornCore::~TQVornCore() = default;
// Without an argument the binding keeps its constructor's default for the value that
// HIDKeyboardCore sets to zero.
COSRet TQVornCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet TQVornCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_Key, BaseAPIEx_HIDKey>(out); }
COSRet TQVornCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_HIDKey, BaseAPIEx_HIDKey>(out); }

// Adds no overrides, so COS type 40 gets the same binding and objects as type 7; the separate
// class keeps the two builders distinguishable, and a change to TQVornCore reaches both.
TQVornUKeyCore::TQVornUKeyCore(_COSAPI_COSTYPE cosType) : TQVornCore(cosType) {}
TQVornUKeyCore::~TQVornUKeyCore() = default;

// Uses the same DevAPI_HIDKey as TQVornCore but offers no fingerprint family. The zero given to
// its binding is typed as uint8_t because makeBinding deduces its argument types, and a bare 0
// would be passed on as int.
HIDKeyboardCore::HIDKeyboardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDKeyboardCore::~HIDKeyboardCore() = default;
// This key sends no trailing report after a reply.
COSRet HIDKeyboardCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out, uint8_t{0}); }
COSRet HIDKeyboardCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_HIDKey, BaseAPIEx_HIDKey>(out); }

FPModuleCore::FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
FPModuleCore::~FPModuleCore() = default;
COSRet FPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet FPModuleCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_ModuleKey, BaseAPIEx_HIDKey>(out); }
COSRet FPModuleCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_ModuleKey, BaseAPIEx_HIDKey>(out); }

HIDLegacyKeyCore::HIDLegacyKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDLegacyKeyCore::~HIDLegacyKeyCore() = default;
COSRet HIDLegacyKeyCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet HIDLegacyKeyCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_HIDLegacyKey, BaseAPIEx_HIDKey>(out); }

HIDMultiCardCore::HIDMultiCardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDMultiCardCore::~HIDMultiCardCore() = default;
COSRet HIDMultiCardCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet HIDMultiCardCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_HIDMultiCard, BaseAPIEx_HIDKey>(out); }
// The reader object and the device management share one binding, so both talk over the same
// transport object.
COSRet HIDMultiCardCore::getReaderAPI(ReaderAPI** out) {
    return makeAPI<ReaderAPI_HIDMultiCard, BaseAPIEx_HIDKey>(out);
}

namespace {

const COSBuilderRow kRows[] = {
    {7, plain<TQVornCore>},
    {16, plain<FPModuleCore>},
    {21, plain<HIDMultiCardCore>},
    {40, plain<TQVornUKeyCore>},
    {41, plain<HIDKeyboardCore>},
    {70, plain<HIDLegacyKeyCore>},
};

}  // namespace

// The row count is taken from the array, so a new row is found without any other edit here.
const COSBuilderGroup g_COSBuilders_HIDKey = {"HID keys and multi-card reader", kRows,
                                              sizeof kRows / sizeof kRows[0]};
