/*
 * Builds three relatives of the fingerprint disk, which do not share a transport: the loader runs
 * on BaseAPIEx_SimpleDisk, the other two on BaseAPIEx_RulvTV. The binding named in a Core's
 * getters has to follow that choice.
 */
#include "FPDiskLoaderCores.h"

#include "BaseAPIEx_Disk.h"
#include "CoreMakers.h"
#include "DevAPI_FPDiskLoader.h"
#include "TaxAPI_TaxDisk.h"

FPDiskLoaderCore::FPDiskLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
FPDiskLoaderCore::~FPDiskLoaderCore() = default;
COSRet FPDiskLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_SimpleDisk>(out); }
COSRet FPDiskLoaderCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_FPDiskLoader, BaseAPIEx_SimpleDisk>(out); }

FPDiskTestCOSCore::FPDiskTestCOSCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
FPDiskTestCOSCore::~FPDiskTestCOSCore() = default;
COSRet FPDiskTestCOSCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_RulvTV>(out); }
COSRet FPDiskTestCOSCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_FPDiskTestCOS, BaseAPIEx_RulvTV>(out); }

TaxDiskCore::TaxDiskCore(_COSAPI_COSTYPE cosType) : FPDiskKQVECore(cosType) {}
TaxDiskCore::~TaxDiskCore() = default;
// The binding comes from FPDiskKQVECore::getUserBaseAPI, so the tax object shares it with the
// inherited objects. Changing the binding class there would invalidate the cast made here.
COSRet TaxDiskCore::getTaxAPI(TaxAPI** out) { return makeAPI<TaxAPI_TaxDisk, BaseAPIEx_RulvTV>(out); }

namespace {

const COSBuilderRow kRows[] = {
    {23, plain<FPDiskLoaderCore>},
    {26, plain<FPDiskTestCOSCore>},
    {59, plain<TaxDiskCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_FPDiskLoader = {"fingerprint-disk loader, test firmware, tax disk", kRows,
                                                     sizeof kRows / sizeof kRows[0]};
