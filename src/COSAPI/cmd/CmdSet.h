// One command on its way to a device and, in a reply object, what came back. The
// kind name is the contract with the framings: they choose the frame by it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "COSRet.h"

// Capacity of a reply object's receive buffer; the bindings frame and receive in
// buffers of the same size.
constexpr uint64_t CMDSET_INDATA_CAPACITY = 102400;

class CmdSet {
public:
    explicit CmdSet(const std::string& name);
    virtual ~CmdSet();
    CmdSet(const CmdSet&) = delete;
    CmdSet& operator=(const CmdSet&) = delete;

    const std::string& getName() const { return m_name; }

    // Creates the receive buffer on the first call (not cleared) and on every call
    // restores the received length to the full capacity, so one reply object can
    // serve the repeated attempts of one exchange.
    COSRet resetInData();

    // For the framings: stores a reply payload. With a receive buffer the bytes are
    // copied (more than the capacity gives BUFFER_TOO_SMALL and changes nothing);
    // without one only the length is kept.
    COSRet fillInData(const uint8_t* payload, uint64_t len);

    // The kind's own bytes, as the framing that carries the kind puts them inside
    // its frame (before any enciphering): the APDU of the ISO 7816 kinds, command
    // byte and data of a module command, the lock-module package content, and so
    // on. A null `out` asks only for the length; a short buffer gives
    // BUFFER_TOO_SMALL with *outLen unchanged; a null length pointer ARGUMENTBAD; a
    // command never composed CMD_TYPE_INVALID.
    virtual COSRet layout(uint8_t* out, uint64_t* outLen) const;

    uint8_t* getInData() { return m_inData; }
    const uint8_t* getInData() const { return m_inData; }
    uint64_t getInDataLen() const { return m_inDataLen; }
    void setInDataLen(uint64_t len) { m_inDataLen = len; }

protected:
    // The output contract of layout and serialize for bytes already built.
    static COSRet copyOut(const std::vector<uint8_t>& bytes, uint8_t* out, uint64_t* outLen);

private:
    std::string m_name;
    uint64_t m_inDataLen = 0;
    uint8_t* m_inData = nullptr;
};

// The kind names, exact.
#define CMDSET_NAME_UKEY "CMDSET_UKEY"
#define CMDSET_NAME_UKEYEX "CMDSET_UKEYEX"
#define CMDSET_NAME_UKEYEX2 "CMDSET_UKEYEX2"
#define CMDSET_NAME_UKEYEX_LITTLEENDIAN "CMDSET_UKEYEX_LITTLEENDIAN"
#define CMDSET_NAME_UARTUKEYEX "CMDSET_UARTUKEYEX"
#define CMDSET_NAME_UKEYBIN "CMDSET_UKEYBIN"
#define CMDSET_NAME_SMODULE "CMDSET_SMODULE"
#define CMDSET_NAME_SMODULEBIN "CMDSET_SMODULEBIN"
#define CMDSET_NAME_BINSTREAM "CMDSET_BINSTREAM"
#define CMDSET_NAME_PUREBINSTREAM "CMDSET_PUREBINSTREAM"
#define CMDSET_NAME_KELVAQ "CMDSET_KELVAQ"
#define CMDSET_NAME_WOQ "CMDSET_WOQ"
#define CMDSET_NAME_LOCKMODULE "CMDSET_LOCKMODULE"
#define CMDSET_NAME_LOCKMODULEBIN "CMDSET_LOCKMODULEBIN"
#define CMDSET_NAME_READER "CMDSET_READER"
#define CMDSET_NAME_SIMPLEST "CMDSET_SIMPLEST"
#define CMDSET_NAME_VUZBINCMD "CMDSET_VUZBINCMD"
#define CMDSET_NAME_VUZTEXTCMD "CMDSET_VUZTEXTCMD"
