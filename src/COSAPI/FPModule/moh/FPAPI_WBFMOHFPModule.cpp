#include "FPAPI_WBFMOHFPModule.h"

// area, most and fewest enroll images, raw size, converts and judges, serial judgement
const MOHSensorSpec FPAPI_WBFMOHFPModule::kSpec = {13728, 16, 15, 144, 64, true, false};
const MOHSensorSpec FPAPI_WBFMOH160FPModule::kSpec = {25600, 10, 8, 160, 160, false, false};
const MOHSensorSpec FPAPI_WBFMOH96FPModule::kSpec = {10752, 12, 12, 96, 112, false, false};

void* FPAPI_WBFMOHFPModule::m_moh_ctx = nullptr;
void* FPAPI_WBFMOH160FPModule::m_moh_ctx = nullptr;
void* FPAPI_WBFMOH96FPModule::m_moh_ctx = nullptr;

FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, unsigned char useDeviceBackground)
    : FPAPI_MOHFPModule(transport, kSpec, useDeviceBackground) {}

FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, const MOHSensorSpec& spec)
    : FPAPI_MOHFPModule(transport, spec, 0) {}

FPAPI_WBFMOHFPModule::~FPAPI_WBFMOHFPModule() = default;

void*& FPAPI_WBFMOHFPModule::libraryContext() { return m_moh_ctx; }

FPAPI_WBFMOH160FPModule::FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport)
    : FPAPI_WBFMOHFPModule(transport, kSpec) {}
FPAPI_WBFMOH160FPModule::~FPAPI_WBFMOH160FPModule() = default;
void*& FPAPI_WBFMOH160FPModule::libraryContext() { return m_moh_ctx; }

FPAPI_WBFMOH96FPModule::FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* transport)
    : FPAPI_WBFMOHFPModule(transport, kSpec) {}
FPAPI_WBFMOH96FPModule::~FPAPI_WBFMOH96FPModule() = default;
void*& FPAPI_WBFMOH96FPModule::libraryContext() { return m_moh_ctx; }
