/*
 * Turns each fingerprint operation into module commands and maps the answers back to COSRet codes.
 * Public operations run checkObject, validate arguments, then go through exchange, which composes
 * the request, hands it to transmitWithin and maps the status byte. A start command and its polls
 * are separate calls, joined on the host side only by m_enrollIndex, which enrollFP sets and
 * enrollState reports. Deletes and finished enrolls take a second step through confirmByList, so
 * their OK depends on the record list as well as on the command's own status.
 */
#include "FPAPI_MOCFPModuleBase.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "BaseAPIEx.h"
#include "CommTime.h"
#include "COSAPI_Biometric.h"
#include "COSFeature_FPModule.h"
#include "CmdSet_Kinds.h"
#include "MOCFP_Commands.h"
#include "RecvParser.h"

// The time-outs are copied and both members are const, so a line class may pass a temporary or a
// file constant, and the values hold for the object's life.
FPAPI_MOCFPModuleBase::FPAPI_MOCFPModuleBase(const Timeouts& timeouts, uint64_t bitmapLen)
    : m_timeouts(timeouts), m_bitmapLen(bitmapLen) {}

FPAPI_MOCFPModuleBase::~FPAPI_MOCFPModuleBase() = default;

// Two layers of failure share the return value: a transport error comes back as it is, and only a
// completed transfer has its status byte mapped. On any failure the reply keeps its former
// content, so callers must test the result before reading it.
COSRet FPAPI_MOCFPModuleBase::exchange(void* dev, void* ctx, uint64_t timeoutMs, uint8_t code, const uint8_t* data,
                                       uint64_t len, std::vector<uint8_t>* reply) {
    CmdSet_SModule request;
    CmdSet_SModule answer;
    COSRet ret = request.compose(code, len ? data : nullptr, len);
    if (ret != COSRET_OK) return ret;
    // The answer's data area is prepared only when the caller wants data; commands that need just
    // the status pass a null reply.
    if (reply && (ret = answer.resetInData()) != COSRET_OK) return ret;

    ret = transmitWithin(dev, ctx, timeoutMs, &request, &answer);
    if (ret != COSRET_OK) return ret;
    ret = RecvParser_SModule::receiveData2COSRet(answer.getStatus());
    if (ret == COSRET_OK && reply) {
        const uint8_t* in = answer.getInData();
        reply->assign(in, in + answer.getInDataLen());
    }
    return ret;
}

COSRet FPAPI_MOCFPModuleBase::transmitWithin(void* dev, void* ctx, uint64_t timeoutMs, const CmdSet_SModule* request,
                                             CmdSet_SModule* answer) {
    if (!timeoutMs) return transmit(dev, ctx, request, answer);
    // The time-out is set on a stack copy so that the caller's options stay unchanged for later
    // calls. The copy lives only until transmit returns, so a transmit override must not keep the
    // pointer.
    _cosDeviceContext local;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    local.timeoutGiven = 1;
    local.timeoutMs = timeoutMs;
    return transmit(dev, &local, request, answer);
}

// Without a capability record the answer is no, so a list verify stays refused until features()
// returns one that offers it.
bool FPAPI_MOCFPModuleBase::verifyListAllowed() const {
    const COSFeature_FPModule* caps = features();
    return caps && caps->m_verifyList;
}

