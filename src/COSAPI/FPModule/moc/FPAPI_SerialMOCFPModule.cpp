#include "FPAPI_SerialMOCFPModule.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdProtocal_SerialFPModule.h"
#include "COSAPI_ObjectCheck.h"
#include "CmdSet_Kinds.h"
#include "MOCFP_Commands.h"
#include "RecvParser.h"

namespace {
// A serial line answers short commands within a few hundred milliseconds; the state
// polls may wait for the sensor a little longer, the calibration and the images much
// longer. Deletes and the block image read run on the caller's options.
constexpr FPAPI_MOCFPModuleBase::Timeouts kTimeouts = {
    300,    // command
    800,    // poll
    500,    // abort
    5000,   // calibrate
    60000,  // image
};
}  // namespace

FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* binding)
    : FPAPI_MOCFPModuleBase(kTimeouts, MOCFP_SERIAL_BITMAP_LEN),
      m_binding(binding),
      m_parser(new (std::nothrow) RecvParser_SModule()) {}

FPAPI_SerialMOCFPModule::~FPAPI_SerialMOCFPModule() { delete m_parser; }

COSRet FPAPI_SerialMOCFPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

COSRet FPAPI_SerialMOCFPModule::transmit(void* dev, void* options, const CmdSet_SModule* request,
                                         CmdSet_SModule* answer) {
    ProtocalParam_SerialFPModule param;
    return m_binding->sendCommand(dev, options, m_binding->getActiveCrypt(), nullptr, &param, request, answer,
                                  m_parser);
}

const COSFeature_FPModule* FPAPI_SerialMOCFPModule::features() const { return m_binding->getFeatures(); }

COSRet FPAPI_SerialMOCFPModule::readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    return readIndexBitmap(dev, ctx, moccmd::kList, records, count);
}

COSRet FPAPI_SerialMOCFPModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    if (kind != 3) return FPAPI_MOCFPModuleBase::getSensorImage(dev, ctx, kind, out, len);
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!len) return COSRET_ARGUMENTBAD;
    // Each exchange waits for its answer on the line, so the wait for a finger is
    // paced by the module and has no limit of its own.
    return readChunkedImage(dev, ctx, 0, out, len);
}
