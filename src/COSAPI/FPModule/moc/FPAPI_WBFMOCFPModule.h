// Fingerprint operations of a match-on-chip module reached over the vendor-class
// USB transport (binding BaseAPIEx_WBFKey). The operations and their calling order
// are those of FPAPI_MOCFPModuleBase; this class adds the BIOS fingers' list and
// the record comparison on the module, reads the whole index bitmap, and runs
// everything but the polls, the calibration and the images on the caller's options.
#pragma once
#include <cstdint>

#include "FPAPI_MOCFPModuleBase.h"

class BaseAPIEx_WBFKey;

class FPAPI_WBFMOCFPModule : public FPAPI_MOCFPModuleBase {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* binding);
    ~FPAPI_WBFMOCFPModule() override;

    COSRet getFPListBios(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Equal indexes are equal without asking; otherwise the module compares the two
    // stored templates (0xA3).
    COSRet isFPRecordsEqual(void* dev, void* ctx, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) override;

    // bios nonzero reads the BIOS fingers' bitmap (0x1E), else the bitmap 0x1F.
    COSRet readIndexTable(void* dev, void* ctx, uint8_t bios, _COSAPI_FPRecord* records, uint64_t* count);

protected:
    COSRet checkObject() const override;
    // The binding's exchange with its channel parameters.
    COSRet transmit(void* dev, void* options, const CmdSet_SModule* request, CmdSet_SModule* answer) override;
    const COSFeature_FPModule* features() const override;

    BaseAPIEx_WBFKey* m_binding;
    // The reply status map is stateless; this one byte only marks the object usable.
    uint8_t* m_parser;
};
