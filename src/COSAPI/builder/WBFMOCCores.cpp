/*
 * Connects COS types to the cores of the match-on-chip USB modules and their loaders, all over
 * BaseAPIEx_WBFKey. A row in kRows picks the core and, where needed, a pause; the core keeps the
 * pause until getUserBaseAPI makes the binding with it. Cores with fingerprint operations send
 * that binding through LineProof_Module, whereas the plain cores and the loaders return it
 * straight from makeBinding. Several cores share the same device, test and per-finger data
 * classes, so a change to one of those classes reaches more than one line.
 */
#include "WBFMOCCores.h"

#include "BaseAPIEx_WBFKey.h"
#include "CoreMakers.h"
#include "LineProofs.h"
#include "DKUWAPI_FPModule.h"
#include "DevAPI_WBFFPLoader.h"
#include "DevAPI_WBFFPLoader2.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "FPAPI_WBFMOCDataFPModule.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "TestAPI_FPModule.h"

// ---- WBFMOCFPModuleCore ----

WBFMOCFPModuleCore::WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, unsigned long delay)
    : CommonCore(cosType), m_delay(delay) {}
WBFMOCFPModuleCore::~WBFMOCFPModuleCore() = default;
// The pause is read here, not at construction, and passed to the new binding. makeBinding
// completes before LineProof_Module is entered, which then gets the result code and the same out
// pointer and decides the code the caller sees.
COSRet WBFMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out, m_delay), out);
}
COSRet WBFMOCFPModuleCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out); }
// The COS type is passed on so that the device object knows which module it was made for; the
// plain device class below is made without it.
COSRet WBFMOCFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFMOCFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- WBFMOCFPModulePureCore ----

WBFMOCFPModulePureCore::WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, unsigned long delay)
    : CommonCore(cosType), m_delay(delay) {}
WBFMOCFPModulePureCore::~WBFMOCFPModulePureCore() = default;
// Same binding and pause as the full module, but without LineProof_Module, so the result of
// makeBinding is also the result of this call.
COSRet WBFMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeBinding<BaseAPIEx_WBFKey>(out, m_delay);
}
COSRet WBFMOCFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOCFPModulePure, BaseAPIEx_WBFKey>(out);
}
// The plain core keeps the self tests, with the same test class as the full module, although it
// overrides no getter for fingerprint operations.
COSRet WBFMOCFPModulePureCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }

// ---- WBFDKUWMOCFPModuleCore ----

WBFDKUWMOCFPModuleCore::WBFDKUWMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFDKUWMOCFPModuleCore::~WBFDKUWMOCFPModuleCore() = default;
// This core has no pause field. makeBinding gets only out, so the binding is made with whatever
// BaseAPIEx_WBFKey uses when no pause is given.
COSRet WBFDKUWMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out), out);
}
COSRet WBFDKUWMOCFPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out);
}
COSRet WBFDKUWMOCFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFDKUWMOCFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out); }
// Despite its name, DKUWAPI_WBFMOH160FPModule also serves this on-chip line. The host-matching
// cores for COS types 133 and 134 use the same class, so changes to it must suit both kinds of
// module.
COSRet WBFDKUWMOCFPModuleCore::getDKUWAPI(DKUWAPI** out) {
    return makeAPI<DKUWAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFMOCDataFPModuleCore ----

WBFMOCDataFPModuleCore::WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, unsigned long delay)
    : CommonCore(cosType), m_delay(delay) {}
WBFMOCDataFPModuleCore::~WBFMOCDataFPModuleCore() = default;
COSRet WBFMOCDataFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_WBFKey, BaseAPIEx_WBFKey>(makeBinding<BaseAPIEx_WBFKey>(out, m_delay), out);
}
// Only the fingerprint class differs from WBFMOCFPModuleCore; binding, device and test classes are
// the same.
COSRet WBFMOCDataFPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_WBFMOCDataFPModule, BaseAPIEx_WBFKey>(out);
}
COSRet WBFMOCDataFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOCFPModule, BaseAPIEx_WBFKey>(out, cosType());
}
COSRet WBFMOCDataFPModuleCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFMOCDataFPModulePureCore ----

WBFMOCDataFPModulePureCore::WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType, unsigned long delay)
    : CommonCore(cosType), m_delay(delay) {}
WBFMOCDataFPModulePureCore::~WBFMOCDataFPModulePureCore() = default;
COSRet WBFMOCDataFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeBinding<BaseAPIEx_WBFKey>(out, m_delay);
}
// The device class is the one WBFMOCFPModulePureCore uses, so both plain cores make the same set
// of objects and differ only in their own type.
COSRet WBFMOCDataFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOCFPModulePure, BaseAPIEx_WBFKey>(out);
}
COSRet WBFMOCDataFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFDKUWMOCFPModulePureCore ----

