/*
 * Talks to a module behind a mass-storage transport, where a command takes two steps: a write that
 * carries the request and a read that fetches the answer. sendOutput does the first and readStep
 * the second, for both sendCommand and sendInput. They share m_replyOwed: readStep sets it when
 * the read failed or brought only zeros, and the next sendOutput then calls dropLateReply, so that
 * a late answer is not taken for the new command's.
 */
#include "BaseAPIEx_TQarnModule.h"

#include <algorithm>
#include <new>

#include "CommTime.h"
#include "FPModuleTransport.h"
#include "MassStorageBlock.h"

namespace {

// The disk's answer when it holds none.
bool nothing(const uint8_t* bytes, uint64_t length) {
    // An empty range also counts as nothing, because all_of is true for it; a read that reports 0
    // bytes is thus treated like one full of zeros.
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

// Works on a copy, so the frame flag of each step (1 for the write, 0 for the read) does not reach
// the caller's record. Only the two read-length fields are carried over; a null param leaves the
// defaults.
ProtocalParam_TQarnModule stepRecord(const ProtocalParam_TQarnModule* param, uint8_t frameFlag) {
    ProtocalParam_TQarnModule copy;
    if (param) {
        copy.m_readLenFlag = param->m_readLenFlag;
        copy.m_readLen = param->m_readLen;
    }
    copy.m_frameFlag = frameFlag;
    return copy;
}

}  // namespace

BaseAPIEx_TQarnModule::BaseAPIEx_TQarnModule() : m_protocal(new (std::nothrow) CmdProtocal_TQarnModule()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_TQarnModule::~BaseAPIEx_TQarnModule() {
    delete m_protocal;
}

COSRet BaseAPIEx_TQarnModule::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam* control, ProtocalParam_TQarnModule* param,
                                          const CmdSet* request, CmdSet* reply) {
    if (!m_protocal || !request || !reply)
        return COSRET_ARGUMENTBAD;
    COSRet rc = sendOutput(dev, ctx, crypt, control, param, request);
    if (rc != COSRET_OK)
        return rc;
    return readStep(dev, ctx, crypt, param, request, reply);
}

COSRet BaseAPIEx_TQarnModule::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam* control, ProtocalParam_TQarnModule* param,
                                         const CmdSet* request) {
    if (!m_protocal || !request)
        return COSRET_ARGUMENTBAD;
    ProtocalParam_TQarnModule record = stepRecord(param, 1);
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame)
        return COSRET_HOST_MEMORY;
    uint64_t frameLen = FPMODULE_IO_BUFFER;
    COSRet rc = m_protocal->wrapCmd(crypt, &record, request, frame.get(), &frameLen);
    if (rc != COSRET_OK)
        return rc;
    _deviceContext devctx;
    rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    // Done last before the write, when the frame and the context are ready: an earlier failure
    // returns with m_replyOwed still set for the next attempt.
    dropLateReply(dev, ctx);
    return FPModule_Transfer(dev, &devctx, frame.get(), frameLen, nullptr, nullptr);
}

void BaseAPIEx_TQarnModule::dropLateReply(void* dev, void* ctx) {
    if (!m_replyOwed)
        return;
    // Cleared before trying, so an owed answer is waited for once and does not delay every later
    // command. Failures below are not reported; the new request is sent regardless.
    m_replyOwed = false;
    uint8_t block[MASSSTORAGE_CDB_PART];
    MassStorage_PutModuleCdb(false, block);
    _deviceContext devctx;
    std::unique_ptr<uint8_t[]> answer = FPModule_IoBuffer();
    if (!answer || FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx) != COSRET_OK)
        return;
    const uint64_t start = CommUtil_GetMonotonicMs();
    for (;;) {
        // Set again on each round because the transfer overwrites it with the length it reports.
        uint64_t got = MASSSTORAGE_DEFAULT_READ;
        if (FPModule_Transfer(dev, &devctx, block, sizeof block, answer.get(), &got) != COSRET_OK)
            return;
        if (!nothing(answer.get(), std::min<uint64_t>(got, MASSSTORAGE_DEFAULT_READ)))
            return;  // the owed answer, dropped
        // Tested after a read, so the disk is asked at least once even if the wait has already run
        // out.
        if (CommUtil_GetMonotonicMs() - start >= TQARN_LATE_REPLY_WAIT_MS)
            return;
        CommUtil_Sleep(TQARN_LATE_POLL_MS);
    }
}

COSRet BaseAPIEx_TQarnModule::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam* control, ProtocalParam_TQarnModule* param,
                                        CmdSet* reply) {
    if (!m_protocal || !reply)
        return COSRET_ARGUMENTBAD;
    // With no request at hand, the reply also serves as the command from which wrapCmd builds the
    // read step's block.
    return readStep(dev, ctx, crypt, param, reply, reply);
}

COSRet BaseAPIEx_TQarnModule::readStep(void* dev, void* ctx, const CmdCryptParam* crypt,
                                       ProtocalParam_TQarnModule* param, const CmdSet* kind, CmdSet* reply) {
    ProtocalParam_TQarnModule record = stepRecord(param, 0);
    uint8_t block[MASSSTORAGE_CDB_PART];
    uint64_t blockLen = sizeof block;
    COSRet rc = m_protocal->wrapCmd(crypt, &record, kind, block, &blockLen);
    if (rc != COSRET_OK)
        return rc;
    // The caller's length counts only when its flag is set: flag set and m_readLen 64 asks for 64
    // bytes, flag clear asks for the default whatever m_readLen holds.
    const uint64_t want = record.m_readLenFlag ? record.m_readLen : MASSSTORAGE_DEFAULT_READ;
    if (want > FPMODULE_IO_BUFFER)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> answer = FPModule_IoBuffer();
    if (!answer)
        return COSRET_HOST_MEMORY;
    _deviceContext devctx;
    rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    uint64_t got = want;
    rc = FPModule_Transfer(dev, &devctx, block, blockLen, answer.get(), &got);
    // Recorded before the error return, since a failed read may leave the answer still to come. An
    // all-zero answer sets the flag too but is still passed to unwrapCmd, whose result the caller
    // gets.
    m_replyOwed = rc != COSRET_OK || nothing(answer.get(), std::min(got, want));
    if (rc != COSRET_OK)
        return rc;
    // The mass-storage transport fills the length asked for and reports it
    // unchanged; should a transport report fewer bytes, only those are looked at.
    return m_protocal->unwrapCmd(crypt, &record, answer.get(), std::min(got, want), reply);
}
