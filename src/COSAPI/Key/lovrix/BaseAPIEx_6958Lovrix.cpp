#include "BaseAPIEx_6958Lovrix.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "FPModuleTransport.h"
#include "PathNotes.h"

namespace {

// Second type byte of the frames that carry a command for the key (an APDU, or a
// caller's bytes the key reads as one); index-table parts carry 0x05.
constexpr uint8_t kTypeCommand = 0x04;

PathNotes<BaseAPIEx_6958Lovrix::OwedIds>& owedByPath() {
    static auto* notes = new PathNotes<BaseAPIEx_6958Lovrix::OwedIds>();
    return *notes;
}

}  // namespace

BaseAPIEx_6958Lovrix::BaseAPIEx_6958Lovrix() : m_protocal(new (std::nothrow) CmdProtocal_6958Lovrix()) {}

BaseAPIEx_6958Lovrix::~BaseAPIEx_6958Lovrix() {
    delete m_protocal;
}

void BaseAPIEx_6958Lovrix::setLinePath(const char* path) {
    m_path = path ? path : "";
}

COSRet BaseAPIEx_6958Lovrix::sendCommand(void* dev, void* ctx, const CmdCryptParam*, const CmdControlParam*,
                                         ProtocalParam_6958Lovrix* param, const CmdSet* request, CmdSet* reply) {
    if (m_protocal == nullptr || param == nullptr) return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;

    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[LOVRIX_FRAME_UNIT]);
    std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[LOVRIX_READ_SIZE]);
    if (!frame || !answer) return COSRET_HOST_MEMORY;
    uint64_t frameLen = LOVRIX_FRAME_UNIT;
    rc = m_protocal->wrapCmd(nullptr, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK) return rc;

    // A command the key works on for long (an APDU, by the smart-key set's table) is read for as
    // long as the key says it is busy, up to that bound from the moment it went out.
    const uint64_t payloadLen = static_cast<uint64_t>(frame[8] << 8 | frame[9]);
    const uint64_t workMs =
        param->type2 == kTypeCommand
            ? FPModule_KeyApduBoundMs(FPModule_KeySet::SmartKey, frame.get() + LOVRIX_HEADER_LEN, payloadLen)
            : 0;
    const uint64_t sent = CommUtil_GetMonotonicMs();
    recall();

    auto* handle = static_cast<_DEV_HANDLE*>(dev);
    devctx.mode = DEVCTX_MODE_WRITE_ONLY;
    rc = transfer(handle, &devctx, frame.get(), frameLen, nullptr, nullptr);
    if (rc != COSRET_OK) return rc;

    devctx.mode = DEVCTX_MODE_READ_ONLY;
    for (uint32_t k = 0;; ++k) {
        bool atWork = false;  // the key answered this command: busy
        uint64_t answerLen = LOVRIX_READ_SIZE;
        rc = transfer(handle, &devctx, nullptr, 0, answer.get(), &answerLen);
        if (rc != COSRET_OK) {
            owe(param->cmdID);
            return rc;
        }
        const bool replyFrame =
            answerLen >= 4 && memcmp(answer.get(), ProtocalParam_6958Lovrix::m_magic_number_recv, 4) == 0;
        const bool idRead = replyFrame && answerLen >= 8;
        const uint16_t replyId = idRead ? static_cast<uint16_t>(answer[4] << 8 | answer[5]) : param->cmdID;
        const bool busy = idRead && answer[6] == 0 && answer[7] == 4;
        if (idRead && replyId != param->cmdID && settleOwed(replyId, !busy)) {
            // An earlier command's reply (or its busy answer), come late: not this one's.
        } else if (!replyFrame) {
            // Not a reply frame: shown and read again. Bytes the read did not fill
            // show as zeros.
            if (answerLen < LOVRIX_HEADER_LEN) memset(answer.get() + answerLen, 0, LOVRIX_HEADER_LEN - answerLen);
            printf("invalid response: ");
            for (uint64_t i = 0; i < LOVRIX_HEADER_LEN; ++i) printf("%02x", answer[i]);
            printf("\n");
            fflush(stdout);
        } else {
            rc = m_protocal->unwrapCmd(nullptr, param, answer.get(), answerLen, reply);
            if (rc != COSRET_DEV_BUSY) {
                // A raw reply under another id is refused and leaves this one owed; any
                // other reply is the key's answer to this command.
                if (replyId != param->cmdID && rc == COSRET_RECEIVE_DATA_INVALID) owe(param->cmdID);
                else settleAll();
                return rc;
            }
            atWork = true;
        }
        uint32_t pause = k + 1;
        if (k + 1 >= LOVRIX_MAX_READS) {
            // Past the hundredth read only a long command goes on, and only after a busy
            // answer, within its bound.
            const uint64_t spent = CommUtil_GetMonotonicMs() - sent;
            if (!atWork || spent >= workMs) break;
            if (workMs - spent < pause) pause = static_cast<uint32_t>(workMs - spent);
        }
        CommUtil_Sleep(pause);
    }
    owe(param->cmdID);
    return COSRET_DEV_TIMEOUT;
}

void BaseAPIEx_6958Lovrix::owe(uint16_t id) {
    if (m_owed.count == kOwedIds) {
        memmove(m_owed.ids, m_owed.ids + 1, (kOwedIds - 1) * sizeof m_owed.ids[0]);
        --m_owed.count;
    }
    m_owed.ids[m_owed.count++] = id;
    keep();
}

bool BaseAPIEx_6958Lovrix::settleOwed(uint16_t id, bool answered) {
    for (size_t i = 0; i < m_owed.count; ++i) {
        if (m_owed.ids[i] != id) continue;
        const size_t settled = answered ? i + 1 : i;
        memmove(m_owed.ids, m_owed.ids + settled, (m_owed.count - settled) * sizeof m_owed.ids[0]);
        m_owed.count -= settled;
        keep();
        return true;
    }
    return false;
}

void BaseAPIEx_6958Lovrix::settleAll() {
    m_owed.count = 0;
    keep();
}

void BaseAPIEx_6958Lovrix::recall() {
    if (m_path.empty()) return;
    m_owed = owedByPath().find(m_path.c_str()).value_or(OwedIds{});
}

void BaseAPIEx_6958Lovrix::keep() const {
    if (m_path.empty()) return;
    if (m_owed.count)
        owedByPath().put(m_path.c_str(), m_owed);
    else
        owedByPath().take(m_path.c_str());
}

COSRet BaseAPIEx_6958Lovrix::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                        ProtocalParam_6958Lovrix*, const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_6958Lovrix::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                       ProtocalParam_6958Lovrix*, CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}
