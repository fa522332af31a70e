/*
 * Sends PIN commands to a device through a binding and turns the returned status into a COSRet.
 * The public calls check their arguments, gather the command data, and hand it to exchange, which
 * composes the request, sends it and maps the status. The retry count and the initial-PIN state
 * come from one shared info query. Two flags fixed at construction shape the traffic: whether the
 * binding's crypt parameters go along, and whether a PIN type byte leads the data. The concrete
 * classes at the end choose binding and flags, and one adds a reload command.
 */
#include "AuthAPI_FPDisk.h"

#include <new>

namespace {

// The command data. Its storage is wiped whenever it is given back: when it goes and
// each time it grows while a PIN is appended.
struct PinData {
    DiskBlockBytes bytes;
    void add(const uint8_t* p, uint64_t n) {
        // A null pointer with length 0 is allowed and appends nothing, so callers need no branch
        // for an absent PIN.
        if (n) bytes.insert(bytes.end(), p, p + n);
    }
};

// Builds `build` into d, turning an allocation failure into HOST_MEMORY.
template <class F>
COSRet fill(PinData& d, F build) {
    try {
        build(d);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    return COSRET_OK;
}

}  // namespace

template <class Binding, class Param>
DiskPinCommon<Binding, Param>::DiskPinCommon(Binding* binding, bool secureChannel, bool typePrefix)
    : m_binding(binding),
      m_parser(new (std::nothrow) RecvParser_Kelvaq()),
      m_secureChannel(secureChannel),
      m_typePrefix(typePrefix) {}

template <class Binding, class Param>
DiskPinCommon<Binding, Param>::~DiskPinCommon() {
    // Only the parser is owned; the binding is not deleted here and must outlive the calls made
    // through this object.
    delete m_parser;
}

// Does not check m_binding, so callers must do so first. The return is either a failure to compose
// or send, or the device's status mapped to a COSRet. Without a reply object, a local one receives
// the status.
template <class Binding, class Param>
COSRet DiskPinCommon<Binding, Param>::exchange(void* dev, void* ctx, uint8_t code, const uint8_t* data, uint64_t len,
                                               bool poll, CmdSet_Kelvaq* reply) {
    CmdSet_Kelvaq request;
    COSRet rc = request.compose(code, len ? data : nullptr, len);
    if (rc != COSRET_OK) return rc;
    CmdSet_Kelvaq statusOnly;
    CmdSet_Kelvaq* in = reply ? reply : &statusOnly;
    if (reply != nullptr) {
        // Clears input data left in the caller's object before it is filled again.
        rc = reply->resetInData();
        if (rc != COSRET_OK) return rc;
    }
    Param param;
    CmdControlParam control;
    control.waitUntilReady = 1;
    const CmdCryptParam* crypt = m_secureChannel ? m_binding->getCryptParam() : nullptr;
    // The control parameter, with waitUntilReady set, is passed only when poll is true: info,
    // verify state and reload ask for it, verify and change do not.
    rc = m_binding->sendCommand(dev, ctx, crypt, poll ? &control : nullptr, &param, &request, in);
    if (rc != COSRET_OK) return rc;
    return RecvParser_Kelvaq::receiveData2COSRet(in->getCommand(), in->getStatus());
}

template <class Binding, class Param>
COSRet DiskPinCommon<Binding, Param>::verifyPIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* pin,
                                                uint64_t len) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if (m_parser == nullptr) return COSRET_RECVPARSER_INVALID;
    if (pin == nullptr && len != 0) return COSRET_ARGUMENTBAD;
    // Without a type byte, a non-null PIN of length 0 is refused, while a null one of length 0
    // goes out as a command without data.
    if (!m_typePrefix && pin != nullptr && len == 0) return COSRET_ARGUMENTBAD;
    PinData d;
    COSRet rc = fill(d, [&](PinData& b) {
        if (m_typePrefix) b.bytes.push_back(pinType);
        b.add(pin, len);
    });
    if (rc != COSRET_OK) return rc;
    return exchange(dev, ctx, DISKPIN_CMD_VERIFY, d.bytes.data(), d.bytes.size(), false, nullptr);
}

template <class Binding, class Param>
COSRet DiskPinCommon<Binding, Param>::changePIN(void* dev, void* ctx, uint8_t pinType, const uint8_t* oldPin,
                                                uint64_t oldLen, const uint8_t* newPin, uint64_t newLen) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if ((oldPin == nullptr && oldLen != 0) || (newPin == nullptr && newLen != 0)) return COSRET_ARGUMENTBAD;
    PinData d;
    COSRet rc = fill(d, [&](PinData& b) {
        if (m_typePrefix) b.bytes.push_back(pinType);
        b.add(oldPin, oldLen);
        // No lengths are sent, so 0xFF marks where the old PIN ends. With the type prefix, type 1,
        // old "12" and new "345" give 01 31 32 FF 33 34 35.
        b.bytes.push_back(0xFF);
        b.add(newPin, newLen);
    });
    if (rc != COSRET_OK) return rc;
    return exchange(dev, ctx, DISKPIN_CMD_CHANGE, d.bytes.data(), d.bytes.size(), false, nullptr);
}