COSRet FPAPI_MOCFPModuleBase::pollState(void* dev, void* ctx, uint64_t timeoutMs, std::vector<uint8_t>* reply) {
    // This start value is what the caller gets if m_pollAttempts is 0 and the loop never runs.
    // With 3 attempts, two CRC complaints followed by DEV_WAITING return DEV_WAITING; three
    // complaints return COMMAND_CRC_ERROR.
    COSRet ret = COSRET_COMMAND_CRC_ERROR;
    for (unsigned i = 0; i < m_pollAttempts; ++i) {
        ret = exchange(dev, ctx, timeoutMs, moccmd::kPoll, nullptr, 0, reply);
        if (ret != COSRET_COMMAND_CRC_ERROR) break;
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
    // A longer reply is accepted and its tail ignored; a shorter one fails before anything is
    // written to the output.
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

COSRet FPAPI_MOCFPModuleBase::indexToDelete(const _COSAPI_FPRecord& record, uint64_t* index) const {
    if (record.dataType != COSAPI_FPDATA_INDEX) return COSRET_ARGUMENTBAD;
    *index = record.data.fingerIndex;
    return COSRET_OK;
}

COSRet FPAPI_MOCFPModuleBase::deleteFP(void* dev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // Null records select the delete-all command whatever the count says, whereas a non-null array
    // with count 0 sends nothing and answers OK.
    if (!records) {
        ret = deleteAllCharacters(dev, ctx);
        return ret == COSRET_OK ? confirmByList(dev, ctx, nullptr, false) : ret;
    }
    std::vector<uint64_t> deleted;
    // The first failure ends the loop without the list check. For example, with index records 3
    // and 7 followed by a record of another type, 3 and 7 are already deleted when ARGUMENTBAD is
    // returned.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t index = 0;
        if ((ret = indexToDelete(records[i], &index)) != COSRET_OK) return ret;
        if ((ret = deleteCharacter(dev, ctx, index, 1)) != COSRET_OK) return ret;
        try {
            deleted.push_back(index);
        } catch (const std::bad_alloc&) {
            return COSRET_HOST_MEMORY;
        }
    }
    if (deleted.empty()) return COSRET_OK;
    return confirmByList(dev, ctx, &deleted, false);
}

COSRet FPAPI_MOCFPModuleBase::readBitmap(void* dev, void* ctx, uint8_t code, std::vector<uint8_t>* bitmap) {
    COSRet ret = exchange(dev, ctx, m_timeouts.command, code, nullptr, 0, bitmap);
    if (ret != COSRET_OK) return ret;
    // A bitmap has at least one byte: an empty answer is another command's (a status
    // with no data), never a module without records.
    if (bitmap->empty()) return COSRET_RECEIVE_DATA_INVALID;
    if (m_bitmapLen) {
        if (bitmap->size() < m_bitmapLen) return COSRET_RECEIVE_DATA_INVALID;
        // Bytes beyond the line's length are cut off, so later checks see only the part this line
        // reads: with a length of 32, a 40-byte reply keeps indexes 0 to 255.
        bitmap->resize(m_bitmapLen);
    }
    return COSRET_OK;
}

COSRet FPAPI_MOCFPModuleBase::readIndexBitmap(void* dev, void* ctx, uint8_t code, _COSAPI_FPRecord* records,
                                              uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> bitmap;
    if ((ret = readBitmap(dev, ctx, code, &bitmap)) != COSRET_OK) return ret;
    return MOCFP_DecodeIndexBitmap(bitmap.data(), bitmap.size(), records, count);
}

COSRet FPAPI_MOCFPModuleBase::confirmByList(void* dev, void* ctx, const std::vector<uint64_t>* indexes, bool listed) {
    std::vector<uint8_t> bitmap;
    COSRet ret = readBitmap(dev, ctx, moccmd::kList, &bitmap);
    // A list command is never answered with the status of a running operation.
    if (MOCFP_OperationRunning(ret)) return COSRET_RECEIVE_DATA_INVALID;
    if (ret != COSRET_OK) return ret;
    // After a delete-all no index needs decoding, since one nonzero byte already proves that a
    // record is left.
    if (!indexes) {
        for (uint8_t byte : bitmap)
            if (byte) return COSRET_DEV_CHECKDATA_FAIL;
        return COSRET_OK;
    }
    // Where the line reads a bitmap of fixed length, an index past it is not shown at all.
    const uint64_t reach = m_bitmapLen ? m_bitmapLen * 8 : UINT64_MAX;
    for (uint64_t index : *indexes) {
        if (index >= reach) continue;
        if (MOCFP_BitmapHolds(bitmap.data(), bitmap.size(), index) != listed) return COSRET_DEV_CHECKDATA_FAIL;
    }
    return COSRET_OK;
}

COSRet FPAPI_MOCFPModuleBase::confirmEnrolled(void* dev, void* ctx) {
    std::vector<uint64_t> enrolled;
    try {
        enrolled.assign(1, m_enrollIndex.load());
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    return confirmByList(dev, ctx, &enrolled, true);
}

COSRet FPAPI_MOCFPModuleBase::getFPList(void* dev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // A missing count is answered here with BASEAPI_INVALID, before readIndexBitmap would answer
    // ARGUMENTBAD.
    if (!count) return COSRET_BASEAPI_INVALID;
    return readIndexBitmap(dev, ctx, moccmd::kList, records, count);
}

COSRet FPAPI_MOCFPModuleBase::enrollFP(void* dev, void* ctx, const _COSAPI_EnrollFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t data[5];
    if ((ret = MOCFP_EnrollData(msg, data)) != COSRET_OK) return ret;
    // With the flag set, even a refused or unanswered enroll leaves its index behind; without it,
    // a failed start keeps the index of the last accepted one.
    if (m_rememberBeforeSend) m_enrollIndex = msg->record.data.fingerIndex;
    ret = exchange(dev, ctx, m_timeouts.command, moccmd::kEnroll, data, sizeof(data), nullptr);
    if (ret == COSRET_OK) m_enrollIndex = msg->record.data.fingerIndex;
    return ret;
}

COSRet FPAPI_MOCFPModuleBase::getEnrollFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                               _COSAPI_FPRecord* record) {
    (void)param;
    return enrollState(dev, ctx, m_timeouts.poll, record);
}

COSRet FPAPI_MOCFPModuleBase::enrollState(void* dev, void* ctx, uint64_t timeoutMs, _COSAPI_FPRecord* record) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // DEV_WAITING and the press results leave here, so the record list is read only after a poll
    // that answered OK.
    if ((ret = pollState(dev, ctx, timeoutMs, nullptr)) != COSRET_OK) return ret;
    if ((ret = confirmEnrolled(dev, ctx)) != COSRET_OK) return ret;
    // The list check comes before this test, so a caller that passes no record still gets OK only
    // for a listed index.
    if (!record) return COSRET_OK;
    return COSAPI_InitFPRecord_Index(record, m_enrollIndex);
}

