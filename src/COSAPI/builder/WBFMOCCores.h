// Builders of the fingerprint modules that match on the chip over the vendor-class USB
// transport, and of their firmware loaders. Every one makes a BaseAPIEx_WBFKey (some
// with a pause after each transfer step) and the module's objects on it.
//
// Every module line has its self-test object; the lines of COS types 132 and 165 add
// the per-finger data object, those of 194, 198 and 202 keep a record-identifier
// table beside their fingers. Two module builders here are chosen by no COS type:
// they are for devices that an application registers itself.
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
    COSRet getTestAPI(TestAPI** out) override;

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
    COSRet getTestAPI(TestAPI** out) override;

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
    COSRet getDKUWAPI(DKUWAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
};

// The module that keeps a record identifier beside each finger.
class WBFMOCDataFPModuleCore : public CommonCore {
public:
    explicit WBFMOCDataFPModuleCore(_COSAPI_COSTYPE cosType, unsigned long delay = 0);
    ~WBFMOCDataFPModuleCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getFPAPI(FPAPI** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;

private:
    unsigned long m_delay;
};

// Chosen by no COS type: plain device management of the identifier-table line, with
// its self tests.
class WBFMOCDataFPModulePureCore : public CommonCore {
public:
    explicit WBFMOCDataFPModulePureCore(_COSAPI_COSTYPE cosType, unsigned long delay = 0);
    ~WBFMOCDataFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;

private:
    unsigned long m_delay;
};

// Chosen by no COS type: plain device management of the per-finger data line, with
// its self tests and per-finger data.
class WBFDKUWMOCFPModulePureCore : public CommonCore {
public:
    explicit WBFDKUWMOCFPModulePureCore(_COSAPI_COSTYPE cosType);
    ~WBFDKUWMOCFPModulePureCore() override;
    COSRet getUserBaseAPI(BaseAPIEx** out) override;
    COSRet getDevAPI(DevAPI** out) override;
    COSRet getTestAPI(TestAPI** out) override;
    COSRet getDKUWAPI(DKUWAPI** out) override;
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
