/*
 * Ties three COS types to builders whose devices take new firmware or boot code. Each builder
 * makes its own kind of binding and a device management object typed for it, and overrides no
 * other getter. The COS type goes to CommonCore and is not passed on to the objects made.
 */
#include "LoaderCores.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_SerialVUZ.h"
#include "BaseAPIEx_WBFKey.h"
#include "CoreMakers.h"
#include "DevAPI_SerialFPLoader.h"
#include "DevAPI_SerialV574Loader.h"
#include "DevAPI_USBRoroBootLoader.h"

SerialFPLoaderCore::SerialFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialFPLoaderCore::~SerialFPLoaderCore() = default;
// SKFSerialCore makes this binding type too, but puts a step proof on it; here the binding is
// returned as made.
COSRet SerialFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_SerialFPModule>(out); }
COSRet SerialFPLoaderCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialFPLoader, BaseAPIEx_SerialFPModule>(out);
}

SerialV574LoaderCore::SerialV574LoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
SerialV574LoaderCore::~SerialV574LoaderCore() = default;
COSRet SerialV574LoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_SerialVUZ>(out); }
COSRet SerialV574LoaderCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_SerialV574Loader, BaseAPIEx_SerialVUZ>(out);
}

USBRoroBootLoaderCore::USBRoroBootLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
USBRoroBootLoaderCore::~USBRoroBootLoaderCore() = default;
// Shares its binding type with the SKF key builders, without their step proof or cascade setting,
// so a change to BaseAPIEx_WBFKey reaches this loader as well.
COSRet USBRoroBootLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_WBFKey>(out); }
COSRet USBRoroBootLoaderCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_USBRoroBootLoader, BaseAPIEx_WBFKey>(out);
}

namespace {

const COSBuilderRow kRows[] = {
    {32, plain<SerialFPLoaderCore>},
    {34, plain<SerialV574LoaderCore>},
    {160, plain<USBRoroBootLoaderCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_Loader = {"firmware loaders on serial lines and the sensor boot loader", kRows,
                                              sizeof kRows / sizeof kRows[0]};
