// The command kinds that the framings lay out themselves: module commands and
// packets, raw streams, disk commands, lock-module packages, reader APDUs, the SPI
// bridge's commands and the text loader's lines. Data pointers are borrowed unless
// said otherwise: the caller keeps the bytes alive until the exchange has sent them.
#pragma once
#include <cstdint>
#include <vector>

#include "CmdSet.h"

// A byte string of a caller: `compose` keeps the pointer and the length; a nonzero
// length needs data.
class CmdSet_Bytes : public CmdSet {
public:
    COSRet compose(const uint8_t* data, uint64_t len);
    // The bytes unchanged.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;
    const uint8_t* getData() const { return m_data; }
    uint64_t getDataLen() const { return m_dataLen; }

protected:
    explicit CmdSet_Bytes(const std::string& name) : CmdSet(name) {}

private:
    const uint8_t* m_data = nullptr;
    uint64_t m_dataLen = 0;
};

// A command byte and its data; a reply carries the device's status byte.
class CmdSet_CommandData : public CmdSet {
public:
    // Data and length both given or both absent, else ARGUMENTBAD.
    COSRet compose(uint8_t command, const uint8_t* data, uint64_t len);
    // The command byte, then the data.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;

    uint8_t getCommand() const { return m_command; }
    const uint8_t* getData() const { return m_data; }
    uint64_t getDataLen() const { return m_dataLen; }
    uint8_t getStatus() const { return m_status; }
    void setStatus(uint8_t status) { m_status = status; }

protected:
    explicit CmdSet_CommandData(const std::string& name) : CmdSet(name) {}

    bool m_composed = false;
    uint8_t m_command = 0;
    const uint8_t* m_data = nullptr;
    uint64_t m_dataLen = 0;
    uint8_t m_status = 0;
};

// Fingerprint-module command: command byte and data inside the module frame (the
// module payload); a reply carries the module's status byte.
class CmdSet_SModule : public CmdSet_CommandData {
public:
    CmdSet_SModule() : CmdSet_CommandData(CMDSET_NAME_SMODULE) {}
};

// A module packet the caller built whole; the reply payload comes back whole.
class CmdSet_SModuleBin : public CmdSet_Bytes {
public:
    CmdSet_SModuleBin() : CmdSet_Bytes(CMDSET_NAME_SMODULEBIN) {}
};

// Raw bytes; some transports put their tag and length before them.
class CmdSet_BinStream : public CmdSet_Bytes {
public:
    CmdSet_BinStream() : CmdSet_Bytes(CMDSET_NAME_BINSTREAM) {}
};

// Raw bytes with no header at all.
class CmdSet_PureBinStream : public CmdSet_Bytes {
public:
    CmdSet_PureBinStream() : CmdSet_Bytes(CMDSET_NAME_PUREBINSTREAM) {}
};

// A lock-module packet the caller built whole.
class CmdSet_LockModuleBin : public CmdSet_Bytes {
public:
    CmdSet_LockModuleBin() : CmdSet_Bytes(CMDSET_NAME_LOCKMODULEBIN) {}
};

// Disk command byte and data, carried in the disks' 512-byte command blocks (the
// disk framing puts the layout in its block). In a reply the command byte is the
// one the device sent back, next to its status byte.
class CmdSet_Kelvaq : public CmdSet_CommandData {
public:
    CmdSet_Kelvaq() : CmdSet_CommandData(CMDSET_NAME_KELVAQ) {}
    void setCommand(uint8_t command) { m_command = command; }
};

// Maximum header bytes of a CMDSET_WOQ command block (16 bytes: 0xFC, the command
// byte, the header, zero fill).
constexpr uint64_t CMDSET_WOQ_HEADER_MAX = 14;

// The fingerprint-disk loader's command: a 16-byte command block (0xFC, the command
// byte, the header, zeros to 16) and a body.
class CmdSet_WOQ : public CmdSet {
public:
    CmdSet_WOQ() : CmdSet(CMDSET_NAME_WOQ) {}
    // A nonzero body length needs a body (ARGUMENTBAD); a header longer than 14
    // bytes does not fit the command block (DATA_LEN_ERROR). A null header with a
    // length stands for that many zero bytes.
    COSRet compose(uint8_t command, const uint8_t* header, uint64_t headerLen, const uint8_t* body,
                   uint64_t bodyLen);
    // The length byte 16, the 16-byte command block, then the body.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;

    uint8_t getCommand() const { return m_command; }
    const uint8_t* getHeader() const { return m_header; }
    uint64_t getHeaderLen() const { return m_headerLen; }
    const uint8_t* getBody() const { return m_body; }
    uint64_t getBodyLen() const { return m_bodyLen; }

private:
    bool m_composed = false;
    uint8_t m_command = 0;
    const uint8_t* m_header = nullptr;
    uint64_t m_headerLen = 0;
    const uint8_t* m_body = nullptr;
    uint64_t m_bodyLen = 0;
};

