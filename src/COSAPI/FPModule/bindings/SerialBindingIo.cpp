/*
 * Carries a serial exchange as two separate transfers, a write-only one for the framed request and
 * a read-only one whose raw bytes the caller still has to unwrap.
 */
#include "SerialBindingIo.h"

#include "FPModuleTransport.h"

COSRet SerialBinding_SendFrame(CmdProtocal* framing, void* dev, void* ctx, const CmdCryptParam* crypt,
                               ProtocalParam* param, const CmdSet* request) {
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_WRITE_ONLY, &devctx);
    if (rc != COSRET_OK) return rc;
    std::unique_ptr<uint8_t[]> frame = FPModule_IoBuffer();
    if (!frame) return COSRET_HOST_MEMORY;
    // Goes in as the room in the buffer and comes back as the frame's length, which is all that
    // gets sent.
    uint64_t frameLen = FPMODULE_IO_BUFFER;
    rc = framing->wrapCmd(crypt, param, request, frame.get(), &frameLen);
    if (rc != COSRET_OK) return rc;
    return FPModule_Transfer(dev, &devctx, frame.get(), frameLen, nullptr, nullptr);
}

COSRet SerialBinding_Read(void* dev, void* ctx, uint8_t* out, uint64_t* len) {
    _deviceContext devctx;
    COSRet rc = FPModule_DeviceContext(ctx, DEVCTX_MODE_READ_ONLY, &devctx);
    if (rc != COSRET_OK) return rc;
    return FPModule_Transfer(dev, &devctx, nullptr, 0, out, len);
}
