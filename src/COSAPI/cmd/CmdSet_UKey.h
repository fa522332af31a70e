// The ISO 7816 command kinds: one APDU per object, composed by case and laid out by
// the kind's own length encoding. CmdSet_UKeyBin carries an APDU its caller built.
#pragma once
#include <cstdint>
#include <vector>

#include "CmdSet.h"

// Fields and composers shared by the five ISO 7816 kinds. Data is borrowed: the
// caller keeps it alive until the exchange has sent the command.
class CmdSet_APDU : public CmdSet {
public:
    enum Encoding {
        SHORT,                  // Lc and Le one byte each
        EXTENDED,               // 00, then two-byte lengths high byte first
        EXTENDED_NO_MARKER,     // two-byte lengths high byte first, no 00
        EXTENDED_LITTLEENDIAN,  // 00, then two-byte lengths low byte first
    };

    // Case 1: header only.
    COSRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    // Case 2: header and Le.
    COSRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le);
    // Case 3: header and data. A null data pointer with a nonzero length sends that
    // many zero bytes.
    COSRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len);
    // Case 4: header, data and Le.
    COSRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len,
                   uint64_t le);

    // The command bytes. A null `out` reports the length only; a short buffer gives
    // BUFFER_TOO_SMALL with *outLen unchanged. A length that does not fit its field
    // (Lc over 255 or Le over 256 for the short form; Lc over 65535 or Le over 65536
    // for the extended ones) gives DATA_LEN_ERROR: cutting it would send another
    // command than the one composed.
    virtual COSRet serialize(uint8_t* out, uint64_t* outLen) const;
    COSRet layout(uint8_t* out, uint64_t* outLen) const override { return serialize(out, outLen); }

    uint32_t getCase() const { return m_case; }
    uint8_t getCLA() const { return m_cla; }
    uint8_t getINS() const { return m_ins; }
    uint8_t getP1() const { return m_p1; }
    uint8_t getP2() const { return m_p2; }
    const uint8_t* getData() const { return m_data; }
    uint64_t getDataLen() const { return m_dataLen; }
    uint64_t getLe() const { return m_le; }
    Encoding getEncoding() const { return m_encoding; }

    // Reply status word, SW1 in the high byte; written by the framing.
    uint16_t getSW() const { return m_sw; }
    void setSW(uint16_t sw) { m_sw = sw; }

protected:
    CmdSet_APDU(const std::string& name, Encoding encoding) : CmdSet(name), m_encoding(encoding) {}

private:
    void store(uint32_t apduCase, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data,
               uint64_t len, uint64_t le);

    Encoding m_encoding;
    uint32_t m_case = 0;  // 0 until a compose
    uint8_t m_cla = 0;
    uint8_t m_ins = 0;
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    const uint8_t* m_data = nullptr;
    uint64_t m_dataLen = 0;
    uint64_t m_le = 0;
    uint16_t m_sw = 0;
};

// ISO 7816 short APDU: CLA INS P1 P2 [Lc data] [Le].
class CmdSet_UKey : public CmdSet_APDU {
public:
    CmdSet_UKey() : CmdSet_APDU(CMDSET_NAME_UKEY, SHORT) {}
};

// ISO 7816 extended APDU: CLA INS P1 P2 [00 Lc-hi Lc-lo data] [Le-hi Le-lo], with
// the 00 before the first length field.
class CmdSet_UKeyEx : public CmdSet_APDU {
public:
    CmdSet_UKeyEx() : CmdSet_APDU(CMDSET_NAME_UKEYEX, EXTENDED) {}
};

// Two-byte lengths without the 00 marker.
class CmdSet_UKeyEx2 : public CmdSet_APDU {
public:
    CmdSet_UKeyEx2() : CmdSet_APDU(CMDSET_NAME_UKEYEX2, EXTENDED_NO_MARKER) {}
};

// The extended form with its lengths low byte first.
class CmdSet_UKeyEx_LittleEndian : public CmdSet_APDU {
public:
    CmdSet_UKeyEx_LittleEndian() : CmdSet_APDU(CMDSET_NAME_UKEYEX_LITTLEENDIAN, EXTENDED_LITTLEENDIAN) {}
};

// The bytes of CmdSet_UKeyEx; the name makes the vendor-class USB framing carry
// them to a key behind a UART bridge.
class CmdSet_UartUKeyEx : public CmdSet_APDU {
public:
    CmdSet_UartUKeyEx() : CmdSet_APDU(CMDSET_NAME_UARTUKEYEX, EXTENDED) {}
};

// A prebuilt APDU, copied into the object. No status word: the framing hands back
// the whole reply payload.
class CmdSet_UKeyBin : public CmdSet {
public:
    CmdSet_UKeyBin() : CmdSet(CMDSET_NAME_UKEYBIN) {}

    // Replaces the stored APDU with a copy of the bytes (none for a null pointer or
    // length 0).
    COSRet compose(const uint8_t* apdu, uint64_t len);
    virtual COSRet serialize(uint8_t* out, uint64_t* outLen) const;
    COSRet layout(uint8_t* out, uint64_t* outLen) const override { return serialize(out, outLen); }

    const uint8_t* getData() const { return m_apdu.empty() ? nullptr : m_apdu.data(); }
    uint64_t getDataLen() const { return m_apdu.size(); }

private:
    std::vector<uint8_t> m_apdu;
};
