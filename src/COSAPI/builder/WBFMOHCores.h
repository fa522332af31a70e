// Builders of the fingerprint modules that match on the host and of the image-only
// modules, over the vendor-class USB transport. Every one makes a BaseAPIEx_WBFKey
// (the 96 x 112 line with a pause after each transfer step) and the module's objects
// on it: the device management of its kind (full class with the COS type, or the
// plain class) and, for the full lines, the fingerprint object.
// Every line has its self-test object; the 160 x 160 lines of COS types 133 and 134
// add the per-finger data object.
#pragma once
#include <cstdint>

#include "COSBuilders.h"
#include "CommonCore.h"

// 144 x 64 sensor. The flag tells the fingerprint object whether to take the module's
// background frame (non-zero) or an all-zero one.
class WBFMOHFPModuleCore : public CommonCore {
public:
    WBFMOHFPModuleCore(_COSAPI_COSTYPE cosType, unsigned char useDeviceBackground);
    ~WBFMOHFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;

private:
    unsigned char m_useDeviceBackground;
};

class WBFMOHFPModulePureCore : public CommonCore {
public:
    explicit WBFMOHFPModulePureCore(_COSAPI_COSTYPE cosType);
    ~WBFMOHFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// 160 x 160 sensor.
class WBFMOH160FPModuleCore : public CommonCore {
public:
    explicit WBFMOH160FPModuleCore(_COSAPI_COSTYPE cosType);
    ~WBFMOH160FPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

class WBFMOH160FPModulePureCore : public CommonCore {
public:
    explicit WBFMOH160FPModulePureCore(_COSAPI_COSTYPE cosType);
    ~WBFMOH160FPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// The 160 x 160 line that also carries per-finger data.
class WBFDKUWMOH160FPModuleCore : public CommonCore {
public:
    explicit WBFDKUWMOH160FPModuleCore(_COSAPI_COSTYPE cosType);
    ~WBFDKUWMOH160FPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getDKUWAPI(DKUWAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

class WBFDKUWMOH160FPModulePureCore : public CommonCore {
public:
    explicit WBFDKUWMOH160FPModulePureCore(_COSAPI_COSTYPE cosType);
    ~WBFDKUWMOH160FPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getDKUWAPI(DKUWAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// 96 x 112 sensor; delay: the binding's pause after each transfer step, in ms.
class WBFMOH96FPModuleCore : public CommonCore {
public:
    WBFMOH96FPModuleCore(_COSAPI_COSTYPE cosType, unsigned long delay);
    ~WBFMOH96FPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;

private:
    unsigned long m_delay;
};

class WBFMOH96FPModulePureCore : public CommonCore {
public:
    WBFMOH96FPModulePureCore(_COSAPI_COSTYPE cosType, unsigned long delay);
    ~WBFMOH96FPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;

private:
    unsigned long m_delay;
};

// Image-only modules: device management with the genuineness check, and the sensor
// side of the fingerprint interface.
class WBFMOSFPModuleCore : public CommonCore {
public:
    explicit WBFMOSFPModuleCore(_COSAPI_COSTYPE cosType);
    ~WBFMOSFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

class WBFMOSFPModulePureCore : public CommonCore {
public:
    explicit WBFMOSFPModulePureCore(_COSAPI_COSTYPE cosType);
    ~WBFMOSFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// The COS types these builders serve, with each one's construction argument.
extern const COSBuilderGroup g_COSBuilders_WBFMOH;
