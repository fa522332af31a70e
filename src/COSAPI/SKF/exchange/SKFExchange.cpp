/*
 * Carries smart-key commands over four kinds of binding, with one private exchange class for each
 * and a factory that hands it out as an SKFExchange. A composed APDU and a raw command both end in
 * the class's own send, which refuses a null binding, settles the framing record and the wait, and
 * calls the binding's sendCommand. The proving exchange goes round send, straight to
 * exchangeUntil. An exchange keeps just the borrowed binding pointer and, in three of the classes,
 * a mode flag fixed at construction, so the binding must outlive it.
 */
#include "SKFExchange.h"

#include <new>
#include <vector>

#include "BaseAPIEx_6958Lovrix.h"
#include "BaseAPIEx_HIDKey.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "FPModuleFraming.h"
#include "FPModuleTransport.h"
#include "ProtocalParam_HIDSKFKey.h"

SKFExchange::~SKFExchange() = default;

std::unique_ptr<ProtocalParam> SKFExchange::newOperationRecord() const {
    return nullptr;
}

// The record is dropped unread here, so a transport whose commands share something must override
// this together with newOperationRecord, as LovrixExchange does.
COSRet SKFExchange::transmitUnder(ProtocalParam*, void* dev, void* ctx, const CmdSet_APDU* request,
                                  CmdSet_APDU* reply) {
    return transmit(dev, ctx, request, reply);
}

// LovrixExchange inherits this refusal: nothing is sent and the reply set stays as it was.
COSRet SKFExchange::transmitUntil(void*, void*, const CmdSet_APDU*, CmdSet_APDU*, const StepAnswerTest&, uint64_t) {
    return COSRET_NOT_SUPPORTED;
}

COSRet SKFExchange::command(void* dev, void* ctx, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, bool withData,
                            const uint8_t* data, uint64_t len, std::unique_ptr<CmdSet_APDU>* reply) {
    if (!reply)
        return COSRET_ARGUMENTBAD;
    if (!binding())
        return COSRET_BASEAPI_INVALID;
    std::unique_ptr<CmdSet_APDU> request = newApdu();
    std::unique_ptr<CmdSet_APDU> answer = newApdu();
    if (!request || !answer)
        return COSRET_HOST_MEMORY;
    // The flag, not len, picks the form: withData with len 0 still composes the data form with Lc
    // 0, while without it data and len are ignored.
    COSRet rc = withData ? request->compose(cla, ins, p1, p2, data, len) : request->compose(cla, ins, p1, p2, 0);
    if (rc != COSRET_OK)
        return rc;
    // Comes before transmit because the answer is received into this set; a failure here ends the
    // command before anything is sent.
    rc = answer->resetInData();
    if (rc != COSRET_OK)
        return rc;
    // On failure the return comes before *reply is assigned, so the caller's pointer keeps what it
    // held. Success says only that an answer arrived, whatever its status word.
    rc = transmit(dev, ctx, request.get(), answer.get());
    if (rc != COSRET_OK)
        return rc;
    *reply = std::move(answer);
    return COSRET_OK;
}

namespace {

// A failed allocation comes out as a null pointer instead of std::bad_alloc, which is what lets
// command answer COSRET_HOST_MEMORY.
template <class T>
std::unique_ptr<T> make() {
    return std::unique_ptr<T>(new (std::nothrow) T());
}

// The bound of a smart-key command the key works on for long, in whatever form it goes
// (an APDU record, or the caller's APDU raw); 0 for every other command.
uint64_t smartKeyBound(const CmdSet* request) {
    return FPModule_KeyCommandBoundMs(FPModule_KeySet::SmartKey, request);
}

class RawBinStream {
public:
    static std::unique_ptr<CmdSet> newRaw() { return make<CmdSet_BinStream>(); }
    static COSRet compose(CmdSet* raw, const uint8_t* bytes, uint64_t len) {
        // The cast yields null for a set of another kind and for a null raw alike, so both end in
        // COSRET_ARGUMENTBAD; raw should come from newRaw of the same exchange.
        auto* set = dynamic_cast<CmdSet_BinStream*>(raw);
        return set ? set->compose(bytes, len) : COSRET_ARGUMENTBAD;
    }
};

class WBFKeyExchange : public SKFExchange {
public:
    WBFKeyExchange(BaseAPIEx_WBFKey* binding, bool uart) : m_binding(binding), m_uart(uart) {}

