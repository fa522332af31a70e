// Builders of the fingerprint modules that match on the chip over the vendor-class USB
// transport, and of their firmware loaders. Every one makes a BaseAPIEx_WBFKey (some
// with a pause after each transfer step) and the module's objects on it.
//
// Not here yet, because their families are not in the library: the self-test object
// (TestAPI_WBFFPModule) of the modules, the per-finger data object
// (DKUWAPI_WBFMOH160FPModule) of COS types 132 and 165, and the builder of COS types
// 194, 198 and 202, whose fingerprint object (FPAPI_WBFMOCDataFPModule) is missing;
// until then those COS types have no builder.
#pragma once
#include <cstdint>

#include "COSBuilders.h"
#include "CommonCore.h"

// Module: device management (with the COS type) and fingerprint operations.
class WBFMOCFPModuleCore : public CommonCore {
public:
    explicit WBFMOCFPModuleCore(_COSAPI_COSTYPE cosType, unsigned long delay = 0);
    ~WBFMOCFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;

private:
    unsigned long m_delay;
};

// Device management without the secure channel.
class WBFMOCFPModulePureCore : public CommonCore {
public:
    explicit WBFMOCFPModulePureCore(_COSAPI_COSTYPE cosType, unsigned long delay = 0);
    ~WBFMOCFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;

private:
    unsigned long m_delay;
};

// The module line that also carries per-finger data.
class WBFDKUWMOCFPModuleCore : public CommonCore {
public:
    explicit WBFDKUWMOCFPModuleCore(_COSAPI_COSTYPE cosType);
    ~WBFDKUWMOCFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

// The loader that takes hex lines.
class WBFFPLoaderCore : public CommonCore {
public:
    explicit WBFFPLoaderCore(_COSAPI_COSTYPE cosType);
    ~WBFFPLoaderCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
};

// The loader that takes checksummed blocks.
class WBFFPLoader2Core : public CommonCore {
public:
    explicit WBFFPLoader2Core(_COSAPI_COSTYPE cosType, unsigned long delay = 0);
    ~WBFFPLoader2Core() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;

private:
    unsigned long m_delay;
};

// The COS types these builders serve, with each one's construction argument.
extern const COSBuilderGroup g_COSBuilders_WBFMOC;
