#include "BaseAPIEx_WBFKey.h"

#include <new>

#include "CommTime.h"
#include "FPModuleTransport.h"

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : BaseAPIEx_WBFKey(0) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey(uint64_t delayMs)
    : m_protocal(new (std::nothrow) CmdProtocal_WBFKey()),
      m_cascadeConfig(CascadeConfig_Default()),
      m_delayMs(delayMs) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_WBFKey::~BaseAPIEx_WBFKey() {
    delete m_protocal;
}

void BaseAPIEx_WBFKey::pause() const {
    if (m_delayMs)
        CommUtil_Sleep(static_cast<uint32_t>(m_delayMs));
}

COSRet BaseAPIEx_WBFKey::ensureStep(void* dev, void* ctx, bool* kept) {
    // The power-saving request goes no further than the transport, which sends nothing
    // for it: there is nothing to prove the line in step for. Every other call, whatever
    // the caller's options say, sends a command.
    const auto* options = static_cast<const _cosDeviceContext*>(ctx);
    if (options && options->specialOp == DEVCTX_SPECIAL_USB_SELECTIVE_SUSPEND) {
        *kept = false;
        return COSRET_OK;
    }
    return m_step.ensure(dev, ctx, FPModule_WaitOf(ctx), kept);
}

COSRet BaseAPIEx_WBFKey::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                     ProtocalParam_WBFKey* param, const CmdSet* request, CmdSet* reply) {
    if (!m_protocal)
        return COSRET_ARGUMENTBAD;
    _cosDeviceContext bounded;
    ctx = FPModule_BoundedOptions(ctx, request, &bounded);
    bool kept = false;
    COSRet rc = ensureStep(dev, ctx, &kept);
    if (rc != COSRET_OK)
        return rc;
    if (!m_cascade) {
        rc = sendPlain(dev, ctx, crypt, param, request, reply, kept);
    } else {
        rc = writeFrame(dev, ctx, crypt, param, request, kept);
        if (rc == COSRET_OK)
            rc = sendInput(dev, ctx, crypt, control, param, reply);
    }
    // A command whose answer was not taken whole may still be answered: that answer
    // would be read as the next command's. One taken on a line whose step the binding
    // keeps is the transport's news too (sendPlain and sendInput tell it).
    if (rc != COSRET_OK)
        m_step.lost();
    return rc;
}

void BaseAPIEx_WBFKey::setAnswerEnds(_deviceContext* devctx) const {
    if (m_cascade)
        FPModule_SetAnswerEndsWithMark(devctx, CASCADE_MARK_OFFSET, m_cascadeConfig.lastHeader[CASCADE_MARK_OFFSET]);
    else
        FPModule_SetAnswerEndsWithTransfer(devctx);
}

COSRet BaseAPIEx_WBFKey::sendPlain(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                   const CmdSet* request, CmdSet* reply, bool stepKept) {
    // A whole exchange writes and then reads, whatever mode the caller's options name: a
    // command sent without its read would leave its answer to the next command, and a
    // read without the command would take another's.
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_THEN_READ, &devctx);
    if (rc != COSRET_OK)
        return rc;
    devctx.stepKept = stepKept;
    setAnswerEnds(&devctx);
    // The transport takes for the answer what the framing takes: an empty transfer too
    // where the reply is raw bytes (the boot loader's answer to its finish packet).
    if (CmdProtocal_WBFKey::takesEmptyReply(reply))
        FPModule_SetAnswerLeast(&devctx, 0);
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    std::unique_ptr<uint8_t[]> answer = FPModule_IoBuffer();
    if (!frame || !answer)
        return COSRET_HOST_MEMORY;
    uint64_t frameLen = FPMODULE_IO_BUFFER;
    rc = m_protocal->wrapCmd(crypt, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK)
        return rc;
    uint64_t answerLen = FPMODULE_IO_BUFFER;
    rc = FPModule_Transfer(dev, &devctx, frame.get(), frameLen, answer.get(), &answerLen);
    if (rc != COSRET_OK)
        return rc;
    rc = m_protocal->unwrapCmd(crypt, param, answer.get(), answerLen, reply);
    if (rc == COSRET_OK) {
        // The word comes right after the transfer that took the answer, before the pause,
        // in which another connection's transfer on the path would make it count for nothing.
        if (stepKept)
            m_step.took();
        pause();
    }
    return rc;
}

COSRet BaseAPIEx_WBFKey::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                    ProtocalParam_WBFKey* param, const CmdSet* request) {
    if (!m_protocal)
        return COSRET_ARGUMENTBAD;
    _cosDeviceContext bounded;
    ctx = FPModule_BoundedOptions(ctx, request, &bounded);
    bool kept = false;
    COSRet rc = ensureStep(dev, ctx, &kept);
    if (rc != COSRET_OK)
        return rc;
    rc = writeFrame(dev, ctx, crypt, param, request, kept);
    if (rc != COSRET_OK)
        m_step.lost();
    return rc;
}

COSRet BaseAPIEx_WBFKey::writeFrame(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                    const CmdSet* request, bool stepKept) {
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame)
        return COSRET_HOST_MEMORY;
    uint64_t frameLen = FPMODULE_IO_BUFFER;
    COSRet rc = m_protocal->wrapCmd(crypt, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK)
        return rc;
    _deviceContext devctx;
    rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    devctx.stepKept = stepKept;
    setAnswerEnds(&devctx);
    if (m_cascade)
        rc = sendPieces(dev, &devctx, frame.get(), frameLen);
    else
        rc = FPModule_Transfer(dev, &devctx, frame.get(), frameLen, nullptr, nullptr);
    if (rc == COSRET_OK)
        pause();
    return rc;
}

