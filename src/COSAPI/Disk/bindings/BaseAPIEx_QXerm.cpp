/*
 * Carries one command per call to a QXerm device and brings the answer back. On the card line the
 * caller's options record is turned into a device context, the request is framed by the protocol
 * object the class owns, one transfer is made, and the received bytes are unframed into the reply
 * object; the first step that fails ends the exchange and its code is returned. The block store
 * line shares only the context step and then makes a transfer without bytes.
 */
#include "BaseAPIEx_QXerm.h"

#include <new>

#include "CommSecret.h"

// The non-throwing new leaves m_protocal null when memory runs out, so construction goes on and
// sendCommand has to test the pointer before using it.
BaseAPIEx_QXerm::BaseAPIEx_QXerm() : m_protocal(new (std::nothrow) CmdProtocal_QXerm()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_QXerm::~BaseAPIEx_QXerm() {
    delete m_protocal;
}

COSRet BaseAPIEx_QXerm::sendCommand(void* dev, void* ctx, const CmdCryptParam*, const CmdControlParam*,
                                    ProtocalParam_QXerm* param, const CmdSet* request, CmdSet* reply) {
    if (m_protocal == nullptr) return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    // The line is plain: commands carry PINs and keys as they are, replies keys and
    // certificates. Both buffers are wiped when they go.
    commutil::SecretBytes command, answer;
    try {
        command.resize(QXERM_IO_BUFFER);
        answer.resize(QXERM_IO_BUFFER);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    // Goes in as the room of the command buffer; the value left by the framing is the number of
    // bytes handed to the transfer.
    uint64_t commandLen = QXERM_IO_BUFFER;
    // No channel record reaches the framing.
    rc = m_protocal->wrapCmd(nullptr, param, request, command.data(), &commandLen);
    if (rc != COSRET_OK) return rc;
    // Starts as the room for the answer. The unframing gets the value left after the transfer and
    // not the size of the buffer.
    uint64_t answerLen = QXERM_IO_BUFFER;
    rc = transfer(dev, &devctx, command.data(), commandLen, answer.data(), &answerLen);
    if (rc != COSRET_OK) return rc;
    return m_protocal->unwrapCmd(nullptr, param, answer.data(), answerLen, reply);
}

COSRet BaseAPIEx_QXerm::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*, ProtocalParam_QXerm*,
                                   const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_QXerm::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*, ProtocalParam_QXerm*,
                                  CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

BaseAPIEx_QXermCryptStore::BaseAPIEx_QXermCryptStore() : m_protocal(new (std::nothrow) CmdProtocal_QXermCryptStore()) {}

BaseAPIEx_QXermCryptStore::~BaseAPIEx_QXermCryptStore() {
    delete m_protocal;
}

COSRet BaseAPIEx_QXermCryptStore::sendCommand(void* dev, void* ctx, const CmdCryptParam*, const CmdControlParam*,
                                              ProtocalParam_QXermCryptStore*, const CmdSet*, CmdSet*) {
    // The options must be converted before the transfer, because besides dev this context is the
    // only thing the transport call receives.
    _deviceContext devctx;
    COSRet rc = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    // The block store's request travels in the options record, not in bytes.
    return transfer(dev, &devctx, nullptr, 0, nullptr, nullptr);
}

COSRet BaseAPIEx_QXermCryptStore::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                             ProtocalParam_QXermCryptStore*, const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_QXermCryptStore::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                            ProtocalParam_QXermCryptStore*, CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}
