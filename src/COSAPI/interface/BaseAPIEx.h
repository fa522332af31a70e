// Base of every transport binding. Besides the named-lock hook it offers the two
// copies through which a caller's options record reaches a transport: the
// interface object's own copy (init_cosctx) and the transport's copy
// (init_devctx). The caller's record is never written. Bindings move their bytes
// through transfer (and reset), which take no reported length on trust.
#pragma once
#include <cstdint>

#include "COSAPI_DeviceContext.h"
#include "COSRet.h"
#include "DeviceIo_Context.h"

class BaseAPIEx {
public:
    BaseAPIEx() = default;
    virtual ~BaseAPIEx();
    BaseAPIEx(const BaseAPIEx&) = delete;
    BaseAPIEx& operator=(const BaseAPIEx&) = delete;

    // Bindings that serialise their exchanges with a named lock create it here.
    virtual COSRet initCommunicateMutex(const uint8_t* devPath, uint64_t pathLen);
    // The function interface names the line (the device path it connected) as soon as
    // the binding of a connection is made; a binding that keeps notes about its line
    // beyond one connection keeps them under that name. The base keeps nothing.
    virtual void setLinePath(const char* path);

    // Copies the options into the transport's record field by field; without a
    // source every field is 0 (write then read, no time-out, no logical unit).
    static COSRet init_devctx(const _cosDeviceContext* src, _deviceContext* dst);
    // Copies the whole options record; without a source the copy is all zero.
    static COSRet init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst);

    // One DeviceIo_SendCmd_Ex on the connection `dev` (a _DEV_HANDLE); transport codes
    // come back converted. *replyLen is the room at reply going in and the length
    // received coming out; a transport that reports more than that room (a registered
    // one may) gives RECEIVE_DATA_INVALID, and the caller reads nothing of the reply.
    // For a write-only transfer reply and replyLen may be null.
    static COSRet transfer(void* dev, _deviceContext* devctx, const uint8_t* data, uint64_t len, uint8_t* reply,
                           uint64_t* replyLen);
    // One DeviceIo_Reset_Ex on `dev` under the same rule: *answerLen is the room at
    // answer going in and the answer's length coming out; more than the room gives
    // RECEIVE_DATA_INVALID. Without an answer buffer only the length is asked for.
    static COSRet reset(void* dev, _deviceContext* devctx, uint8_t* answer, uint64_t* answerLen);
};
