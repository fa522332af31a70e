/*
 * Exchanges framed packages with a serial lock module, keeping no state about the line between
 * calls. sendCommand chains sendOutput and sendInput with short pauses. The write goes through
 * SerialBinding_SendFrame, while sendInput reads in stages because each stage tells it whether,
 * and how far, to read on. The collected bytes then go to unwrapCmd, which fills the reply.
 */
#include "BaseAPIEx_SerialLockFPModule.h"

#include <new>

#include "CommTime.h"
#include "FPModuleTransport.h"
#include "SerialBindingIo.h"

BaseAPIEx_SerialLockFPModule::BaseAPIEx_SerialLockFPModule()
    : m_protocal(new (std::nothrow) CmdProtocal_SerialLockFPModule()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_SerialLockFPModule::~BaseAPIEx_SerialLockFPModule() { delete m_protocal; }

COSRet BaseAPIEx_SerialLockFPModule::sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt,
                                                 const CmdControlParam* control,
                                                 ProtocalParam_SerialLockFPModule* param, const CmdSet* request,
                                                 CmdSet* reply) {
    // Tested here as well as in the two halves, so that a missing reply is found before the
    // request is on the line.
    if (!m_protocal || !request || !reply) return COSRET_ARGUMENTBAD;
    COSRet rc = sendOutput(dev, ctx, crypt, control, param, request);
    if (rc != COSRET_OK) return rc;
    CommUtil_Sleep(PAUSE_MS);
    rc = sendInput(dev, ctx, crypt, control, param, reply);
    if (rc == COSRET_OK) CommUtil_Sleep(PAUSE_MS);
    return rc;
}

COSRet BaseAPIEx_SerialLockFPModule::sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                                const CmdControlParam* control,
                                                ProtocalParam_SerialLockFPModule* param, const CmdSet* request) {
    (void)control;
    if (!m_protocal || !request) return COSRET_ARGUMENTBAD;
    return SerialBinding_SendFrame(m_protocal, dev, ctx, crypt, param, request);
}

COSRet BaseAPIEx_SerialLockFPModule::sendInput(void* dev, void* ctx, const CmdCryptParam* crypt,
                                               const CmdControlParam* control,
                                               ProtocalParam_SerialLockFPModule* param, CmdSet* reply) {
    (void)control;
    if (!m_protocal || !reply) return COSRET_ARGUMENTBAD;
    uint64_t syncLen = 0;
    COSRet rc = m_protocal->getSyncByteLen(&syncLen);
    if (rc != COSRET_OK) return rc;
    // Keeps headerRest below from wrapping around: it is an unsigned difference, and a sync length
    // above HEADER_LEN would turn it into a huge read.
    if (syncLen == 0 || syncLen > CmdProtocal_SerialLockFPModule::HEADER_LEN) return COSRET_RECEIVE_DATA_INVALID;
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame) return COSRET_HOST_MEMORY;

    uint64_t got = syncLen;
    rc = SerialBinding_Read(dev, ctx, frame.get(), &got);
    if (rc != COSRET_OK) return rc;
    // A short read counts as a bad package too, since the sync check needs syncLen bytes to look
    // at.
    if (got != syncLen || m_protocal->checkSyncBytes(frame.get(), got) != COSRET_OK)
        return COSRET_RECEIVE_DATA_INVALID;

    const uint64_t headerRest = CmdProtocal_SerialLockFPModule::HEADER_LEN - syncLen;
    got = headerRest;
    rc = SerialBinding_Read(dev, ctx, frame.get() + syncLen, &got);
    if (rc != COSRET_OK) return rc;
    if (got != headerRest) return COSRET_RECEIVE_DATA_INVALID;

    // Big-endian length from the last two of the nine header bytes: 0x01 0x02 gives 258. The
    // largest value, 65535, makes 65544 bytes with the header, which still fits the 102400-byte
    // buffer.
    const uint64_t len = static_cast<uint64_t>(frame[7]) << 8 | frame[8];
    uint64_t total = CmdProtocal_SerialLockFPModule::HEADER_LEN;
    // A package announcing no bytes ends with its header; asking the transport for more would be a
    // read of length 0.
    if (len) {
        got = len;
        rc = SerialBinding_Read(dev, ctx, frame.get() + total, &got);
        if (rc != COSRET_OK) return rc;
        // Adds what arrived, not what was announced, so unwrapCmd is told the true number of bytes
        // in the buffer.
        total += got;
    }
    return m_protocal->unwrapCmd(crypt, param, frame.get(), total, reply);
}
