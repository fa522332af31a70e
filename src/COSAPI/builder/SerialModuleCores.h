// Builders of the fingerprint modules on a serial line: match on chip (COS type 20),
// its raw-command line (47), match on host (52, keeping an all-zero capture
// background), the 80-line host-matching module (144), the image-only line (91) and
// the BIOS line (102), each on one BaseAPIEx_SerialFPModule, and the raw byte-stream
// line (142) on a BaseAPIEx_SerialSimple.
//
// Every module line with fingerprint operations has the self-test object
// (TestAPI_SerialFPModule).
#pragma once

#include "COSBuilders.h"
#include "CommonCore.h"

// Device management (with the COS type) and fingerprint operations on the chip.
class SerialMOCFPModuleCore : public CommonCore {
public:
    explicit SerialMOCFPModuleCore(_COSAPI_COSTYPE cosType);
    ~SerialMOCFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// Raw module commands only.
class SerialFPModulePureCore : public CommonCore {
public:
    explicit SerialFPModulePureCore(_COSAPI_COSTYPE cosType);
    ~SerialFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

// Matching on the host; the flag is handed to the fingerprint object (non-zero: the
// module's own background image under every capture).
class SerialMOHFPModuleCore : public CommonCore {
public:
    SerialMOHFPModuleCore(_COSAPI_COSTYPE cosType, unsigned char useDeviceBackground);
    ~SerialMOHFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;

private:
    unsigned char m_useDeviceBackground;
};

class SerialMOH80FPModuleCore : public CommonCore {
public:
    explicit SerialMOH80FPModuleCore(_COSAPI_COSTYPE cosType);
    ~SerialMOH80FPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// The image-only and BIOS lines: the host-matching device management with only the
// sensor side of the fingerprint interface.
class SerialMOSFPModuleCore : public CommonCore {
public:
    explicit SerialMOSFPModuleCore(_COSAPI_COSTYPE cosType);
    ~SerialMOSFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

class SerialBIOSFPModuleCore : public CommonCore {
public:
    explicit SerialBIOSFPModuleCore(_COSAPI_COSTYPE cosType);
    ~SerialBIOSFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// Raw byte streams only, over BaseAPIEx_SerialSimple.
class SerialSimpleFPModuleCore : public CommonCore {
public:
    explicit SerialSimpleFPModuleCore(_COSAPI_COSTYPE cosType);
    ~SerialSimpleFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

extern const COSBuilderGroup g_COSBuilders_SerialModule;
