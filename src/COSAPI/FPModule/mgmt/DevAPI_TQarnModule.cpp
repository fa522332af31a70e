#include "DevAPI_TQarnModule.h"

#include "BaseAPIEx_TQarnModule.h"

namespace {
constexpr uint32_t kFullMask = 0x161818;  // as the HID module, without the firmware version
}  // namespace

const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_TQarnModulePure::kPlainRules = {
    0,      // supportedInfo: none
    false,  // fixedTable
    false,  // fixedPressCounts
    0,
    0,
    false,  // productIdFromModule
    false,  // loaderStatusMapped
    false,  // rawNullArgumentBad
    false,  // powerSaving
    false,  // clearOffered
    false,  // loaderOffered
    true,   // loaderWriteOnly (never reached: no loader switch)
    false,  // rawExOffered
    true,   // keyWithoutCapability (never reached: no channel)
    0,      // ivPauseMs
    nullptr,  // styles
    0,
    CALIBRATION_NONE,
    false,  // loaderUnderChannel
    nullptr,  // clearGuardKey
};

const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_TQarnModulePure::kFullRules = {
    kFullMask,
    false,  // fixedTable
    false,  // fixedPressCounts
    0,
    0,
    false,  // productIdFromModule
    false,  // loaderStatusMapped
    false,  // rawNullArgumentBad
    false,  // powerSaving
    false,  // clearOffered
    true,   // loaderOffered
    true,   // loaderWriteOnly
    false,  // rawExOffered
    true,   // keyWithoutCapability
    0,      // ivPauseMs
    nullptr,  // styles
    0,
    CALIBRATION_NONE,
    false,  // loaderUnderChannel
    nullptr,  // clearGuardKey
};

DevAPI_TQarnModulePure::DevAPI_TQarnModulePure(BaseAPIEx_TQarnModule* binding)
    : DevAPI_TQarnModulePure(binding, kPlainRules) {}

DevAPI_TQarnModulePure::DevAPI_TQarnModulePure(BaseAPIEx_TQarnModule* binding, const KindRules& rules)
    : DevAPI_WBFMOCFPModulePure(ModuleLink_For(binding), rules) {}

DevAPI_TQarnModulePure::~DevAPI_TQarnModulePure() = default;

DevAPI_TQarnModule::DevAPI_TQarnModule(BaseAPIEx_TQarnModule* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_TQarnModulePure>(binding, kFullRules, cosType) {}

DevAPI_TQarnModule::~DevAPI_TQarnModule() = default;

COSRet DevAPI_TQarnModule::formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) {
    (void)mode;
    (void)data;
    (void)len;
    return moduleFormat(dev, ctx);
}
