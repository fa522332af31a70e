/*
 * Ties three COS types to two builders that share no binding type: one works over BaseAPIEx_QXerm,
 * the other over BaseAPIEx_QXermCryptStore. In both, the interface getters name the type that
 * getUserBaseAPI makes, so the two must be changed together. Bindings are returned as made, with
 * no step proof.
 */
#include "QXermCores.h"

#include "AuthAPI_QXermTF.h"
#include "BaseAPIEx_QXerm.h"
#include "CoreMakers.h"
#include "DevAPI_QXerm.h"
#include "DiskAPI_QXermBlockDisk.h"
#include "KWTNAPI_QXermTF.h"

QXermTFCore::QXermTFCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
QXermTFCore::~QXermTFCore() = default;
COSRet QXermTFCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_QXerm>(out); }
COSRet QXermTFCore::getAuthAPI(AuthAPI** out) { return makeAPI<AuthAPI_QXermTF, BaseAPIEx_QXerm>(out); }
COSRet QXermTFCore::getDevAPI(DevAPI** out) { return makeAPI<DevAPI_QXermTF, BaseAPIEx_QXerm>(out); }
COSRet QXermTFCore::getKWTNAPI(KWTNAPI** out) { return makeAPI<KWTNAPI_QXermTF, BaseAPIEx_QXerm>(out); }

QXermBlockDiskCore::QXermBlockDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
QXermBlockDiskCore::~QXermBlockDiskCore() = default;
COSRet QXermBlockDiskCore::getUserBaseAPI(BaseAPIEx** out) { return makeBinding<BaseAPIEx_QXermCryptStore>(out); }
COSRet QXermBlockDiskCore::getDevAPI(DevAPI** out) {
    return makeAPI<DevAPI_QXermBlockDisk, BaseAPIEx_QXermCryptStore>(out);
}
COSRet QXermBlockDiskCore::getDiskAPI(DiskAPI** out) {
    return makeAPI<DiskAPI_QXermBlockDisk, BaseAPIEx_QXermCryptStore>(out);
}

namespace {

// Types 39 and 43 get identical objects, since no getter of QXermTFCore looks at the COS type.
const COSBuilderRow kRows[] = {
    {39, plain<QXermTFCore>},
    {43, plain<QXermTFCore>},
    {44, plain<QXermBlockDiskCore>},
};

}  // namespace

const COSBuilderGroup g_COSBuilders_QXerm = {"QXerm TF card and block disk", kRows, sizeof kRows / sizeof kRows[0]};
