/*
 * Connects COS types to the cores of the host-matching and image-only USB modules, all over
 * BaseAPIEx_WBFKey. The families differ in sensor size and thus in their device and fingerprint
 * classes, and each has a full core and a plain one without fingerprint operations. A row in kRows
 * supplies the construction argument, which is a background flag for the 144 x 64 modules and a
 * pause for the 96 x 112 ones. The core stores it and hands it on when the matching getter runs.
 * Full cores, and the plain image-only core, pass the new binding through LineProof_Module; the
 * other plain cores do not.
 */
#include "WBFMOHCores.h"

#include "BaseAPIEx_WBFKey.h"
#include "CoreMakers.h"
#include "LineProofs.h"
#include "DKUWAPI_FPModule.h"
#include "DevAPI_WBFMOH160FPModule.h"
#include "DevAPI_WBFMOH96FPModule.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "DevAPI_WBFMOSFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "FPAPI_WBFMOSFPModule.h"
#include "TestAPI_FPModule.h"

// ---- WBFMOHFPModuleCore ----

WBFMOHFPModuleCore::WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, unsigned char useDeviceBackground)
    : CommonCore(cosType), m_useDeviceBackground(useDeviceBackground) {}
WBFMOHFPModuleCore::~WBFMOHFPModuleCore() = default;
// The argument makeBinding(...) is evaluated before LineProof_Module is entered, so the latter
// starts with the finished result code and the same out pointer. Its return value replaces the one
// from makeBinding, so the caller gets a single code for both steps.
COSRet WBFMOHFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out), out);
}
// The flag goes to the fingerprint object and not to the device object. COS type 25 arrives here
// with 0 and takes the all-zero background; COS type 37 arrives with 1 and takes the module's own.
COSRet WBFMOHFPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_WBFMOHFPModule, BaseAPIEx_WBFKey>(out, m_useDeviceBackground);
}
COSRet WBFMOHFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOHFPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFMOHFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- WBFMOHFPModulePureCore ----

WBFMOHFPModulePureCore::WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFMOHFPModulePureCore::~WBFMOHFPModulePureCore() = default;
// The plain core returns the binding without LineProof_Module, and it has no background flag,
// because that flag is used only by the fingerprint object, which this core does not make.
COSRet WBFMOHFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_WBFKey>(out); }
COSRet WBFMOHFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOHFPModulePure, BaseAPIEx_WBFKey>(out);
}
// Self tests are offered on the plain line too, through the same test class as on the full one.
COSRet WBFMOHFPModulePureCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- WBFMOH160FPModuleCore ----

WBFMOH160FPModuleCore::WBFMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFMOH160FPModuleCore::~WBFMOH160FPModuleCore() = default;
COSRet WBFMOH160FPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out), out);
}
// No background flag is passed here, unlike on the 144 x 64 line, so this core needs no
// construction argument and its rows use plain.
COSRet WBFMOH160FPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}
// The COS type goes to the full device class only; DevAPI_WBFMOH160FPModulePure below is made
// without it.
COSRet WBFMOH160FPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFMOH160FPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- WBFMOH160FPModulePureCore ----

WBFMOH160FPModulePureCore::WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFMOH160FPModulePureCore::~WBFMOH160FPModulePureCore() = default;
COSRet WBFMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_WBFKey>(out); }
COSRet WBFMOH160FPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOH160FPModulePure, BaseAPIEx_WBFKey>(out);
}
COSRet WBFMOH160FPModulePureCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFDKUWMOH160FPModuleCore ----

