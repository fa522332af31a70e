// The host-matching module lines over the vendor-class USB transport:
//  - FPAPI_WBFMOHFPModule: 144 x 64 sensor; every frame is converted against the
//    module's background frame (or, built with the background flag 0, against an
//    all-zero one) and judged before the library sees it;
//  - FPAPI_WBFMOH160FPModule: 160 x 160 grey sensor, no background, no judgement;
//  - FPAPI_WBFMOH96FPModule: 96 x 112 grey sensor, likewise.
// Each line has its own library context, made on first use and kept for the process.
#pragma once
#include "FPAPI_MOHFPModule.h"

class BaseAPIEx_WBFKey;

class FPAPI_WBFMOHFPModule : public FPAPI_MOHFPModule {
public:
    static const MOHLineProfile kProfile;
    // The binding is the device's and is not owned.
    FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, unsigned char useDeviceBackground);
    ~FPAPI_WBFMOHFPModule() override;

protected:
    FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, const MOHLineProfile& profile);
    void*& libraryContext() override;

private:
    friend void MOH_Test_ForgetLibraryContexts();  // MOHTestHook.h
    static void* m_moh_ctx;
};

class FPAPI_WBFMOH160FPModule : public FPAPI_WBFMOHFPModule {
public:
    static const MOHLineProfile kProfile;
    explicit FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport);
    ~FPAPI_WBFMOH160FPModule() override;

protected:
    void*& libraryContext() override;

private:
    friend void MOH_Test_ForgetLibraryContexts();  // MOHTestHook.h
    static void* m_moh_ctx;
};

class FPAPI_WBFMOH96FPModule : public FPAPI_WBFMOHFPModule {
public:
    static const MOHLineProfile kProfile;
    explicit FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* transport);
    ~FPAPI_WBFMOH96FPModule() override;

protected:
    void*& libraryContext() override;

private:
    friend void MOH_Test_ForgetLibraryContexts();  // MOHTestHook.h
    static void* m_moh_ctx;
};
