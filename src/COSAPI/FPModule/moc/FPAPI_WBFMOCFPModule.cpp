#include "FPAPI_WBFMOCFPModule.h"

#include <cstring>
#include <new>

#include "BaseAPIEx.h"
#include "BaseAPIEx_WBFKey.h"
#include "CmdProtocal_WBFKey.h"
#include "COSAPI_Biometric.h"
#include "COSAPI_ObjectCheck.h"
#include "CmdSet_Kinds.h"
#include "MOCFP_Commands.h"
#include "RecvParser.h"

namespace {
// Time-outs of the exchanges that wait on the module; the others use the caller's.
constexpr uint64_t kPollTimeoutMs = 2000;
constexpr uint64_t kCalibrateTimeoutMs = 5000;
constexpr uint64_t kImageTimeoutMs = 60000;
}  // namespace

FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* binding)
    : m_binding(binding), m_parser(new (std::nothrow) uint8_t(0)) {}

FPAPI_WBFMOCFPModule::~FPAPI_WBFMOCFPModule() { delete m_parser; }

COSRet FPAPI_WBFMOCFPModule::checkObject() const { return COSAPI_Inner_CheckObject(m_binding, m_parser); }

COSRet FPAPI_WBFMOCFPModule::exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data,
                                      uint64_t len, std::vector<uint8_t>* reply) {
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
    ProtocalParam_WBFKey param;
    ret = m_binding->sendCommand(dev, options, m_binding->getActiveCrypt(), nullptr, &param, &request, &answer);
    if (ret != COSRET_OK) return ret;
    ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    if (ret == COSRET_OK && reply) {
        const uint8_t* in = answer.getInData();
        reply->assign(in, in + answer.getInDataLen());
    }
    return ret;
}

COSRet FPAPI_WBFMOCFPModule::readSysPara(void* dev, void* ctx, _AutoModuleSysParam* out) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!out) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = exchange(dev, ctx, 0, moccmd::kSysParam, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    if (reply.size() < MOCFP_SYSPARAM_LEN) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(out, reply.data(), MOCFP_SYSPARAM_LEN);
    return COSRET_OK;
}

COSRet FPAPI_WBFMOCFPModule::deleteCharacter(void* dev, void* ctx, uint64_t first, uint64_t count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t data[4];
    if ((ret = MOCFP_DeleteData(first, count, data)) != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, moccmd::kDelete, data, sizeof(data), nullptr);
}

COSRet FPAPI_WBFMOCFPModule::deleteAllCharacters(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, moccmd::kDeleteAll, nullptr, 0, nullptr);
}

COSRet FPAPI_WBFMOCFPModule::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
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

COSRet FPAPI_WBFMOCFPModule::readIndexTable(void* dev, void* ctx, uint8_t bios, _COSAPI_FPRecord* records,
                                            uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> bitmap;
    ret = exchange(dev, ctx, 0, bios ? moccmd::kListBios : moccmd::kList, nullptr, 0, &bitmap);
    if (ret != COSRET_OK) return ret;
    return MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), records, count);
}

COSRet FPAPI_WBFMOCFPModule::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_BASEAPI_INVALID;
    return readIndexTable(dev, ctx, 0, records, count);
}

COSRet FPAPI_WBFMOCFPModule::getFPListBios(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_BASEAPI_INVALID;
    return readIndexTable(dev, ctx, 1, records, count);
}

COSRet FPAPI_WBFMOCFPModule::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t data[5];
    if ((ret = MOCFP_EnrollData(msg, data)) != COSRET_OK) return ret;
    ret = exchange(dev, ctx, 0, moccmd::kEnroll, data, sizeof(data), nullptr);
    if (ret == COSRET_OK) m_enrollIndex = msg->record.data.fingerIndex;
    return ret;
}

COSRet FPAPI_WBFMOCFPModule::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                              _COSAPI_FPRecord* record) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    ret = exchange(dev, ctx, kPollTimeoutMs, moccmd::kPoll, nullptr, 0, nullptr);
    if (ret != COSRET_OK || !record) return ret;
    return COSAPI_InitFPRecord_Index(record, m_enrollIndex);
}

COSRet FPAPI_WBFMOCFPModule::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    const COSFeature_FPModule* features = m_binding->getFeatures();
    uint8_t command = 0;
    std::vector<uint8_t> data;
    ret = MOCFP_VerifyCommand(msg, features && features->m_verifyList, &command, &data);
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, command, data.data(), data.size(), nullptr);
}

COSRet FPAPI_WBFMOCFPModule::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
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

COSRet FPAPI_WBFMOCFPModule::abortFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, moccmd::kAbort, nullptr, 0, nullptr);
}

COSRet FPAPI_WBFMOCFPModule::calibrateFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, kCalibrateTimeoutMs, moccmd::kCalibrate, nullptr, 0, nullptr);
}

COSRet FPAPI_WBFMOCFPModule::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!len) return COSRET_ARGUMENTBAD;
    if (kind > 2) return COSRET_NOT_SUPPORTED;
    std::vector<uint8_t> image;
    ret = exchange(dev, ctx, kImageTimeoutMs, static_cast<uint8_t>(moccmd::kImage0 + kind), nullptr, 0, &image);
    if (ret != COSRET_OK) return ret;
    return MOCFP_DeliverImage(image.data(), image.size(), out, len);
}

COSRet FPAPI_WBFMOCFPModule::isFPRecordsEqual(void* dev, void* ctx, const _COSAPI_FPRecord* a,
                                              const _COSAPI_FPRecord* b) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!a || !b || a->dataType != COSAPI_FPDATA_INDEX || b->dataType != COSAPI_FPDATA_INDEX)
        return COSRET_ARGUMENTBAD;
    if (a->data.fingerIndex == b->data.fingerIndex) return COSRET_OK;
    // The compare command has one byte per index.
    if (a->data.fingerIndex > MOCFP_INDEX8_MAX || b->data.fingerIndex > MOCFP_INDEX8_MAX) return COSRET_ARGUMENTBAD;
    const uint8_t data[2] = {static_cast<uint8_t>(a->data.fingerIndex), static_cast<uint8_t>(b->data.fingerIndex)};
    return exchange(dev, ctx, 0, moccmd::kCompare, data, sizeof(data), nullptr);
}
