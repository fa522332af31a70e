#include "FPAPI_MOCFPModuleBase.h"

#include <cstring>

#include "BaseAPIEx.h"
#include "COSAPI_Biometric.h"
#include "COSFeature_FPModule.h"
#include "CmdSet_Kinds.h"
#include "MOCFP_Commands.h"
#include "RecvParser.h"

FPAPI_MOCFPModuleBase::FPAPI_MOCFPModuleBase(const Timeouts& timeouts, uint64_t bitmapLen)
    : m_timeouts(timeouts), m_bitmapLen(bitmapLen) {}

FPAPI_MOCFPModuleBase::~FPAPI_MOCFPModuleBase() = default;

COSRet FPAPI_MOCFPModuleBase::exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data,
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
    ret = transmit(dev, options, &request, &answer);
    if (ret != COSRET_OK) return ret;
    ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    if (ret == COSRET_OK && reply) {
        const uint8_t* in = answer.getInData();
        reply->assign(in, in + answer.getInDataLen());
    }
    return ret;
}

COSRet FPAPI_MOCFPModuleBase::readSysPara(void* dev, void* ctx, _AutoModuleSysParam* out) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!out) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = exchange(dev, ctx, m_timeouts.command, moccmd::kSysParam, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    if (reply.size() < MOCFP_SYSPARAM_LEN) return COSRET_RECEIVE_DATA_INVALID;
    std::memcpy(out, reply.data(), MOCFP_SYSPARAM_LEN);
    return COSRET_OK;
}

COSRet FPAPI_MOCFPModuleBase::deleteCharacter(void* dev, void* ctx, uint64_t first, uint64_t count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t data[4];
    if ((ret = MOCFP_DeleteData(first, count, data)) != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, moccmd::kDelete, data, sizeof(data), nullptr);
}

COSRet FPAPI_MOCFPModuleBase::deleteAllCharacters(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, 0, moccmd::kDeleteAll, nullptr, 0, nullptr);
}

COSRet FPAPI_MOCFPModuleBase::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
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

COSRet FPAPI_MOCFPModuleBase::readIndexBitmap(void* dev, void* ctx, uint8_t code, _COSAPI_FPRecord* records,
                                              uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> bitmap;
    ret = exchange(dev, ctx, m_timeouts.command, code, nullptr, 0, &bitmap);
    if (ret != COSRET_OK) return ret;
    uint64_t used = bitmap.size();
    if (m_bitmapLen) {
        if (used < m_bitmapLen) return COSRET_RECEIVE_DATA_INVALID;
        used = m_bitmapLen;
    }
    return MOCFP_DecodeIndexBitmap(bitmap.data(), used, records, count);
}

COSRet FPAPI_MOCFPModuleBase::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_BASEAPI_INVALID;
    return readIndexBitmap(dev, ctx, moccmd::kList, records, count);
}

COSRet FPAPI_MOCFPModuleBase::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t data[5];
    if ((ret = MOCFP_EnrollData(msg, data)) != COSRET_OK) return ret;
    ret = exchange(dev, ctx, m_timeouts.command, moccmd::kEnroll, data, sizeof(data), nullptr);
    if (ret == COSRET_OK) m_enrollIndex = msg->record.data.fingerIndex;
    return ret;
}

COSRet FPAPI_MOCFPModuleBase::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                               _COSAPI_FPRecord* record) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    ret = exchange(dev, ctx, m_timeouts.poll, moccmd::kPoll, nullptr, 0, nullptr);
    if (ret != COSRET_OK || !record) return ret;
    return COSAPI_InitFPRecord_Index(record, m_enrollIndex);
}

COSRet FPAPI_MOCFPModuleBase::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    const COSFeature_FPModule* caps = features();
    uint8_t command = 0;
    std::vector<uint8_t> data;
    ret = MOCFP_VerifyCommand(msg, caps && caps->m_verifyList, &command, &data);
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, m_timeouts.command, command, data.data(), data.size(), nullptr);
}

COSRet FPAPI_MOCFPModuleBase::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                               _COSAPI_VerifyFPResult* results, uint64_t* count) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = exchange(dev, ctx, m_timeouts.poll, moccmd::kPoll, nullptr, 0, &reply);
    if (ret != COSRET_OK) return ret;
    return MOCFP_DecodeVerifyResult(reply.data(), reply.size(), results, count);
}

COSRet FPAPI_MOCFPModuleBase::abortFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, m_timeouts.abort, moccmd::kAbort, nullptr, 0, nullptr);
}

COSRet FPAPI_MOCFPModuleBase::calibrateFP(void* dev, void* ctx) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, m_timeouts.calibrate, moccmd::kCalibrate, nullptr, 0, nullptr);
}

COSRet FPAPI_MOCFPModuleBase::getSensorImage(void* dev, void* ctx, uint8_t kind, uint8_t* out, uint64_t* len) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!len) return COSRET_ARGUMENTBAD;
    if (kind > 2) return COSRET_NOT_SUPPORTED;
    std::vector<uint8_t> image;
    ret = exchange(dev, ctx, m_timeouts.image, static_cast<uint8_t>(moccmd::kImage0 + kind), nullptr, 0, &image);
    if (ret != COSRET_OK) return ret;
    return MOCFP_DeliverImage(image.data(), image.size(), out, len);
}
