/*
 * Sets up three USB module lines by handing the shared base a profile and a library context slot
 * for each. The two grey lines derive from the 144 x 64 class but override its slot, so the base
 * reaches the right context through the virtual call.
 */
#include "FPAPI_WBFMOHFPModule.h"

// area, most and fewest enroll images, raw size, converts and judges, serial judgement
const MOHLineProfile FPAPI_WBFMOHFPModule::kProfile = {13728, 16, 15, 144, 64, true, false};
// Here area equals width times height: 160 x 160 = 25600 and 96 x 112 = 10752.
const MOHLineProfile FPAPI_WBFMOH160FPModule::kProfile = {25600, 10, 8, 160, 160, false, false};
const MOHLineProfile FPAPI_WBFMOH96FPModule::kProfile = {10752, 12, 12, 96, 112, false, false};

void* FPAPI_WBFMOHFPModule::m_moh_ctx = nullptr;
void* FPAPI_WBFMOH160FPModule::m_moh_ctx = nullptr;
void* FPAPI_WBFMOH96FPModule::m_moh_ctx = nullptr;

FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, unsigned char useDeviceBackground)
    : FPAPI_MOHFPModule(transport, kProfile, useDeviceBackground) {}

// The flag is 0 because the profiles passed here neither convert nor judge.
FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, const MOHLineProfile& profile)
    : FPAPI_MOHFPModule(transport, profile, 0) {}

FPAPI_WBFMOHFPModule::~FPAPI_WBFMOHFPModule() = default;

void*& FPAPI_WBFMOHFPModule::libraryContext() { return m_moh_ctx; }

FPAPI_WBFMOH160FPModule::FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport)
    : FPAPI_WBFMOHFPModule(transport, kProfile) {}
FPAPI_WBFMOH160FPModule::~FPAPI_WBFMOH160FPModule() = default;
void*& FPAPI_WBFMOH160FPModule::libraryContext() { return m_moh_ctx; }

FPAPI_WBFMOH96FPModule::FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* transport)
    : FPAPI_WBFMOHFPModule(transport, kProfile) {}
FPAPI_WBFMOH96FPModule::~FPAPI_WBFMOH96FPModule() = default;
void*& FPAPI_WBFMOH96FPModule::libraryContext() { return m_moh_ctx; }
