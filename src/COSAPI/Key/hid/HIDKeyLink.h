// One command to an HID key, reader or fingerprint key over the HID binding, with the
// framing record of its line built on the stack for every exchange (the plain record:
// "TVDR", report id C0, 64-byte reports, a trailing report; or the legacy key's F1/F2
// record). The interface objects of those lines compose commands and leave carrying
// them to this.
//
// APDU forms (CLA INS P1 P2, then):
//   header()        nothing
//   le(n)           extended: 00 n-hi n-lo        short: n
//   data(p, len)    extended: 00 len-hi len-lo p  short: len p
// A length its field cannot carry gives DATA_LEN_ERROR before anything is sent.
#pragma once
#include <cstdint>
#include <memory>

#include "CmdSets.h"
#include "COSRet.h"

class BaseAPIEx_HIDKey;

struct HIDKeyApdu {
    enum Form { Header, Le, Data };
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Form form = Header;
    uint64_t le = 0;
    const uint8_t* data = nullptr;  // borrowed for the exchange
    uint64_t len = 0;
    bool shortForm = false;  // one-byte lengths (CmdSet_UKey) instead of the extended ones

    static HIDKeyApdu header(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) { return {cla, ins, p1, p2}; }
    static HIDKeyApdu withLe(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
        HIDKeyApdu a{cla, ins, p1, p2, Le};
        a.le = le;
        return a;
    }
    static HIDKeyApdu withData(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len) {
        HIDKeyApdu a{cla, ins, p1, p2, Data};
        a.data = data;
        a.len = len;
        return a;
    }
    HIDKeyApdu& shortLengths() {
        shortForm = true;
        return *this;
    }
};

class HIDKeyLink {
public:
    enum class Framing { Plain, Legacy };

    explicit HIDKeyLink(BaseAPIEx_HIDKey* binding, Framing framing = Framing::Plain)
        : m_binding(binding), m_framing(framing) {}

    BaseAPIEx_HIDKey* binding() const { return m_binding; }

    // Sends the APDU into a fresh receive buffer and maps the status word
    // (RecvParser_SKF). On success *reply holds the reply data (reply may be null
    // when the data are not wanted).
    COSRet apdu(void* dev, void* ctx, const HIDKeyApdu& command, std::unique_ptr<CmdSet_APDU>* reply) const;

    // Reader frame 80 INS P1 P2 Lc data; the status word mapped, *reply holds the answer.
    COSRet reader(void* dev, void* ctx, uint8_t ins, uint8_t p1, const uint8_t* data, uint64_t len,
                  std::unique_ptr<CmdSet_Reader>* reply) const;

    // The caller's bytes unchanged as one CMDSET_BINSTREAM command; the whole reply,
    // status word included, handed back by the library's output rule (DevAPI_CopyOut).
    // No status word is looked at.
    COSRet raw(void* dev, void* ctx, const uint8_t* command, uint64_t len, uint8_t* out, uint64_t* outLen) const;

    // One command set through the binding with the line's record.
    COSRet send(void* dev, void* ctx, const CmdSet* request, CmdSet* reply) const;

private:
    BaseAPIEx_HIDKey* m_binding;
    Framing m_framing;
};

// An answer to the caller by the library's output rule (DevAPI_CopyOut): a null
// buffer reports the length; a buffer smaller than the answer gives BUFFER_TOO_SMALL
// with *outLen unchanged; otherwise the answer is copied and its length written back.
COSRet HIDKey_CopyAnswer(const uint8_t* answer, uint64_t len, uint8_t* out, uint64_t* outLen);