    BaseAPIEx* binding() const override { return m_binding; }

    std::unique_ptr<CmdSet_APDU> newApdu() const override {
        // The APDU class is all that m_uart changes in this exchange: record, bound and binding
        // calls are the same for both forms, and the cascade mode is not switched here.
        if (m_uart)
            return make<CmdSet_UartUKeyEx>();
        return make<CmdSet_UKeyEx>();
    }

    COSRet transmit(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply) override {
        return send(dev, ctx, request, reply);
    }

    std::unique_ptr<CmdSet> newRaw() const override { return RawBinStream::newRaw(); }
    COSRet composeRaw(CmdSet* raw, const uint8_t* bytes, uint64_t len) const override {
        return RawBinStream::compose(raw, bytes, len);
    }
    COSRet transmitRaw(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) override {
        return send(dev, ctx, request, reply);
    }
    COSRet transmitUntil(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply,
                         const StepAnswerTest& accept, uint64_t boundMs) override {
        if (!m_binding)
            return COSRET_BASEAPI_INVALID;
        ProtocalParam_WBFKey param;
        // The caller's boundMs is passed on as it is, with no look at smartKeyBound, and the null
        // third argument means no cipher.
        return m_binding->exchangeUntil(dev, ctx, nullptr, &param, request, reply, accept, boundMs);
    }

private:
    // A command the key works on for long gets its bound where the caller names no
    // time-out; the binding gives every other command its own.
    COSRet send(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) {
        if (!m_binding)
            return COSRET_BASEAPI_INVALID;
        ProtocalParam_WBFKey param;
        // Storage for the options that ctx may point at after the call below; it is declared
        // outside the if because it has to live until sendCommand returns.
        _cosDeviceContext bounded;
        // A bound of 0 skips the branch, so an ordinary command goes out with the caller's own
        // ctx.
        if (const uint64_t bound = smartKeyBound(request))
            ctx = FPModule_OptionsBoundedBy(ctx, bound, &bounded);
        return m_binding->sendCommand(dev, ctx, nullptr, nullptr, &param, request, reply);
    }

    BaseAPIEx_WBFKey* m_binding;
    bool m_uart;
};

class HIDKeyExchange : public SKFExchange {
public:
    HIDKeyExchange(BaseAPIEx_HIDKey* binding, bool bindingCipher) : m_binding(binding), m_bindingCipher(bindingCipher) {}

    BaseAPIEx* binding() const override { return m_binding; }
    std::unique_ptr<CmdSet_APDU> newApdu() const override { return make<CmdSet_UKeyEx>(); }
    COSRet transmit(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply) override {
        return send(dev, ctx, request, reply);
    }
    std::unique_ptr<CmdSet> newRaw() const override { return RawBinStream::newRaw(); }
    COSRet composeRaw(CmdSet* raw, const uint8_t* bytes, uint64_t len) const override {
        return RawBinStream::compose(raw, bytes, len);
    }
    COSRet transmitRaw(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) override {
        return send(dev, ctx, request, reply);
    }
    COSRet transmitUntil(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply,
                         const StepAnswerTest& accept, uint64_t boundMs) override {
        if (!m_binding)
            return COSRET_BASEAPI_INVALID;
        // The record's m_reportTimeout is not set on this path; the limit on the wait is boundMs.
        ProtocalParam_HIDSKFKey param;
        return m_binding->exchangeUntil(dev, ctx, crypt(), &param, request, reply, accept, boundMs);
    }

private:
    // Read anew for each command, so a channel set up or dropped on the binding takes effect with
    // the next one. It dereferences m_binding, so callers must have checked that for null first.
    const CmdCryptParam* crypt() const { return m_bindingCipher ? m_binding->getActiveCrypt() : nullptr; }
    // The binding waits for each report as long as the record says, and for the bound
    // of every other command where it says nothing: a command the key works on for
    // long gets its bound in the record (looked up before the binding enciphers it).
    COSRet send(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) {
        if (!m_binding)
            return COSRET_BASEAPI_INVALID;
        ProtocalParam_HIDSKFKey param;
        // Here the bound travels in the record and ctx is left alone, unlike the USB and serial
        // paths. A 0 is stored too and leaves the wait to the binding.
        param.m_reportTimeout = smartKeyBound(request);
        return m_binding->sendCommand(dev, ctx, crypt(), nullptr, &param, request, reply);
    }

