/*
 * Serializes ISO 7816 command APDUs, either from their separate fields or from a ready-made byte
 * string. The compose overloads of CmdSet_APDU only record the case and the fields through store;
 * length checks wait until serialize, where the encoding decides the limits. That class borrows
 * its data until then, while CmdSet_UKeyBin keeps a copy.
 */
#include "CmdSet_UKey.h"

#include <cstring>
#include <new>

namespace {

// Writes a length field of `width` bytes (1 or 2) in the encoding's byte order.
uint8_t* putLength(uint8_t* p, uint64_t value, CmdSet_APDU::Encoding encoding) {
    // Returns the position after the field. 0x0102 is written as 01 02 in the extended forms and
    // as 02 01 in the little-endian one. Higher bits are dropped, which turns an Le of 256 in
    // short form into 00.
    switch (encoding) {
    case CmdSet_APDU::SHORT:
        *p++ = static_cast<uint8_t>(value);
        break;
    case CmdSet_APDU::EXTENDED_LITTLEENDIAN:
        *p++ = static_cast<uint8_t>(value);
        *p++ = static_cast<uint8_t>(value >> 8);
        break;
    case CmdSet_APDU::EXTENDED:
    case CmdSet_APDU::EXTENDED_NO_MARKER:
        *p++ = static_cast<uint8_t>(value >> 8);
        *p++ = static_cast<uint8_t>(value);
        break;
    }
    return p;
}

}  // namespace

// Cases: 1 has neither data nor Le, 2 has Le, 3 has data, 4 has both. Every field is overwritten,
// so nothing of an earlier command survives a new compose.
void CmdSet_APDU::store(uint32_t apduCase, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                        const uint8_t* data, uint64_t len, uint64_t le) {
    m_case = apduCase;
    m_cla = cla;
    m_ins = ins;
    m_p1 = p1;
    m_p2 = p2;
    m_data = data;
    m_dataLen = len;
    m_le = le;
}

COSRet CmdSet_APDU::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    store(1, cla, ins, p1, p2, nullptr, 0, 0);
    return COSRET_OK;
}

COSRet CmdSet_APDU::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
    store(2, cla, ins, p1, p2, nullptr, 0, le);
    return COSRET_OK;
}

COSRet CmdSet_APDU::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data,
                            uint64_t len) {
    store(3, cla, ins, p1, p2, data, len, 0);
    return COSRET_OK;
}

COSRet CmdSet_APDU::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data,
                            uint64_t len, uint64_t le) {
    store(4, cla, ins, p1, p2, data, len, le);
    return COSRET_OK;
}

COSRet CmdSet_APDU::serialize(uint8_t* out, uint64_t* outLen) const {
    if (!outLen) return COSRET_ARGUMENTBAD;
    if (m_case < 1 || m_case > 4) return COSRET_CMD_TYPE_INVALID;

    const bool shortForm = m_encoding == SHORT;
    const bool hasData = m_case == 3 || m_case == 4;
    const bool hasLe = m_case == 2 || m_case == 4;
    // Le one past the field's top value is sent as all zero bytes (256 short, 65536 extended).
    const uint64_t maxLc = shortForm ? 0xFF : 0xFFFF;
    const uint64_t maxLe = maxLc + 1;
    // An oversized length is accepted by compose and is first reported here.
    if (hasData && m_dataLen > maxLc) return COSRET_DATA_LEN_ERROR;
    if (hasLe && m_le > maxLe) return COSRET_DATA_LEN_ERROR;

    const uint64_t fieldWidth = shortForm ? 1 : 2;
    const bool marker = m_encoding == EXTENDED || m_encoding == EXTENDED_LITTLEENDIAN;
    // Must add up to exactly what is written below. Case 4 with 10 data bytes takes 4 + 1 + 10 + 1
    // = 16 bytes in short form and 4 + 1 + 2 + 10 + 2 = 19 in extended form with the marker.
    uint64_t need = 4;
    if (m_case != 1 && marker) need += 1;
    if (hasData) need += fieldWidth + m_dataLen;
    if (hasLe) need += fieldWidth;

    if (!out) {
        *outLen = need;
        return COSRET_OK;
    }
    if (*outLen < need) return COSRET_BUFFER_TOO_SMALL;

    uint8_t* p = out;
    *p++ = m_cla;
    *p++ = m_ins;
    *p++ = m_p1;
    *p++ = m_p2;
    // The marker stands once, before the first length field; in case 4 the Le field gets none of
    // its own.
    if (m_case != 1 && marker) *p++ = 0x00;
    if (hasData) {
        p = putLength(p, m_dataLen, m_encoding);
        if (m_dataLen) {
            // A null pointer with a nonzero length stands for that many zero bytes.
            if (m_data)
                std::memcpy(p, m_data, static_cast<size_t>(m_dataLen));
            else
                std::memset(p, 0, static_cast<size_t>(m_dataLen));
            p += m_dataLen;
        }
    }
    if (hasLe) p = putLength(p, m_le, m_encoding);
    *outLen = need;
    return COSRET_OK;
}

COSRet CmdSet_UKeyBin::compose(const uint8_t* apdu, uint64_t len) {
    // Copying from a null pointer would read nowhere; an empty APDU is fine.
    if (!apdu && len) return COSRET_ARGUMENTBAD;
    try {
        // The old content is replaced as a whole, and an empty APDU clears it.
        if (apdu && len)
            m_apdu.assign(apdu, apdu + len);
        else
            m_apdu.clear();
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    return COSRET_OK;
}

// With nothing stored this succeeds and reports length 0, unlike CmdSet_APDU, which refuses a case
// outside 1 to 4.
COSRet CmdSet_UKeyBin::serialize(uint8_t* out, uint64_t* outLen) const { return copyOut(m_apdu, out, outLen); }
