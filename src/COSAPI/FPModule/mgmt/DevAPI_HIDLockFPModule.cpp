/*
 * Manages the lock module over one borrowed binding, by two routes. The version query, the switch
 * to the loader and the clearing go through apdu(), which composes the command and maps the status
 * word to a return code. Caller-built commands go through raw(), which returns the reply bytes
 * without mapping them. Both routes make a new parameter record and reset the reply before
 * sending, so no exchange leaves state in this object.
 */
#include "DevAPI_HIDLockFPModule.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSets.h"
#include "LockModuleCommon.h"
#include "MgmtCommon.h"
#include "ProtocalParam_QJ258.h"
#include "RecvParser.h"

namespace {
constexpr uint8_t kCla = 0x80;
constexpr uint8_t kInsVersion = 0xFB;
constexpr uint8_t kInsToLoader = 0xFE;
constexpr uint8_t kInsClear = 0x1A;
}  // namespace

// m_alive carries no data: it is null only if its allocation failed, and getDeviceInfo then
// refuses to work.
DevAPI_HIDLockFPModule::DevAPI_HIDLockFPModule(BaseAPIEx_HIDKey* binding)
    : m_binding(binding), m_alive(new (std::nothrow) uint8_t(1)) {}

DevAPI_HIDLockFPModule::~DevAPI_HIDLockFPModule() { delete m_alive; }

COSRet DevAPI_HIDLockFPModule::getSupportedDevInfo(uint32_t* mask) {
    if (!mask) return COSRET_ARGUMENTBAD;
    *mask = SUPPORTED_ITEMS;
    return COSRET_OK;
}

COSRet DevAPI_HIDLockFPModule::apdu(void* dev, void* ctx, uint8_t ins, const uint8_t* data, uint64_t len,
                                    bool withLe, uint64_t timeoutMs, CmdSet_UKey* reply) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    CmdSet_UKey request;
    // Data, when given, decides the form and withLe is ignored. Without data, withLe chooses
    // between a trailing length of 0, as in 80 FB 00 00 00, and the bare four-byte header. The
    // cast makes the 0 a length, since a plain literal could also convert to a null pointer.
    COSRet rc = data ? request.compose(kCla, ins, 0x00, 0x00, data, len)
                     : (withLe ? request.compose(kCla, ins, 0x00, 0x00, static_cast<uint64_t>(0))
                               : request.compose(kCla, ins, 0x00, 0x00));
    if (rc != COSRET_OK) return rc;
    ProtocalParam_QJ258 param;
    // Set even when the caller passes 0, so it replaces any default the record was built with.
    param.m_reportTimeout = timeoutMs;
    CmdSet_UKey* answer = reply;
    // The reply is reset first so that nothing from an earlier exchange can pass for this answer.
    rc = answer->resetInData();
    if (rc == COSRET_OK)
        rc = m_binding->sendCommand(dev, ctx, m_binding->getActiveCrypt(), nullptr, &param, &request, answer);
    // A failed exchange returns its own error; the status word counts only after a completed one.
    if (rc != COSRET_OK) return rc;
    return RecvParser_SKF::receiveData2COSRet(answer->getSW());
}

COSRet DevAPI_HIDLockFPModule::getDeviceInfo(void* dev, void* ctx, uint32_t mask, _COSAPI_DevInfo* info) {
    if (!m_binding) return COSRET_BASEAPI_INVALID;
    if (!m_alive) return COSRET_RECVPARSER_INVALID;
    if (!info) return COSRET_ARGUMENTBAD;
    // One foreign bit refuses the whole request: mask 0x8001 sends nothing, although 0x8000 alone
    // would be served.
    if (mask & ~SUPPORTED_ITEMS) return COSRET_NOT_SUPPORTED;
    // Past this line the mask can only be 0x8000, so no choice between items is needed. With mask
    // 0, info stays untouched but must still not be null.
    if (mask == 0) return COSRET_OK;
    CmdSet_UKey reply;
    COSRet rc = apdu(dev, ctx, kInsVersion, nullptr, 0, true, 0, &reply);
    if (rc != COSRET_OK) return rc;
    // A module always has a version: an answer with none is another command's.
    if (reply.getInDataLen() == 0 || reply.getInDataLen() > VERSION_MAX) return COSRET_RECEIVE_DATA_INVALID;
    // The longest version accepted, 127 bytes, puts the terminator at index 127, so szVersion
    // needs room for at least 128.
    std::memcpy(info->szVersion, reply.getInData(), static_cast<size_t>(reply.getInDataLen()));
    info->szVersion[reply.getInDataLen()] = '\0';
    return COSRET_OK;
}

