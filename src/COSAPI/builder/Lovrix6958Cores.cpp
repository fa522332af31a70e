/*
 * Ties one COS type to one builder that makes a BaseAPIEx_6958Lovrix binding and three interface
 * objects typed for it. The getters do not depend on the COS type, which is only handed to
 * CommonCore. No step proof is attached, although this line has a smart-key interface.
 */
#include "Lovrix6958Cores.h"

#include "BaseAPIEx_6958Lovrix.h"
#include "CoreMakers.h"
#include "DevAPI_6958Lovrix.h"
#include "SKFAPI_6958Lovrix.h"
#include "TestAPI_6958Lovrix.h"

Lovrix6958Core::Lovrix6958Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
Lovrix6958Core::~Lovrix6958Core() = default;
COSRet Lovrix6958Core::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_6958Lovrix>(out); }
COSRet Lovrix6958Core::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_6958Lovrix, BaseAPIEx_6958Lovrix>(out); }
COSRet Lovrix6958Core::getTestAPI(TestAPI** out) { return makeAPI<TestAPI_6958Lovrix, BaseAPIEx_6958Lovrix>(out); }
COSRet Lovrix6958Core::getSKFAPI(SKFAPI** out) { return makeAPI<SKFAPI_6958Lovrix, BaseAPIEx_6958Lovrix>(out); }

namespace {

const COSBuilderRow kRows[] = {
    {188, plain<Lovrix6958Core>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_Lovrix6958 = {"6958 key", kRows, sizeof kRows / sizeof kRows[0]};
