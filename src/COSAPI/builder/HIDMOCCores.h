// Builders of the match-on-chip fingerprint modules over USB HID and over the USB
// disk interface, and of the e-wallet loader that rewrites the HID modules' firmware.
// The HID builders make a BaseAPIEx_HIDKey (with a trailing-report byte when the
// builder was given one), the disk-interface builders a BaseAPIEx_TQarnModule.
// The module lines have their self-test objects, and the line of COS type 136 its
// per-finger data object.
#pragma once
#include <cstdint>

#include "COSBuilders.h"
#include "CommonCore.h"

// Module over HID: device management (with the COS type) and fingerprint operations.
class HIDMOCFPModuleCore : public CommonCore {
public:
    explicit HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType);
    // reportByte overrides the trailing-report switch of every HID record.
    HIDMOCFPModuleCore(_COSAPI_COSTYPE cosType, uint8_t reportByte);
    ~HIDMOCFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;

private:
    bool m_hasReportByte;
    uint8_t m_reportByte;
};

// Module over HID, plain device management only.
class HIDFPModulePureCore : public CommonCore {
public:
    explicit HIDFPModulePureCore(_COSAPI_COSTYPE cosType);
    HIDFPModulePureCore(_COSAPI_COSTYPE cosType, uint8_t reportByte);
    ~HIDFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;

private:
    bool m_hasReportByte;
    uint8_t m_reportByte;
};

// The HID module line that also carries per-finger data.
class HIDDKUWMOCFPModuleCore : public CommonCore {
public:
    explicit HIDDKUWMOCFPModuleCore(_COSAPI_COSTYPE cosType);
    ~HIDDKUWMOCFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getDKUWAPI(DKUWAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// Chosen by no COS type: plain device management of the per-finger data line over
// HID, with its self tests.
class HIDDKUWMOCFPModulePureCore : public CommonCore {
public:
    explicit HIDDKUWMOCFPModulePureCore(_COSAPI_COSTYPE cosType);
    ~HIDDKUWMOCFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// Module behind the USB disk interface: device management and fingerprint operations.
class MassTQarnV491Core : public CommonCore {
public:
    explicit MassTQarnV491Core(_COSAPI_COSTYPE cosType);
    ~MassTQarnV491Core() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// Module behind the USB disk interface, plain device management only.
class MassTQarnV491PureCore : public CommonCore {
public:
    explicit MassTQarnV491PureCore(_COSAPI_COSTYPE cosType);
    ~MassTQarnV491PureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

// The loader that takes a script of APDUs over HID.
class EWalletLoaderCore : public CommonCore {
public:
    explicit EWalletLoaderCore(_COSAPI_COSTYPE cosType);
    ~EWalletLoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

// The COS types these builders serve.
extern const COSBuilderGroup g_COSBuilders_HIDMOC;