COSRet DevAPI_HIDLockFPModule::fpModuleToLoader(void* dev, void* ctx) {
    CmdSet_UKey reply;
    // The guard travels as the data field, which makes the withLe argument irrelevant here.
    return apdu(dev, ctx, kInsToLoader, LOCKMODULE_LOADER_GUARD, sizeof LOCKMODULE_LOADER_GUARD, false,
                TO_LOADER_TIMEOUT_MS, &reply);
}

COSRet DevAPI_HIDLockFPModule::clearUserCOS(void* dev, void* ctx) {
    CmdSet_UKey reply;
    return apdu(dev, ctx, kInsClear, nullptr, 0, true, 0, &reply);
}

COSRet DevAPI_HIDLockFPModule::clearCOS(void* dev, void* ctx) { return clearUserCOS(dev, ctx); }

COSRet DevAPI_HIDLockFPModule::toLoader(void* dev, void* ctx, uint64_t arg1, uint64_t arg2, uint32_t marker) {
    (void)arg1;
    (void)arg2;
    // The marker is the only argument that matters; arg1 and arg2 are ignored.
    if (marker != DEVAPI_FPMODULE_MARKER) return COSRET_ARGUMENTBAD;
    return fpModuleToLoader(dev, ctx);
}

// Expects a composed request, a reply object of the same kind and a binding its callers have
// already tested.
COSRet DevAPI_HIDLockFPModule::raw(void* dev, void* ctx, CmdSet* request, CmdSet* reply, uint8_t* out,
                                   uint64_t* outLen) {
    ProtocalParam_QJ258 param;
    COSRet rc = reply->resetInData();
    // No crypt object is passed here, whereas apdu() passes the binding's active one. An error
    // status from the module stays in the reply bytes and does not become a return code.
    if (rc == COSRET_OK) rc = m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, request, reply);
    if (rc != COSRET_OK) return rc;
    return DevAPI_CopyOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}

COSRet DevAPI_HIDLockFPModule::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t len, uint8_t* out,
                                           uint64_t* outLen) {
    // Missing arguments give the same code as a missing binding; out is not tested here but passed
    // on to the final copy.
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    // The HID framing carries no prebuilt-APDU kind: the APDU goes out as the same
    // bytes in a byte stream, and the reply comes back whole.
    CmdSet_BinStream request, reply;
    COSRet rc = request.compose(cmd, len);
    if (rc != COSRET_OK) return rc;
    return raw(dev, ctx, &request, &reply, out, outLen);
}

COSRet DevAPI_HIDLockFPModule::sendCommandEx(void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind, const uint8_t* cmd,
                                             uint64_t len, uint8_t* out, uint64_t* outLen) {
    if (!m_binding || !cmd || !outLen) return COSRET_BASEAPI_INVALID;
    if (kind == COSAPI_CMDSET_BINSTREAM) return sendCommand(dev, ctx, cmd, len, out, outLen);
    if (kind == COSAPI_CMDSET_SMODULEBIN) {
        // Request and reply are both of the module packet kind, so the answer is taken in the form
        // the command was sent in.
        CmdSet_SModuleBin request, reply;
        COSRet rc = request.compose(cmd, len);
        if (rc != COSRET_OK) return rc;
        return raw(dev, ctx, &request, &reply, out, outLen);
    }
    return COSRET_NOT_SUPPORTED;
}
