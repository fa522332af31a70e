#include "FPAPI_HIDMOCFPModule.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "COSAPI_ObjectCheck.h"
#include "CmdProtocal_HIDKey.h"
#include "CmdSet_Kinds.h"
#include "MOCFP_Commands.h"

namespace {
// 0 leaves the time-out to the HID binding, which bounds every report by the kind of
// command (FPModule_RecordBoundMs): a module that withholds an answer ends the
// exchange there.
constexpr FPAPI_MOCFPModuleBase::Timeouts kTimeouts = {
    0,      // command
    900,    // poll (the verify poll; the enroll poll has none)
    1000,   // abort
    0,      // calibrate
    60000,  // image
};
}  // namespace

FPAPI_HIDMOCFPModule::FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* binding)
    : FPAPI_MOCFPModuleBase(kTimeouts, MOCFP_SERIAL_BITMAP_LEN),
      m_binding(binding),
      m_parser(new (std::nothrow) uint8_t(0)) {}

FPAPI_HIDMOCFPModule::~FPAPI_HIDMOCFPModule() { delete m_parser; }

COSRet FPAPI_HIDMOCFPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

COSRet FPAPI_HIDMOCFPModule::transmit(void* dev, void* options, const CmdSet_SModule* request,
                                      CmdSet_SModule* answer) {
    return transmitWithin(dev, options, 0, request, answer);
}

COSRet FPAPI_HIDMOCFPModule::transmitWithin(void* dev, void* ctx, uint64_t timeoutMs, const CmdSet_SModule* request,
                                            CmdSet_SModule* answer) {
    ProtocalParam_HIDKey param;
    param.m_reportTimeout = timeoutMs;
    return m_binding->sendCommand(dev, ctx, m_binding->getActiveCrypt(), nullptr, &param, request, answer);
}

const COSFeature_FPModule* FPAPI_HIDMOCFPModule::features() const { return m_binding->getFeatures(); }

COSRet FPAPI_HIDMOCFPModule::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                              _COSAPI_FPRecord* record) {
    (void)param;
    return enrollState(dev, ctx, 0, record);
}

COSRet FPAPI_HIDMOCFPModule::readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    return readIndexBitmap(dev, ctx, moccmd::kList, records, count);
}
