/*
 * Carries commands to a serial module and turns the byte stream that comes back into replies. A
 * request runs from sendCommand through sendOutput and writeFrame to the transport; the answer
 * returns through sendInput, readFrame and readExactly and is unwrapped into the reply. Both
 * directions share m_step, which records whether the line is in step: a failed write or frame read
 * marks it lost, and the next sendOutput has it proven before writing. exchangeUntil serves that
 * proof, so it calls writeFrame and readFrame directly and leaves m_step alone.
 */
#include "BaseAPIEx_SerialFPModule.h"

#include <algorithm>
#include <new>
#include <vector>

#include "CommTime.h"
#include "FPModuleTransport.h"
#include "ModuleFrame.h"
#include "SerialSync.h"

// The nothrow allocation can leave m_protocal null, so a failed allocation shows up as ARGUMENTBAD
// from an exchange, not as an exception for the framing object here.
BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule() : m_protocal(new (std::nothrow) CmdProtocal_SerialFPModule()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_SerialFPModule::~BaseAPIEx_SerialFPModule() {
    delete m_protocal;
}

COSRet BaseAPIEx_SerialFPModule::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                                             const CmdSet* request, CmdSet* reply) {
    // The reply is tested before anything is written: a request sent with no place for its answer
    // would leave that answer on the line for the next command to read.
    if (!m_protocal || !request || !reply)
        return COSRET_ARGUMENTBAD;
    COSRet rc = sendOutput(dev, ctx, crypt, control, param, request);
    if (rc != COSRET_OK)
        return rc;
    CommUtil_Sleep(PAUSE_MS);
    rc = sendInput(dev, ctx, crypt, control, param, reply);
    if (rc == COSRET_OK)
        CommUtil_Sleep(PAUSE_MS);
    return rc;
}

COSRet BaseAPIEx_SerialFPModule::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                                             const CmdSet_SModule* request, CmdSet_SModule* reply,
                                             RecvParser_SModule* parser) {
    if (!parser)
        return COSRET_ARGUMENTBAD;
    // The two budgets are separate and last for the whole call; a good exchange in between does
    // not refill them. At worst that makes 1 + 4 + 10 = 15 sends.
    int transportRepeats = 0;
    int crcRepeats = 0;
    for (;;) {
        // Each repeat passes through sendOutput again, so after a time-out in the write or the
        // read the line is proven in step before the same request goes out once more.
        COSRet rc = sendCommand(dev, ctx, crypt, control, param, static_cast<const CmdSet*>(request),
                                static_cast<CmdSet*>(reply));
        if (rc == COSRET_DEV_TIMEOUT || rc == COSRET_CRYPTO_FAIL) {
            if (transportRepeats++ < TRANSPORT_REPEATS)
                continue;
            return rc;
        }
        if (rc != COSRET_OK)
            return rc;
        // The && stops early, so crcRepeats counts CRC answers alone. With the ten repeats used up
        // the test fails and the call returns COSRET_OK, the CRC status still in the reply;
        // callers must therefore look at the status even on success.
        if (parser->receiveData2COSRet(reply->getStatus()) == COSRET_COMMAND_CRC_ERROR && crcRepeats++ < CRC_REPEATS) {
            // The module could not read our frame: send it again into a fresh buffer.
            if (reply->getInData())
                reply->resetInData();
            continue;
        }
        return COSRET_OK;
    }
}

COSRet BaseAPIEx_SerialFPModule::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                                            const CmdSet* request) {
    if (!m_protocal || !request)
        return COSRET_ARGUMENTBAD;
    bool kept = false;
    // Must come before the write, since on a line out of step an old answer could be taken for
    // this request's. If the proof fails, the request is not written.
    COSRet rc = m_step.ensure(dev, ctx, FPModule_WaitOf(ctx), &kept);
    if (rc != COSRET_OK)
        return rc;
    rc = writeFrame(dev, ctx, crypt, param, request, kept);
    // A frame that did not all go out as far as the line can tell may still have
    // reached the module, whole or in part, and be answered.
    if (rc != COSRET_OK)
        m_step.lost();
    return rc;
}

COSRet BaseAPIEx_SerialFPModule::writeFrame(void* dev, void* ctx, const CmdCryptParam* crypt,
                                            ProtocalParam_SerialFPModule* param, const CmdSet* request,
                                            bool stepKept) {
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    devctx.stepKept = stepKept;
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame)
        return COSRET_HOST_MEMORY;
    // Goes in as the room in the buffer and comes back from wrapCmd as the length of the frame,
    // which is what the transfer writes.
    uint64_t frameLen = FPMODULE_IO_BUFFER;
    rc = m_protocal->wrapCmd(crypt, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK)
        return rc;
    return FPModule_Transfer(dev, &devctx, frame.get(), frameLen, nullptr, nullptr);
}

