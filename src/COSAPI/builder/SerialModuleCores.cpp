/*
 * Connects COS types to the cores of the serial modules. A row in kRows picks a core and, for one
 * line, its construction argument; the core's getters then make the transport binding and the
 * objects declared to work over it. Lines with fingerprint operations pass the new binding through
 * LineProof_Module before getUserBaseAPI returns, while the raw-command and byte-stream lines
 * return the result of makeBinding directly. Products leave through out, and the only field these
 * classes add is the background flag of the host-matching line.
 */
#include "SerialModuleCores.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_SerialSimple.h"
#include "CoreMakers.h"
#include "LineProofs.h"
#include "DevAPI_SerialFPModule.h"
#include "DevAPI_SerialSimple.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "FPAPI_SerialMOH80FPModule.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_SerialMOSFPModule.h"
#include "TestAPI_FPModule.h"

using Binding = BaseAPIEx_SerialFPModule;

SerialMOCFPModuleCore::SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialMOCFPModuleCore::~SerialMOCFPModuleCore() = default;
// makeBinding is an argument, so it has finished before LineProof_Module starts: the latter
// receives its result code together with the same out pointer. The caller sees the code that
// LineProof_Module returns, not the one from makeBinding.
COSRet SerialMOCFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_SerialFPModule, Binding>(makeBinding<Binding>(out), out);
}
COSRet SerialMOCFPModuleCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_SerialMOCFPModule, Binding>(out); }
COSRet SerialMOCFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialMOCFPModule, Binding>(out, cosType());
}
COSRet SerialMOCFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_SerialFPModule, Binding>(out); }

SerialFPModulePureCore::SerialFPModulePureCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialFPModulePureCore::~SerialFPModulePureCore() = default;
// The binding goes out without the LineProof_Module step, and the device object below is made
// without the COS type. Fingerprint and test getters are not overridden, so requests for them end
// in CommonCore.
COSRet SerialFPModulePureCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<Binding>(out); }
COSRet SerialFPModulePureCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialMOCFPModulePure, Binding>(out);
}

SerialMOHFPModuleCore::SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType, unsigned char useDeviceBackground)
    : CommonCore(cosType), m_useDeviceBackground(useDeviceBackground) {}
SerialMOHFPModuleCore::~SerialMOHFPModuleCore() = default;
COSRet SerialMOHFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_SerialFPModule, Binding>(makeBinding<Binding>(out), out);
}
// The flag stored at construction is used only here. For COS type 52 the row passes 0, so the
// fingerprint object is made with 0.
COSRet SerialMOHFPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_SerialMOHFPModule, Binding>(out, m_useDeviceBackground);
}
COSRet SerialMOHFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialMOHFPModule, Binding>(out, cosType());
}
COSRet SerialMOHFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_SerialFPModule, Binding>(out); }

SerialMOH80FPModuleCore::SerialMOH80FPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialMOH80FPModuleCore::~SerialMOH80FPModuleCore() = default;
COSRet SerialMOH80FPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_SerialFPModule, Binding>(makeBinding<Binding>(out), out);
}
COSRet SerialMOH80FPModuleCore::getFPAPI(FPAPI** out) {
    return makeAPI<FPAPI_SerialMOH80FPModule, Binding>(out);
}
COSRet SerialMOH80FPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialMOH80FPModule, Binding>(out, cosType());
}
COSRet SerialMOH80FPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_SerialFPModule, Binding>(out); }

SerialMOSFPModuleCore::SerialMOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialMOSFPModuleCore::~SerialMOSFPModuleCore() = default;
COSRet SerialMOSFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_SerialFPModule, Binding>(makeBinding<Binding>(out), out);
}
COSRet SerialMOSFPModuleCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_SerialMOSFPModule, Binding>(out); }
// The device class is the one the host-matching core uses, so a change to DevAPI_SerialMOHFPModule
// reaches COS types 52, 91 and 102 alike. Only the fingerprint class sets these three lines apart.
COSRet SerialMOSFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialMOHFPModule, Binding>(out, cosType());
}
COSRet SerialMOSFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_SerialFPModule, Binding>(out); }

SerialBIOSFPModuleCore::SerialBIOSFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialBIOSFPModuleCore::~SerialBIOSFPModuleCore() = default;
COSRet SerialBIOSFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return LineProof_Module<ProtocalParam_SerialFPModule, Binding>(makeBinding<Binding>(out), out);
}
COSRet SerialBIOSFPModuleCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_SerialBIOSFPModule, Binding>(out); }
COSRet SerialBIOSFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialMOHFPModule, Binding>(out, cosType());
}
COSRet SerialBIOSFPModuleCore::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_SerialFPModule, Binding>(out); }

SerialSimpleFPModuleCore::SerialSimpleFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialSimpleFPModuleCore::~SerialSimpleFPModuleCore() = default;
// This core names BaseAPIEx_SerialSimple instead of the alias Binding, here and in getDevAPI; a
// change of transport has to be made in both places.
COSRet SerialSimpleFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_SerialSimple>(out); }
COSRet SerialSimpleFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialSimple, BaseAPIEx_SerialSimple>(out);
}

namespace {

// Each COS type stands in one row only. A core with a second constructor parameter that has no
// default, such as SerialMOHFPModuleCore, needs withArg.
const COSBuilderRow kRows[] = {
    {20, plain<SerialMOCFPModuleCore>},
    {47, plain<SerialFPModulePureCore>},
    {52, withArg<SerialMOHFPModuleCore, 0>},  // an all-zero capture background
    {91, plain<SerialMOSFPModuleCore>},
    {102, plain<SerialBIOSFPModuleCore>},
    {142, plain<SerialSimpleFPModuleCore>},
    {144, plain<SerialMOH80FPModuleCore>},
};

}  // namespace

// The count is taken where kRows is still an array, so it follows the table: seven rows give 7.
// Through a pointer the same division would be wrong.
const COSBuilderGroup g_COSBuilders_SerialModule = {"serial fingerprint modules", kRows,
                                                     sizeof kRows / sizeof kRows[0]};
