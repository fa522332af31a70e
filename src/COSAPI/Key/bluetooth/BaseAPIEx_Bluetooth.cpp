/*
 * Carries out one command as wrap, transfer and unwrap: the framing object builds the request
 * frame, the transport call exchanges it for an answer, and the same framing object fills the
 * reply set from that. Each step runs only if the one before it succeeded. The one-way calls are
 * refused.
 */
#include "BaseAPIEx_Bluetooth.h"

#include <memory>
#include <new>

#include "COSCommon.h"
#include "DeviceIo.h"

// A failed allocation leaves m_protocal null instead of throwing; sendCommand tests for that
// before using it.
BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth() : m_protocal(new (std::nothrow) CmdProtocal_Bluetooth()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_Bluetooth::~BaseAPIEx_Bluetooth() {
    delete m_protocal;
}

COSRet BaseAPIEx_Bluetooth::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam*,
                                        ProtocalParam_Bluetooth*, const CmdSet* request, CmdSet* reply) {
    if (m_protocal == nullptr) return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[BLUETOOTH_IO_BUFFER]);
    std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[BLUETOOTH_IO_BUFFER]);
    if (!command || !answer) return COSRET_HOST_MEMORY;
    // Capacity on the way in, frame length on the way out; only that many bytes are then sent.
    // answerLen is used the same way.
    uint64_t commandLen = BLUETOOTH_IO_BUFFER;
    rc = m_protocal->wrapCmd(crypt, nullptr, request, command.get(), &commandLen);
    if (rc != COSRET_OK) return rc;
    uint64_t answerLen = BLUETOOTH_IO_BUFFER;
    rc = transfer(dev, &devctx, command.get(), commandLen, answer.get(), &answerLen);
    if (rc != COSRET_OK) return rc;
    return m_protocal->unwrapCmd(crypt, nullptr, answer.get(), answerLen, reply);
}

COSRet BaseAPIEx_Bluetooth::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                       ProtocalParam_Bluetooth*, const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_Bluetooth::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                      ProtocalParam_Bluetooth*, CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}
