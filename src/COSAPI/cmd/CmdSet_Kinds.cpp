/*
 * Checks and records the parameters of the command kinds that are not ISO 7816 APDUs, and turns
 * them into bytes on request. Argument checks come before the first member is written, so a call
 * refused by them leaves the earlier command in place. Each layout builds its bytes in a temporary
 * vector through emit, which applies one set of rules for size queries and short buffers. Apart
 * from the lock-module kind, compose keeps bare pointers, so layout reads the caller's memory at
 * that later moment.
 */
#include "CmdSet_Kinds.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Data and length must come together: a pointer with length 0 or a length without
// a pointer is a caller's mistake.
bool pairMatches(const uint8_t* data, uint64_t len) { return (data == nullptr) == (len == 0); }

using Bytes = std::vector<uint8_t>;

// With length 0 the pointer is not used, so a null one is fine here.
void append(Bytes& b, const uint8_t* data, uint64_t len) {
    if (len) b.insert(b.end(), data, data + len);
}

// Builds the bytes with `build` and hands them out by the layout contract; a
// length the host cannot hold is refused rather than thrown.
template <typename Build>
COSRet emit(uint8_t* out, uint64_t* outLen, Build build) {
    if (!outLen) return COSRET_ARGUMENTBAD;
    Bytes bytes;
    try {
        build(bytes);
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    } catch (const std::length_error&) {
        return COSRET_HOST_MEMORY;
    }
    // A size query has already run the whole build, so the borrowed data must be readable for it
    // too.
    if (!out) {
        *outLen = bytes.size();
        return COSRET_OK;
    }
    if (*outLen < bytes.size()) return COSRET_BUFFER_TOO_SMALL;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *outLen = bytes.size();
    return COSRET_OK;
}

}  // namespace

COSRet CmdSet_Bytes::compose(const uint8_t* data, uint64_t len) {
    // Looser than pairMatches: a pointer with length 0 is accepted here.
    if (len && !data) return COSRET_ARGUMENTBAD;
    m_data = data;
    m_dataLen = len;
    return COSRET_OK;
}

COSRet CmdSet_CommandData::compose(uint8_t command, const uint8_t* data, uint64_t len) {
    if (!pairMatches(data, len)) return COSRET_ARGUMENTBAD;
    m_composed = true;
    m_command = command;
    m_data = data;
    m_dataLen = len;
    return COSRET_OK;
}

COSRet CmdSet_WOQ::compose(uint8_t command, const uint8_t* header, uint64_t headerLen, const uint8_t* body,
                           uint64_t bodyLen) {
    // Only the body is checked for null; a null header with a length is legal, because layout
    // writes zeros for it.
    if (bodyLen && !body) return COSRET_ARGUMENTBAD;
    if (headerLen > CMDSET_WOQ_HEADER_MAX) return COSRET_DATA_LEN_ERROR;
    m_composed = true;
    m_command = command;
    m_header = header;
    m_headerLen = headerLen;
    m_body = body;
    m_bodyLen = bodyLen;
    return COSRET_OK;
}

