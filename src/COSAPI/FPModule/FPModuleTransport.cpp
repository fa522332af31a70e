/*
 * Prepares a device context, optionally sets its time-out, and passes it to the device I/O call,
 * whose failures are converted to COSRet codes.
 */
#include "FPModuleTransport.h"

#include "COSCommon.h"

COSRet FPModule_DeviceContext(void* ctx, int64_t mode, _deviceContext* devctx) {
    COSRet rc = BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(ctx), devctx);
    if (rc != COSRET_OK)
        return rc;
    // A negative mode keeps whatever init_devctx left in the context.
    if (mode >= 0)
        devctx->mode = static_cast<uint32_t>(mode);
    return COSRET_OK;
}

void FPModule_SetTimeout(_deviceContext* devctx, uint64_t ms) {
    devctx->timeoutGiven = 1;
    devctx->timeoutMs = ms;
}

COSRet FPModule_Transfer(void* dev, _deviceContext* devctx, const uint8_t* data, uint64_t len, uint8_t* reply,
                         uint64_t* replyLen) {
    DeviceIoRet rc = DeviceIo_SendCmd_Ex(static_cast<_DEV_HANDLE*>(dev), devctx, data, len, reply, replyLen);
    return rc == DEVIORET_OK ? COSRET_OK : COSCommon_DeviceIoRetConvert(rc);
}
