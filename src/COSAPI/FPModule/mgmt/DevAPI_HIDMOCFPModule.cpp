/*
 * Fits the shared module command path to a HID link. Each constructor turns the binding into a
 * link with ModuleLink_For and passes it up with a rule set, so the two classes differ mainly in
 * data. The plain class uses the sparse rules, while the full class sends the full rules through
 * the protected constructor by way of its template base.
 */
#include "DevAPI_HIDMOCFPModule.h"

#include "BaseAPIEx_HIDKey.h"

namespace {
constexpr uint32_t kFullMask = 0x169818;  // as the vendor-USB module, without the device id
constexpr uint32_t kIvPauseMs = 10;
}  // namespace

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_HIDMOCFPModulePure::plainRules() {
    // Value-initialisation gives the fields not named below their default or zero, so an option
    // left out stays off.
    KindRules r{};
    r.supportedInfo = 0;
    r.loaderStatusMapped = true;  // never reached: no loader switch
    r.rawExOffered = true;
    return r;
}

DevAPI_WBFMOCFPModulePure::KindRules DevAPI_HIDMOCFPModulePure::fullRules() {
    KindRules r{};
    r.supportedInfo = kFullMask;
    r.loaderStatusMapped = true;
    r.clearOffered = true;
    r.loaderOffered = true;
    r.rawExOffered = true;
    r.ivPauseMs = kIvPauseMs;
    return r;
}

const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_HIDMOCFPModulePure::kPlainRules = plainRules();
const DevAPI_WBFMOCFPModulePure::KindRules DevAPI_HIDMOCFPModulePure::kFullRules = fullRules();

DevAPI_HIDMOCFPModulePure::DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* binding)
    : DevAPI_HIDMOCFPModulePure(binding, kPlainRules) {}

DevAPI_HIDMOCFPModulePure::DevAPI_HIDMOCFPModulePure(BaseAPIEx_HIDKey* binding, const KindRules& rules)
    : DevAPI_WBFMOCFPModulePure(ModuleLink_For(binding), rules) {}

DevAPI_HIDMOCFPModulePure::~DevAPI_HIDMOCFPModulePure() = default;

COSRet DevAPI_HIDMOCFPModulePure::initdevice(void* dev, void* ctx, const uint8_t* devPath, uint64_t pathLen) {
    (void)dev;
    (void)ctx;
    // The link is tested before use because the lock is created through it; the device handle and
    // context play no part here.
    if (!m_link) return COSRET_BASEAPI_INVALID;
    return m_link->initCommunicateMutex(devPath, pathLen);
}

DevAPI_HIDMOCFPModule::DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* binding, _COSAPI_COSTYPE cosType)
    : DevAPI_WBFModuleFull<DevAPI_HIDMOCFPModulePure>(binding, kFullRules, cosType) {}

DevAPI_HIDMOCFPModule::~DevAPI_HIDMOCFPModule() = default;

COSRet DevAPI_HIDMOCFPModule::formatDevice(void* dev, void* ctx, uint8_t mode, const uint8_t* data, uint64_t len) {
    (void)mode;
    (void)data;
    (void)len;
    return moduleFormat(dev, ctx);
}
