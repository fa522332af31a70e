/*
 * Turns an APDU description, a reader frame or a caller's raw bytes into a command set and
 * exchanges it for an answer through the binding. The three ways in follow one course: allocate
 * request and answer, compose the request, reset the answer's receive buffer, then send, which
 * picks the framing record. The APDU and reader paths go on to map the status word and hand over
 * the answer object, while the raw path copies the whole reply out. Nothing is kept from one
 * exchange to the next.
 */
#include "HIDKeyLink.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "DevAPI_PassThrough.h"
#include "ProtocalParam_HIDLegacyKey.h"
#include "RecvParser.h"

namespace {

template <class Set>
std::unique_ptr<Set> make() {
    // With nothrow a failed allocation comes back as a null pointer, which the callers turn into
    // COSRET_HOST_MEMORY instead of letting an exception out.
    return std::unique_ptr<Set>(new (std::nothrow) Set());
}

std::unique_ptr<CmdSet_APDU> makeApdu(bool shortForm) {
    if (shortForm)
        return make<CmdSet_UKey>();
    return make<CmdSet_UKeyEx>();
}

}  // namespace

COSRet HIDKeyLink::send(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) const {
    if (!m_binding)
        return COSRET_BASEAPI_INVALID;
    if (m_framing == Framing::Legacy) {
        // The record is a local passed by address, so it is valid only until sendCommand returns.
        ProtocalParam_HIDLegacyKey param;
        return m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, request, reply);
    }
    ProtocalParam_HIDKey param;
    return m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, request, reply);
}

COSRet HIDKeyLink::apdu(void* dev, void* ctx, const HIDKeyApdu& c, std::unique_ptr<CmdSet_APDU>* reply) const {
    std::unique_ptr<CmdSet_APDU> request = makeApdu(c.shortForm);
    std::unique_ptr<CmdSet_APDU> answer = makeApdu(c.shortForm);
    if (!request || !answer)
        return COSRET_HOST_MEMORY;
    COSRet rc = COSRET_OK;
    switch (c.form) {
    case HIDKeyApdu::Header:
        rc = request->compose(c.cla, c.ins, c.p1, c.p2);
        break;
    case HIDKeyApdu::Le:
        rc = request->compose(c.cla, c.ins, c.p1, c.p2, c.le);
        break;
    case HIDKeyApdu::Data:
        rc = request->compose(c.cla, c.ins, c.p1, c.p2, c.data, c.len);
        break;
    }
    if (rc != COSRET_OK)
        return rc;
    // Refuse a length the form cannot carry before anything goes out.
    uint64_t size = 0;
    // Only the return code matters here; the size is not used.
    rc = request->serialize(nullptr, &size);
    if (rc != COSRET_OK)
        return rc;
    rc = answer->resetInData();
    if (rc != COSRET_OK)
        return rc;
    rc = send(dev, ctx, request.get(), answer.get());
    if (rc != COSRET_OK)
        return rc;
    // A status word mapped to an error returns before the hand-over below, so the caller's *reply
    // keeps its old value on every failure.
    rc = RecvParser_SKF::receiveData2COSRet(answer->getSW());
    if (rc != COSRET_OK)
        return rc;
    if (reply)
        *reply = std::move(answer);
    return COSRET_OK;
}

COSRet HIDKeyLink::reader(void* dev, void* ctx, uint8_t ins, uint8_t p1, const uint8_t* data, uint64_t len,
                          std::unique_ptr<CmdSet_Reader>* reply) const {
    std::unique_ptr<CmdSet_Reader> request = make<CmdSet_Reader>();
    std::unique_ptr<CmdSet_Reader> answer = make<CmdSet_Reader>();
    if (!request || !answer)
        return COSRET_HOST_MEMORY;
    // A zero length always goes with a null pointer, whatever the caller passed; power on, for
    // example, is composed with no data.
    COSRet rc = request->compose(ins, p1, 0x00, len ? data : nullptr, len);
    if (rc != COSRET_OK)
        return rc;
    rc = answer->resetInData();
    if (rc != COSRET_OK)
        return rc;
    rc = send(dev, ctx, request.get(), answer.get());
    if (rc != COSRET_OK)
        return rc;
    rc = RecvParser_SKF::receiveData2COSRet(answer->getSW());
    if (rc != COSRET_OK)
        return rc;
    if (reply)
        *reply = std::move(answer);
    return COSRET_OK;
}

COSRet HIDKeyLink::raw(void* dev, void* ctx, const uint8_t* command, uint64_t len, uint8_t* out,
                       uint64_t* outLen) const {
    // A null out is let through, since it asks for the length. The command is still sent in that
    // case, so asking for the length and then fetching the answer runs it twice on the device.
    if (!m_binding || !command || !outLen)
        return COSRET_BASEAPI_INVALID;
    std::unique_ptr<CmdSet_BinStream> request = make<CmdSet_BinStream>();
    std::unique_ptr<CmdSet_BinStream> answer = make<CmdSet_BinStream>();
    if (!request || !answer)
        return COSRET_HOST_MEMORY;
    COSRet rc = request->compose(command, len);
    if (rc != COSRET_OK)
        return rc;
    rc = answer->resetInData();
    if (rc != COSRET_OK)
        return rc;
    rc = send(dev, ctx, request.get(), answer.get());
    if (rc != COSRET_OK)
        return rc;
    return DevAPI_CopyOut(answer->getInData(), answer->getInDataLen(), out, outLen);
}

COSRet HIDKey_CopyAnswer(const uint8_t* answer, uint64_t len, uint8_t* out, uint64_t* outLen) {
    return DevAPI_CopyOut(answer, len, out, outLen);
}
