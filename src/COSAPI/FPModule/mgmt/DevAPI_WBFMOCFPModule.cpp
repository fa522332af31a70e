/*
 * Instantiates the full-class template over DevAPI_WBFMOCFPModulePure and routes formatDevice() to
 * moduleFormat(), which sends one command without data and maps its status.
 */
#include "DevAPI_WBFMOCFPModule.h"

DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_WBFMOCFPModulePure>(binding, cosType) {}

DevAPI_WBFMOCFPModule::~DevAPI_WBFMOCFPModule() = default;

COSRet DevAPI_WBFMOCFPModule::formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) {
    (void)mode;
    (void)data;
    (void)len;
    return moduleFormat(dev, ctx);
}
