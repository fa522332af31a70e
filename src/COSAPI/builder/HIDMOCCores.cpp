/*
 * Connects COS type numbers to builders for modules reached through BaseAPIEx_HIDKey or
 * BaseAPIEx_TQarnModule. A row of kRows names the class for a number; the instance holds that
 * number, its getUserBaseAPI makes the binding, and its other getters make interface objects typed
 * for that binding. The HID builders with fingerprint operations also put a step proof on the new
 * binding, which the Pure builders and the loader do not. The binding type named in a class's
 * makeAPI calls has to change together with the one in its makeBinding call.
 */
#include "HIDMOCCores.h"

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_TQarnModule.h"
#include "CoreMakers.h"
#include "LineProofs.h"
#include "DKUWAPI_FPModule.h"
#include "DevAPI_EWalletLoader.h"
#include "DevAPI_HIDMOCFPModule.h"
#include "DevAPI_TQarnModule.h"
#include "FPAPI_HIDMOCFPModule.h"
#include "FPAPI_TQarnModule.h"
#include "TestAPI_FPModule.h"

// ---- HIDMOCFPModuleCore ----

HIDMOCFPModuleCore::HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType)
    : CommonCore(cosType), m_hasReportByte(false), m_reportByte(0) {}
// The flag is stored beside the byte because 0 is a usable report byte: with (24, 0) the binding
// is made with an explicit 0, while the one-argument constructor also stores 0 but never passes it
// on.
HIDMOCFPModuleCore::HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reportByte)
    : CommonCore(cosType), m_hasReportByte(true), m_reportByte(reportByte) {}
HIDMOCFPModuleCore::~HIDMOCFPModuleCore() = default;
// The conditional is evaluated before LineProof_Module is entered, so exactly one makeBinding runs
// and its result decides the rest. On COSRET_OK the helper casts *out to BaseAPIEx_HIDKey and
// attaches the proof; on any other result it leaves *out alone and returns the code unchanged. The
// cast is unchecked, so the template argument must be the type makeBinding was given.
COSRet HIDMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_HIDKey, BaseAPIEx_HIDKey>(
        m_hasReportByte ? makeBinding<BaseAPIEx_HIDKey>(out, m_reportByte) : makeBinding<BaseAPIEx_HIDKey>(out), out);
}
COSRet HIDMOCFPModuleCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out); }
// Eleven rows share this class, so the COS type is handed on here; without it the device
// management object could not be told which of those lines it serves.
COSRet HIDMOCFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out, cosType());
}
COSRet HIDMOCFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_HIDFPModule, BaseAPIEx_HIDKey>(out); }

// ---- HIDFPModulePureCore ----

HIDFPModulePureCore::HIDFPModulePureCore(_COSAPI_COSTYPE cosType)
    : CommonCore(cosType), m_hasReportByte(false), m_reportByte(0) {}
HIDFPModulePureCore::HIDFPModulePureCore(_COSAPI_COSTYPE cosType, uint8_t reportByte)
    : CommonCore(cosType), m_hasReportByte(true), m_reportByte(reportByte) {}
HIDFPModulePureCore::~HIDFPModulePureCore() = default;
// Same choice between the two forms of makeBinding as in HIDMOCFPModuleCore, but the result is
// returned directly, so no step proof is attached.
COSRet HIDFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return m_hasReportByte ? makeBinding<BaseAPIEx_HIDKey>(out, m_reportByte) : makeBinding<BaseAPIEx_HIDKey>(out);
}
// Unlike the full module's getter, this one passes no COS type, so types 45 and 131 get their
// device management object with the same arguments.
COSRet HIDFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_HIDMOCFPModulePure, BaseAPIEx_HIDKey>(out);
}

// ---- HIDDKUWMOCFPModuleCore ----

HIDDKUWMOCFPModuleCore::HIDDKUWMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDDKUWMOCFPModuleCore::~HIDDKUWMOCFPModuleCore() = default;
// Takes no report byte, so one form of makeBinding is enough. The proof is attached under the same
// ProtocalParam_HIDKey record as in HIDMOCFPModuleCore.
COSRet HIDDKUWMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_HIDKey, BaseAPIEx_HIDKey>(makeBinding<BaseAPIEx_HIDKey>(out), out);
}
COSRet HIDDKUWMOCFPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out);
}
COSRet HIDDKUWMOCFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out, cosType());
}
COSRet HIDDKUWMOCFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_HIDFPModule, BaseAPIEx_HIDKey>(out); }
// The one interface this class adds to those of HIDMOCFPModuleCore; its fingerprint, device
// management and self-test getters name the same classes as there.
COSRet HIDDKUWMOCFPModuleCore::getDKUWAPI(DKUWAPI** out) {
    return makeAPI<DKUWAPI_HIDMOCFPModule, BaseAPIEx_HIDKey>(out);
}

