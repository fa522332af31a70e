/*
 * Ties three COS types to lock-module builders, two over HID and one over a serial line. Each
 * builder makes its binding in getUserBaseAPI and a device management object typed for it in
 * getDevAPI. No step proof is attached to these bindings, so late answers are left to the
 * transport.
 */
#include "LockModuleCores.h"

#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialLockFPModule.h"
#include "CoreMakers.h"
#include "DevAPI_HIDLockFPLoader.h"
#include "DevAPI_HIDLockFPModule.h"
#include "DevAPI_SerialLockFPModule.h"

HIDLockFPModuleCore::HIDLockFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDLockFPModuleCore::~HIDLockFPModuleCore() = default;
COSRet HIDLockFPModuleCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet HIDLockFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_HIDLockFPModule, BaseAPIEx_HIDKey>(out);
}

HIDLockFPLoaderCore::HIDLockFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
HIDLockFPLoaderCore::~HIDLockFPLoaderCore() = default;
// Same binding as HIDLockFPModuleCore; the module and its loader differ only in the device
// management class built on it.
COSRet HIDLockFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_HIDKey>(out); }
COSRet HIDLockFPLoaderCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_HIDLockFPLoader, BaseAPIEx_HIDKey>(out);
}

SerialLockFPModuleCore::SerialLockFPModuleCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialLockFPModuleCore::~SerialLockFPModuleCore() = default;
COSRet SerialLockFPModuleCore::getUserBaseAPI(BaseAPIEx** out) {
    return makeBinding<BaseAPIEx_SerialLockFPModule>(out);
}
COSRet SerialLockFPModuleCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialLockFPModule, BaseAPIEx_SerialLockFPModule>(out);
}

namespace {

const COSBuilderRow kRows[] = {
    {159, plain<SerialLockFPModuleCore>},
    {183, plain<HIDLockFPModuleCore>},
    {184, plain<HIDLockFPLoaderCore>},
};

}  // namespace

// With three rows the computed count is 3, and it follows the table when a row is added or
// removed.
const COSBuilderGroup g_COSBuilders_LockModule = {"fingerprint lock modules", kRows, sizeof kRows / sizeof kRows[0]};
