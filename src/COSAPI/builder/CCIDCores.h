// Builders of the lines behind a USB smart-card reader, all over one BaseAPIEx_CCIDKey:
// the generic reader key (COS type 27: device management and reader resets), the
// production-control keys (28 with ProdCtrlAPI_R176, 49 with ProdCtrlAPI_Common, each
// beside DevAPI_CCIDLisenceKey) and the chip loader (60: DevAPI_CCIDFPLoader).
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

class CCIDCommonCore : public CommonCore {
public:
    explicit CCIDCommonCore(_COSAPI_COSTYPE cosType);
    ~CCIDCommonCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getReaderAPI(ReaderAPI** out) override;
};

class ProdCtrlR176Core : public CommonCore {
public:
    explicit ProdCtrlR176Core(_COSAPI_COSTYPE cosType);
    ~ProdCtrlR176Core() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getProdCtrlAPI(ProdCtrlAPI** out) override;
};

class ProdCtrlCommonCore : public CommonCore {
public:
    explicit ProdCtrlCommonCore(_COSAPI_COSTYPE cosType);
    ~ProdCtrlCommonCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getProdCtrlAPI(ProdCtrlAPI** out) override;
};

class CCIDFPLoaderCore : public CommonCore {
public:
    explicit CCIDFPLoaderCore(_COSAPI_COSTYPE cosType);
    ~CCIDFPLoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_CCID;