WBFDKUWMOH160FPModuleCore::WBFDKUWMOH160FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFDKUWMOH160FPModuleCore::~WBFDKUWMOH160FPModuleCore() = default;
// Binding, fingerprint, device and test objects are made exactly as in WBFMOH160FPModuleCore. The
// two cores are separate classes, so a change to these getters has to be repeated in the other
// one.
COSRet WBFDKUWMOH160FPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out), out);
}
COSRet WBFDKUWMOH160FPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}
COSRet WBFDKUWMOH160FPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFDKUWMOH160FPModuleCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
// This getter is the only difference from WBFMOH160FPModuleCore. The on-chip lines with per-finger
// data use the same DKUWAPI class.
COSRet WBFDKUWMOH160FPModuleCore::getDKUWAPI(DKUWAPI** out) {
    return makeAPI<DKUWAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFDKUWMOH160FPModulePureCore ----

WBFDKUWMOH160FPModulePureCore::WBFDKUWMOH160FPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFDKUWMOH160FPModulePureCore::~WBFDKUWMOH160FPModulePureCore() = default;
// As on the other 160 x 160 plain core, the result of makeBinding is returned as it is.
COSRet WBFDKUWMOH160FPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeBinding<BaseAPIEx_WBFKey>(out);
}
COSRet WBFDKUWMOH160FPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOH160FPModulePure, BaseAPIEx_WBFKey>(out);
}
COSRet WBFDKUWMOH160FPModulePureCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
// The plain core makes the same per-finger data class as the full one, so COS types 133 and 134
// both offer it.
COSRet WBFDKUWMOH160FPModulePureCore::getDKUWAPI(DKUWAPI** out) {
    return makeAPI<DKUWAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFMOH96FPModuleCore ----

WBFMOH96FPModuleCore::WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, unsigned long delay)
    : CommonCore(cosType), m_delay(delay) {}
WBFMOH96FPModuleCore::~WBFMOH96FPModuleCore() = default;
// The pause is stored by the constructor and used once the binding is made. For COS type 186 the
// row passes 32, m_delay holds 32, and the binding is made with a pause of 32 ms; COS type 106
// takes the same path with 0.
COSRet WBFMOH96FPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out, m_delay), out);
}
COSRet WBFMOH96FPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_WBFMOH96FPModule, BaseAPIEx_WBFKey>(out);
}
COSRet WBFMOH96FPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOH96FPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFMOH96FPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- WBFMOH96FPModulePureCore ----

WBFMOH96FPModulePureCore::WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, unsigned long delay)
    : CommonCore(cosType), m_delay(delay) {}
WBFMOH96FPModulePureCore::~WBFMOH96FPModulePureCore() = default;
// The plain core has to pass its pause as well, since it makes a binding of its own: COS type 187
// gives 32 and COS type 199 gives 10, the same values that occur on the full line.
COSRet WBFMOH96FPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeBinding<BaseAPIEx_WBFKey>(out, m_delay);
}
COSRet WBFMOH96FPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOH96FPModulePure, BaseAPIEx_WBFKey>(out);
}
COSRet WBFMOH96FPModulePureCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFMOSFPModuleCore ----

WBFMOSFPModuleCore::WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFMOSFPModuleCore::~WBFMOSFPModuleCore() = default;
COSRet WBFMOSFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out), out);
}
// The image-only line has its own fingerprint class, which takes neither a background flag nor a
// pause.
COSRet WBFMOSFPModuleCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_WBFMOSFPModule, BaseAPIEx_WBFKey>(out); }
COSRet WBFMOSFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOSFPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFMOSFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- WBFMOSFPModulePureCore ----

