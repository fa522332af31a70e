// The serial-line twin of FPAPI_WBFMOCFPModule: the same module commands over a
// serial line, each through the serial binding's module exchange, which repeats a
// command after a time-out, a cipher failure or a CRC-error status. It differs in
// its time-outs, reads only indexes 0 to 255 from the bitmap, has no BIOS list,
// compares records without asking the module, and also reads the large type-3
// image block by block.
#pragma once
#include <cstdint>

#include "FPAPI_MOCFPModuleBase.h"

class BaseAPIEx_SerialFPModule;
class RecvParser_SModule;

class FPAPI_SerialMOCFPModule : public FPAPI_MOCFPModuleBase {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* binding);
    ~FPAPI_SerialMOCFPModule() override;

    // Types 0 to 2 as on USB; type 3 is read in blocks of at most 3400 bytes once the
    // module has a finger, and the module is sent an abort afterwards whatever came
    // of the read.
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

    // The bitmap of indexes 0 to 255 (its first 32 bytes; fewer is RECEIVE_DATA_INVALID).
    COSRet readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);

protected:
    COSRet checkObject() const override;
    // The serial module exchange.
    COSRet transmit(void* dev, void* options, const CmdSet_SModule* request, CmdSet_SModule* answer) override;
    const COSFeature_FPModule* features() const override;

    BaseAPIEx_SerialFPModule* m_binding;
    RecvParser_SModule* m_parser;
};