COSRet BaseAPIEx_WBFKey::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                   ProtocalParam_WBFKey* param, CmdSet* reply) {
    if (!m_protocal)
        return COSRET_ARGUMENTBAD;
    _cosDeviceContext bounded;
    ctx = FPModule_BoundedOptions(ctx, nullptr, &bounded);
    std::unique_ptr<uint8_t[]> answer = FPModule_IoBuffer();
    if (!answer)
        return COSRET_HOST_MEMORY;
    uint64_t answerLen = 0;
    COSRet rc = readAnswer(dev, ctx, m_step.kept(), nullptr, reply, answer.get(), &answerLen);
    // The rebuilt frame of a cascade is unwrapped with its whole length, not the last
    // piece's.
    if (rc == COSRET_OK)
        rc = m_protocal->unwrapCmd(crypt, param, answer.get(), answerLen, reply);
    if (rc == COSRET_OK) {
        // The word comes right after the read that took the answer, before the pause, in
        // which another connection's transfer on the path would make it count for nothing.
        if (m_step.kept())
            m_step.took();
        pause();
    } else {
        m_step.lost();
    }
    return rc;
}

COSRet BaseAPIEx_WBFKey::exchangeUntil(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                       const CmdSet* request, CmdSet* reply, const StepAnswerTest& accept,
                                       uint64_t boundMs) {
    if (!m_protocal || !reply)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> answer = FPModule_IoBuffer();
    if (!answer)
        return COSRET_HOST_MEMORY;
    const FPModule_Deadline deadline(boundMs);
    _cosDeviceContext bounded;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &bounded);
    bounded.timeoutGiven = 1;
    bounded.timeoutMs = boundMs;
    COSRet rc = writeFrame(dev, &bounded, crypt, param, request, true);
    if (rc != COSRET_OK)
        return rc;
    do {
        uint64_t answerLen = 0;
        rc = readAnswer(dev, ctx, true, &deadline, reply, answer.get(), &answerLen);
        const StepAnswer judged = LineStep_Judge(rc, m_protocal, crypt, param, answer.get(), answerLen, reply, accept);
        if (judged != StepAnswer::Dropped)
            return judged == StepAnswer::Taken ? COSRET_OK : rc;
    } while (!deadline.passed());
    return COSRET_DEV_TIMEOUT;
}

COSRet BaseAPIEx_WBFKey::sendPieces(void* dev, _deviceContext* devctx, const uint8_t* frame, uint64_t len) {
    // The tagged frame's own head (tag and length) does not travel: every piece
    // brings its own.
    if (len < CASCADE_FRAME_HEAD)
        return COSRET_ARGUMENTBAD;
    const uint8_t* inner = frame + CASCADE_FRAME_HEAD;
    const uint64_t innerLen = len - CASCADE_FRAME_HEAD;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[CASCADE_FRAME_HEAD + 8 + m_cascadeConfig.maxPiece]);
    if (!piece)
        return COSRET_HOST_MEMORY;
    const uint64_t count = Cascade_PieceCount(m_cascadeConfig, innerLen);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t pieceLen = CASCADE_FRAME_HEAD + 8 + m_cascadeConfig.maxPiece;
        COSRet rc = Cascade_BuildPiece(m_cascadeConfig, inner, innerLen, i, piece.get(), &pieceLen);
        if (rc != COSRET_OK)
            return rc;
        devctx->continuesCommand = i > 0;
        rc = FPModule_Transfer(dev, devctx, piece.get(), pieceLen, nullptr, nullptr);
        if (rc != COSRET_OK)
            return rc;  // the remaining pieces are not sent
    }
    return COSRET_OK;
}

COSRet BaseAPIEx_WBFKey::readAnswer(void* dev, void* ctx, bool stepKept, const FPModule_Deadline* deadline,
                                    const CmdSet* reply, uint8_t* answer, uint64_t* len) {
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    devctx.stepKept = stepKept;
    setAnswerEnds(&devctx);
    if (!m_cascade) {
        // One transfer is the whole answer; an empty one is where the framing takes it.
        if (CmdProtocal_WBFKey::takesEmptyReply(reply))
            FPModule_SetAnswerLeast(&devctx, 0);
        if (deadline && !deadline->arm(&devctx))
            return COSRET_DEV_TIMEOUT;
        *len = FPMODULE_IO_BUFFER;
        return FPModule_Transfer(dev, &devctx, nullptr, 0, answer, len);
    }
    std::unique_ptr<uint8_t[]> piece = FPModule_IoBuffer();
    if (!piece)
        return COSRET_HOST_MEMORY;
    CascadeAssembler assembler(m_cascadeConfig, answer, FPMODULE_IO_BUFFER);
    bool done = false;
    while (!done) {
        if (deadline && !deadline->arm(&devctx))
            return COSRET_DEV_TIMEOUT;
        uint64_t pieceLen = FPMODULE_IO_BUFFER;
        rc = FPModule_Transfer(dev, &devctx, nullptr, 0, piece.get(), &pieceLen);
        if (rc != COSRET_OK)
            return rc;
        rc = assembler.feed(piece.get(), pieceLen, &done);
        if (rc != COSRET_OK)
            return rc;
    }
    *len = assembler.length();
    return COSRET_OK;
}
