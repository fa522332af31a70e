#include "FPAPI_TQarnModule.h"

#include <new>

#include "BaseAPIEx_TQarnModule.h"
#include "DevContext.h"
#include "COSAPI_ObjectCheck.h"
#include "CmdProtocal_TQarnModule.h"
#include "CmdSet_Kinds.h"
#include "FPAPI.h"
#include "MOCFP_Commands.h"

namespace {
constexpr FPAPI_MOCFPModuleBase::Timeouts kTimeouts = {
    0,      // command: the caller's options
    2000,   // poll
    0,      // abort
    0,      // calibrate (not offered)
    60000,  // image
};
// The module answers a state poll it could not read with a CRC error; it is asked
// again at once, this many exchanges in all.
constexpr unsigned kPollAttempts = 11;
// The reply read of every chunked-image exchange.
constexpr uint64_t kChunkReadLen = 3500;
// The wait for a finger of the chunked image when the caller gives no time-out.
constexpr uint64_t kDefaultImageWaitMs = 60000;
}  // namespace

FPAPI_TQarnModule::FPAPI_TQarnModule(BaseAPIEx_TQarnModule* binding)
    : FPAPI_MOCFPModuleBase(kTimeouts, MOCFP_SERIAL_BITMAP_LEN),
      m_binding(binding),
      m_parser(new (std::nothrow) uint8_t(0)) {
    m_pollAttempts = kPollAttempts;
    m_rememberBeforeSend = true;
}

FPAPI_TQarnModule::~FPAPI_TQarnModule() { delete m_parser; }

COSRet FPAPI_TQarnModule::checkObject() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

COSRet FPAPI_TQarnModule::transmit(void* dev, void* options, const CmdSet_SModule* request,
                                   CmdSet_SModule* answer) {
    ProtocalParam_TQarnModule param;
    if (request->getCommand() == moccmd::kBlockImageRead) {
        param.m_readLenFlag = 1;
        param.m_readLen = kChunkReadLen;
    }
    return m_binding->sendCommand(dev, options, m_binding->getActiveCrypt(), nullptr, &param, request, answer);
}

const COSFeature_FPModule* FPAPI_TQarnModule::features() const { return m_binding->getFeatures(); }

COSRet FPAPI_TQarnModule::calibrateFP(void* dev, void* ctx) { return FPAPI::calibrateFP(dev, ctx); }

COSRet FPAPI_TQarnModule::readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    return readIndexBitmap(dev, ctx, moccmd::kList, records, count);
}

COSRet FPAPI_TQarnModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    if (kind != 3) return FPAPI_MOCFPModuleBase::getSensorImage(dev, ctx, kind, out, len);
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!len) return COSRET_ARGUMENTBAD;
    const auto* options = static_cast<const _cosDeviceContext*>(ctx);
    const uint64_t waitMs = options && options->timeoutGiven && options->timeoutMs ? options->timeoutMs
                                                                                   : kDefaultImageWaitMs;
    return readChunkedImage(dev, ctx, waitMs, out, len);
}
