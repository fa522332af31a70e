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

// Answers of the block count query that mean "no usable finger yet: ask again".
bool fingerNotReady(COSRet ret) {
    return ret == COSRET_DEV_WAITING || ret == COSRET_DEV_FP_NO_FINGER || ret == COSRET_DEV_FP_NOT_FULL_FINGER ||
           ret == COSRET_DEV_FP_WAIT_FINGEROFF;
}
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
    ret = readBlockImage(dev, ctx, out, len);
    // The module stays in its image mode until told otherwise; its answer is of
    // no interest once the read has ended.
    (void)abortFP(dev, ctx);
    return ret;
}

COSRet FPAPI_SerialMOCFPModule::readBlockImage(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    COSRet ret = exchange(dev, ctx, 0, moccmd::kBlockImageStart, nullptr, 0, nullptr);
    if (ret != COSRET_OK) return ret;

    // Block count; the module answers it once a finger lies on the sensor. Each
    // exchange waits for its answer, so the loop is paced by the line.
    std::vector<uint8_t> reply;
    const uint8_t countQuery[2] = {0x00, 0x00};
    do {
        ret = exchange(dev, ctx, 0, moccmd::kBlockImageRead, countQuery, sizeof(countQuery), &reply);
    } while (fingerNotReady(ret));
    if (ret != COSRET_OK) return ret;
    if (reply.empty()) return COSRET_IN_DATA_INVALID;
    const unsigned blocks = reply[0];

    std::vector<uint8_t> image;
    try {
        image.reserve(static_cast<size_t>(blocks) * MOCFP_IMAGE_BLOCK_MAX);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    for (unsigned i = 0; i < blocks; ++i) {
        const uint8_t blockQuery[2] = {0x01, static_cast<uint8_t>(i)};
        ret = exchange(dev, ctx, 0, moccmd::kBlockImageRead, blockQuery, sizeof(blockQuery), &reply);
        if (ret != COSRET_OK) return ret;
        if (reply.size() > MOCFP_IMAGE_BLOCK_MAX) return COSRET_IN_DATA_INVALID;
        image.insert(image.end(), reply.begin(), reply.end());
    }
    return MOCFP_DeliverImage(image.data(), image.size(), out, len);
}
