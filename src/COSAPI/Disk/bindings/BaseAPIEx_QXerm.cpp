#include "BaseAPIEx_QXerm.h"

#include <memory>
#include <new>

#include "COSCommon.h"
#include "DeviceIo.h"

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
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[QXERM_IO_BUFFER]);
    std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[QXERM_IO_BUFFER]);
    if (!command || !answer) return COSRET_HOST_MEMORY;
    uint64_t commandLen = QXERM_IO_BUFFER;
    // The line is plain: no channel record reaches the framing.
    rc = m_protocal->wrapCmd(nullptr, param, request, command.get(), &commandLen);
    if (rc != COSRET_OK) return rc;
    uint64_t answerLen = QXERM_IO_BUFFER;
    DeviceIoRet io = DeviceIo_SendCmd_Ex(static_cast<_DEV_HANDLE*>(dev), &devctx, command.get(), commandLen,
                                         answer.get(), &answerLen);
    if (io != DEVIORET_OK) return COSCommon_DeviceIoRetConvert(io);
    return m_protocal->unwrapCmd(nullptr, param, answer.get(), answerLen, reply);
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
    _deviceContext devctx;
    COSRet rc = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    DeviceIoRet io = DeviceIo_SendCmd_Ex(static_cast<_DEV_HANDLE*>(dev), &devctx, nullptr, 0, nullptr, nullptr);
    return io == DEVIORET_OK ? COSRET_OK : COSCommon_DeviceIoRetConvert(io);
}

COSRet BaseAPIEx_QXermCryptStore::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                             ProtocalParam_QXermCryptStore*, const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_QXermCryptStore::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                            ProtocalParam_QXermCryptStore*, CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}
