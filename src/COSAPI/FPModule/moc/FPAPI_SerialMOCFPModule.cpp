#include "FPAPI_SerialMOCFPModule.h"

#include <cstring>
#include <new>

#include "BaseAPIEx.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "CmdProtocal_SerialFPModule.h"
#include "COSAPI_Biometric.h"
#include "COSAPI_ObjectCheck.h"
#include "CmdSet_Kinds.h"
#include "MOCFP_Commands.h"
#include "RecvParser.h"

namespace {
// A serial line answers short commands within a few hundred milliseconds; the state
// polls may wait for the sensor a little longer, the calibration and the images much
// longer. Deletes and the block image read run on the caller's options.
constexpr uint64_t kShortTimeoutMs = 300;
constexpr uint64_t kPollTimeoutMs = 800;
constexpr uint64_t kAbortTimeoutMs = 500;
constexpr uint64_t kCalibrateTimeoutMs = 5000;
constexpr uint64_t kImageTimeoutMs = 60000;

// Answers of the block count query that mean "no usable finger yet: ask again".
bool fingerNotReady(COSRet ret) {
    return ret == COSRET_DEV_WAITING || ret == COSRET_DEV_FP_NO_FINGER || ret == COSRET_DEV_FP_NOT_FULL_FINGER ||
           ret == COSRET_DEV_FP_WAIT_FINGEROFF;
}
}  // namespace

FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* binding)
    : m_binding(binding), m_parser(new (std::nothrow) RecvParser_SModule()) {}

FPAPI_SerialMOCFPModule::~FPAPI_SerialMOCFPModule() { delete m_parser; }

COSRet FPAPI_SerialMOCFPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

COSRet FPAPI_SerialMOCFPModule::exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code,
                                         const uint8_t* data, uint64_t len, std::vector<uint8_t>* reply) {
    CmdSet_SModule request;
    CmdSet_SModule answer;
    COSRet ret = request.compose(code, len ? data : nullptr, len);
    if (ret != COSRET_OK) return ret;
    if (reply && (ret = answer.resetInData()) != COSRET_OK) return ret;

    _cosDeviceContext local;
    void* options = ctx;
    if (timeoutMs) {
        BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
        local.timeoutGiven = 1;
        local.timeoutMs = timeoutMs;
        options = &local;
    }
    ProtocalParam_SerialFPModule param;
    ret = m_binding->sendCommand(dev, options, m_binding->getActiveCrypt(), nullptr, &param, &request, &answer,
                                 m_parser);
    if (ret != COSRET_OK) return ret;
    ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    if (ret == COSRET_OK && reply) {
        const uint8_t* in = answer.getInData();
        reply->assign(in, in + answer.getInDataLen());
    }
    return ret;
}

COSRet FPAPI_SerialMOCFPModule::readSysPara(void* dev, void* ctx, _AutoModuleSysParam* out) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!out) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = exchange(dev, ctx, kShortTimeoutMs, moccmd::kSysParam, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    if (reply.size() < MOCFP_SYSPARAM_LEN) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(out, reply.data(), MOCFP_SYSPARAM_LEN);
    return COSRET_OK;
}

COSRet FPAPI_SerialMOCFPModule::deleteCharacter(void* dev, void* ctx, uint64_t first, uint64_t count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t data[4];
    if ((ret = MOCFP_DeleteData(first, count, data)) != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, moccmd::kDelete, data, sizeof(data), nullptr);
}

COSRet FPAPI_SerialMOCFPModule::deleteAllCharacters(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, moccmd::kDeleteAll, nullptr, 0, nullptr);
}

COSRet FPAPI_SerialMOCFPModule::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!records) return deleteAllCharacters(dev, ctx);
    for (uint64_t i = 0; i < count; ++i) {
        if (records[i].dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
        ret = deleteCharacter(dev, ctx, records[i].data.fingerIndex, 1);
        if (ret != COSRET_OK) return ret;
    }
    return COSRET_OK;
}

COSRet FPAPI_SerialMOCFPModule::readIndexTable(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> bitmap;
    ret = exchange(dev, ctx, kShortTimeoutMs, moccmd::kList, nullptr, 0, &bitmap);
    if (ret != COSRET_OK) return ret;
    if (bitmap.size() < MOCFP_SERIAL_BITMAP_LEN) return COSRET_RECEIVE_DATA_INVALID;
    return MOCFP_DecodeIndexBitmap(bitmap.data(), MOCFP_SERIAL_BITMAP_LEN, records, count);
}

COSRet FPAPI_SerialMOCFPModule::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_BASEAPI_INVALID;
    return readIndexTable(dev, ctx, records, count);
}

COSRet FPAPI_SerialMOCFPModule::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t data[5];
    if ((ret = MOCFP_EnrollData(msg, data)) != COSRET_OK) return ret;
    ret = exchange(dev, ctx, kShortTimeoutMs, moccmd::kEnroll, data, sizeof(data), nullptr);
    if (ret == COSRET_OK) m_enrollIndex = msg->record.data.fingerIndex;
    return ret;
}

COSRet FPAPI_SerialMOCFPModule::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                                 _COSAPI_FPRecord* record) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    ret = exchange(dev, ctx, kPollTimeoutMs, moccmd::kPoll, nullptr, 0, nullptr);
    if (ret != COSRET_OK || !record) return ret;
    return COSAPI_InitFPRecord_Index(record, m_enrollIndex);
}

COSRet FPAPI_SerialMOCFPModule::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    const COSFeature_FPModule* features = m_binding->getFeatures();
    uint8_t command = 0;
    std::vector<uint8_t> data;
    ret = MOCFP_VerifyCommand(msg, features && features->m_verifyList, &command, &data);
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, kShortTimeoutMs, command, data.data(), data.size(), nullptr);
}

COSRet FPAPI_SerialMOCFPModule::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                                 _COSAPI_VerifyFPResult* results, uint64_t* count) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = exchange(dev, ctx, kPollTimeoutMs, moccmd::kPoll, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    return MOCFP_DecodeVerifyResult(reply.data(), reply.size(), results, count);
}

COSRet FPAPI_SerialMOCFPModule::abortFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, kAbortTimeoutMs, moccmd::kAbort, nullptr, 0, nullptr);
}

COSRet FPAPI_SerialMOCFPModule::calibrateFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, kCalibrateTimeoutMs, moccmd::kCalibrate, nullptr, 0, nullptr);
}

COSRet FPAPI_SerialMOCFPModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!len) return COSRET_ARGUMENTBAD;
    if (kind == 3) {
        ret = readBlockImage(dev, ctx, out, len);
        // The module stays in its image mode until told otherwise; its answer is of
        // no interest once the read has ended.
        (void)abortFP(dev, ctx);
        return ret;
    }
    if (kind > 2) return COSRET_NOT_SUPPORTED;
    std::vector<uint8_t> image;
    ret = exchange(dev, ctx, kImageTimeoutMs, static_cast<uint8_t>(moccmd::kImage0 + kind), nullptr, 0, &image);
    if (ret != COSRET_OK) return ret;
    return MOCFP_DeliverImage(image.data(), image.size(), out, len);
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