// ---- HIDDKUWMOCFPModulePureCore ----

HIDDKUWMOCFPModulePureCore::HIDDKUWMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDDKUWMOCFPModulePureCore::~HIDDKUWMOCFPModulePureCore() = default;
COSRet HIDDKUWMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet HIDDKUWMOCFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_HIDMOCFPModulePure, BaseAPIEx_HIDKey>(out);
}
COSRet HIDDKUWMOCFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_HIDFPModule, BaseAPIEx_HIDKey>(out);
}

// ---- MassTQarnV491Core ----

MassTQarnV491Core::MassTQarnV491Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
MassTQarnV491Core::~MassTQarnV491Core() = default;
// No proof is put on this binding, so late answers are left to the transport.
COSRet MassTQarnV491Core::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_TQarnModule>(out); }
COSRet MassTQarnV491Core::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_TQarnModule, BaseAPIEx_TQarnModule>(out); }
COSRet MassTQarnV491Core::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_TQarnModule, BaseAPIEx_TQarnModule>(out, cosType());
}
COSRet MassTQarnV491Core::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_TQarnModule, BaseAPIEx_TQarnModule>(out); }

// ---- MassTQarnV491PureCore ----

MassTQarnV491PureCore::MassTQarnV491PureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
MassTQarnV491PureCore::~MassTQarnV491PureCore() = default;
COSRet MassTQarnV491PureCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_TQarnModule>(out); }
COSRet MassTQarnV491PureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_TQarnModulePure, BaseAPIEx_TQarnModule>(out);
}

// ---- EWalletLoaderCore ----

EWalletLoaderCore::EWalletLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
EWalletLoaderCore::~EWalletLoaderCore() = default;
COSRet EWalletLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet EWalletLoaderCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_EWalletLoader, BaseAPIEx_HIDKey>(out); }

// ---- the rows ----

namespace {

// Rows are grouped by class and not sorted by number: 45 follows 112, and 33 follows 136. Each
// number occurs once in this table, and a new row must keep that so that a type has one builder
// here.
const COSBuilderRow kRows[] = {
    {24, plain<HIDMOCFPModuleCore>},
    {36, plain<HIDMOCFPModuleCore>},
    {48, plain<HIDMOCFPModuleCore>},
    {51, plain<HIDMOCFPModuleCore>},
    {53, plain<HIDMOCFPModuleCore>},
    {58, plain<HIDMOCFPModuleCore>},
    {61, plain<HIDMOCFPModuleCore>},
    {66, plain<HIDMOCFPModuleCore>},
    {71, plain<HIDMOCFPModuleCore>},
    {111, plain<HIDMOCFPModuleCore>},
    {112, plain<HIDMOCFPModuleCore>},
    {45, plain<HIDFPModulePureCore>},
    {131, plain<HIDFPModulePureCore>},
    {136, plain<HIDDKUWMOCFPModuleCore>},
    {33, plain<MassTQarnV491Core>},
    {46, plain<MassTQarnV491PureCore>},
    {31, plain<EWalletLoaderCore>},
    {35, plain<EWalletLoaderCore>},
    {38, plain<EWalletLoaderCore>},
    {65, plain<EWalletLoaderCore>},
    {68, plain<EWalletLoaderCore>},
    {72, plain<EWalletLoaderCore>},
    {116, plain<EWalletLoaderCore>},
    {135, plain<EWalletLoaderCore>},
    {145, plain<EWalletLoaderCore>},
    {163, plain<EWalletLoaderCore>},
};

}  // namespace

// The count is worked out from the array, 26 rows at present, so adding a row needs no second
// edit. The extern declaration in the included header gives this const external linkage; without
// it the name would be private to this source file.
const COSBuilderGroup g_COSBuilders_HIDMOC = {"match-on-chip modules over HID and the USB disk interface, e-wallet loaders",
                                              kRows, sizeof kRows / sizeof kRows[0]};