WBFMOSFPModulePureCore::WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFMOSFPModulePureCore::~WBFMOSFPModulePureCore() = default;
// Unlike the other plain cores here, this one passes its binding through LineProof_Module. Don't
// copy the shorter form from them: the call would then return the result of makeBinding alone and
// the step would be lost for COS types 62, 76, 78, 98 and 100.
COSRet WBFMOSFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out), out);
}
COSRet WBFMOSFPModulePureCore::getDevAPI(DevAPI** out) {
    // The plain image-only class carries the COS type too.
    return makeAPI<DevAPI_WBFMOSFPModulePure, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFMOSFPModulePureCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- the rows ----

namespace {

// The constant of withArg means different things by core: for WBFMOHFPModuleCore it is the
// background flag, for the 96 x 112 cores a pause in ms. Rows are grouped by module family and not
// sorted by number, so a search must not rely on ascending COS types. Each COS type occurs once.
const COSBuilderRow kRows[] = {
    // 144 x 64: COS type 25 takes an all-zero background, the others the module's.
    {25, withArg<WBFMOHFPModuleCore, 0>},
    {37, withArg<WBFMOHFPModuleCore, 1>},
    {54, withArg<WBFMOHFPModuleCore, 1>},
    {55, withArg<WBFMOHFPModuleCore, 1>},
    {64, withArg<WBFMOHFPModuleCore, 1>},
    {67, withArg<WBFMOHFPModuleCore, 1>},
    {83, withArg<WBFMOHFPModuleCore, 1>},
    {90, withArg<WBFMOHFPModuleCore, 1>},
    {105, withArg<WBFMOHFPModuleCore, 1>},
    {129, withArg<WBFMOHFPModuleCore, 1>},
    {138, withArg<WBFMOHFPModuleCore, 1>},
    {166, withArg<WBFMOHFPModuleCore, 1>},
    {108, plain<WBFMOHFPModulePureCore>},
    {130, plain<WBFMOHFPModulePureCore>},
    {139, plain<WBFMOHFPModulePureCore>},
    {164, plain<WBFMOHFPModulePureCore>},
    // 160 x 160.
    {81, plain<WBFMOH160FPModuleCore>},
    {86, plain<WBFMOH160FPModuleCore>},
    {88, plain<WBFMOH160FPModuleCore>},
    {93, plain<WBFMOH160FPModuleCore>},
    {95, plain<WBFMOH160FPModuleCore>},
    {118, plain<WBFMOH160FPModuleCore>},
    {121, plain<WBFMOH160FPModuleCore>},
    {123, plain<WBFMOH160FPModuleCore>},
    {125, plain<WBFMOH160FPModuleCore>},
    {161, plain<WBFMOH160FPModuleCore>},
    {171, plain<WBFMOH160FPModuleCore>},
    {191, plain<WBFMOH160FPModuleCore>},
    {201, plain<WBFMOH160FPModuleCore>},
    {94, plain<WBFMOH160FPModulePureCore>},
    {96, plain<WBFMOH160FPModulePureCore>},
    {107, plain<WBFMOH160FPModulePureCore>},
    {119, plain<WBFMOH160FPModulePureCore>},
    {122, plain<WBFMOH160FPModulePureCore>},
    {126, plain<WBFMOH160FPModulePureCore>},
    {137, plain<WBFMOH160FPModulePureCore>},
    {170, plain<WBFMOH160FPModulePureCore>},
    {192, plain<WBFMOH160FPModulePureCore>},
    {203, plain<WBFMOH160FPModulePureCore>},
    {133, plain<WBFDKUWMOH160FPModuleCore>},
    {134, plain<WBFDKUWMOH160FPModulePureCore>},
    // 96 x 112, with the binding's pause after each transfer step.
    {106, withArg<WBFMOH96FPModuleCore, 0>},
    {109, withArg<WBFMOH96FPModuleCore, 0>},
    {114, withArg<WBFMOH96FPModuleCore, 0>},
    {186, withArg<WBFMOH96FPModuleCore, 32>},
    {197, withArg<WBFMOH96FPModuleCore, 10>},
    {110, withArg<WBFMOH96FPModulePureCore, 0>},
    {115, withArg<WBFMOH96FPModulePureCore, 0>},
    {182, withArg<WBFMOH96FPModulePureCore, 0>},
    {187, withArg<WBFMOH96FPModulePureCore, 32>},
    {199, withArg<WBFMOH96FPModulePureCore, 10>},
    // Image only.
    {63, plain<WBFMOSFPModuleCore>},
    {74, plain<WBFMOSFPModuleCore>},
    {75, plain<WBFMOSFPModuleCore>},
    {77, plain<WBFMOSFPModuleCore>},
    {97, plain<WBFMOSFPModuleCore>},
    {99, plain<WBFMOSFPModuleCore>},
    {101, plain<WBFMOSFPModuleCore>},
    {162, plain<WBFMOSFPModuleCore>},
    {62, plain<WBFMOSFPModulePureCore>},
    {76, plain<WBFMOSFPModulePureCore>},
    {78, plain<WBFMOSFPModulePureCore>},
    {98, plain<WBFMOSFPModulePureCore>},
    {100, plain<WBFMOSFPModulePureCore>},
};

}  // namespace

// The count comes from the array itself, now 64 rows, so adding or removing a row needs no change
// here. The group keeps only a pointer to kRows, which is valid for the whole run because the
// table has static storage.
const COSBuilderGroup g_COSBuilders_WBFMOH = {"vendor-USB host-matching and image-only modules", kRows,
                                              sizeof kRows / sizeof kRows[0]};
