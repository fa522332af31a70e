#include "CmdSet_Kinds.h"

#include <cstring>
#include <new>

namespace {

// Data and length must come together: a pointer with length 0 or a length without
// a pointer is a caller's mistake.
bool pairMatches(const uint8_t* data, uint64_t len) { return (data == nullptr) == (len == 0); }

}  // namespace

COSRet CmdSet_Bytes::compose(const uint8_t* data, uint64_t len) {
    if (len && !data) return COSRET_ARGUMENTBAD;
    m_data = data;
    m_dataLen = len;
    return COSRET_OK;
}

COSRet CmdSet_SModule::compose(uint8_t command, const uint8_t* data, uint64_t len) {
    if (!pairMatches(data, len)) return COSRET_ARGUMENTBAD;
    m_command = command;
    m_data = data;
    m_dataLen = len;
    return COSRET_OK;
}

COSRet CmdSet_Kelvaq::compose(uint8_t command, const uint8_t* data, uint64_t len) {
    if (!pairMatches(data, len)) return COSRET_ARGUMENTBAD;
    m_command = command;
    m_data = data;
    m_dataLen = len;
    return COSRET_OK;
}

COSRet CmdSet_WOQ::compose(uint8_t command, const uint8_t* header, uint64_t headerLen, const uint8_t* body,
                           uint64_t bodyLen) {
    if (bodyLen && !body) return COSRET_ARGUMENTBAD;
    if (headerLen > CMDSET_WOQ_HEADER_MAX) return COSRET_DATA_LEN_ERROR;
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
        if (data && len)
            m_content.assign(data, data + len);
        else
            m_content.clear();
    } catch (const std::bad_alloc&) {
        return COSRET_HOST_MEMORY;
    }
    m_type = type;
    std::memcpy(m_address, address, sizeof m_address);
    m_code = code;
    return COSRET_OK;
}

COSRet CmdSet_Reader::compose(uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len) {
    if (!pairMatches(data, len)) return COSRET_ARGUMENTBAD;
    if (len > 0xFF) return COSRET_DATA_LEN_ERROR;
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