COSRet FPAPI_MOCFPModuleBase::verifyFP(void* dev, void* ctx, const _COSAPI_VerifyFPMessage* msg) {
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    uint8_t command = 0;
    std::vector<uint8_t> data;
    // The choice between range and list command, with its data, is made before anything is sent,
    // so a message refused here never reaches the module.
    ret = MOCFP_VerifyCommand(msg, verifyListAllowed(), &command, &data);
    if (ret != COSRET_OK) return ret;
    return exchange(dev, ctx, m_timeouts.command, command, data.data(), data.size(), nullptr);
}

COSRet FPAPI_MOCFPModuleBase::getVerifyFPState(void* dev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                                               _COSAPI_VerifyFPResult* results, uint64_t* count) {
    (void)param;
    COSRet ret = checkObject();
    if (ret != COSRET_OK) return ret;
    // Checked before the poll, so a call that could not report its match sends nothing.
    if (!count) return COSRET_ARGUMENTBAD;
    std::vector<uint8_t> reply;
    ret = pollState(dev, ctx, m_timeouts.poll, &reply);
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
    // The three image commands have consecutive codes, so the type is added to the first. The
    // whole image is transferred even when the caller only asks for the length, because the buffer
    // is looked at afterwards.
    ret = exchange(dev, ctx, m_timeouts.image, static_cast<uint8_t>(moccmd::kImage0 + kind), nullptr, 0, &image);
    if (ret != COSRET_OK) return ret;
    return MOCFP_DeliverImage(image.data(), image.size(), out, len);
}

namespace {
// Answers of the chunk count query that mean "no usable finger yet: ask again".
bool fingerNotReady(COSRet ret) {
    return ret == COSRET_DEV_WAITING || ret == COSRET_DEV_FP_NO_FINGER || ret == COSRET_DEV_FP_NOT_FULL_FINGER ||
           ret == COSRET_DEV_FP_WAIT_FINGEROFF;
}
}  // namespace

// Errors are carried in ret instead of being returned early, so that every path, a refused start
// included, reaches the abort at the end.
COSRet FPAPI_MOCFPModuleBase::readChunkedImage(void* dev, void* ctx, uint64_t waitLimitMs, uint8_t* out,
                                               uint64_t* len) {
    COSRet ret = exchange(dev, ctx, 0, moccmd::kBlockImageStart, nullptr, 0, nullptr);
    std::vector<uint8_t> image;
    if (ret == COSRET_OK) {
        // Each exchange waits for its answer, so the loop is paced by the module; the
        // limit keeps a module that never sees a finger from holding the caller for ever.
        std::vector<uint8_t> reply;
        const uint8_t countQuery[2] = {0x00, 0x00};
        const uint64_t start = CommUtil_GetMonotonicMs();
        for (;;) {
            ret = exchange(dev, ctx, 0, moccmd::kBlockImageRead, countQuery, sizeof(countQuery), &reply);
            if (!fingerNotReady(ret)) break;
            // The limit is tested only after a not-ready answer, so one slow exchange can overrun
            // it, and a count that arrives late is still used. A limit of 0 waits without end.
            if (waitLimitMs && CommUtil_GetMonotonicMs() - start >= waitLimitMs) {
                ret = COSRET_DEV_TIMEOUT;
                break;
            }
        }
        if (ret == COSRET_OK && reply.empty()) ret = COSRET_IN_DATA_INVALID;
        if (ret == COSRET_OK) {
            // The count is a single byte, so at most 255 chunks follow and the chunk number always
            // fits the query's second byte.
            const unsigned chunks = reply[0];
            try {
                image.reserve(static_cast<size_t>(chunks) * MOCFP_IMAGE_BLOCK_MAX);
            } catch (const std::bad_alloc&) {
                ret = COSRET_HOST_MEMORY;
            }
            for (unsigned i = 0; ret == COSRET_OK && i < chunks; ++i) {
                const uint8_t chunkQuery[2] = {0x01, static_cast<uint8_t>(i)};
                ret = exchange(dev, ctx, 0, moccmd::kBlockImageRead, chunkQuery, sizeof(chunkQuery), &reply);
                // An oversized chunk fails the whole read, which keeps the image within the space
                // reserved above; shorter chunks are simply joined in order.
                if (ret == COSRET_OK && reply.size() > MOCFP_IMAGE_BLOCK_MAX) ret = COSRET_IN_DATA_INVALID;
                if (ret == COSRET_OK) image.insert(image.end(), reply.begin(), reply.end());
            }
        }
        if (ret == COSRET_OK) ret = MOCFP_DeliverImage(image.data(), image.size(), out, len);
    }
    // The module stays in its image mode until told otherwise; its answer is of no
    // interest once the read has ended.
    (void)abortFP(dev, ctx);
    return ret;
}
