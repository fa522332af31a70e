// Raw pass-through of device management: the caller's bytes go out as one
// command of a byte-stream kind and the reply's bytes come back whole, with the
// library's output rule (a null `out` asks for the length; a short one gives
// BUFFER_TOO_SMALL and leaves the length as it was).
#pragma once
#include <cstdint>
#include <cstring>

#include "COSRet.h"
#include "CmdSet_Kinds.h"

class CmdCryptParam;

// Copies a reply under the output rule above; a null `outLen` is ARGUMENTBAD.
COSRet DevAPI_CopyOut(const uint8_t* reply, uint64_t replyLen, uint8_t* out, uint64_t* outLen);

// Sends `cmd` as a `Request` (CmdSet_BinStream unless a device speaks another raw
// kind) through `binding` under `crypt` and the binding's own parameter record `param`, and copies the reply out. A
// missing binding, command or length pointer is BASEAPI_INVALID, nothing sent.
template <class Request = CmdSet_BinStream, class Binding, class Param>
COSRet DevAPI_PassThrough(Binding* binding, void* dev, void* ctx, const CmdCryptParam* crypt, Param* param,
                          const uint8_t* cmd, uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (binding == nullptr || cmd == nullptr || outLen == nullptr) return COSRET_BASEAPI_INVALID;
    Request request;
    COSRet rc = request.compose(cmd, len);
    if (rc != COSRET_OK) return rc;
    Request reply;
    rc = reply.resetInData();
    if (rc != COSRET_OK) return rc;
    rc = binding->sendCommand(dev, ctx, crypt, nullptr, param, &request, &reply);
    if (rc != COSRET_OK) return rc;
    return DevAPI_CopyOut(reply.getInData(), reply.getInDataLen(), out, outLen);
}
