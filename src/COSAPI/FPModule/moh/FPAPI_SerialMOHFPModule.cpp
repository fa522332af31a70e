#include "FPAPI_SerialMOHFPModule.h"

#include <new>

#include "MOHFP_Exchange.h"
#include "RecvParser.h"

const MOHSensorSpec FPAPI_SerialMOHFPModule::kSpec = {13728, 16, 15, 144, 64, true, true};

void* FPAPI_SerialMOHFPModule::m_moh_ctx = nullptr;

FPAPI_SerialMOHFPModule::FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* transport,
                                                 unsigned char useDeviceBackground)
    : FPAPI_MOHFPModule(transport, kSpec, useDeviceBackground),
      m_base_api(transport),
      m_parser(new (std::nothrow) RecvParser_SModule()) {}

FPAPI_SerialMOHFPModule::~FPAPI_SerialMOHFPModule() { delete m_parser; }

COSRet FPAPI_SerialMOHFPModule::exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data,
                                         uint64_t len, std::vector<uint8_t>* reply) {
    if (!m_parser) return COSRET_RECVPARSER_INVALID;
    return MOHFP_ExchangeSerial(m_base_api, m_parser, dev, ctx, timeoutMs, code, data, len, reply);
}

void*& FPAPI_SerialMOHFPModule::libraryContext() { return m_moh_ctx; }
