// The host-matching 144 x 64 module over a serial line. Every frame is converted
// against the background and judged like the vendor-USB 144 x 64 line, with one
// difference in the judgement: no pixel filling, and a ridge test on the central crop
// takes part in the verdict.
#pragma once
#include "FPAPI_MOHFPModule.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOHFPModule : public FPAPI_MOHFPModule {
public:
    static const MOHLineProfile kProfile;
    // The binding is the device's and is not owned.
    FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* transport, unsigned char useDeviceBackground);
    ~FPAPI_SerialMOHFPModule() override;

protected:
    void*& libraryContext() override;

private:
    friend void MOH_Test_ForgetLibraryContexts();  // MOHTestHook.h
    static void* m_moh_ctx;
};