COSRet BaseAPIEx_SerialFPModule::readExactly(void* dev, _deviceContext* devctx, uint8_t* out, uint64_t len,
                                             const FPModule_Deadline* deadline) {
    // Asks for what is still missing until len bytes are in: for len 10, a first transfer that
    // brings 6 is followed by one asking for 4. A len of 0 succeeds without touching the line.
    uint64_t got = 0;
    while (got < len) {
        // Armed anew before each transfer, so many short reads share one time limit instead of
        // each getting the full wait.
        if (deadline && !deadline->arm(devctx))
            return COSRET_DEV_TIMEOUT;
        uint64_t chunk = len - got;
        COSRet rc = FPModule_Transfer(dev, devctx, nullptr, 0, out + got, &chunk);
        if (rc != COSRET_OK)
            return rc;
        // A read that brings nothing would spin here for ever.
        if (chunk == 0)
            return COSRET_DEV_TIMEOUT;
        got += chunk;
    }
    return COSRET_OK;
}

COSRet BaseAPIEx_SerialFPModule::readFrame(void* dev, void* ctx, const FPModule_Deadline* deadline, uint8_t* frame,
                                           uint64_t* len) {
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    devctx.stepKept = deadline ? 1 : m_step.kept();
    uint64_t syncLen = 0;
    rc = m_protocal->getSyncByteLen(&syncLen);
    if (rc != COSRET_OK)
        return rc;
    // The sync bytes are the start of the 8-byte header.
    if (syncLen == 0 || syncLen > MODULEFRAME_HEADER_LEN)
        return COSRET_RECEIVE_DATA_INVALID;

    CmdProtocal_SerialFPModule* framing = m_protocal;
    SerialSyncHunter hunter(syncLen, [framing](uint8_t b, uint64_t pos) { return framing->checkSyncByte(b, pos); });
    SerialSyncHunter::Step step = SerialSyncHunter::SYNC_MORE;
    // Single-byte reads keep the hunt from swallowing header bytes that follow the sync pattern;
    // those must still be on the line for the next read.
    while (step == SerialSyncHunter::SYNC_MORE) {
        uint8_t b = 0;
        rc = readExactly(dev, &devctx, &b, 1, deadline);
        if (rc != COSRET_OK)
            return rc;
        step = hunter.feed(b);
    }
    // Found or given up: read on from here either way; the unwrap decides.
    std::copy(hunter.syncBytes(), hunter.syncBytes() + syncLen, frame);
    rc = readExactly(dev, &devctx, frame + syncLen, MODULEFRAME_HEADER_LEN - syncLen, deadline);
    if (rc != COSRET_OK)
        return rc;
    // The 2 extra bytes are the CRC after the payload. A header declaring 16 payload bytes gives
    // rest = 18 and, with the 8 header bytes, *len = 26.
    const uint64_t rest = ModuleFrame_DeclaredPayload(frame) + 2;
    rc = readExactly(dev, &devctx, frame + MODULEFRAME_HEADER_LEN, rest, deadline);
    if (rc != COSRET_OK)
        return rc;
    *len = MODULEFRAME_HEADER_LEN + rest;
    return COSRET_OK;
}

COSRet BaseAPIEx_SerialFPModule::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                                           CmdSet* reply) {
    if (!m_protocal || !reply)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame)
        return COSRET_HOST_MEMORY;
    uint64_t frameLen = 0;
    // The null deadline leaves the waiting time to ctx and makes readFrame take the step flag from
    // m_step.
    COSRet rc = readFrame(dev, ctx, nullptr, frame.get(), &frameLen);
    if (rc == COSRET_OK)
        rc = m_protocal->unwrapCmd(crypt, param, frame.get(), frameLen, reply);
    // Whatever is left of an answer not taken whole, or still to come, would be read
    // as the next command's.
    if (rc != COSRET_OK)
        m_step.lost();
    return rc;
}

COSRet BaseAPIEx_SerialFPModule::exchangeUntil(void* dev, void* ctx, const CmdCryptParam* crypt,
                                               ProtocalParam_SerialFPModule* param, const CmdSet* request,
                                               CmdSet* reply, const StepAnswerTest& accept, uint64_t boundMs) {
    if (!m_protocal || !request || !reply)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame)
        return COSRET_HOST_MEMORY;
    // Written without sendOutput, whose ensure step would ask for a proof of the line while this
    // exchange is itself that proof.
    COSRet rc = writeFrame(dev, ctx, crypt, param, request, true);
    if (rc != COSRET_OK)
        return rc;
    CommUtil_Sleep(PAUSE_MS);
    // The clock starts after the write and the pause, so boundMs covers the reading alone.
    const FPModule_Deadline deadline(boundMs);
    // At least one read is tried, however short the bound. Dropped frames lead to another read
    // under the same deadline, not a new one, so a stream of refused frames cannot prolong the
    // wait.
    do {
        uint64_t frameLen = 0;
        rc = readFrame(dev, ctx, &deadline, frame.get(), &frameLen);
        const StepAnswer judged = LineStep_Judge(rc, m_protocal, crypt, param, frame.get(), frameLen, reply, accept);
        if (judged != StepAnswer::Dropped)
            return judged == StepAnswer::Taken ? COSRET_OK : rc;
    } while (!deadline.passed());
    return COSRET_DEV_TIMEOUT;
}