WBFDKUWMOCFPModulePureCore::WBFDKUWMOCFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFDKUWMOCFPModulePureCore::~WBFDKUWMOCFPModulePureCore() = default;
COSRet WBFDKUWMOCFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_WBFKey>(out); }
COSRet WBFDKUWMOCFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_WBFMOCFPModulePure, BaseAPIEx_WBFKey>(out);
}
COSRet WBFDKUWMOCFPModulePureCore::getTestAPI(TestAPI** out) {
    return makeAPI<TestAPI_WBFFPModule, BaseAPIEx_WBFKey>(out);
}
// Per-finger data stays available on the plain core, although its binding skips LineProof_Module
// and its device object is the plain one.
COSRet WBFDKUWMOCFPModulePureCore::getDKUWAPI(DKUWAPI** out) {
    return makeAPI<DKUWAPI_WBFMOH160FPModule, BaseAPIEx_WBFKey>(out);
}

// ---- WBFFPLoaderCore ----

WBFFPLoaderCore::WBFFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
WBFFPLoaderCore::~WBFFPLoaderCore() = default;
// The loader makes its binding without a pause argument and offers only a device object;
// fingerprint, test and per-finger data getters are left to CommonCore.
COSRet WBFFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_WBFKey>(out); }
COSRet WBFFPLoaderCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_WBFFPLoader, BaseAPIEx_WBFKey>(out); }

// ---- WBFFPLoader2Core ----

WBFFPLoader2Core::WBFFPLoader2Core(_COSAPI_COSTYPE cosType, unsigned long delay)
    : CommonCore(cosType), m_delay(delay) {}
WBFFPLoader2Core::~WBFFPLoader2Core() = default;
// For COS type 185 the row's constant 1 becomes m_delay and reaches the binding here, which gives
// a pause of 1 ms. The hex-line loader has no such parameter.
COSRet WBFFPLoader2Core::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_WBFKey>(out, m_delay); }
COSRet WBFFPLoader2Core::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_WBFFPLoader2, BaseAPIEx_WBFKey>(out); }

// ---- the rows ----

namespace {

// A row's constant is the binding's pause after each transfer step, in ms.
const COSBuilderRow kRows[] = {
    {56, plain<WBFMOCFPModuleCore>},
    {79, plain<WBFMOCFPModuleCore>},
    {80, plain<WBFMOCFPModuleCore>},
    {82, plain<WBFMOCFPModuleCore>},
    {84, plain<WBFMOCFPModuleCore>},
    {85, plain<WBFMOCFPModuleCore>},
    {87, plain<WBFMOCFPModuleCore>},
    {89, plain<WBFMOCFPModuleCore>},
    {92, plain<WBFMOCFPModuleCore>},
    {104, plain<WBFMOCFPModuleCore>},
    {113, plain<WBFMOCFPModuleCore>},
    {117, plain<WBFMOCFPModuleCore>},
    {120, plain<WBFMOCFPModuleCore>},
    {124, plain<WBFMOCFPModuleCore>},
    {127, plain<WBFMOCFPModuleCore>},
    {149, plain<WBFMOCFPModuleCore>},
    {150, plain<WBFMOCFPModuleCore>},
    {172, withArg<WBFMOCFPModuleCore, 10>},
    {176, plain<WBFMOCFPModuleCore>},
    {178, withArg<WBFMOCFPModuleCore, 0>},
    {190, plain<WBFMOCFPModuleCore>},
    {128, plain<WBFMOCFPModulePureCore>},
    {148, plain<WBFMOCFPModulePureCore>},
    {151, plain<WBFMOCFPModulePureCore>},
    {132, plain<WBFDKUWMOCFPModuleCore>},
    {165, plain<WBFDKUWMOCFPModuleCore>},
    {194, withArg<WBFMOCDataFPModuleCore, 10>},
    {198, withArg<WBFMOCDataFPModuleCore, 10>},
    {202, withArg<WBFMOCDataFPModuleCore, 10>},
    {103, plain<WBFFPLoaderCore>},
    {185, withArg<WBFFPLoader2Core, 1>},
    {189, withArg<WBFFPLoader2Core, 1>},
    {200, withArg<WBFFPLoader2Core, 1>},
    {204, withArg<WBFFPLoader2Core, 1>},
};

}  // namespace

// The table has internal linkage and is reached from other units only through this group. A new
// COS type therefore needs just a row above: the count, now 34, is computed from the array.
const COSBuilderGroup g_COSBuilders_WBFMOC = {"vendor-USB match-on-chip modules and loaders", kRows,
                                              sizeof kRows / sizeof kRows[0]};
