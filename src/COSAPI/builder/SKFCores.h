// Builders of the SKF keys: the vendor-USB key (COS types 169 and 196), its twin
// behind a UART bridge (193, the binding in cascade mode), the HID keys (9, with the
// trailing-report byte 0, and 140, whose fingerprint object only aborts) and the
// serial key (195). Every one of them carries the smart-key interface on its binding
// (SKFAPI_SKFUKey, SKFAPI_SKFUartUKey, SKFAPI_SKFKey, SKFAPI_SKFSerial).
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

class SKFUKeyCore : public CommonCore {
public:
    explicit SKFUKeyCore(_COSAPI_COSTYPE cosType);
    ~SKFUKeyCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getSKFAPI(SKFAPI** out) override;
};

class SKFUartUKeyCore : public CommonCore {
public:
    explicit SKFUartUKeyCore(_COSAPI_COSTYPE cosType);
    ~SKFUartUKeyCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getSKFAPI(SKFAPI** out) override;
};

class SKFCore : public CommonCore {
public:
    SKFCore(_COSAPI_COSTYPE cosType, uint8_t reportByte);
    ~SKFCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getSKFAPI(SKFAPI** out) override;

private:
    uint8_t m_reportByte;
};

class SKFMOSKeyCore : public CommonCore {
public:
    explicit SKFMOSKeyCore(_COSAPI_COSTYPE cosType);
    ~SKFMOSKeyCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getSKFAPI(SKFAPI** out) override;
};

class SKFSerialCore : public CommonCore {
public:
    explicit SKFSerialCore(_COSAPI_COSTYPE cosType);
    ~SKFSerialCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getSKFAPI(SKFAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_SKF;
