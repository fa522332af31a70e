/*
 * Hands the shared command path its rules for this kind: press counts 16 and 15, and a null raw
 * packet that does not count as ARGUMENTBAD.
 */
#include "DevAPI_WBFMOHFPModule.h"

DevAPI_WBFMOHFPModulePure::DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey* binding)
    : DevAPI_WBFMOCFPModulePure(binding, hostKindRules(16, 15, /*productIdFromModule=*/false,
                                                       /*rawNullArgumentBad=*/false)) {}

DevAPI_WBFMOHFPModulePure::~DevAPI_WBFMOHFPModulePure() = default;

DevAPI_WBFMOHFPModule::DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_WBFMOHFPModulePure>(binding, cosType) {}

DevAPI_WBFMOHFPModule::~DevAPI_WBFMOHFPModule() = default;
