/*
 * Exchanges text lines with a serial boot loader. sendCommand writes the framed request and, if
 * that succeeds, has sendInput gather one line, which unwrapCmd turns into the reply. The line's
 * length is not known beforehand, so its end is found by testing each byte as it comes.
 */
#include "BaseAPIEx_SerialVUZ.h"

#include <new>

#include "FPModuleTransport.h"
#include "SerialBindingIo.h"

BaseAPIEx_SerialVUZ::BaseAPIEx_SerialVUZ() : m_protocal(new (std::nothrow) CmdProtocal_SerialVUZ()) {}

BaseAPIEx_SerialVUZ::~BaseAPIEx_SerialVUZ() { delete m_protocal; }

COSRet BaseAPIEx_SerialVUZ::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam* control, ProtocalParam_SerialVUZ* param,
                                        const CmdSet* request, CmdSet* reply) {
    (void)control;
    COSRet rc = sendOutput(dev, ctx, crypt, nullptr, param, request);
    if (rc != COSRET_OK) return rc;
    return sendInput(dev, ctx, crypt, nullptr, param, reply);
}

COSRet BaseAPIEx_SerialVUZ::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* control, ProtocalParam_SerialVUZ* param,
                                       const CmdSet* request) {
    (void)control;
    if (!m_protocal || !request) return COSRET_ARGUMENTBAD;
    return SerialBinding_SendFrame(m_protocal, dev, ctx, crypt, param, request);
}

COSRet BaseAPIEx_SerialVUZ::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* control, ProtocalParam_SerialVUZ* param,
                                      CmdSet* reply) {
    (void)control;
    if (!m_protocal || !reply) return COSRET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> line = FPModule_IoBuffer();
    if (!line) return COSRET_HOST_MEMORY;
    // n advances only when a byte has been stored, and the bound keeps the write inside the
    // buffer. Reading singly leaves whatever follows the line feed on the line for the next call.
    for (uint64_t n = 0; n < FPMODULE_IO_BUFFER;) {
        uint64_t got = 1;
        const COSRet rc = SerialBinding_Read(dev, ctx, line.get() + n, &got);
        if (rc != COSRET_OK) return rc;
        if (got != 1) return COSRET_RECEIVE_DATA_INVALID;
        // The increment comes before unwrapCmd is called, so the length includes the line feed:
        // two characters, a carriage return and a line feed give n = 4.
        if (line[n++] == CmdProtocal_SerialVUZ::LINE_END) return m_protocal->unwrapCmd(crypt, param, line.get(), n, reply);
    }
    // Reached when the buffer is full and no line end was seen; the gathered bytes are discarded
    // with the buffer.
    return COSRET_RECEIVE_DATA_INVALID;
}
