/*
 * Sets up the object and carries commands to the key and back. An operation describes its command
 * as an Apdu; run checks the object and the field size, composes the request, sends it through
 * m_exchange and maps the status word. Only on success does the reply reach the operation, which
 * can pass its bytes to the caller with handOut. sendCommand uses the same exchange for bytes the
 * caller has already composed.
 */
#include "SKFAPI_Common.h"

#include <cstring>
#include <new>

using skfwire::kMaxDataField;

// The nothrow form leaves m_recvParser null when memory runs out, and startChecks then reports
// that on each call instead of the constructor throwing.
SKFAPI_Common::SKFAPI_Common(BaseAPIEx* binding, std::unique_ptr<SKFExchange> exchange)
    : m_baseAPI(binding), m_recvParser(new (std::nothrow) RecvParser_SKF()), m_exchange(std::move(exchange)) {}

SKFAPI_Common::~SKFAPI_Common() {
    delete m_recvParser;
    m_recvParser = nullptr;
}

COSRet SKFAPI_Common::startChecks() const {
    if (!m_baseAPI || !m_exchange || !m_exchange->binding())
        return COSRET_BASEAPI_INVALID;
    if (!m_recvParser)
        return COSRET_RECVPARSER_INVALID;
    return COSRET_OK;
}

COSRet SKFAPI_Common::run(void* dev, void* ctx, const Apdu& apdu, std::unique_ptr<CmdSet_APDU>* reply,
                         ProtocalParam* record) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK)
        return rc;
    if (apdu.hasData && apdu.len > kMaxDataField)
        return COSRET_DATA_LEN_ERROR;
    std::unique_ptr<CmdSet_APDU> request = m_exchange->newApdu();
    std::unique_ptr<CmdSet_APDU> answer = m_exchange->newApdu();
    if (!request || !answer)
        return COSRET_HOST_MEMORY;
    // hasLe decides, not the value of le, because an Le of 0 is a field that must be sent.
    if (apdu.hasData && apdu.hasLe)
        rc = request->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data, apdu.len, apdu.le);
    else if (apdu.hasData)
        rc = request->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data, apdu.len);
    else if (apdu.hasLe)
        rc = request->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.le);
    else
        rc = request->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2);
    if (rc != COSRET_OK)
        return rc;
    if (apdu.readsReply) {
        rc = answer->resetInData();
        if (rc != COSRET_OK)
            return rc;
    }
    rc = m_exchange->transmitUnder(record, dev, ctx, request.get(), answer.get());
    if (rc != COSRET_OK)
        return rc;
    rc = RecvParser_SKF::receiveData2COSRet(answer->getSW());
    if (rc != COSRET_OK)
        return rc;
    // Any failure above returns before this, leaving *reply as it was, so callers test the code
    // before they touch it.
    if (reply)
        *reply = std::move(answer);
    return COSRET_OK;
}

COSRet SKFAPI_Common::handOut(const uint8_t* bytes, uint64_t n, uint8_t* out, uint64_t* outLen) {
    if (!out) {
        *outLen = n;
        return COSRET_OK;
    }
    if (*outLen < n)
        return COSRET_BUFFER_TOO_SMALL;
    // An empty reply may come with a null pointer, which memcpy must not be given even for length
    // 0.
    if (n)
        std::memcpy(out, bytes, n);
    *outLen = n;
    return COSRET_OK;
}

COSRet SKFAPI_Common::sendCommand(void* dev, void* ctx, const uint8_t* cmd, uint64_t cmdLen, uint8_t* out,
                                  uint64_t* outLen) {
    COSRet rc = startChecks();
    if (rc != COSRET_OK)
        return rc;
    if (!cmd || !outLen)
        return COSRET_ARGUMENTBAD;
    std::unique_ptr<CmdSet> request = m_exchange->newRaw();
    std::unique_ptr<CmdSet> reply = m_exchange->newRaw();
    if (!request || !reply)
        return COSRET_HOST_MEMORY;
    rc = m_exchange->composeRaw(request.get(), cmd, cmdLen);
    if (rc != COSRET_OK)
        return rc;
    rc = reply->resetInData();
    if (rc != COSRET_OK)
        return rc;
    rc = m_exchange->transmitRaw(dev, ctx, request.get(), reply.get());
    if (rc != COSRET_OK)
        return rc;
    return handOut(reply->getInData(), reply->getInDataLen(), out, outLen);
}
