/*
 * Supplies the serial line's fixed settings and library context slot to the shared base, which
 * runs the operations.
 */
#include "FPAPI_SerialMOHFPModule.h"

// 13728 selects the library's table row; it isn't 144 x 64 = 9216.
const MOHLineProfile FPAPI_SerialMOHFPModule::kProfile = {13728, 16, 15, 144, 64, true, true};

void* FPAPI_SerialMOHFPModule::m_moh_ctx = nullptr;

FPAPI_SerialMOHFPModule::FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* transport,
                                                 unsigned char useDeviceBackground)
    : FPAPI_MOHFPModule(transport, kProfile, useDeviceBackground) {}

FPAPI_SerialMOHFPModule::~FPAPI_SerialMOHFPModule() = default;

void*& FPAPI_SerialMOHFPModule::libraryContext() { return m_moh_ctx; }
