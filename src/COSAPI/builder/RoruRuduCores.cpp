/*
 * Ties six COS types to three disk builders over two binding types. A row picks the class,
 * getUserBaseAPI makes the binding, and the remaining getters make interface objects typed for it.
 * None of them passes the COS type on, so types that share a class, such as 13, 14 and 15, get the
 * same objects.
 */
#include "RoruRuduCores.h"

#include "AuthAPI_FPDisk.h"
#include "BaseAPIEx_Disk.h"
#include "CoreMakers.h"
#include "DevAPI_RoruRudu.h"
#include "DevAPI_RulvDisk.h"
#include "DiskAPI_FPDisk.h"
#include "DiskAPI_RoruRudu.h"
#include "FPAPI_FPDisk.h"

RulvDiskCore::RulvDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
RulvDiskCore::~RulvDiskCore() = default;
COSRet RulvDiskCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_Rulv>(out); }
// The only fingerprint getter among these three builders; the other two keep what CommonCore does
// for getFPAPI.
COSRet RulvDiskCore::getFPAPI(FPAPI** out) { return makeAPI<FPAPI_RulvDisk, BaseAPIEx_Rulv>(out); }
COSRet RulvDiskCore::getAuthAPI(AuthAPI** out) { return makeAPI<AuthAPI_RulvDisk, BaseAPIEx_Rulv>(out); }
COSRet RulvDiskCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_RulvDisk, BaseAPIEx_Rulv>(out); }
COSRet RulvDiskCore::getDiskAPI(DiskAPI** out) { return makeAPI<DiskAPI_RulvDisk, BaseAPIEx_Rulv>(out); }

RoruRuduCore::RoruRuduCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
RoruRuduCore::~RoruRuduCore() = default;
COSRet RoruRuduCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_RoruRudu>(out); }
COSRet RoruRuduCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_RoruRudu, BaseAPIEx_RoruRudu>(out); }
COSRet RoruRuduCore::getDiskAPI(DiskAPI** out) { return makeAPI<DiskAPI_RoruRudu, BaseAPIEx_RoruRudu>(out); }

Ruve2DudeCore::Ruve2DudeCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
Ruve2DudeCore::~Ruve2DudeCore() = default;
COSRet Ruve2DudeCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_RoruRudu>(out); }
COSRet Ruve2DudeCore::getAuthAPI(AuthAPI** out) { return makeAPI<AuthAPI_Ruve2Dude, BaseAPIEx_RoruRudu>(out); }
// Device management is the same class as in RoruRuduCore, so an edit to DevAPI_RoruRudu affects
// types 19, 50 and 175 together. The disk and PIN objects are this line's own.
COSRet Ruve2DudeCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_RoruRudu, BaseAPIEx_RoruRudu>(out); }
COSRet Ruve2DudeCore::getDiskAPI(DiskAPI** out) { return makeAPI<DiskAPI_Ruve2Dude, BaseAPIEx_RoruRudu>(out); }

namespace {

const COSBuilderRow kRows[] = {
    {13, plain<RulvDiskCore>},
    {14, plain<RulvDiskCore>},
    {15, plain<RulvDiskCore>},
    {19, plain<RoruRuduCore>},
    {50, plain<RoruRuduCore>},
    {175, plain<Ruve2DudeCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_RoruRudu = {"RoruRudu and Rulv disks", kRows, sizeof kRows / sizeof kRows[0]};
