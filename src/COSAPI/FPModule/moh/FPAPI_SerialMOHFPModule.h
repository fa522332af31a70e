// The host-matching 144 x 64 module over a serial line. Every frame is converted
// against the background and judged like the vendor-USB 144 x 64 line, with one
// difference in the judgement: no pixel filling, and a ridge test on the central crop
// takes part in the verdict. Exchanges go through the serial binding's module
// exchange, which repeats on time-outs and on the module's CRC complaints.
#pragma once
#include "FPAPI_MOHFPModule.h"

class BaseAPIEx_SerialFPModule;
class RecvParser_SModule;

class FPAPI_SerialMOHFPModule : public FPAPI_MOHFPModule {
public:
    static const MOHSensorSpec kSpec;
    // The binding is the device's and is not owned.
    FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* transport, unsigned char useDeviceBackground);
    ~FPAPI_SerialMOHFPModule() override;

protected:
    COSRet exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data, uint64_t len,
                    std::vector<uint8_t>* reply) override;
    void*& libraryContext() override;

private:
    BaseAPIEx_SerialFPModule* m_base_api;
    RecvParser_SModule* m_parser;
    static void* m_moh_ctx;
};
