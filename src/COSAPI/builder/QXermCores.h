// Builders of the QXerm lines: the TF card (COS types 39 and 43) with its device
// management, PIN services and key and certificate store over one BaseAPIEx_QXerm,
// and the block disk (COS type 44) with device management and sector I/O over one
// BaseAPIEx_QXermCryptStore. Their transports are the application's to register.
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

class QXermTFCore : public CommonCore {
public:
    explicit QXermTFCore(_COSAPI_COSTYPE cosType);
    ~QXermTFCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getAuthAPI(AuthAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getKWTNAPI(KWTNAPI** out) override;
};

class QXermBlockDiskCore : public CommonCore {
public:
    explicit QXermBlockDiskCore(_COSAPI_COSTYPE cosType);
    ~QXermBlockDiskCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getDiskAPI(DiskAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_QXerm;
