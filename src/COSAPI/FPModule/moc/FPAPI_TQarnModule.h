// Fingerprint operations of the match-on-chip module behind a USB disk interface
// (binding BaseAPIEx_TQarnModule): the commands of FPAPI_HIDMOCFPModule, with the
// differences of this line:
//
// - exchanges run on the caller's options, except the state polls (2000 ms, and up
//   to 11 exchanges while the module answers COMMAND_CRC_ERROR) and the images of
//   types 0 to 2 (60000 ms);
// - enrollFP remembers the index before sending, whatever the module answers;
// - a verify over a list is sent without asking the capability record;
// - no calibration (NOT_SUPPORTED);
// - image type 3 comes in chunks (0x46, then 0x47; each 0x47 reads a 3500-byte
//   reply), its wait for a finger bounded by the caller's time-out (60000 ms when
//   none is given), and the abort is sent afterwards in every case.
#pragma once
#include <cstdint>

#include "FPAPI_MOCFPModuleBase.h"

class BaseAPIEx_TQarnModule;

class FPAPI_TQarnModule : public FPAPI_MOCFPModuleBase {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_TQarnModule(BaseAPIEx_TQarnModule* binding);
    ~FPAPI_TQarnModule() override;

    COSRet calibrateFP(void* dev, void* ctx) override;
    COSRet getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) override;

    // The bitmap of indexes 0 to 255 (its first 32 bytes; fewer is RECEIVE_DATA_INVALID).
    COSRet readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);

protected:
    COSRet checkObject() const override;
    COSRet transmit(void* dev, void* options, const CmdSet_SModule* request, CmdSet_SModule* answer) override;
    const COSFeature_FPModule* features() const override;
    bool verifyListAllowed() const override { return true; }

    BaseAPIEx_TQarnModule* m_binding;
    uint8_t* m_parser;
};