    BaseAPIEx_HIDKey* m_binding;
    bool m_bindingCipher;
};

class SerialExchange : public SKFExchange {
public:
    SerialExchange(BaseAPIEx_SerialFPModule* binding, bool rawBinStream)
        : m_binding(binding), m_rawBinStream(rawBinStream) {}

    BaseAPIEx* binding() const override { return m_binding; }
    std::unique_ptr<CmdSet_APDU> newApdu() const override { return make<CmdSet_UKeyEx>(); }
    COSRet transmit(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply) override {
        return send(dev, ctx, request, reply);
    }
    // The serial key takes the caller's bytes as one APDU inside its module frame, or
    // (the smart-key interface's raw transmit) unchanged on the line.
    std::unique_ptr<CmdSet> newRaw() const override {
        if (m_rawBinStream)
            return RawBinStream::newRaw();
        return make<CmdSet_UKeyBin>();
    }
    COSRet composeRaw(CmdSet* raw, const uint8_t* bytes, uint64_t len) const override {
        // Has to branch on the same flag as newRaw: a CmdSet_UKeyBin given to the stream form, or
        // the reverse, would fail the cast unless one kind derived from the other.
        if (m_rawBinStream)
            return RawBinStream::compose(raw, bytes, len);
        auto* set = dynamic_cast<CmdSet_UKeyBin*>(raw);
        return set ? set->compose(bytes, len) : COSRET_ARGUMENTBAD;
    }
    COSRet transmitRaw(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) override {
        return send(dev, ctx, request, reply);
    }
    COSRet transmitUntil(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply,
                         const StepAnswerTest& accept, uint64_t boundMs) override {
        if (!m_binding)
            return COSRET_BASEAPI_INVALID;
        ProtocalParam_SerialFPModule param;
        return m_binding->exchangeUntil(dev, ctx, m_binding->getActiveCrypt(), &param, request, reply, accept,
                                        boundMs);
    }

private:
    // Where the caller names no time-out the serial line waits for each read by its own
    // measure, a few seconds: a command the key works on for long gets its bound
    // instead. A raw command of the smart-key interface is a whole frame of the line:
    // its bound is that of the APDU the frame carries (deciphered under the link key
    // when the caller enciphered it).
    COSRet send(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) {
        if (!m_binding)
            return COSRET_BASEAPI_INVALID;
        ProtocalParam_SerialFPModule param;
        _cosDeviceContext bounded;
        // Uses boundOf rather than smartKeyBound because a raw request may be a whole line frame,
        // whose APDU must be taken out before its command can be recognised.
        if (const uint64_t bound = boundOf(request))
            ctx = FPModule_OptionsBoundedBy(ctx, bound, &bounded);
        return m_binding->sendCommand(dev, ctx, m_binding->getActiveCrypt(), nullptr, &param, request, reply);
    }

    // The request's dynamic type decides: a set that is not a CmdSet_BinStream goes straight to
    // smartKeyBound, a stream is opened as a frame first.
    uint64_t boundOf(const CmdSet* request) const {
        const auto* frame = dynamic_cast<const CmdSet_BinStream*>(request);
        if (!frame)
            return smartKeyBound(request);
        // Kept in this scope because apdu may point into it, so it must stay alive until the bound
        // has been looked up.
        std::vector<uint8_t> store;
        const uint8_t* apdu = nullptr;
        uint64_t apduLen = 0;
        // A frame that does not open is not refused here. The 0 means no special bound, and send
        // still passes the bytes on unchanged, under the caller's ctx.
        if (FPModule_OpenFrame(m_binding->getActiveCrypt(), frame->getData(), frame->getDataLen(),
                               MODULEFRAME_CRC_AFTER_PAYLOAD, &store, &apdu, &apduLen) != COSRET_OK)
            return 0;
        return FPModule_KeyApduBoundMs(FPModule_KeySet::SmartKey, apdu, apduLen);
    }

