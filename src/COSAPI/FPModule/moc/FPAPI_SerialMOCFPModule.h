// The serial-line twin of FPAPI_WBFMOCFPModule: the same module commands over a
// serial line, each through the serial binding's module exchange, which repeats a
// command after a time-out, a cipher failure or a CRC-error status. It differs in
// its time-outs, reads only indexes 0 to 255 from the bitmap, has no BIOS list,
// compares records without asking the module, and also reads the large type-3
// image block by block.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "AutoModuleSysParam.h"
#include "FPAPI.h"

class BaseAPIEx_SerialFPModule;
class RecvParser_SModule;

class FPAPI_SerialMOCFPModule : public FPAPI {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* binding);
    ~FPAPI_SerialMOCFPModule() override;

    // As FPAPI_WBFMOCFPModule.
    COSRet enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) override;
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;
    COSRet verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) override;
    using FPAPI::verifyFP;
    COSRet getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    COSRet abortFP(void* dev, void* ctx) override;
    COSRet calibrateFP(void* dev, void* ctx) override;
    COSRet getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    COSRet deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    // Types 0 to 2 as on USB; type 3 is read in blocks of at most 3400 bytes once the
    // module has a finger, and the module is sent an abort afterwards whatever came
    // of the read.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

    COSRet readSysPara(void* dev, void* ctx, _AutoModuleSysParam* out);
    COSRet deleteCharacter(void* dev, void* ctx, uint64_t first, uint64_t count);
    COSRet deleteAllCharacters(void* dev, void* ctx);
    // The bitmap of indexes 0 to 255 (its first 32 bytes; fewer is RECEIVE_DATA_INVALID).
    COSRet readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);

    FPAPI_SerialMOCFPModule(const FPAPI_SerialMOCFPModule&) = delete;
    FPAPI_SerialMOCFPModule& operator=(const FPAPI_SerialMOCFPModule&) = delete;

protected:
    // As FPAPI_WBFMOCFPModule::exchange, through the serial module exchange.
    COSRet exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data, uint64_t len,
                    std::vector<uint8_t>* reply);
    COSRet checkObject() const;
    COSRet readBlockImage(void* dev, void* ctx, uint8_t* out, uint64_t* len);

    BaseAPIEx_SerialFPModule* m_binding;
    RecvParser_SModule* m_parser;
    std::atomic<uint64_t> m_enrollIndex{0};
};