COSRet CmdSet_LockModule::compose_package(_PackageType type, const uint8_t* address, uint8_t code,
                                          const uint8_t* data, uint64_t len) {
    if (!address) return COSRET_ARGUMENTBAD;
    try {
        // The bytes are copied, so the caller may release them after this call. A null pointer
        // with a nonzero length counts as no data instead of an error.
        if (data && len)
            m_content.assign(data, data + len);
        else
            m_content.clear();
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    m_composed = true;
    m_type = type;
    // Reads exactly 4 bytes, so the caller's address must be at least that long.
    std::memcpy(m_address, address, sizeof m_address);
    m_code = code;
    return COSRET_OK;
}

COSRet CmdSet_Reader::compose(uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len) {
    if (!pairMatches(data, len)) return COSRET_ARGUMENTBAD;
    if (len > 0xFF) return COSRET_DATA_LEN_ERROR;
    m_composed = true;
    m_ins = ins;
    m_p1 = p1;
    m_p2 = p2;
    m_data = data;
    m_dataLen = len;
    return COSRET_OK;
}

COSRet CmdSet_Simplest::compose(uint8_t command, const uint8_t* data, uint64_t len) {
    if (!pairMatches(data, len)) return COSRET_ARGUMENTBAD;
    if (len > 0xFFFF) return COSRET_DATA_LEN_ERROR;
    m_command = command;
    m_data = data;
    m_lenOrValue = len;
    m_form = FORM_DATA;
    return COSRET_OK;
}

// The value shares m_lenOrValue with the data form's length; m_form alone tells which meaning
// applies.
COSRet CmdSet_Simplest::compose(uint8_t command, uint64_t value) {
    if (value > 0xFFFF) return COSRET_DATA_LEN_ERROR;
    m_command = command;
    m_data = nullptr;
    m_lenOrValue = value;
    m_form = FORM_VALUE;
    return COSRET_OK;
}

COSRet CmdSet_Simplest::compose(uint8_t command) {
    m_command = command;
    m_data = nullptr;
    m_lenOrValue = 0;
    m_form = FORM_COMMAND_ONLY;
    return COSRET_OK;
}

// There is no composed flag in this kind: an object that was never composed lays out as zero bytes
// with COSRET_OK.
COSRet CmdSet_Bytes::layout(uint8_t* out, uint64_t* outLen) const {
    return emit(out, outLen, [this](Bytes& b) { append(b, m_data, m_dataLen); });
}

COSRet CmdSet_CommandData::layout(uint8_t* out, uint64_t* outLen) const {
    // The test on outLen lets a null length pointer fall through to emit, so it gives ARGUMENTBAD
    // even on an object that was never composed.
    if (outLen && !m_composed) return COSRET_CMD_TYPE_INVALID;
    return emit(out, outLen, [this](Bytes& b) {
        b.push_back(m_command);
        append(b, m_data, m_dataLen);
    });
}

COSRet CmdSet_WOQ::layout(uint8_t* out, uint64_t* outLen) const {
    if (outLen && !m_composed) return COSRET_CMD_TYPE_INVALID;
    return emit(out, outLen, [this](Bytes& b) {
        b.push_back(16);  // length of the command block that follows
        b.push_back(0xFC);
        b.push_back(m_command);
        if (m_header)
            append(b, m_header, m_headerLen);
        else
            b.insert(b.end(), static_cast<size_t>(m_headerLen), 0);
        // Zero-fills the block to 17 bytes, counting the length byte. A 3-byte header makes 1 + 2
        // + 3 = 6 bytes, so 11 zeros follow and the body starts at offset 17. The limit of 14 in
        // compose ensures that this resize never cuts header bytes off.
        b.resize(1 + 16, 0);
        append(b, m_body, m_bodyLen);
    });
}

COSRet CmdSet_LockModule::layout(uint8_t* out, uint64_t* outLen) const {
    if (outLen && !m_composed) return COSRET_CMD_TYPE_INVALID;
    return emit(out, outLen, [this](Bytes& b) {
        // For the other package types the code is stored but left out of the content.
        if (m_type == PACKAGE_COMMAND || m_type == PACKAGE_ACK) b.push_back(m_code);
        b.insert(b.end(), m_content.begin(), m_content.end());
    });
}

COSRet CmdSet_Reader::layout(uint8_t* out, uint64_t* outLen) const {
    if (outLen && !m_composed) return COSRET_CMD_TYPE_INVALID;
    return emit(out, outLen, [this](Bytes& b) {
        // The cast loses nothing, since compose refuses more than 255 bytes. Lc is written even
        // without data, as 00.
        b.insert(b.end(), {0x80, m_ins, m_p1, m_p2, static_cast<uint8_t>(m_dataLen)});
        append(b, m_data, m_dataLen);
    });
}

COSRet CmdSet_Simplest::layout(uint8_t* out, uint64_t* outLen) const {
    if (outLen && m_form == FORM_NONE) return COSRET_CMD_TYPE_INVALID;
    return emit(out, outLen, [this](Bytes& b) {
        b.push_back(m_command);
        // High byte first: 0x1234 goes out as 12 34. A data form without data still carries the
        // length 00 00.
        if (m_form == FORM_DATA || m_form == FORM_VALUE) {
            b.push_back(static_cast<uint8_t>(m_lenOrValue >> 8));
            b.push_back(static_cast<uint8_t>(m_lenOrValue));
        }
        // In the value form m_lenOrValue is no byte count and m_data is null, so appending must be
        // limited to the data form.
        if (m_form == FORM_DATA) append(b, m_data, m_lenOrValue);
    });
}

COSRet CmdSet_VUZBinCmd::layout(uint8_t* out, uint64_t* outLen) const {
    static const char kHex[] = "0123456789ABCDEF";
    return emit(out, outLen, [this](Bytes& b) {
        const uint8_t* data = getData();
        // Two digits per byte plus the leading letter and the line feed: 3 bytes need 8.
        b.reserve(static_cast<size_t>(getDataLen()) * 2 + 2);
        b.push_back('U');
        for (uint64_t i = 0; i < getDataLen(); ++i) {
            // High nibble first, so 0x3F becomes the characters 3 and F.
            b.push_back(static_cast<uint8_t>(kHex[data[i] >> 4]));
            b.push_back(static_cast<uint8_t>(kHex[data[i] & 0x0F]));
        }
        b.push_back('\n');
    });
}

COSRet CmdSet_VUZTextCmd::layout(uint8_t* out, uint64_t* outLen) const {
    return emit(out, outLen, [this](Bytes& b) {
        b.push_back('U');
        // The text goes in unescaped and unchecked, so a line feed inside it would appear in the
        // middle of the line.
        append(b, getData(), getDataLen());
        b.push_back('\n');
    });
}