    BaseAPIEx_SerialFPModule* m_binding;
    bool m_rawBinStream;
};

class LovrixExchange : public SKFExchange {
public:
    explicit LovrixExchange(BaseAPIEx_6958Lovrix* binding) : m_binding(binding) {}

    BaseAPIEx* binding() const override { return m_binding; }
    std::unique_ptr<CmdSet_APDU> newApdu() const override { return make<CmdSet_UKeyEx>(); }
    COSRet transmit(void* dev, void* ctx, const CmdSet_APDU* request, CmdSet_APDU* reply) override {
        // A record of its own for this one command; commands that must share an id go through
        // transmitUnder instead.
        ProtocalParam_6958Lovrix param;
        return send(&param, dev, ctx, request, reply);
    }
    std::unique_ptr<ProtocalParam> newOperationRecord() const override {
        // Null after a failed allocation is the same value transmitUnder takes for no shared
        // record, and the command then goes under a fresh one.
        return std::unique_ptr<ProtocalParam>(new (std::nothrow) ProtocalParam_6958Lovrix());
    }
    COSRet transmitUnder(ProtocalParam* record, void* dev, void* ctx, const CmdSet_APDU* request,
                         CmdSet_APDU* reply) override {
        if (!record)
            return transmit(dev, ctx, request, reply);
        // The record stays the caller's, who may send further commands under it. One of another
        // type is refused, since falling back to a fresh record would quietly lose the shared id.
        auto* param = dynamic_cast<ProtocalParam_6958Lovrix*>(record);
        return param ? send(param, dev, ctx, request, reply) : COSRET_ARGUMENTBAD;
    }
    std::unique_ptr<CmdSet> newRaw() const override { return RawBinStream::newRaw(); }
    COSRet composeRaw(CmdSet* raw, const uint8_t* bytes, uint64_t len) const override {
        return RawBinStream::compose(raw, bytes, len);
    }
    COSRet transmitRaw(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) override {
        ProtocalParam_6958Lovrix param;
        return send(&param, dev, ctx, request, reply);
    }

private:
    // The record comes in from outside so that one call or a whole operation can own it. No bound
    // is worked out here and ctx goes on untouched.
    COSRet send(ProtocalParam_6958Lovrix* param, void* dev, void* ctx, const CmdSet* request, CmdSet* reply) {
        if (!m_binding)
            return COSRET_BASEAPI_INVALID;
        return m_binding->sendCommand(dev, ctx, nullptr, nullptr, param, request, reply);
    }

    BaseAPIEx_6958Lovrix* m_binding;
};

}  // namespace

// The result is null only when memory is short. A null binding still yields an object, whose
// transmits then answer COSRET_BASEAPI_INVALID; the other three factories behave the same way.
std::unique_ptr<SKFExchange> SKFExchange_ForWBFKey(BaseAPIEx_WBFKey* binding, bool uart) {
    return std::unique_ptr<SKFExchange>(new (std::nothrow) WBFKeyExchange(binding, uart));
}

std::unique_ptr<SKFExchange> SKFExchange_ForHIDKey(BaseAPIEx_HIDKey* binding, bool bindingCipher) {
    return std::unique_ptr<SKFExchange>(new (std::nothrow) HIDKeyExchange(binding, bindingCipher));
}

std::unique_ptr<SKFExchange> SKFExchange_ForSerial(BaseAPIEx_SerialFPModule* binding, bool rawBinStream) {
    return std::unique_ptr<SKFExchange>(new (std::nothrow) SerialExchange(binding, rawBinStream));
}

std::unique_ptr<SKFExchange> SKFExchange_For6958(BaseAPIEx_6958Lovrix* binding) {
    return std::unique_ptr<SKFExchange>(new (std::nothrow) LovrixExchange(binding));
}
