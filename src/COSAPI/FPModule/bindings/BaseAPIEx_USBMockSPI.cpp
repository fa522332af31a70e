/*
 * Sends and receives over a serial-style transport in two separate steps, with no combined
 * exchange. The write step hands the request and the framing object to the shared serial helper;
 * the read step fetches one buffer and lets the same framing object unwrap it. Nothing is
 * remembered between the two, so the caller must pair each read with its write.
 */
#include "BaseAPIEx_USBMockSPI.h"

#include <new>

#include "FPModuleTransport.h"
#include "SerialBindingIo.h"

// A failed allocation leaves a null framing object instead of throwing; both transfer steps test
// for it.
BaseAPIEx_USBMockSPI::BaseAPIEx_USBMockSPI() : m_protocal(new (std::nothrow) CmdProtocal_USBMockSPI()) {}

BaseAPIEx_USBMockSPI::~BaseAPIEx_USBMockSPI() { delete m_protocal; }

COSRet BaseAPIEx_USBMockSPI::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam* control, ProtocalParam_USBMockSPI* param,
                                         const CmdSet* request, CmdSet* reply) {
    (void)dev;
    (void)ctx;
    (void)crypt;
    (void)control;
    (void)param;
    (void)request;
    (void)reply;
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_USBMockSPI::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam* control, ProtocalParam_USBMockSPI* param,
                                        const CmdSet* request) {
    (void)control;
    if (!m_protocal || !request) return COSRET_ARGUMENTBAD;
    return SerialBinding_SendFrame(m_protocal, dev, ctx, crypt, param, request);
}

COSRet BaseAPIEx_USBMockSPI::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, ProtocalParam_USBMockSPI* param,
                                       CmdSet* reply) {
    (void)control;
    if (!m_protocal || !reply) return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> in = FPModule_IoBuffer();
    if (!in) return COSRET_HOST_MEMORY;
    // Goes in as the buffer's capacity and comes back as the received length, which bounds the
    // unwrapping.
    uint64_t got = FPMODULE_IO_BUFFER;
    COSRet rc = SerialBinding_Read(dev, ctx, in.get(), &got);
    if (rc != COSRET_OK) return rc;
    return m_protocal->unwrapCmd(crypt, param, in.get(), got, reply);
}
