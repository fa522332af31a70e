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

COSRet BaseAPIEx_WBFKey::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                     ProtocalParam_WBFKey* param, const CmdSet* request, CmdSet* reply) {
    if (!m_protocal)
        return COSRET_ARGUMENTBAD;
    _cosDeviceContext bounded;
    ctx = FPModule_BoundedOptions(ctx, request, &bounded);
    if (!m_cascade)
        return sendPlain(dev, ctx, crypt, param, request, reply);
    COSRet rc = sendOutput(dev, ctx, crypt, control, param, request);
    if (rc != COSRET_OK)
        return rc;
    return sendInput(dev, ctx, crypt, control, param, reply);
}

COSRet BaseAPIEx_WBFKey::sendPlain(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                   const CmdSet* request, CmdSet* reply) {
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, -1, &devctx);  // the caller's mode, normally write then read
    if (rc != COSRET_OK)
        return rc;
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
    if (rc == COSRET_OK)
        pause();
    return rc;
}

COSRet BaseAPIEx_WBFKey::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                                    ProtocalParam_WBFKey* param, const CmdSet* request) {
    if (!m_protocal)
        return COSRET_ARGUMENTBAD;
    _cosDeviceContext bounded;
    ctx = FPModule_BoundedOptions(ctx, request, &bounded);
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame)
        return COSRET_HOST_MEMORY;
    uint64_t frameLen = FPMODULE_IO_BUFFER;
    COSRet rc = m_protocal->wrapCmd(crypt, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK)
        return rc;
    if (m_cascade)
        return sendPieces(dev, ctx, frame.get(), frameLen);
    _deviceContext devctx;
    rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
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
    if (m_cascade)
        return receivePieces(dev, ctx, crypt, param, reply);
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    std::unique_ptr<uint8_t[]> answer = FPModule_IoBuffer();
    if (!answer)
        return COSRET_HOST_MEMORY;
    uint64_t answerLen = FPMODULE_IO_BUFFER;
    rc = FPModule_Transfer(dev, &devctx, nullptr, 0, answer.get(), &answerLen);
    if (rc != COSRET_OK)
        return rc;
    rc = m_protocal->unwrapCmd(crypt, param, answer.get(), answerLen, reply);
    if (rc == COSRET_OK)
        pause();
    return rc;
}

COSRet BaseAPIEx_WBFKey::sendPieces(void* dev, void* ctx, const uint8_t* frame, uint64_t len) {
    // The tagged frame's own head (tag and length) does not travel: every piece
    // brings its own.
    if (len < CASCADE_FRAME_HEAD)
        return COSRET_ARGUMENTBAD;
    const uint8_t* inner = frame + CASCADE_FRAME_HEAD;
    const uint64_t innerLen = len - CASCADE_FRAME_HEAD;
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[CASCADE_FRAME_HEAD + 8 + m_cascadeConfig.maxPiece]);
    if (!piece)
        return COSRET_HOST_MEMORY;
    const uint64_t count = Cascade_PieceCount(m_cascadeConfig, innerLen);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t pieceLen = CASCADE_FRAME_HEAD + 8 + m_cascadeConfig.maxPiece;
        rc = Cascade_BuildPiece(m_cascadeConfig, inner, innerLen, i, piece.get(), &pieceLen);
        if (rc != COSRET_OK)
            return rc;
        rc = FPModule_Transfer(dev, &devctx, piece.get(), pieceLen, nullptr, nullptr);
        if (rc != COSRET_OK)
            return rc;  // the remaining pieces are not sent
    }
    pause();
    return COSRET_OK;
}

COSRet BaseAPIEx_WBFKey::receivePieces(void* dev, void* ctx, const CmdCryptParam* crypt, ProtocalParam_WBFKey* param,
                                       CmdSet* reply) {
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK)
        return rc;
    std::unique_ptr<uint8_t[]> assembled = FPModule_IoBuffer();
    std::unique_ptr<uint8_t[]> piece = FPModule_IoBuffer();
    if (!assembled || !piece)
        return COSRET_HOST_MEMORY;
    CascadeAssembler assembler(m_cascadeConfig, assembled.get(), FPMODULE_IO_BUFFER);
    bool done = false;
    while (!done) {
        uint64_t pieceLen = FPMODULE_IO_BUFFER;
        rc = FPModule_Transfer(dev, &devctx, nullptr, 0, piece.get(), &pieceLen);
        if (rc != COSRET_OK)
            return rc;
        rc = assembler.feed(piece.get(), pieceLen, &done);
        if (rc != COSRET_OK)
            return rc;
    }
    // The rebuilt frame is unwrapped with its whole length, not the last piece's.
    rc = m_protocal->unwrapCmd(crypt, param, assembler.frame(), assembler.length(), reply);
    if (rc == COSRET_OK)
        pause();
    return rc;
}