// One serial lock-module package. The content (code byte and data for commands and
// acknowledgements, data alone otherwise) is copied into the object.
class CmdSet_LockModule : public CmdSet {
public:
    enum _PackageType : uint32_t {
        PACKAGE_COMMAND = 1,      // sent with identifier 1
        PACKAGE_DATA = 2,         // identifier 2
        PACKAGE_END_OF_DATA = 3,  // identifier 8
        PACKAGE_ACK = 4,          // identifier 7
    };

    CmdSet_LockModule() : CmdSet(CMDSET_NAME_LOCKMODULE) {}
    // A null address gives ARGUMENTBAD; the data (none for a null pointer or length
    // 0) replaces the stored content.
    COSRet compose_package(_PackageType type, const uint8_t* address, uint8_t code, const uint8_t* data,
                           uint64_t len);
    // The package content: the code byte and the data for commands and
    // acknowledgements, the data alone for data and end-of-data packages.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;

    _PackageType getPackageType() const { return m_type; }
    const uint8_t* getAddress() const { return m_address; }
    uint8_t getCode() const { return m_code; }
    const uint8_t* getData() const { return m_content.empty() ? nullptr : m_content.data(); }
    uint64_t getDataLen() const { return m_content.size(); }

private:
    bool m_composed = false;
    _PackageType m_type = PACKAGE_COMMAND;
    uint8_t m_address[4] = {0, 0, 0, 0};
    uint8_t m_code = 0;
    std::vector<uint8_t> m_content;
};

// Card-reader APDU 80 INS P1 P2 Lc data; the reply ends in a status word.
class CmdSet_Reader : public CmdSet {
public:
    CmdSet_Reader() : CmdSet(CMDSET_NAME_READER) {}
    // Data and length both given or both absent (ARGUMENTBAD); Lc is one byte, so
    // more than 255 data bytes give DATA_LEN_ERROR.
    COSRet compose(uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len);
    // 80 INS P1 P2 Lc data.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;

    uint8_t getINS() const { return m_ins; }
    uint8_t getP1() const { return m_p1; }
    uint8_t getP2() const { return m_p2; }
    const uint8_t* getData() const { return m_data; }
    uint64_t getDataLen() const { return m_dataLen; }
    uint16_t getSW() const { return m_sw; }
    void setSW(uint16_t sw) { m_sw = sw; }

private:
    bool m_composed = false;
    uint8_t m_ins = 0;
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    const uint8_t* m_data = nullptr;
    uint64_t m_dataLen = 0;
    uint16_t m_sw = 0;
};

// The SPI bridge's command: the command byte, then a 16-bit length and data (data
// form), a 16-bit value (value form) or nothing (command-only form).
class CmdSet_Simplest : public CmdSet {
public:
    enum Form : uint8_t { FORM_NONE = 0, FORM_DATA = 1, FORM_VALUE = 2, FORM_COMMAND_ONLY = 3 };

    CmdSet_Simplest() : CmdSet(CMDSET_NAME_SIMPLEST) {}
    // Data form: data and length both given or both absent (ARGUMENTBAD); more than
    // 65535 bytes do not fit the length field (DATA_LEN_ERROR).
    COSRet compose(uint8_t command, const uint8_t* data, uint64_t len);
    // Value form: a value above 65535 gives DATA_LEN_ERROR.
    COSRet compose(uint8_t command, uint64_t value);
    // Command-only form.
    COSRet compose(uint8_t command);
    // The command byte, then a big-endian 16-bit length and the data, the
    // big-endian 16-bit value, or nothing, by form.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;

    uint8_t getCommand() const { return m_command; }
    const uint8_t* getData() const { return m_data; }
    uint64_t getDataLen() const { return m_lenOrValue; }  // data form
    uint64_t getValue() const { return m_lenOrValue; }    // value form
    Form getForm() const { return m_form; }
    uint8_t getStatus() const { return m_status; }
    void setStatus(uint8_t status) { m_status = status; }

private:
    uint8_t m_command = 0;
    const uint8_t* m_data = nullptr;
    uint64_t m_lenOrValue = 0;
    uint8_t m_status = 0;
    Form m_form = FORM_NONE;
};

// A text-loader line; the reply ends in a status word.
class CmdSet_VUZLine : public CmdSet_Bytes {
public:
    uint16_t getSW() const { return m_sw; }
    void setSW(uint16_t sw) { m_sw = sw; }

protected:
    explicit CmdSet_VUZLine(const std::string& name) : CmdSet_Bytes(name) {}

private:
    uint16_t m_sw = 0;
};

// Text-loader line with the bytes written as upper-case hex digits.
class CmdSet_VUZBinCmd : public CmdSet_VUZLine {
public:
    CmdSet_VUZBinCmd() : CmdSet_VUZLine(CMDSET_NAME_VUZBINCMD) {}
    // "U", the bytes as upper-case hex digits, a line feed.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;
};

// Text-loader line carrying the text itself.
class CmdSet_VUZTextCmd : public CmdSet_VUZLine {
public:
    CmdSet_VUZTextCmd() : CmdSet_VUZLine(CMDSET_NAME_VUZTEXTCMD) {}
    // "U", the text, a line feed.
    COSRet layout(uint8_t* out, uint64_t* outLen) const override;
};
