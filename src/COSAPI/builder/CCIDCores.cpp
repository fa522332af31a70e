/*
 * Builds four device lines that share one binding class but differ in the objects placed on it.
 * Opening COS type 28, for example, finds the row for ProdCtrlR176Core, whose getters put
 * DevAPI_CCIDLisenceKey and ProdCtrlAPI_R176 on the same cached BaseAPIEx_CCIDKey. Whichever
 * getter runs first causes the binding to be created, and later ones reuse it.
 */
#include "CCIDCores.h"

#include "BaseAPIEx_CCIDKey.h"
#include "CoreMakers.h"
#include "DevAPI_CCIDKey.h"
#include "ProdCtrlAPI_CCID.h"
#include "ReaderAPI_CCIDCommon.h"

CCIDCommonCore::CCIDCommonCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
CCIDCommonCore::~CCIDCommonCore() = default;
COSRet CCIDCommonCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_CCIDKey>(out); }
COSRet CCIDCommonCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_CCIDCommon, BaseAPIEx_CCIDKey>(out); }
// The one Core in this group with a reader object; the other three inherit the default, which
// succeeds with null, so callers must test the pointer and not just the return code.
COSRet CCIDCommonCore::getReaderAPI(ReaderAPI** out) {
    return makeAPI<ReaderAPI_CCIDCommon, BaseAPIEx_CCIDKey>(out);
}

ProdCtrlR176Core::ProdCtrlR176Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
ProdCtrlR176Core::~ProdCtrlR176Core() = default;
COSRet ProdCtrlR176Core::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_CCIDKey>(out); }
COSRet ProdCtrlR176Core::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_CCIDLisenceKey, BaseAPIEx_CCIDKey>(out); }
COSRet ProdCtrlR176Core::getProdCtrlAPI(ProdCtrlAPI** out) {
    return makeAPI<ProdCtrlAPI_R176, BaseAPIEx_CCIDKey>(out);
}

ProdCtrlCommonCore::ProdCtrlCommonCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
ProdCtrlCommonCore::~ProdCtrlCommonCore() = default;
COSRet ProdCtrlCommonCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_CCIDKey>(out); }
COSRet ProdCtrlCommonCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_CCIDLisenceKey, BaseAPIEx_CCIDKey>(out);
}
// Differs from ProdCtrlR176Core in this object alone, so a change to the shared binding or DevAPI
// class usually concerns both Cores.
COSRet ProdCtrlCommonCore::getProdCtrlAPI(ProdCtrlAPI** out) {
    return makeAPI<ProdCtrlAPI_Common, BaseAPIEx_CCIDKey>(out);
}

CCIDFPLoaderCore::CCIDFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
CCIDFPLoaderCore::~CCIDFPLoaderCore() = default;
COSRet CCIDFPLoaderCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_CCIDKey>(out); }
COSRet CCIDFPLoaderCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_CCIDFPLoader, BaseAPIEx_CCIDKey>(out); }

namespace {

const COSBuilderRow kRows[] = {
    {27, plain<CCIDCommonCore>},
    {28, plain<ProdCtrlR176Core>},
    {49, plain<ProdCtrlCommonCore>},
    {60, plain<CCIDFPLoaderCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_CCID = {"keys and loaders behind a smart-card reader", kRows,
                                            sizeof kRows / sizeof kRows[0]};
