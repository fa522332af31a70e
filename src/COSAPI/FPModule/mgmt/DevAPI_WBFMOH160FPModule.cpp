/*
 * Sets up a host-matching module kind on the shared command path: fixed press counts 10 and 8, and
 * no rule forcing the product id to come from the module's 0xA7.
 */
#include "DevAPI_WBFMOH160FPModule.h"

DevAPI_WBFMOH160FPModulePure::DevAPI_WBFMOH160FPModulePure(BaseAPIEx_WBFKey* binding)
    : DevAPI_WBFMOCFPModulePure(binding, hostKindRules(10, 8, /*productIdFromModule=*/false,
                                                       /*rawNullArgumentBad=*/false)) {}

DevAPI_WBFMOH160FPModulePure::~DevAPI_WBFMOH160FPModulePure() = default;

DevAPI_WBFMOH160FPModule::DevAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_WBFMOH160FPModulePure>(binding, cosType) {}

DevAPI_WBFMOH160FPModule::~DevAPI_WBFMOH160FPModule() = default;
