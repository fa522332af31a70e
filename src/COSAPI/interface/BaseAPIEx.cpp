/*
 * Implements the shared part of the transport bindings: the default hooks, the two copies of the
 * options record, and the checked send and reset. A binding converts the caller's options with
 * init_devctx, then passes the result to transfer or reset. Both of these hand the transport's
 * result to one helper, which converts failures and compares the reported length with the room
 * that was offered.
 */
#include "BaseAPIEx.h"

#include <cstring>

#include "COSCommon.h"
#include "DeviceIo.h"

BaseAPIEx::~BaseAPIEx() = default;

// Succeeds without creating a lock, so a binding that needs none can leave this hook alone.
COSRet BaseAPIEx::initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen) { return COSRET_OK; }

void BaseAPIEx::setLinePath(const char*) {}

COSRet BaseAPIEx::init_devctx(const _cosDeviceContext* src, _deviceContext* dst) {
    if (!dst) return COSRET_ARGUMENTBAD;
    // Clearing comes before the source check, so a null source still gives a fully defined record,
    // and a field not assigned below reads as 0.
    std::memset(dst, 0, sizeof *dst);
    if (!src) return COSRET_OK;
    dst->mode = src->mode;
    dst->specialOp = src->specialOp;
    dst->specialParam = src->specialParam;
    dst->reserved0 = src->reserved0;
    dst->baudRate = src->baudRate;
    dst->flowControl = src->flowControl;
    dst->dataBits = src->dataBits;
    dst->parity = src->parity;
    dst->stopBits = src->stopBits;
    dst->timeoutGiven = src->timeoutGiven;
    dst->timeoutMs = src->timeoutMs;
    dst->reserved1 = src->reserved1;
    dst->lunGiven = src->lunGiven;
    dst->lun = src->lun;
    dst->lunExtra = src->lunExtra;
    return COSRET_OK;
}

COSRet BaseAPIEx::init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst) {
    if (!dst) return COSRET_ARGUMENTBAD;
    // Copying a record onto itself would hand memcpy overlapping ranges, which is undefined; the
    // record already holds the wanted contents.
    if (src == dst) return COSRET_OK;
    if (src)
        std::memcpy(dst, src, sizeof *dst);
    else
        std::memset(dst, 0, sizeof *dst);
    return COSRET_OK;
}

namespace {

// What a transport call that fills `reply` (room `room` going in) comes to: its code
// converted, and a reported length beyond the room RECEIVE_DATA_INVALID.
COSRet received(DeviceIoRet io, const uint8_t* reply, uint64_t room, const uint64_t* replyLen) {
    if (io != DEVIORET_OK) return COSCommon_DeviceIoRetConvert(io);
    // With room 64 and a reported 80, the reply is refused. Without a reply buffer the length is
    // only an answer to a query, so it is not compared.
    if (reply && replyLen && *replyLen > room) return COSRET_RECEIVE_DATA_INVALID;
    return COSRET_OK;
}

}  // namespace

COSRet BaseAPIEx::transfer(void* dev, _deviceContext* devctx, const uint8_t* data, uint64_t len, uint8_t* reply,
                           uint64_t* replyLen) {
    // The room must be saved before the call, because the transport overwrites *replyLen with the
    // received length and the comparison would otherwise test that value against itself.
    const uint64_t room = replyLen ? *replyLen : 0;
    return received(DeviceIo_SendCmd_Ex(static_cast<_DEV_HANDLE*>(dev), devctx, data, len, reply, replyLen), reply,
                    room, replyLen);
}

COSRet BaseAPIEx::reset(void* dev, _deviceContext* devctx, uint8_t* answer, uint64_t* answerLen) {
    const uint64_t room = answerLen ? *answerLen : 0;
    return received(DeviceIo_Reset_Ex(static_cast<_DEV_HANDLE*>(dev), devctx, answer, answerLen), answer, room,
                    answerLen);
}
