/*
 * Drives a match-on-chip module through a USB binding that the object borrows. getFPListBios and
 * isFPRecordsEqual check the object and their arguments before anything is exchanged, then rely on
 * the base class's bitmap reader and exchange. transmit is the override that puts a request on the
 * binding.
 */
#include "FPAPI_WBFMOCFPModule.h"

#include <new>

#include "BaseAPIEx_WBFKey.h"
#include "CmdProtocal_WBFKey.h"
#include "COSAPI_ObjectCheck.h"
#include "CmdSet_Kinds.h"
#include "MOCFP_Commands.h"

namespace {
// Only the exchanges that wait on the module bring their own time-outs.
constexpr FPAPI_MOCFPModuleBase::Timeouts kTimeouts = {
    0,      // command
    2000,   // poll
    0,      // abort
    5000,   // calibrate
    60000,  // image
};
}  // namespace

// The allocation does not throw: on failure m_parser stays null, and checkObject passes it on
// together with the binding.
FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* binding)
    : FPAPI_MOCFPModuleBase(kTimeouts, 0), m_binding(binding), m_parser(new (std::nothrow) uint8_t(0)) {}

FPAPI_WBFMOCFPModule::~FPAPI_WBFMOCFPModule() { delete m_parser; }

COSRet FPAPI_WBFMOCFPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

COSRet FPAPI_WBFMOCFPModule::transmit(void* dev, void* options, const CmdSet_SModule* request,
                                      CmdSet_SModule* answer) {
    ProtocalParam_WBFKey param;
    // The crypt is looked up for each exchange and param is fresh, so neither is carried over from
    // an earlier call. m_binding is dereferenced unchecked; checkObject has to come first.
    return m_binding->sendCommand(dev, options, m_binding->getActiveCrypt(), nullptr, &param, request, answer);
}

const COSFeature_FPModule* FPAPI_WBFMOCFPModule::features() const { return m_binding->getFeatures(); }

// Checks neither the object nor count itself; getFPListBios does both before calling it.
COSRet FPAPI_WBFMOCFPModule::readIndexTable(void* dev, void* ctx, uint8_t bios, _COSAPI_FPRecord* records,
                                            uint64_t* count) {
    return readIndexBitmap(dev, ctx, bios ? moccmd::kListBios : moccmd::kList, records, count);
}

COSRet FPAPI_WBFMOCFPModule::getFPListBios(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_BASEAPI_INVALID;
    return readIndexTable(dev, ctx, 1, records, count);
}

COSRet FPAPI_WBFMOCFPModule::isFPRecordsEqual(void* dev, void* ctx, const _COSAPI_FPRecord* a,
                                              const _COSAPI_FPRecord* b) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!a || !b || a->dataType != COSAPI_FPDATA_INDEX || b->dataType != COSAPI_FPDATA_INDEX)
        return COSRET_ARGUMENTBAD;
    // Stands before the one-byte limit, so 300 against 300 gives OK while 300 against 5 is
    // refused.
    if (a->data.fingerIndex == b->data.fingerIndex) return COSRET_OK;
    // The compare command has one byte per index.
    if (a->data.fingerIndex > MOCFP_INDEX8_MAX || b->data.fingerIndex > MOCFP_INDEX8_MAX) return COSRET_ARGUMENTBAD;
    const uint8_t data[2] = {static_cast<uint8_t>(a->data.fingerIndex), static_cast<uint8_t>(b->data.fingerIndex)};
    return exchange(dev, ctx, 0, moccmd::kCompare, data, sizeof(data), nullptr);
}
