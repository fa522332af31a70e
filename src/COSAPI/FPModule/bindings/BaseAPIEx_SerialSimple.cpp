/*
 * Passes raw commands to a serial module and reads replies whose size the caller must set
 * beforehand. sendCommand runs sendOutput and, if that succeeds, sendInput. The reply object works
 * both ways: its received length says how much to read, and unwrapCmd then stores the result in
 * it.
 */
#include "BaseAPIEx_SerialSimple.h"

#include <new>

#include "FPModuleTransport.h"
#include "SerialBindingIo.h"

BaseAPIEx_SerialSimple::BaseAPIEx_SerialSimple() : m_protocal(new (std::nothrow) CmdProtocal_SerialSimple()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_SerialSimple::~BaseAPIEx_SerialSimple() { delete m_protocal; }

COSRet BaseAPIEx_SerialSimple::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* control, ProtocalParam_SerialSimple* param,
                                           const CmdSet* request, CmdSet* reply) {
    (void)control;
    COSRet rc = sendOutput(dev, ctx, crypt, nullptr, param, request);
    if (rc != COSRET_OK) return rc;
    return sendInput(dev, ctx, crypt, nullptr, param, reply);
}

COSRet BaseAPIEx_SerialSimple::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam* control, ProtocalParam_SerialSimple* param,
                                          const CmdSet* request) {
    (void)control;
    if (!m_protocal || !request) return COSRET_ARGUMENTBAD;
    return SerialBinding_SendFrame(m_protocal, dev, ctx, crypt, param, request);
}

COSRet BaseAPIEx_SerialSimple::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam* control, ProtocalParam_SerialSimple* param,
                                         CmdSet* reply) {
    (void)control;
    if (!m_protocal || !reply) return COSRET_ARGUMENTBAD;
    // Must be read before unwrapCmd, which is handed the same reply to fill. A reply set to 12
    // leads to one read asking for 12 bytes.
    const uint64_t expected = reply->getInDataLen();
    // The read goes straight into a buffer of this fixed size, so a larger announced length is
    // refused before the transport is called.
    if (expected > FPMODULE_IO_BUFFER) return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> in = FPModule_IoBuffer();
    if (!in) return COSRET_HOST_MEMORY;
    // Holds the wanted size going in and the received size coming out; unwrapCmd gets the latter.
    uint64_t got = expected;
    COSRet rc = SerialBinding_Read(dev, ctx, in.get(), &got);
    if (rc != COSRET_OK) return rc;
    return m_protocal->unwrapCmd(crypt, param, in.get(), got, reply);
}
