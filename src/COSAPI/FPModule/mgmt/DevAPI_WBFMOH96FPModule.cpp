/*
 * Sets up a host-matching module kind on the shared command path: press counts 12 and 12, with the
 * product id taken from 0xA7 whatever the capability record says.
 */
#include "DevAPI_WBFMOH96FPModule.h"

DevAPI_WBFMOH96FPModulePure::DevAPI_WBFMOH96FPModulePure(BaseAPIEx_WBFKey* binding)
    : DevAPI_WBFMOCFPModulePure(binding, hostKindRules(12, 12, /*productIdFromModule=*/true,
                                                       /*rawNullArgumentBad=*/false)) {}

DevAPI_WBFMOH96FPModulePure::~DevAPI_WBFMOH96FPModulePure() = default;

DevAPI_WBFMOH96FPModule::DevAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_WBFMOH96FPModulePure>(binding, cosType) {}

DevAPI_WBFMOH96FPModule::~DevAPI_WBFMOH96FPModule() = default;
