/*
 * Sets up two flavours of one module device by handing different rule tables to the shared base
 * class, which does the command work. The plain class takes kPlainRules; the full class passes
 * kFullRules and a COS type through its template base.
 */
#include "DevAPI_TQarnModule.h"

#include "BaseAPIEx_TQarnModule.h"

namespace {
constexpr uint32_t kFullMask = 0x161818;  // as the HID module, without the firmware version
}  // namespace

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_TQarnModulePure::plainRules() {
    KindRules r{};
    r.supportedInfo = 0;
    r.loaderWriteOnly = true;       // never reached: no loader switch
    r.keyWithoutCapability = true;  // never reached: no channel
    return r;
}

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_TQarnModulePure::fullRules() {
    KindRules r{};
    r.supportedInfo = kFullMask;
    // Together with the information mask, this is what sets the full rules apart from the plain
    // ones; the other two flags are the same in both.
    r.loaderOffered = true;
    r.loaderWriteOnly = true;
    r.keyWithoutCapability = true;
    return r;
}

const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_TQarnModulePure::kPlainRules = plainRules();
const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_TQarnModulePure::kFullRules = fullRules();

DevAPI_TQarnModulePure::DevAPI_TQarnModulePure(BaseAPIEx_TQarnModule* binding)
    : DevAPI_TQarnModulePure(binding, kPlainRules) {}

// Both flavours end up here: the binding is wrapped in a module link, and the rules decide what
// the base offers over it.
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
