// Fingerprint operations of the match-on-chip module reached over USB HID (binding
// BaseAPIEx_HIDKey): the operations and calling order of FPAPI_MOCFPModuleBase. Every
// command goes out in the HID binding's default reports ("TVDR", 64 bytes, report id
// 0xC0, one trailing report) and carries its time-out in that record instead of the
// caller's options: none, except the verify poll (900 ms), the abort (1000 ms) and
// the images of types 0 to 2 (60000 ms). The index bitmap is read for indexes 0 to
// 255, and a verify over a list needs the capability record that the device's
// initialisation lends the binding.
#pragma once
#include <cstdint>

#include "FPAPI_MOCFPModuleBase.h"

class BaseAPIEx_HIDKey;

class FPAPI_HIDMOCFPModule : public FPAPI_MOCFPModuleBase {
public:
    // The binding is the device's and is not owned.
    explicit FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* binding);
    ~FPAPI_HIDMOCFPModule() override;

    // One poll of the running enroll, with no time-out of its own (the binding's bound).
    COSRet getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* record) override;

    // The bitmap of indexes 0 to 255 (its first 32 bytes; fewer is RECEIVE_DATA_INVALID).
    COSRet readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count);

protected:
    COSRet checkObject() const override;
    COSRet transmit(void* dev, void* options, const CmdSet_SModule* request, CmdSet_SModule* answer) override;
    // The time-out goes into the HID record; the caller's options pass unchanged.
    COSRet transmitWithin(void* dev, void* ctx, uint64_t timeoutMs, const CmdSet_SModule* request,
                          CmdSet_SModule* answer) override;
    const COSFeature_FPModule* features() const override;

    BaseAPIEx_HIDKey* m_binding;
    // The reply status map is stateless; this one byte only marks the object usable.
    uint8_t* m_parser;
};