template <class Binding, class Param>
COSRet DiskPinCommon<Binding, Param>::info(void* dev, void* ctx, uint8_t pinType, CmdSet_Kelvaq* reply) {
    const uint8_t type = pinType;
    // Without the type prefix the query carries no data, and pinType has no effect on it.
    return exchange(dev, ctx, DISKPIN_CMD_INFO, m_typePrefix ? &type : nullptr, m_typePrefix ? 1 : 0, true, reply);
}

template <class Binding, class Param>
COSRet DiskPinCommon<Binding, Param>::getRetryCount(void* dev, void* ctx, uint8_t pinType, uint64_t* count) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if (count == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    COSRet rc = info(dev, ctx, pinType, &reply);
    if (rc != COSRET_OK) return rc;
    // The count is the second byte of the info reply, so two bytes are needed; on failure *count
    // is left untouched.
    if (reply.getInDataLen() < 2) return COSRET_DATA_LEN_ERROR;
    *count = reply.getInData()[1];
    return COSRET_OK;
}

template <class Binding, class Param>
COSRet DiskPinCommon<Binding, Param>::getPINInitState(void* dev, void* ctx, uint8_t pinType, uint8_t* state) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if (state == nullptr) return COSRET_ARGUMENTBAD;
    CmdSet_Kelvaq reply;
    COSRet rc = info(dev, ctx, pinType, &reply);
    if (rc != COSRET_OK) return rc;
    // The state is the first info byte inverted: 0 gives 1, any other value gives 0.
    if (reply.getInDataLen() < 1) return COSRET_DATA_LEN_ERROR;
    *state = reply.getInData()[0] == 0 ? 1 : 0;
    return COSRET_OK;
}

template <class Binding, class Param>
COSRet DiskPinCommon<Binding, Param>::getPINVerifyState(void* dev, void* ctx, uint8_t pinType, uint8_t* state) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if (state == nullptr) return COSRET_ARGUMENTBAD;
    // The type goes in the high four bits with 1 in the low ones, whatever m_typePrefix says: type
    // 2 gives 0x21. Types above 15 wrap in the cast, so 16 gives 0x01.
    const uint8_t code = static_cast<uint8_t>(pinType * 16 + 1);
    COSRet rc = exchange(dev, ctx, DISKPIN_CMD_VERIFY_STATE, &code, 1, true, nullptr);
    // A verify failure is a valid answer here, not an error: state 0 with COSRET_OK. Other errors
    // are returned with *state unchanged.
    if (rc == COSRET_DEV_PIN_VERIFY_FAIL) {
        *state = 0;
        return COSRET_OK;
    }
    if (rc == COSRET_OK) *state = 1;
    return rc;
}

// The template's members are defined in this source file, so a new binding and parameter pair
// needs its own instantiation here to link elsewhere.
template class DiskPinCommon<BaseAPIEx_Rulv, ProtocalParam_Rulv>;
template class DiskPinCommon<BaseAPIEx_RoruRudu, ProtocalParam_RoruRudu>;

AuthAPI_FPDiskBase::AuthAPI_FPDiskBase(BaseAPIEx_RulvTV* binding, bool secureChannel)
    : DiskPinCommon(binding, secureChannel, false) {}
AuthAPI_FPDiskBase::~AuthAPI_FPDiskBase() = default;
AuthAPI_FPDiskType1::~AuthAPI_FPDiskType1() = default;
AuthAPI_FPDiskType2::~AuthAPI_FPDiskType2() = default;
AuthAPI_FPDiskType3::~AuthAPI_FPDiskType3() = default;

AuthAPI_FPDiskKQVE::AuthAPI_FPDiskKQVE(BaseAPIEx_RulvTV* binding) : DiskPinCommon(binding, true, true) {}
AuthAPI_FPDiskKQVE::~AuthAPI_FPDiskKQVE() = default;

// The first PIN type and the PIN after it are ignored; only secondType and the new PIN are sent.
COSRet AuthAPI_FPDiskKQVE::reloadPIN(void* dev, void* ctx, uint8_t, const uint8_t*, uint64_t, uint8_t secondType,
                                     const uint8_t* newPin, uint64_t newLen) {
    if (m_binding == nullptr) return COSRET_BASEAPI_INVALID;
    if (newPin == nullptr && newLen != 0) return COSRET_ARGUMENTBAD;
    PinData d;
    COSRet rc = fill(d, [&](PinData& b) {
        b.bytes.push_back(secondType);
        b.add(newPin, newLen);
    });
    if (rc != COSRET_OK) return rc;
    return exchange(dev, ctx, DISKPIN_CMD_RELOAD, d.bytes.data(), d.bytes.size(), true, nullptr);
}

AuthAPI_Ruve2Dude::AuthAPI_Ruve2Dude(BaseAPIEx_RoruRudu* binding) : DiskPinCommon(binding, true, false) {}
AuthAPI_Ruve2Dude::~AuthAPI_Ruve2Dude() = default;

AuthAPI_RulvDisk::AuthAPI_RulvDisk(BaseAPIEx_Rulv* binding) : DiskPinCommon(binding, true, false) {}
AuthAPI_RulvDisk::~AuthAPI_RulvDisk() = default;
