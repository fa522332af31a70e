#include "BaseAPIEx_CCIDKey.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "FPModuleTransport.h"

namespace {

constexpr uint8_t kSw1Resend = 0x6C;
constexpr uint8_t kSw1MoreData = 0x61;

// Replies may carry secrets (the production-control key hands out a private key): the
// buffers are wiped before they are freed.
struct Wipe {
    void operator()(uint8_t* p) const {
        OPENSSL_cleanse(p, CCIDKEY_IO_BUFFER);
        delete[] p;
    }
};
using Buffer = std::unique_ptr<uint8_t[], Wipe>;

Buffer allocate() { return Buffer(new (std::nothrow) uint8_t[CCIDKEY_IO_BUFFER]); }

// How long a card works on a command at most, by its first bytes: a smart-key command
// by the smart-key set's table (FPModule_KeyApduBoundMs); the production-control key's RSA
// signature (00 A2) as an RSA private-key operation and its verification (00 A6) as
// other asymmetric work; every other command as an ordinary APDU.
uint64_t workBoundMs(const uint8_t* command, uint64_t length) {
    if (const uint64_t key = FPModule_KeyApduBoundMs(FPModule_KeySet::SmartKey, command, length)) return key;
    if (length >= 4 && command[0] == 0x00) {
        if (command[1] == 0xA2) return FPMODULE_BOUND_RSA_PRIVATE_MS;
        if (command[1] == 0xA6) return FPMODULE_BOUND_KEY_WORK_MS;
    }
    return FPMODULE_BOUND_APDU_MS;
}

// The time-out of the next exchange where the caller names none: `boundMs` on the
// clock of the time seam, as the real milliseconds the transport waits (the transport
// itself waits without end when no time-out is named). A caller's own time-out stays
// as it is, 0 (no limit) included.
void bound(_deviceContext* devctx, bool callerNamed, uint64_t boundMs) {
    if (callerNamed) return;
    const uint32_t scale = CommUtil_GetTimeScale();
    const uint64_t real = scale > 1 ? boundMs / scale : boundMs;
    devctx->timeoutGiven = 1;
    devctx->timeoutMs = real ? real : 1;
}

COSRet exchange(void* dev, _deviceContext* devctx, const uint8_t* command, uint64_t commandLen, uint8_t* reply,
                uint64_t* replyLen) {
    *replyLen = CCIDKEY_IO_BUFFER;
    return BaseAPIEx::transfer(dev, devctx, command, commandLen, reply, replyLen);
}

}  // namespace

BaseAPIEx_CCIDKey::BaseAPIEx_CCIDKey() : m_protocal(new (std::nothrow) CmdProtocal_CCIDKey()) {
    m_cryptParam.createBuffers();
}

BaseAPIEx_CCIDKey::~BaseAPIEx_CCIDKey() {
    delete m_protocal;
}

COSRet BaseAPIEx_CCIDKey::sendCommand(void* dev, void* ctx, const CmdCryptParam*, const CmdControlParam*,
                                      ProtocalParam_CCIDKey* param, const CmdSet* request, CmdSet* reply) {
    if (m_protocal == nullptr) return COSRET_ARGUMENTBAD;
    _deviceContext devctx;
    COSRet rc = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    Buffer command = allocate();
    Buffer answer = allocate();
    if (!command || !answer) return COSRET_HOST_MEMORY;
    uint64_t commandLen = CCIDKEY_IO_BUFFER;
    rc = m_protocal->wrapCmd(nullptr, param, request, command.get(), &commandLen);
    if (rc != COSRET_OK) return rc;

    // The command and its 6Cxx resend, which has the card do the same work again, wait
    // for as long as that work takes; a GET RESPONSE only fetches what the card has
    // ready.
    const bool callerNamed = devctx.timeoutGiven != 0;
    bound(&devctx, callerNamed, workBoundMs(command.get(), commandLen));
    uint64_t answerLen = 0;
    rc = exchange(dev, &devctx, command.get(), commandLen, answer.get(), &answerLen);
    if (rc != COSRET_OK) return rc;
    if (answerLen < 2) return COSRET_RECEIVE_DATA_INVALID;

    const uint8_t* result = answer.get();
    uint64_t resultLen = answerLen;
    Buffer gathered;
    if (answer[answerLen - 2] == kSw1Resend && commandLen > 0) {
        // The card names the length it wants in the last byte: the command once more.
        command[commandLen - 1] = answer[answerLen - 1];
        rc = exchange(dev, &devctx, command.get(), commandLen, answer.get(), &answerLen);
        if (rc != COSRET_OK) return rc;
        resultLen = answerLen;
    } else if (answer[answerLen - 2] == kSw1MoreData) {
        // The response waits on the card: fetch it piece by piece. Data that came with
        // the first 61xx status are not part of it.
        gathered = allocate();
        if (!gathered) return COSRET_HOST_MEMORY;
        bound(&devctx, callerNamed, FPMODULE_BOUND_APDU_MS);
        uint64_t have = 0;
        uint8_t sw1 = kSw1MoreData;
        uint8_t sw2 = answer[answerLen - 1];
        unsigned fetches = 0;
        while (sw1 == kSw1MoreData) {
            if (++fetches > CCIDKEY_MAX_GET_RESPONSE) return COSRET_RECEIVE_DATA_INVALID;
            const uint8_t getResponse[5] = {0x00, 0xC0, 0x00, 0x00, sw2};
            rc = exchange(dev, &devctx, getResponse, sizeof getResponse, answer.get(), &answerLen);
            if (rc != COSRET_OK) return rc;
            if (answerLen < 2) return COSRET_RECEIVE_DATA_INVALID;
            const uint64_t part = answerLen - 2;
            // The status word must still fit after the gathered data.
            if (part > CCIDKEY_IO_BUFFER - 2 - have) return COSRET_BUFFER_TOO_SMALL;
            if (part) std::memcpy(gathered.get() + have, answer.get(), part);
            have += part;
            sw1 = answer[answerLen - 2];
            sw2 = answer[answerLen - 1];
        }
        gathered[have] = sw1;
        gathered[have + 1] = sw2;
        result = gathered.get();
        resultLen = have + 2;
    }
    return m_protocal->unwrapCmd(nullptr, param, result, resultLen, reply);
}

COSRet BaseAPIEx_CCIDKey::sendOutput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                     ProtocalParam_CCIDKey*, const CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_CCIDKey::sendInput(void*, void*, const CmdCryptParam*, const CmdControlParam*,
                                    ProtocalParam_CCIDKey*, CmdSet*) {
    return COSRET_NOT_SUPPORTED;
}

COSRet BaseAPIEx_CCIDKey::resetReader(void* dev, void* ctx, uint8_t* atr, uint64_t* atrLen) {
    _deviceContext devctx;
    const COSRet rc = init_devctx(static_cast<const _cosDeviceContext*>(ctx), &devctx);
    if (rc != COSRET_OK) return rc;
    // Powering the card on is answered with its answer-to-reset, as soon as an ordinary
    // APDU: a reader that never answers ends the open within that bound.
    bound(&devctx, devctx.timeoutGiven != 0, FPMODULE_BOUND_APDU_MS);
    return reset(dev, &devctx, atr, atrLen);
}
